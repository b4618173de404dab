/*
 * Checks how the account documents are decoded from JSON, encoded again and put into sentences for
 * the user. Sample documents are joined from shared JSON fragments and go to expectWireContract
 * with a list of keys marked required or optional. The other tests change single values in a
 * parsed sample, or fill a response struct directly, to look at one rule at a time. An edit to a
 * fragment reaches both the session and the usage document, and the key lists have to follow it.
 */
#include "base/Json.hpp"
#include "core/account/AccountDeleteResponse.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/AccountUsageResponse.hpp"
#include "core/account/CloudSessionResponse.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Adjacent raw strings join into one JSON object, so a piece that is continued must end with its
// own comma.
constexpr const char* kAuth = R"({"provider":"clerk","external_subject":"user_2x",)"
                              R"("email":"ada@example.com","email_verified":true,"dev":false})";
// Only cloud_text has a reason here, so the sample holds capabilities both with and without one.
constexpr const char* kCapabilities =
    R"({"cloud_text":{"available":true,"reason":"ok"},"cloud_voice":{"available":false},)"
    R"("cloud_voice_polish":{"available":true},"style_refinement_cloud":{"available":true}})";
// These agree with the limits and usage in usageDocument: 100 - 88 = 12 units, 3600 - 3630 = -30
// seconds and 20 - 20 = 0 messages. Going over the limit thus shows as a negative number, which
// decoding has to accept.
constexpr const char* kQuotas = R"({"cloud_edit_units_remaining":12,)"
                                R"("cloud_voice_seconds_remaining":-30,)"
                                R"("style_refinement_messages_remaining":0})";

std::string sessionDocument() {
    // Starting from a std::string makes each + a concatenation, as two char pointers cannot be
    // added. The fragments go in as raw text, so the pieces around them bring the commas and the
    // closing brace.
    return std::string(R"({"user_id":"user-7","auth":)") + kAuth +
           R"(,"cloud_text":true,"cloud_voice":false,"cloud_voice_polish":true,)"
           R"("style_refinement_cloud":false,"operational_capabilities":)" +
           kCapabilities + R"(,"quotas":)" + kQuotas + "}";
}

// Unlike the session document, this one keeps the four feature flags inside an entitlements
// object, and it has remaining where the session has quotas.
std::string usageDocument() {
    return std::string(R"({"user_id":"user-7","auth":)") + kAuth +
           R"(,"period":{"start":"","end":"2026-12-31"},"entitlements":{"cloud_text":true,)"
           R"("cloud_voice":true,"cloud_voice_polish":false,"style_refinement_cloud":true},)"
           R"("operational_capabilities":)" +
           kCapabilities +
           R"(,"limits":{"cloud_edit_units":100,"cloud_voice_seconds":3600,)"
           R"("style_refinement_messages":20},"usage":{"cloud_edit_units":88,)"
           R"("cloud_voice_seconds":3630,"cloud_voice_polish_units":4,)"
           R"("style_refinement_messages":20},"remaining":)" +
           kQuotas + "}";
}

