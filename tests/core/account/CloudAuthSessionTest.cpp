#include "core/account/CloudAuthSession.hpp"
#include "base/Json.hpp"
#include "core/account/ClerkProviderSessionPolicy.hpp"
#include "core/account/ClerkSignInFallbackPolicy.hpp"
#include "core/account/CloudAuthSessionStore.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"

#include "base/Crypto.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::optionalKey;
using test::requiredKey;

const Timestamp kExpiry = Timestamp(std::chrono::seconds(1'900'000'000));

CloudAuthSession sessionExpiringAt(std::optional<Timestamp> expiresAt,
                                   std::optional<Text> refreshToken = Text("refresh-1")) {
    return CloudAuthSession{.token = "bearer-1",
                            .tokenType = "Bearer",
                            .refreshToken = std::move(refreshToken),
                            .issuedAt = kExpiry - 1h,
                            .expiresAt = expiresAt};
}

TEST(CloudAuthSessionTest, UsabilityAndRefreshSplitTheTimeLineAtExpiryMinusLeeway) {
    const struct {
        std::chrono::seconds beforeExpiry;
        std::chrono::seconds leeway;
        bool usable;
        bool refreshDue;
    } cases[] = {
        {121s, 120s, true, false}, {120s, 120s, false, true}, {119s, 120s, false, true},
        {31s, 30s, true, false},   {30s, 30s, false, true},   {29s, 30s, false, true},
        {0s, 0s, false, true},     {-5s, 0s, false, true},    {1s, 0s, true, false},
    };
    const CloudAuthSession session = sessionExpiringAt(kExpiry);
    for (const auto& entry : cases) {
        const Timestamp now = kExpiry - entry.beforeExpiry;
        SCOPED_TRACE(testing::Message() << "expiry in " << entry.beforeExpiry.count()
                                        << " s, leeway " << entry.leeway.count() << " s");
        EXPECT_EQ(session.isUsable(now, entry.leeway), entry.usable);
        EXPECT_EQ(session.shouldRefresh(now, entry.leeway), entry.refreshDue);
    }
    // A fraction of a second matters: the boundary is strict.
    EXPECT_TRUE(session.isUsable(kExpiry - 30s - 1ms, std::chrono::duration<double>(30.0)));
    EXPECT_FALSE(session.isUsable(kExpiry - 29s, std::chrono::duration<double>(29.5)));

    // An expiry held at the clock's limits (a far-off date from outside) stays on its side of now.
    const Timestamp now = kExpiry;
    EXPECT_FALSE(sessionExpiringAt(Timestamp::min()).isUsable(now, 30s));
    EXPECT_TRUE(sessionExpiringAt(Timestamp::min()).shouldRefresh(now, 120s));
    EXPECT_TRUE(sessionExpiringAt(Timestamp::max()).isUsable(now, -30s));
    EXPECT_FALSE(sessionExpiringAt(Timestamp::max()).shouldRefresh(now, -120s));
}

TEST(CloudAuthSessionTest, MissingExpiryOrRefreshTokenNeverAsksForARefresh) {
    const CloudAuthSession open = sessionExpiringAt(std::nullopt);
    for (const Timestamp now : {Timestamp{}, kExpiry, kExpiry + 24h * 365}) {
        EXPECT_TRUE(open.isUsable(now, 1e6s));
        EXPECT_FALSE(open.shouldRefresh(now, 1e6s));
    }
    const CloudAuthSession stranded = sessionExpiringAt(kExpiry, std::nullopt);
    EXPECT_FALSE(stranded.isUsable(kExpiry + 1s, 30s));
    EXPECT_FALSE(stranded.shouldRefresh(kExpiry + 1s, 120s));
}

TEST(CloudAuthSessionTest, RefreshedCopyReplacesTokenAndDatesAndKeepsIdentity) {
    CloudAuthSession original = sessionExpiringAt(kExpiry);
    original.userID = Text("user-7");
    original.email = Text("ada@example.com");
    original.externalSubject = Text("sub-7");
    original.provider = Text("clerk");
    original.sessionID = Text("sess-7");
    original.generation = Uuid::random();
    original.isDev = true;

    const Timestamp now = kExpiry - 60s;
    const CloudAuthSession kept =
        original.withRefreshedToken("bearer-2", "bearer", std::nullopt, std::nullopt, now);
    CloudAuthSession expected = original;
    expected.token = "bearer-2";
    expected.tokenType = "bearer";
    expected.issuedAt = now;
    expected.expiresAt = std::nullopt; // an absent expiry replaces the old one
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(kept.isUsable(kExpiry + 24h, 30s));
    EXPECT_FALSE(kept.shouldRefresh(kExpiry + 24h, 120s));

    const CloudAuthSession rotated =
        original.withRefreshedToken("bearer-3", "Bearer", Text("refresh-2"), kExpiry + 1h, now);
    EXPECT_TRUE(rotated.refreshToken == Text("refresh-2")); // a failure must not print the token
    EXPECT_EQ(rotated.expiresAt, kExpiry + 1h);
    EXPECT_EQ(rotated.generation, original.generation);
    EXPECT_TRUE(rotated.isDev);
}

TEST(CloudAuthSessionTest, SamePersistedCredentialLooksOnlyAtGenerationAndTokens) {
    CloudAuthSession base = sessionExpiringAt(kExpiry);
    base.generation = Uuid::parse("0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");
    base.email = Text("ada@example.com");

    const struct {
        const char* change;
        void (*apply)(CloudAuthSession&);
        bool sameCredential;
    } cases[] = {
        {"issue date", [](CloudAuthSession& s) { s.issuedAt += 5s; }, true},
        {"expiry", [](CloudAuthSession& s) { s.expiresAt = std::nullopt; }, true},
        {"e-mail", [](CloudAuthSession& s) { s.email = Text("grace@example.com"); }, true},
        {"development flag", [](CloudAuthSession& s) { s.isDev = true; }, true},
        {"token type", [](CloudAuthSession& s) { s.tokenType = "other"; }, true},
        {"token", [](CloudAuthSession& s) { s.token = "bearer-2"; }, false},
        {"refresh token", [](CloudAuthSession& s) { s.refreshToken = Text("refresh-2"); }, false},
        {"refresh token dropped", [](CloudAuthSession& s) { s.refreshToken.reset(); }, false},
        {"generation dropped", [](CloudAuthSession& s) { s.generation.reset(); }, false},
        {"other generation", [](CloudAuthSession& s) { s.generation = Uuid::random(); }, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.change);
        CloudAuthSession changed = base;
        entry.apply(changed);
        EXPECT_EQ(base.hasSamePersistedCredential(changed), entry.sameCredential);
        EXPECT_EQ(changed.hasSamePersistedCredential(base), entry.sameCredential);
        EXPECT_NE(base, changed);
    }

    CloudAuthSession withoutGeneration = base;
    withoutGeneration.generation.reset();
    EXPECT_TRUE(withoutGeneration.hasSamePersistedCredential(withoutGeneration));
}

TEST(CloudAuthSessionTest, JsonFollowsThePresenceRules) {
    test::expectWireContract<CloudAuthSession>(
        R"({"token":"t","tokenType":"Bearer","refreshToken":"r","userID":"u","email":"e",)"
        R"("externalSubject":"s","provider":"clerk","sessionID":"sid",)"
        R"("generation":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","issuedAt":"2030-01-01T00:00:00Z",)"
        R"("expiresAt":"2030-01-01T01:00:00Z","isDev":false})",
        {requiredKey("/token"), requiredKey("/tokenType"), optionalKey("/refreshToken"),
         optionalKey("/userID"), optionalKey("/email"), optionalKey("/externalSubject"),
         optionalKey("/provider"), optionalKey("/sessionID"), optionalKey("/generation"),
         requiredKey("/issuedAt"), optionalKey("/expiresAt"), requiredKey("/isDev")});
}

TEST(CloudAuthSessionTest, MinimalSessionWritesFourKeys) {
    const CloudAuthSession session{.token = "t",
                                   .tokenType = "Bearer",
                                   .issuedAt = Timestamp(std::chrono::seconds(1'893'456'000))};
    const OrderedJson encoded = toJson(session);
    EXPECT_EQ(test::jsonKeys(encoded),
              (std::vector<std::string>{"token", "tokenType", "issuedAt", "isDev"}));
    EXPECT_EQ(encoded.at("issuedAt"), "2030-01-01T00:00:00Z");

    EXPECT_THROW(decodeJson<CloudAuthSession>(
                     R"({"token":"t","tokenType":"Bearer","issuedAt":"2030-01-01T00:00:00Z"})"),
                 DecodingError);
    for (const char* badGeneration : {R"("not-a-uuid")", R"("")"}) {
        EXPECT_THROW(decodeJson<CloudAuthSession>(
                         std::string(R"({"token":"t","tokenType":"B","isDev":true,)"
                                     R"("issuedAt":"2030-01-01T00:00:00Z","generation":)") +
                         badGeneration + "}"),
                     DecodingError)
            << badGeneration;
    }
    const auto lower = decodeJson<CloudAuthSession>(
        R"({"token":"t","tokenType":"B","isDev":true,"issuedAt":"2030-01-01T00:00:00Z",)"
        R"("generation":"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0"})");
    EXPECT_EQ(lower.generation, Uuid::parse("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"));
}

TEST(CloudAuthSessionTest, PrintingNeverShowsCredentials) {
    CloudAuthSession session = sessionExpiringAt(kExpiry, Text("refresh-secret-value"));
    session.token = "bearer-secret-value";
    session.email = Text("ada@example.com");
    std::ostringstream printed;
    printed << session;
    EXPECT_EQ(printed.str().find("secret"), std::string::npos);
    EXPECT_EQ(printed.str().find("ada@"), std::string::npos);
    EXPECT_EQ(testing::PrintToString(session).find("secret"), std::string::npos);
}

TEST(CloudAuthSessionTest, InMemoryStoreHoldsOneCopy) {
    InMemoryCloudAuthSessionStore empty;
    EXPECT_FALSE(empty.load());

    CloudAuthSession session = sessionExpiringAt(kExpiry);
    InMemoryCloudAuthSessionStore store(session);
    EXPECT_EQ(store.load(), session);
    session.token = "changed after save";
    EXPECT_NE(store.load(), session);
    store.save(session);
    EXPECT_EQ(store.load(), session);
    store.clear();
    EXPECT_FALSE(store.load());
}

TEST(CloudAuthRefreshRotationIDTest, IsTheShapedPrefixOfTheTokensDigest) {
    EXPECT_EQ(CloudAuthRefreshRotationID::stableID("abc"), "ba7816bf-8f01-5fea-8141-40de5dae2223");
    EXPECT_EQ(CloudAuthRefreshRotationID::stableID(""), "e3b0c442-98fc-5c14-9afb-f4c8996fb924");

    for (const std::string& token :
         std::vector<std::string>{"r", "refresh-token-1", "caf\xc3\xa9", std::string(300, 'x')}) {
        const std::string id = CloudAuthRefreshRotationID::stableID(token);
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id, CloudAuthRefreshRotationID::stableID(token));
        for (std::size_t hyphen : {8u, 13u, 18u, 23u}) {
            EXPECT_EQ(id[hyphen], '-');
        }
        EXPECT_EQ(id[14], '5');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
        EXPECT_EQ(id.substr(0, 8), crypto::sha256Hex(token).substr(0, 8));
    }
    EXPECT_NE(CloudAuthRefreshRotationID::stableID("a"), CloudAuthRefreshRotationID::stableID("b"));
}

TEST(ClerkSignInFallbackPolicyTest, OnlyTheTwoMissingAccountCodesTurnIntoASignUp) {
    const struct {
        const char* code;
        bool signUp;
    } cases[] = {
        {"form_identifier_not_found", true},  {"invitation_account_not_exists", true},
        {"Form_identifier_not_found", false}, {" form_identifier_not_found", false},
        {"form_password_incorrect", false},   {"", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(ClerkSignInFallbackPolicy::shouldCreateAccount(entry.code), entry.signUp)
            << entry.code;
    }
}

class SignOutFailed : public std::runtime_error {
public:
    SignOutFailed() : std::runtime_error("sign-out failed") {}
};

TEST(ClerkProviderSessionPolicyTest, SignsOutALingeringSessionFirstAndPassesItsErrorOn) {
    const struct {
        bool active;
        bool signOutFails;
        int expectedSignOuts;
        bool expectFailure;
    } cases[] = {
        {false, false, 0, false},
        {false, true, 0, false}, // a failing step that never runs cannot fail the request
        {true, false, 1, false},
        {true, true, 1, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(testing::Message()
                     << "active " << entry.active << ", sign-out fails " << entry.signOutFails);
        ManualExecutor executor;
        int signOuts = 0;
        auto signOut = [&signOuts, fails = entry.signOutFails]() -> Task<void> {
            ++signOuts;
            co_await sleepFor(1s); // the step really suspends, as a network call does
            if (fails) {
                throw SignOutFailed();
            }
        };
        const auto reconciled = spawn(
            executor, ClerkProviderSessionPolicy::reconcileBeforeEmailCode(entry.active, signOut));
        executor.runAll();
        ASSERT_TRUE(reconciled.isDone());
        EXPECT_EQ(signOuts, entry.expectedSignOuts);
        if (entry.expectFailure) {
            EXPECT_THROW(reconciled.result(), SignOutFailed);
        } else {
            EXPECT_NO_THROW(reconciled.result());
        }
    }
}

} // namespace
} // namespace murla
