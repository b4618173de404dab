/*
 * Pins the JSON form of the records exchanged when a session is opened, refreshed and ended, along
 * with the behaviour built on them. Presence tables cover each record first; later tests look at
 * exact key lists, at the difference between absent and empty values, and at the reading of expiry
 * texts. Refresh requests get a test of their own because their constructor can derive a rotation
 * id from the refresh token. The last test prints records that hold credentials and checks that
 * the credentials stay out of the text, which matters because a failed comparison prints its
 * operands.
 */
#include "core/wire/AuthSessionRecords.hpp"
#include "base/Json.hpp"

#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::optionalKey;
using test::requiredKey;

// Checked alone and also spliced in as the auth value of a session response, so it must remain a
// complete object.
constexpr const char* kDescriptor =
    R"({"provider":"clerk","external_subject":"user_2x","email":"ada@example.com",)"
    R"("email_verified":true,"dev":false})";

TEST(AuthSessionRecordsTest, FollowTheirPresenceRules) {
    test::expectWireContract<CloudAuthDescriptor>(
        kDescriptor, {optionalKey("/provider"), optionalKey("/external_subject"),
                      optionalKey("/email"), optionalKey("/email_verified"), optionalKey("/dev")});
    // The age confirmation and both accepted versions are required next to the token, while the
    // facts about the device may be left out.
    test::expectWireContract<AuthSessionExchangeRequest>(
        R"({"session_token":"sess_tok","platform":"linux","app_version":"1.4.0",)"
        R"("device_label":"workstation","age_confirmed_18_plus":true,"terms_version":"2026-01",)"
        R"("privacy_version":"2026-02"})",
        {requiredKey("/session_token"), optionalKey("/platform"), optionalKey("/app_version"),
         optionalKey("/device_label"), requiredKey("/age_confirmed_18_plus"),
         requiredKey("/terms_version"), requiredKey("/privacy_version")});
    test::expectWireContract<AuthSessionResponse>(
        std::string(R"({"ok":true,"token":"tok","token_type":"Bearer",)"
                    R"("expires_at":"2030-01-01T00:00:00.250Z","refresh_token":"ref",)"
                    R"("rotation_id":"rot","user_id":"user-7","auth":)") +
            kDescriptor + "}",
        {requiredKey("/ok"), requiredKey("/token"), requiredKey("/token_type"),
         optionalKey("/expires_at"), optionalKey("/refresh_token"), optionalKey("/rotation_id"),
         optionalKey("/user_id"), optionalKey("/auth"), optionalKey("/auth/dev")});
    // The rotation id is required in JSON even though the constructor can derive one: the
    // derivation serves callers who build a request, not texts that lack the key.
    test::expectWireContract<AuthRefreshRequest>(
        R"({"refresh_token":"ref","rotation_id":"rot"})",
        {requiredKey("/refresh_token"), requiredKey("/rotation_id")});
    test::expectWireContract<AuthSignOutRequest>(R"({"refresh_token":"ref"})",
                                                 {optionalKey("/refresh_token")});
    test::expectWireContract<AuthSignOutResponse>(
        R"({"ok":true,"revoked":false,"session_id":"sid","revoke_error":"already revoked"})",
        {requiredKey("/ok"), requiredKey("/revoked"), optionalKey("/session_id"),
         optionalKey("/revoke_error")});
    test::expectWireContract<CloudSessionRequest>(
        R"({"dev_unsafe_user_id":"dev-user","email":"ada@example.com"})",
        {optionalKey("/dev_unsafe_user_id"), optionalKey("/email")});
}

TEST(AuthSessionRecordsTest, OptionalFieldsLeaveNoKeysBehind) {
    // The confirmation is set to false on purpose, to show that a false value is still written and
    // not mistaken for an absent one.
    const AuthSessionExchangeRequest exchange{.sessionToken = "s",
                                              .ageConfirmed18Plus = false,
                                              .termsVersion = "t1",
                                              .privacyVersion = "p1"};
    const OrderedJson encoded = toJson(exchange);
    // Compares a list and not a set, so it fixes the order of the keys as well as their presence.
    EXPECT_EQ(test::jsonKeys(encoded),
              (std::vector<std::string>{"session_token", "age_confirmed_18_plus", "terms_version",
                                        "privacy_version"}));
    EXPECT_EQ(encoded.at("age_confirmed_18_plus"), false);
    // With every field optional, a request that carries nothing becomes an empty object, not null
    // or an empty text.
    EXPECT_EQ(encodeJson(toJson(AuthSignOutRequest{})), "{}");
    EXPECT_EQ(encodeJson(toJson(CloudSessionRequest{})), "{}");
    EXPECT_EQ(encodeJson(toJson(CloudSessionRequest{.devUnsafeUserID = Text("dev-user")})),
              R"({"dev_unsafe_user_id":"dev-user"})");

    const auto response =
        decodeJson<AuthSessionResponse>(R"({"ok":true,"token":"t","token_type":"B"})");
    // Members not named in the initialiser keep their defaults, so equality here shows that the
    // keys missing from the text left those members untouched.
    EXPECT_EQ(response, (AuthSessionResponse{.ok = true, .token = "t", .tokenType = "B"}));

    const auto empty =
        decodeJson<AuthSessionResponse>(R"({"ok":true,"token":"t","token_type":"B","auth":{}})");
    // Stops the test before the dereference below if the empty object was read as absent.
    ASSERT_TRUE(empty.auth);
    EXPECT_EQ(*empty.auth, CloudAuthDescriptor{});
    // The two responses differ only in auth: present with nothing in it against not present.
    // Treating an empty object as absent would make them equal.
    EXPECT_NE(empty, response);
}

