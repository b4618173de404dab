/*
 * Pins the JSON form of the sign-in configuration answer and the rule that decides when legal
 * documents can be accepted. The sample texts are first checked one by one against a table of
 * required and optional keys, then spliced into one full configuration so that nested paths are
 * covered as well. Smaller hand-written texts show how absent, empty and filled provider objects
 * differ once decoded. The last test uses no JSON: it starts from documents in force, changes them
 * per case and asks whether they are ready. The tests share constant texts only, so none depends
 * on another having run.
 */
#include "core/wire/AuthConfigResponse.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"
#include "support/account/LegalDocuments.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Serves alone and as the value of providers.clerk in the full configuration, so it must stay one
// complete JSON object. It carries all eight keys that the presence table names.
constexpr const char* kClerk =
    R"({"provider":"clerk","publishable_key":"pk_test_123","frontend_api_url":"https://clerk.example",)"
    R"("issuer":"https://clerk.example","jwks_url":"https://clerk.example/.well-known/jwks.json",)"
    R"("auth_domain":"clerk.example","session_token_secret_set":true,"configured":true})";

constexpr const char* kLegal =
    R"({"terms_url":"https://murla.app/terms","privacy_url":"https://murla.app/privacy",)"
    R"("subprocessors_url":"https://murla.app/subprocessors","terms_version":"2026-01",)"
    R"("privacy_policy_version":"2026-02","issued_at":"2026-01-01","content_hash":"abc",)"
    R"("effective":true,"acceptance_enforced":true})";

// Two different reasons are needed here: the order test decodes this text and compares it with the
// same reasons swapped.
constexpr const char* kGate = R"({"open":false,"reasons":["waitlist","region"]})";

// Paths are written as JSON pointers, so "/providers/clerk/configured" reaches two objects down.
// The same name can follow different rules by level: provider and configured are optional inside
// the clerk object but required at the top of the configuration.
TEST(AuthConfigResponseTest, FollowsThePresenceRules) {
    test::expectWireContract<ClerkAuthProviderConfig>(
        kClerk, {optionalKey("/provider"), optionalKey("/publishable_key"),
                 optionalKey("/frontend_api_url"), optionalKey("/issuer"), optionalKey("/jwks_url"),
                 optionalKey("/auth_domain"), optionalKey("/session_token_secret_set"),
                 optionalKey("/configured")});
    test::expectWireContract<AuthLegalDocuments>(
        kLegal,
        {requiredKey("/terms_url"), requiredKey("/privacy_url"), optionalKey("/subprocessors_url"),
         requiredKey("/terms_version"), requiredKey("/privacy_policy_version"),
         optionalKey("/issued_at"), optionalKey("/content_hash"), requiredKey("/effective"),
         requiredKey("/acceptance_enforced")});
    // The reasons key is required even when there is nothing to list, so a gate without reasons is
    // sent with [] and not without the key.
    test::expectWireContract<AuthProviderLaunchGate>(
        kGate, {requiredKey("/open"), requiredKey("/reasons")});
    // A malformed nested record fails the whole configuration.
    test::expectWireContract<AuthConfigResponse>(
        std::string(R"({"provider":"clerk","configured":true,"providers":{"clerk":)") + kClerk +
            R"(},"dev_cloud_sessions_enabled":false,"dev_token_format":"murla-dev-v1",)"
            R"("legal_documents":)" +
            kLegal + R"(,"provider_launch_gate":)" + kGate + "}",
        {requiredKey("/provider"), requiredKey("/configured"), optionalKey("/providers"),
         requiredKey("/dev_cloud_sessions_enabled"), optionalKey("/dev_token_format"),
         optionalKey("/legal_documents"), optionalKey("/provider_launch_gate"),
         optionalKey("/providers/clerk"), optionalKey("/providers/clerk/configured"),
         requiredKey("/legal_documents/terms_version"),
         requiredKey("/provider_launch_gate/reasons")});
}

