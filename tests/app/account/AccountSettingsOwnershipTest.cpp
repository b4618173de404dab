/*
 * Compares the owner derived from a cloud session, and the session's usability and refresh timing,
 * with fixed expectations. Sessions are built by hand and the current time is passed in, so no
 * clock or service takes part. The owner is checked in two layers: the subject text, then the
 * scope that combines it with the provider.
 */
#include "app/account/AccountSettingsOwnership.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;

// The rows step down the identities: a blank one is skipped, and the subject carries a prefix for
// its kind. " u_1 " gives "user:u_1", for example, while a user id of " \n" leaves the external
// subject to name the owner.
TEST(AccountSettingsOwnershipTest, TheFirstNonBlankIdentityNamesTheOwner) {
    const auto generation = Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const struct {
        const char* name;
        CloudAuthSession session;
        std::optional<std::string> subject;
    } cases[] = {
        {"user id first",
         {.token = "t",
          .tokenType = "Bearer",
          .userID = Text(" u_1 "),
          .email = Text("Ada@Example.com"),
          .externalSubject = Text("x")},
         "user:u_1"},
        {"blank user id skipped",
         {.token = "t",
          .tokenType = "Bearer",
          .userID = Text(" \n"),
          .externalSubject = Text(" ext_1\t")},
         "external:ext_1"},
        {"e-mail lower-cased",
         {.token = "t", .tokenType = "Bearer", .email = Text(" Ada@Example.COM ")},
         "email:ada@example.com"},
        {"session id",
         {.token = "t", .tokenType = "Bearer", .email = Text("  "), .sessionID = Text("sess_1")},
         "session:sess_1"},
        {"generation only",
         {.token = "t", .tokenType = "Bearer", .generation = generation},
         "generation:0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"no identity",
         {.token = "t", .tokenType = "Bearer", .userID = Text(""), .email = Text(" ")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccountSettingsOwnership::subject(c.session), c.subject);
        const auto scope = AccountSettingsOwnership::ownerScope(c.session);
        // This must stop the test on a mismatch, because the comparison below reads c.subject,
        // which is empty in the "no identity" row.
        ASSERT_EQ(scope.has_value(), c.subject.has_value());
        if (scope) {
            EXPECT_EQ(*scope, AccountSettingsOwnerScope::authenticated(std::nullopt, *c.subject));
        }
    }

    // Addresses that differ only in letter case are one owner; the provider takes part.
    CloudAuthSession lower{.token = "t", .tokenType = "Bearer", .email = Text("ada@example.com")};
    CloudAuthSession upper{.token = "t", .tokenType = "Bearer", .email = Text("ADA@EXAMPLE.COM")};
    EXPECT_EQ(AccountSettingsOwnership::ownerScope(lower),
              AccountSettingsOwnership::ownerScope(upper));
    // With the e-mail subject unchanged, the provider alone must now separate the two scopes.
    upper.provider = Text("clerk");
    EXPECT_NE(AccountSettingsOwnership::ownerScope(lower),
              AccountSettingsOwnership::ownerScope(upper));
    EXPECT_EQ(
        AccountSettingsOwnership::ownerScope(upper),
        AccountSettingsOwnerScope::authenticated(std::string("clerk"), "email:ada@example.com"));
}

// Usable needs more than 30 seconds left: 31 passes and 30 fails. Due includes its limit, so 120
// seconds passes and 200 fails.
TEST(AccountSettingsOwnershipTest, UsableAndDueSplitAtThirtyAndOneHundredTwentySeconds) {
    const Timestamp now = Timestamp(std::chrono::seconds(1'800'000'000));
    const auto expiringIn = [&](std::chrono::seconds left, bool refreshToken = true) {
        return CloudAuthSession{.token = "t",
                                .tokenType = "Bearer",
                                .refreshToken =
                                    refreshToken ? std::optional<Text>("r") : std::nullopt,
                                .expiresAt = now + left};
    };
    EXPECT_TRUE(isCloudAuthSessionUsable(expiringIn(31s), now));
    EXPECT_FALSE(isCloudAuthSessionUsable(expiringIn(30s), now));
    EXPECT_TRUE(isCloudAuthSessionDueForRefresh(expiringIn(100s), now));
    EXPECT_TRUE(isCloudAuthSessionDueForRefresh(expiringIn(120s), now));
    EXPECT_FALSE(isCloudAuthSessionDueForRefresh(expiringIn(200s), now));
    // Ten seconds is inside the refresh window; the missing refresh token is what makes the answer
    // false.
    EXPECT_FALSE(isCloudAuthSessionDueForRefresh(expiringIn(10s, false), now));

    // Without an expiry time the session stays usable and is not due, even with a refresh token
    // present.
    const CloudAuthSession noExpiry{.token = "t", .tokenType = "Bearer", .refreshToken = Text("r")};
    EXPECT_TRUE(isCloudAuthSessionUsable(noExpiry, now + 1000h));
    EXPECT_FALSE(isCloudAuthSessionDueForRefresh(noExpiry, now + 1000h));
}

} // namespace
} // namespace murla