// Fractions and offsets are both honoured: 02:00 at +02:00 is midnight UTC, so it gives the same
// instant as the plain Z form, and .250 adds 250 ms. A date without a time, a month 13, an empty
// text and a word all give no expiry, and none of them throws.
TEST(AuthSessionRecordsTest, ExpiryReadsWithOrWithoutFractionalSeconds) {
    const Timestamp whole = Timestamp(std::chrono::seconds(1'893'456'000)); // 2030-01-01T00:00:00Z
    const struct {
        // Optional so that the table can hold both an absent text and an empty one. The two lead
        // to the same result, no expiry.
        std::optional<Text> text;
        std::optional<Timestamp> expiry;
    } cases[] = {
        {Text("2030-01-01T00:00:00Z"), whole},
        {Text("2030-01-01T00:00:00.250Z"), whole + 250ms},
        {Text("2030-01-01T02:00:00+02:00"), whole},
        // Beyond the clock: still far off, held at its latest whole second.
        {Text("2300-01-01T00:00:00Z"), std::chrono::floor<std::chrono::seconds>(Timestamp::max())},
        {std::nullopt, std::nullopt},
        {Text(""), std::nullopt},
        {Text("tomorrow"), std::nullopt},
        {Text("2030-01-01"), std::nullopt},
        {Text("2030-13-01T00:00:00Z"), std::nullopt},
    };
    for (const auto& entry : cases) {
        const AuthSessionResponse response{
            .ok = true, .token = "t", .tokenType = "B", .expiresAt = entry.text};
        // An absent text cannot be dereferenced for the failure message, so a placeholder is
        // printed in its place.
        EXPECT_EQ(response.expiryDate(), entry.expiry)
            << (entry.text ? entry.text->str() : "(absent)");
    }
    // Unreadable text is still carried as the server sent it.
    const auto odd = decodeJson<AuthSessionResponse>(
        R"({"ok":false,"token":"t","token_type":"B","expires_at":"soon"})");
    // The text is interpreted when expiryDate() is called, not while decoding, so a bad expiry
    // costs only the date and not the whole response.
    EXPECT_EQ(odd.expiresAt, Text("soon"));
}

TEST(AuthSessionRecordsTest, RefreshRequestDerivesItsRotationIdOnlyWhenNoneIsGiven) {
    const AuthRefreshRequest derived(Text("refresh-1"));
    // The derived id depends on the token alone: the same token gives the same id on each call,
    // which also makes the two separately built requests below equal.
    EXPECT_EQ(derived.rotationID, CloudAuthRefreshRotationID::stableID("refresh-1"));
    EXPECT_EQ(derived, AuthRefreshRequest(Text("refresh-1")));
    const OrderedJson encoded = toJson(derived);
    EXPECT_EQ(test::jsonKeys(encoded), (std::vector<std::string>{"refresh_token", "rotation_id"}));
    EXPECT_EQ(encoded.at("rotation_id"), CloudAuthRefreshRotationID::stableID("refresh-1"));

    // A given id wins over derivation, and an empty text counts as given. Testing for emptiness in
    // place of absence would replace "" with a derived id and break the second check.
    EXPECT_EQ(AuthRefreshRequest(Text("refresh-1"), Text("server-rot")).rotationID, "server-rot");
    EXPECT_EQ(AuthRefreshRequest(Text("refresh-1"), Text("")).rotationID, "");
    EXPECT_NE(AuthRefreshRequest(Text("refresh-1")), AuthRefreshRequest(Text("refresh-2")));
}

// Each sample credential contains the word "secret", so one search covers them all. A credential
// added here needs that word too, or the search would find nothing and prove nothing.
TEST(AuthSessionRecordsTest, PrintingNeverShowsCredentials) {
    const AuthSessionExchangeRequest exchange{
        .sessionToken = "secret-session", .termsVersion = "t", .privacyVersion = "p"};
    const AuthSessionResponse response{.ok = true,
                                       .token = "secret-bearer",
                                       .tokenType = "Bearer",
                                       .refreshToken = Text("secret-refresh")};
    const AuthRefreshRequest refresh(Text("secret-refresh"));
    const AuthSignOutRequest signOut{.refreshToken = Text("secret-refresh")};
    for (const std::string& printed :
         {testing::PrintToString(exchange), testing::PrintToString(response),
          testing::PrintToString(refresh), testing::PrintToString(signOut)}) {
        EXPECT_EQ(printed.find("secret"), std::string::npos);
        // Guards against a check that passes by accident: the byte dump that GoogleTest falls back
        // on for a type without a printer would not contain "secret" either, but it would not say
        // "redacted".
        EXPECT_NE(printed.find("redacted"), std::string::npos);
    }
}

} // namespace
} // namespace murla