TEST(AccountDocumentsTest, FollowTheirPresenceRules) {
    // Paths are JSON pointers. A key under an optional object is judged for the case where that
    // object is there: cloud_text may be missing from the capabilities, but once present it must
    // have available and may still lack reason.
    test::expectWireContract<CloudSessionResponse>(
        sessionDocument(),
        {requiredKey("/user_id"), optionalKey("/auth"), optionalKey("/auth/email"),
         requiredKey("/cloud_text"), requiredKey("/cloud_voice"),
         requiredKey("/cloud_voice_polish"), requiredKey("/style_refinement_cloud"),
         optionalKey("/operational_capabilities"),
         optionalKey("/operational_capabilities/cloud_text"),
         requiredKey("/operational_capabilities/cloud_text/available"),
         optionalKey("/operational_capabilities/cloud_text/reason"),
         optionalKey("/operational_capabilities/style_refinement_cloud"), requiredKey("/quotas"),
         requiredKey("/quotas/cloud_edit_units_remaining"),
         requiredKey("/quotas/cloud_voice_seconds_remaining"),
         requiredKey("/quotas/style_refinement_messages_remaining")});
    // Only auth and the capabilities may be missing here; period, entitlements, limits, usage and
    // remaining each have to be there.
    test::expectWireContract<AccountUsageResponse>(
        usageDocument(),
        {requiredKey("/user_id"), optionalKey("/auth"), requiredKey("/period"),
         requiredKey("/period/start"), requiredKey("/period/end"), requiredKey("/entitlements"),
         requiredKey("/entitlements/cloud_voice_polish"), optionalKey("/operational_capabilities"),
         requiredKey("/limits"), requiredKey("/limits/cloud_voice_seconds"), requiredKey("/usage"),
         requiredKey("/usage/cloud_voice_polish_units"), requiredKey("/remaining"),
         requiredKey("/remaining/cloud_voice_seconds_remaining")});
    // Just ok and deleted are required, so a reply made of those two flags decodes, and the rest
    // is optional detail.
    test::expectWireContract<AccountDeleteResponse>(
        R"({"ok":true,"deleted":true,"idempotent":false,"deletion_id":"del-1",)"
        R"("status":"pending_cleanup","reason":"account_not_found","deleted_audio_objects":3,)"
        R"("skipped_audio_objects":0,"deleted_orphan_uploads":1,"skipped_orphan_uploads":2,)"
        R"("clerk_session_revoked":false,"provider_session_revoke_error":"timeout",)"
        R"("deleted_provider_accounts":1,"pending_provider_accounts":0})",
        {requiredKey("/ok"), requiredKey("/deleted"), optionalKey("/idempotent"),
         optionalKey("/deletion_id"), optionalKey("/status"), optionalKey("/reason"),
         optionalKey("/deleted_audio_objects"), optionalKey("/skipped_audio_objects"),
         optionalKey("/deleted_orphan_uploads"), optionalKey("/skipped_orphan_uploads"),
         optionalKey("/clerk_session_revoked"), optionalKey("/provider_session_revoke_error"),
         optionalKey("/deleted_provider_accounts"), optionalKey("/pending_provider_accounts")});
    test::expectWireContract<AccountSettingsResponse>(
        R"({"settings":{"revision":4,"dictation":{"post_processing_mode":"native"}}})",
        {requiredKey("/settings"), requiredKey("/settings/revision"),
         requiredKey("/settings/dictation"),
         requiredKey("/settings/dictation/post_processing_mode")});
    // The sample sends -1, so a negative revision has to pass as an ordinary number.
    test::expectWireContract<AccountSettingsPutRequest>(
        R"({"expected_revision":-1,"dictation":{"post_processing_mode":"pure"}})",
        {requiredKey("/expected_revision"), requiredKey("/dictation"),
         requiredKey("/dictation/post_processing_mode")});
}

TEST(AccountDocumentsTest, ShapesThatLookCloseButDiffer) {
    // An empty descriptor or capabilities object is present, unlike a missing one.
    OrderedJson session = parseJson(sessionDocument());
    session["auth"] = OrderedJson::object();
    session["operational_capabilities"] = OrderedJson::object();
    const auto decoded = JsonReader(session).as<CloudSessionResponse>();
    // An object without keys decodes to the same value as a default-built struct, so none of the
    // keys inside auth is demanded.
    EXPECT_EQ(decoded.auth, CloudAuthDescriptor{});
    EXPECT_EQ(decoded.operationalCapabilities, CloudOperationalCapabilities{});

    // Flags are not nested in the session document, and "remaining" needs its own keys.
    OrderedJson usage = parseJson(usageDocument());
    // The limits say cloud_edit_units where remaining needs cloud_edit_units_remaining, so the
    // swap has to throw and not fill in zeros.
    usage["remaining"] = usage["limits"];
    EXPECT_THROW(JsonReader(usage).as<AccountUsageResponse>(), DecodingError);
    // Parsed afresh, because the swapped remaining would make the next decode throw for the wrong
    // reason.
    usage = parseJson(usageDocument());
    // The sample's limits have no such key; an extra one must not stop the document from decoding.
    usage["limits"]["cloud_voice_polish_units"] = 9;
    EXPECT_NO_THROW(JsonReader(usage).as<AccountUsageResponse>());

    // A mode that is not recognised has to throw, not fall back to a default. The values native
    // and pure, used in the samples above, are accepted.
    for (const char* mode : {"Fix", "edit", ""}) {
        OrderedJson settings = parseJson(R"({"settings":{"revision":1,"dictation":{}}})");
        // Indexing adds the key to the empty dictation object, so the document is complete and
        // only the mode's value can make it fail.
        settings["settings"]["dictation"]["post_processing_mode"] = mode;
        EXPECT_THROW(JsonReader(settings).as<AccountSettingsResponse>(), DecodingError) << mode;
    }
}