TEST(AuthConfigResponseTest, MinimalResponseAndEmptyProviderObjects) {
    // The keys stand in the order the encoder writes them, because this text is also the expected
    // output below and is compared character by character.
    const std::string minimal =
        R"({"provider":"clerk","configured":false,"dev_cloud_sessions_enabled":true})";
    const auto response = decodeJson<AuthConfigResponse>(minimal);
    EXPECT_EQ(response,
              (AuthConfigResponse{
                  .provider = "clerk", .configured = false, .devCloudSessionsEnabled = true}));
    // Catches an encoder that writes absent optional fields as null or as empty objects, since any
    // additional key would change the text.
    EXPECT_EQ(encodeJson(toJson(response)), minimal);

    // An empty providers object is present but holds no clerk entry. That is a different state
    // from a response without providers, and from one whose clerk entry is itself empty.
    const auto noClerk = decodeJson<AuthConfigResponse>(
        R"({"provider":"p","configured":true,"dev_cloud_sessions_enabled":false,"providers":{}})");
    // Must be an ASSERT: the next line dereferences providers, which is only valid once it is
    // known to hold a value.
    ASSERT_TRUE(noClerk.providers);
    EXPECT_FALSE(noClerk.providers->clerk);

    const auto emptyClerk = decodeJson<AuthConfigResponse>(
        R"({"provider":"p","configured":true,"dev_cloud_sessions_enabled":false,)"
        R"("providers":{"clerk":{}}})");
    ASSERT_TRUE(emptyClerk.providers && emptyClerk.providers->clerk);
    EXPECT_EQ(*emptyClerk.providers->clerk, ClerkAuthProviderConfig{});
    // The input had providers last, yet it comes out before dev_cloud_sessions_enabled. The output
    // follows the encoder's fixed key order, not the order received.
    EXPECT_EQ(encodeJson(toJson(emptyClerk)),
              R"({"provider":"p","configured":true,"providers":{"clerk":{}},)"
              R"("dev_cloud_sessions_enabled":false})");
}

TEST(AuthConfigResponseTest, LaunchGateReasonsKeepTheirOrder) {
    const auto gate = decodeJson<AuthProviderLaunchGate>(kGate);
    const auto swapped =
        decodeJson<AuthProviderLaunchGate>(R"({"open":false,"reasons":["region","waitlist"]})");
    // Both gates hold the same two reasons, so only their order can make them unequal. Comparing
    // the reasons as a set would break this.
    EXPECT_NE(gate, swapped);
    EXPECT_TRUE(
        decodeJson<AuthProviderLaunchGate>(R"({"open":true,"reasons":[]})").reasons.empty());
}

TEST(AuthConfigResponseTest, LegalDocumentsReadyForAcceptance) {
    const struct {
        const char* change;
        // A plain function pointer is enough because the lambdas capture nothing. A case that
        // captured a local variable would not convert to this type.
        void (*apply)(AuthLegalDocuments&);
        bool ready;
    } cases[] = {
        {"as published", [](AuthLegalDocuments&) {}, true},
        {"not effective", [](AuthLegalDocuments& d) { d.effective = false; }, false},
        {"not enforced", [](AuthLegalDocuments& d) { d.acceptanceEnforced = false; }, false},
        {"plain http terms", [](AuthLegalDocuments& d) { d.termsURL = "http://murla.app/terms"; },
         false},
        {"capital scheme", [](AuthLegalDocuments& d) { d.termsURL = "HTTPS://murla.app/terms"; },
         false},
        {"terms without scheme", [](AuthLegalDocuments& d) { d.termsURL = "murla.app/terms"; },
         false},
        {"empty terms URL", [](AuthLegalDocuments& d) { d.termsURL = ""; }, false},
        {"terms URL not a URL", [](AuthLegalDocuments& d) { d.termsURL = "https://mur la/%"; },
         false},
        {"plain http privacy", [](AuthLegalDocuments& d) { d.privacyURL = "http://murla.app/p"; },
         false},
        {"empty terms version", [](AuthLegalDocuments& d) { d.termsVersion = ""; }, false},
        {"empty privacy version", [](AuthLegalDocuments& d) { d.privacyPolicyVersion = ""; },
         false},
        {"blank versions pass",
         [](AuthLegalDocuments& d) {
             // Only emptiness counts for versions: a single space or a line break is accepted, so
             // trimming before the check would change the result.
             d.termsVersion = " ";
             d.privacyPolicyVersion = "\n";
         },
         true},
        {"subprocessors not a URL",
         [](AuthLegalDocuments& d) { d.subprocessorsURL = Text("not a url at all"); }, true},
        {"issue date and hash ignored",
         [](AuthLegalDocuments& d) {
             // Neither value is a usable date or hash, and readiness still holds, which shows that
             // these two fields play no part in the decision.
             d.issuedAt = Text("yesterday");
             d.contentHash = Text("");
         },
         true},
    };
    for (const auto& entry : cases) {
        // Built anew for each entry, so that one case's change cannot carry over and decide the
        // next one.
        AuthLegalDocuments documents = test::legalDocumentsInForce("2026-01", "2026-02");
        entry.apply(documents);
        EXPECT_EQ(documents.isReadyForAcceptance(), entry.ready) << entry.change;
    }
}

} // namespace
} // namespace murla