TEST(AccountDocumentsTest, SessionSummaryListsEnabledFeaturesInFixedOrder) {
    struct Case {
        bool text, voice, polish, style;
        const char* summary;
    };
    // Polish has no word of its own: alone it still gives "No cloud entitlements", and with all
    // four flags set the text names three features. The order is text, voice, style, whichever of
    // them are on.
    for (const Case& c : {
             Case{false, false, false, false, "No cloud entitlements"},
             Case{false, false, true, false, "No cloud entitlements"},
             Case{true, true, true, true, "Enabled: text, voice, style"},
             Case{false, true, false, true, "Enabled: voice, style"},
             Case{true, false, false, false, "Enabled: text"},
         }) {
        CloudSessionResponse session;
        session.cloudText = c.text;
        session.cloudVoice = c.voice;
        session.cloudVoicePolish = c.polish;
        session.styleRefinementCloud = c.style;
        EXPECT_EQ(cloudSessionSummary(session), c.summary);
    }
}

TEST(AccountDocumentsTest, UsageDetailCountsWholeMinutesTowardZero) {
    struct Case {
        std::int64_t seconds;
        const char* detail;
    };
    // Whole minutes come from a division that drops the fraction toward zero: 119 / 60 = 1, 59 /
    // 60 = 0, -30 / 60 = 0 and -60 / 60 = -1. Rounding down instead would show -1 minutes for -30
    // seconds.
    for (const Case& c : {Case{119, "12 text units and 1 voice minutes left."},
                          Case{59, "12 text units and 0 voice minutes left."},
                          Case{-30, "12 text units and 0 voice minutes left."},
                          Case{-60, "12 text units and -1 voice minutes left."}}) {
        AccountUsageResponse usage;
        usage.remaining.cloudEditUnitsRemaining = 12;
        usage.remaining.cloudVoiceSecondsRemaining = c.seconds;
        EXPECT_EQ(cloudUsageDetail(usage), c.detail);
    }
}

TEST(AccountDocumentsTest, DeletionWordingPrefersStatusOverReason) {
    struct Case {
        // Without a value the response field stays unset, which is a separate case from a status
        // or reason whose text matches nothing.
        std::optional<const char*> status;
        std::optional<const char*> reason;
        bool pending;
        const char* completion;
        const char* server;
    };
    // The completion texts also say that this computer is signed out; the server texts speak of
    // the account alone.
    const char* pendingCompletion =
        "Your Murla account is deleted and this computer is signed out. Remaining cloud or "
        "identity-provider cleanup is still pending and will continue automatically.";
    const char* pendingServer = "Your Murla account is deleted. Remaining cloud or "
                                "identity-provider cleanup is still pending and will continue "
                                "automatically.";
    const char* doneCompletion =
        "Your Murla account deletion is complete. This computer is signed out.";
    const char* doneServer = "Your Murla account deletion is complete.";
    // A pending status wins over the reason, as the second row shows. Matching heeds upper and
    // lower case, so Pending_Cleanup and Account_Not_Found are not recognised and get the plain
    // completed wording, the same as no status and no reason at all.
    const std::vector<Case> cases = {
        {"pending_cleanup", std::nullopt, true, pendingCompletion, pendingServer},
        {"pending_cleanup", "account_not_found", true, pendingCompletion, pendingServer},
        {std::nullopt, "account_not_found", false,
         "No Murla account data remained. This computer is signed out.",
         "No Murla account data remained."},
        {"Pending_Cleanup", std::nullopt, false, doneCompletion, doneServer},
        {"completed", "Account_Not_Found", false, doneCompletion, doneServer},
        {std::nullopt, std::nullopt, false, doneCompletion, doneServer},
    };
    for (const Case& c : cases) {
        // deleted stays false in every row, which shows that the wording depends on status and
        // reason and not on this flag.
        AccountDeleteResponse result{.ok = true, .deleted = false};
        if (c.status) {
            result.status = Text(*c.status);
        }
        if (c.reason) {
            result.reason = Text(*c.reason);
        }
        EXPECT_EQ(result.cleanupIsPending(), c.pending) << c.status.value_or("-");
        EXPECT_EQ(accountDeletionCompletionMessage(result), c.completion);
        EXPECT_EQ(accountDeletionServerStatusMessage(result), c.server);
    }

    // Unset optional fields are left out of the output, not written as null, and ok comes before
    // deleted.
    EXPECT_EQ(encodeJson(toJson(AccountDeleteResponse{.ok = false, .deleted = true})),
              R"({"ok":false,"deleted":true})");
    // A missing deleted flag must throw; read as false, it would pass for a real answer from the
    // server.
    EXPECT_THROW(decodeJson<AccountDeleteResponse>(R"({"ok":true})"), DecodingError);
}

} // namespace
} // namespace murla
