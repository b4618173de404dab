/*
 * Drives the refresh of a cloud session through a whole app state, with scripted HTTP replies, a
 * session store in memory and a clock the tests move by hand. A test stores a session, builds the
 * state, queues server replies, then starts either an authenticated request or the refresh itself.
 * It then alternates between running the ready work and advancing the clock, and compares the held
 * session, the stored session, the auth state, the message and the activity log. Replies have to
 * be queued before the work that consumes them is started. Cases that loop rebuild the state,
 * because the log and the recorded exchanges would otherwise carry over.
 */
#include "StateFixture.hpp"

#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "base/async/Sleep.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// This is 2027-01-15T08:00:00Z. Session lifetimes are written as offsets from it, and the
// expectations hold only while the fixture's clock starts at this same instant.
const Timestamp kRefreshNow = Timestamp(std::chrono::seconds(1'800'000'000));

// User, email, generation and issue time are fixed, so two sessions from here differ only in
// token, expiry and refresh token. A test that needs another account has to overwrite the user and
// the generation itself. Passing nullopt as the last argument gives a session that cannot be
// refreshed, while leaving it out gives "refresh-1".
CloudAuthSession refreshSession(std::string token, std::optional<Timestamp> expiresAt,
                                std::optional<std::string> refreshToken = "refresh-1") {
    CloudAuthSession session{.token = Text(token),
                             .tokenType = "Bearer",
                             .userID = Text("user-1"),
                             .email = Text("ada@example.com"),
                             .generation = Uuid::parse("33333333-3333-4333-8333-333333333333"),
                             .issuedAt = kRefreshNow - 1h,
                             .expiresAt = expiresAt};
    if (refreshToken) {
        session.refreshToken = Text(*refreshToken);
    }
    return session;
}

// The arguments are spliced into the JSON without escaping, so they must not contain quotes or
// backslashes. The default expiry lies one hour and 250 ms after kRefreshNow, and its fraction has
// to survive parsing for the stored expiry to match.
std::string refreshReply(const std::string& token, const std::string& refreshToken,
                         const std::string& expiresAt = "2027-01-15T09:00:00.250Z") {
    return R"({"ok":true,"token":")" + token + R"(","token_type":"Bearer","expires_at":")" +
           expiresAt + R"(","refresh_token":")" + refreshToken + R"("})";
}

// A session store whose operations can be made to fail.
class RefreshFailingStore final : public CloudAuthSessionStore {
public:
    std::optional<CloudAuthSession> load() override {
        if (failLoad) {
            throw std::runtime_error("keyring locked");
        }
        return inner.load();
    }
    // Saving has no failure switch, because the tests here only need reads and clears to fail.
    void save(const CloudAuthSession& session) override { inner.save(session); }
    void clear() override {
        if (failClear) {
            throw std::runtime_error("keyring locked");
        }
        inner.clear();
    }

    // Public so that a test can seed a session directly, whatever the switches say.
    InMemoryCloudAuthSessionStore inner;
    // Both switches are read on each call, so a test can let the state load normally at start and
    // make the store fail afterwards.
    bool failLoad = false;
    bool failClear = false;
};

// The caller's side of an authenticated request: records the bearer of each attempt and answers
// with the next scripted outcome (a value, or an exception to throw).
struct ScriptedCloudCall {
    // An attempt is recorded as soon as it starts, so one that is still waiting for its answer
    // already counts.
    std::vector<std::optional<std::string>> bearers;
    // Each attempt consumes one entry from the front. There must be at least as many entries as
    // attempts, since taking the front of an empty deque is undefined.
    std::deque<std::function<int()>> outcomes;
    // Runs before the attempt answers (to change the state between attempts).
    std::function<void(std::size_t attempt)> beforeAnswer;
    // How long the first attempt takes to answer.
    std::chrono::milliseconds firstAnswerDelay{0};

    // The coroutine works on the members through this object, so the scripted call has to outlive
    // the task. The order is fixed: record the bearer, wait if this is the first attempt, run the
    // hook, then answer.
    Task<int> run(std::optional<std::string> bearer) {
        bearers.push_back(std::move(bearer));
        if (bearers.size() == 1 && firstAnswerDelay.count() > 0) {
            co_await sleepFor(firstAnswerDelay);
        }
        // The attempt number counts from 1, because the bearer of this attempt was already added
        // above.
        if (beforeAnswer) {
            beforeAnswer(bearers.size());
        }
        // Copied out first, because pop_front destroys the element.
        auto outcome = outcomes.front();
        outcomes.pop_front();
        // A scripted exception is thrown inside the coroutine, so it reaches the awaiting code
        // just as a failed request would.
        co_return outcome();
    }
};

std::function<int()> answer(int value) {
    return [value] { return value; };
}
// The return type has to be spelled out: a lambda that only throws would be deduced as returning
// void and would not convert to a function returning int.
std::function<int()> status(int code) {
    return [code]() -> int { throw MurlaAPIError::httpStatus(code, "{}"); };
}

class StateAccountRefreshTest : public ::testing::Test {
protected:
    // The session is installed before the state exists, so the state finds it while starting up,
    // as after a relaunch. Nothing is cleared here: a test that calls this repeatedly must first
    // drop the old state and empty the store. The returned reference is valid only until the
    // fixture's state is reset or replaced.
    MurlaAppState& make(std::optional<CloudAuthSession> stored) {
        if (stored) {
            MacCloudAuthSessionCoordinator::install(*stored, *fixture.cloudAuthStore,
                                                    &*fixture.coordinationStore);
        }
        MurlaAppState& state = fixture.make();
        fixture.settle();
        state.apiBaseURLString.set("https://api.example.com");
        return state;
    }

    // Starts an authenticated request with the scripted call and runs everything that is ready.
    TaskHandle<int> request(ScriptedCloudCall& call) {
        // The scripted call is captured by reference and has to stay alive until the handle is
        // done. Delays scripted in the call or the transport are still pending on return, until
        // the test advances the clock.
        auto handle =
            spawn(fixture.main, test::Internals::cloudSession(*fixture.state)
                                    .performAuthenticatedCloudRequest([&call](std::string bearer) {
                                        return call.run(std::move(bearer));
                                    }));
        fixture.settle();
        return handle;
    }

    // Looks only at the transport the fixture holds now, so replacing the transport starts the
    // count again at zero. The bodies come in the order of the recorded exchanges.
    std::vector<std::string> refreshBodies() const {
        std::vector<std::string> bodies;
        for (const auto& exchange : fixture.transport->exchanges()) {
            if (exchange.request.url.ends_with("/v1/auth/refresh")) {
                bodies.emplace_back(exchange.request.body->begin(), exchange.request.body->end());
            }
        }
        return bodies;
    }

    // Success yields a text of its own, so a comparison with an expected message fails readably
    // instead of passing by accident.
    static std::string errorOf(const TaskHandle<int>& handle) {
        try {
            handle.result();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // Searches the log of the current state only; entries of a state that was reset are gone.
    bool hasActivity(const std::string& kind) const {
        for (const auto& event : fixture.state->telemetryEvents.value()) {
            if (event.kind == kind) {
                return true;
            }
        }
        return false;
    }

    test::StateFixture fixture;
};

TEST_F(StateAccountRefreshTest, TheBearerFollowsTheUsabilityAndDevelopmentRules) {
    MurlaAppState& state = make(std::nullopt);
    // The first two rows pin the limit: a token with 31 s left is still used, one with 30 s left
    // is not. A session without an expiry counts as usable. The development id works only with a
    // loopback API, and the spaces and line break around it are trimmed before it goes into the
    // bearer.
    const struct {
        const char* name;
        std::optional<CloudAuthSession> session;
        std::string devID;
        std::string baseURL;
        std::optional<std::string> bearer;
    } cases[] = {
        {"expires in 31 s", refreshSession("t31", kRefreshNow + 31s), "", "https://api.example.com",
         "t31"},
        {"expires in 30 s", refreshSession("t30", kRefreshNow + 30s), "", "https://api.example.com",
         std::nullopt},
        {"no expiry", refreshSession("forever", std::nullopt), "", "https://api.example.com",
         "forever"},
        {"development id, loopback API", std::nullopt, "  dev-1 \n", "http://127.0.0.1:8080",
         "dev-unsafe:dev-1"},
        {"development id, remote API", std::nullopt, "dev-1", "https://api.example.com",
         std::nullopt},
        {"nothing", std::nullopt, "", "http://127.0.0.1:8080", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looking up a development bearer stores the id under this key. Without the removal, the
        // value left by the loopback row would make the remote row after it fail.
        fixture.standardDefaults.remove("murla.devUnsafeUserID");
        state.cloudAuthSession.set(c.session);
        state.devUnsafeUserID.set(c.devID);
        state.apiBaseURLString.set(c.baseURL);
        EXPECT_EQ(test::Internals::cloudSession(state).bearerToken(), c.bearer);
        const bool developmentBearer = c.bearer && c.bearer->starts_with("dev-unsafe:");
        // The remote row sets the same id and expects the key to be absent, so it is the accepted
        // bearer that writes the preference, not the setting of the id.
        EXPECT_EQ(fixture.standardDefaults.contains("murla.devUnsafeUserID"), developmentBearer);
        // The stored value is the trimmed id, "dev-1", although the row supplied it with spaces
        // and a line break.
        if (developmentBearer) {
            EXPECT_EQ(fixture.standardDefaults.value("murla.devUnsafeUserID"),
                      PreferenceValue(std::string("dev-1")));
        }
    }
}

TEST_F(StateAccountRefreshTest, WithoutABearerTheCallerIsToldWhatToDo) {
    MurlaAppState& state = make(std::nullopt);
    ScriptedCloudCall call;
    // No outcomes are scripted, which is fine only because the caller must not be invoked at all
    // without a bearer.
    auto handle = request(call);
    EXPECT_EQ(errorOf(handle), "Sign in to Murla first.");
    EXPECT_TRUE(call.bearers.empty());

    // A held session whose token is no longer usable and that has no refresh token.
    state.cloudAuthSession.set(refreshSession("stale", kRefreshNow + 10s, std::nullopt));
    // With 10 s left the token is under the 30 s limit, and without a refresh token there is no
    // way to renew it, so the user has to sign in again.
    handle = request(call);
    EXPECT_EQ(errorOf(handle), "Cloud session expired. Please sign in again.");

    // With a refresh token left, the refresh's own message (or the retry text) is shown.
    state.cloudAuthSession.set(std::nullopt);
    EXPECT_EQ(test::Internals::cloudSession(state).unavailableBearerError(false).userMessage(),
              "Sign in to Murla first.");
    // Same stale token, but now "refresh-1" is present, so the text promises a retry instead of
    // asking for a new sign-in.
    state.cloudAuthSession.set(refreshSession("stale", kRefreshNow + 10s));
    EXPECT_EQ(test::Internals::cloudSession(state).unavailableBearerError(true).userMessage(),
              "Cloud refresh failed. Murla will retry automatically.");
    // The surrounding spaces show that the message is trimmed before the user sees it.
    state.cloudAccountErrorMessage.set("  Server unreachable. ");
    EXPECT_EQ(test::Internals::cloudSession(state).unavailableBearerError(false).userMessage(),
              "Server unreachable.");
}

TEST_F(StateAccountRefreshTest, ADueSessionIsRefreshedBeforeTheRequestAndAFreshOneIsNot) {
    // One value lies on each side of the refresh window: with 100 s left the session is due
    // although its token is still usable, with 200 s left it is not.
    for (const auto validity : {100s, 200s}) {
        SCOPED_TRACE(validity.count());
        // The old state goes first and its remaining work is run off, so that nothing of the
        // previous round touches the store and transport prepared next.
        fixture.state.reset();
        fixture.settle();
        fixture.cloudAuthStore->clear();
        fixture.transport = std::make_shared<FakeHttpTransport>();
        MurlaAppState& state = make(refreshSession("old", kRefreshNow + validity));
        // Queued in both rounds. With 200 s left the reply must stay unused, which the old bearer
        // and the zero refresh count confirm.
        fixture.transport->reply(200, refreshReply("new", "refresh-2"));
        ScriptedCloudCall call;
        call.outcomes = {answer(7)};
        auto handle = request(call);
        EXPECT_EQ(handle.result(), 7);
        const bool due = validity == 100s;
        ASSERT_EQ(call.bearers.size(), 1U);
        EXPECT_EQ(call.bearers[0], due ? "new" : "old");
        EXPECT_EQ(refreshBodies().size(), due ? 1U : 0U);
        if (due) {
            // The expected rotation id is computed from the refresh token alone, so a random id in
            // the request would fail here. Sending the same refresh token again therefore carries
            // the same id.
            EXPECT_EQ(refreshBodies()[0], R"({"refresh_token":"refresh-1","rotation_id":")" +
                                              CloudAuthRefreshRotationID::stableID("refresh-1") +
                                              R"("})");
            const auto stored = fixture.cloudAuthStore->load();
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->token.str(), "new");
            EXPECT_EQ(stored->refreshToken, Text("refresh-2"));
            EXPECT_EQ(stored->expiresAt, parseIso8601Tolerant("2027-01-15T09:00:00.250Z"));
            // Compares the whole session, so memory and store may not drift apart in any field
            // that equality covers.
            EXPECT_EQ(state.cloudAuthSession.value(), stored);
            EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
            EXPECT_TRUE(hasActivity("cloud_auth.session.refresh"));
        }
    }
}

TEST_F(StateAccountRefreshTest, AChallengeRefreshesOnceAndRetriesOnce) {
    const struct {
        const char* name;
        std::vector<std::function<int()>> outcomes;
        // Replaces the held session between the retry and its answer. The second 401 then concerns
        // a token that is no longer held, so the session must survive and the caller gets the raw
        // HTTP error.
        bool changeTokenBeforeSecondAnswer;
        std::string error; // empty: the second answer
        std::size_t attempts;
        // Whether the session is dropped from both memory and store. That takes a second 401 while
        // the refused token is still the one held.
        bool invalidated;
    } cases[] = {
        {"401 then success", {status(401), answer(2)}, false, "", 2, false},
        {"401 twice with the same token",
         {status(401), status(401)},
         false,
         "Cloud session expired. Please sign in again.",
         2,
         true},
        {"401 twice while the token changed",
         {status(401), status(401)},
         true,
         MurlaAPIError::httpStatus(401, "{}").what(),
         2,
         false},
        {"403 is not retried",
         {status(403)},
         false,
         MurlaAPIError::httpStatus(403, "{}").what(),
         1,
         false},
        {"500 is not retried",
         {status(500)},
         false,
         MurlaAPIError::httpStatus(500, "{}").what(),
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.state.reset();
        fixture.settle();
        fixture.transport = std::make_shared<FakeHttpTransport>();
        fixture.cloudAuthStore->clear();
        // One hour left keeps the session from being due, so a refresh in this test can only come
        // from the 401.
        MurlaAppState& state = make(refreshSession("old", kRefreshNow + 1h));
        fixture.transport->reply(200, refreshReply("new", "refresh-2"));
        ScriptedCloudCall call;
        // Copied into the call because its attempts consume the entries, while the table is const.
        call.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        if (c.changeTokenBeforeSecondAnswer) {
            call.beforeAnswer = [&state](std::size_t attempt) {
                // By the second attempt the refresh has already replaced "old" with "new", so
                // setting "other" here makes the held token differ from the one just sent.
                if (attempt == 2) {
                    state.cloudAuthSession.set(refreshSession("other", kRefreshNow + 1h));
                }
            };
        }
        auto handle = request(call);
        ASSERT_TRUE(handle.isDone());
        if (c.error.empty()) {
            EXPECT_EQ(handle.result(), 2);
        } else {
            EXPECT_EQ(errorOf(handle), c.error);
        }
        EXPECT_EQ(call.bearers.size(), c.attempts);
        EXPECT_EQ(call.bearers[0], "old");
        if (c.attempts == 2) {
            EXPECT_EQ(call.bearers[1], "new");
        }
        // Two attempts imply exactly one refresh between them. The 403 and 500 rows stop after one
        // attempt and must not contact the refresh endpoint.
        EXPECT_EQ(refreshBodies().size(), c.attempts == 2 ? 1U : 0U);
        if (c.invalidated) {
            EXPECT_FALSE(fixture.cloudAuthStore->load());
            EXPECT_FALSE(state.cloudAuthSession.value());
            EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
            EXPECT_EQ(state.cloudAccountErrorMessage.value(),
                      "Cloud session expired. Please sign in again.");
        } else {
            EXPECT_TRUE(fixture.cloudAuthStore->load());
            EXPECT_TRUE(state.cloudAuthSession.value());
        }
    }
}

TEST_F(StateAccountRefreshTest, ADevelopmentBearerIsNeverRetried) {
    MurlaAppState& state = make(std::nullopt);
    state.apiBaseURLString.set("http://localhost:8787");
    state.devUnsafeUserID.set("dev-1");
    ScriptedCloudCall call;
    // Only one outcome is scripted, since a development bearer has no refresh token behind it and
    // its 401 goes straight back to the caller.
    call.outcomes = {status(401)};
    auto handle = request(call);
    EXPECT_EQ(errorOf(handle), MurlaAPIError::httpStatus(401, "{}").what());
    EXPECT_EQ(call.bearers, std::vector<std::optional<std::string>>{"dev-unsafe:dev-1"});
    EXPECT_TRUE(fixture.transport->exchanges().empty());
}

TEST_F(StateAccountRefreshTest, ConcurrentChallengesShareOneRefreshAndRetryWithTheSameToken) {
    make(refreshSession("old", kRefreshNow + 1h));
    // Only one reply is queued, and it takes a second, so that both callers are waiting while the
    // refresh is under way.
    fixture.transport->reply(200, refreshReply("new", "refresh-2"), {}, 1s);
    ScriptedCloudCall first;
    ScriptedCloudCall second;
    first.outcomes = {status(401), answer(1)};
    second.outcomes = {status(401), answer(2)};
    // The delay lets both requests go out with the old token before either 401 arrives.
    first.firstAnswerDelay = second.firstAnswerDelay = 10ms;
    auto one = request(first);
    auto two = request(second);
    // The first step delivers both 401s and starts the refresh, the second delivers its reply. The
    // work has to settle in between, so that the refresh request is sent and its one second starts
    // before the clock moves again.
    fixture.main.advanceBy(10ms);
    fixture.settle();
    fixture.main.advanceBy(1s);
    fixture.settle();
    EXPECT_EQ(one.result(), 1);
    EXPECT_EQ(two.result(), 2);
    EXPECT_EQ(refreshBodies().size(), 1U);
    EXPECT_EQ(first.bearers[1], "new");
    EXPECT_EQ(second.bearers[1], "new");

    // Two callers of the proactive refresh likewise share one server call.
    fixture.state->cloudAuthSession.set(refreshSession("due", kRefreshNow + 60s, "refresh-9"));
    // The store has to hold the same session as memory. Otherwise the refresh would find a
    // different session there and adopt it instead of calling the server.
    fixture.cloudAuthStore->save(*fixture.state->cloudAuthSession.value());
    fixture.transport->reply(200, refreshReply("renewed", "refresh-10"), {}, 1s);
    auto a = spawn(fixture.main, test::Internals::cloudSession(*fixture.state).refreshIfNeeded());
    auto b = spawn(fixture.main, test::Internals::cloudSession(*fixture.state).refreshIfNeeded());
    fixture.settle();
    fixture.main.advanceBy(1s);
    fixture.settle();
    EXPECT_TRUE(a.result());
    EXPECT_TRUE(b.result());
    // The transport was not replaced, so this counts one refresh for the two challenges and one
    // for the two proactive callers.
    EXPECT_EQ(refreshBodies().size(), 2U);
    // The shared refresh has to be released once it ends, or later callers would join one that is
    // already finished.
    EXPECT_FALSE(test::Internals::inFlightRefresh(*fixture.state));
}

TEST_F(StateAccountRefreshTest, RefreshFailuresEndAsTheOutcomeTableSays) {
    const struct {
        const char* name;
        std::function<void(FakeHttpTransport&)> script;
        // Terminal means the server rejected the refresh token for good, so the session is
        // dropped. Otherwise the session is kept, because a later attempt may still succeed.
        bool terminal;
    } cases[] = {
        {"refresh token reused",
         [](FakeHttpTransport& t) {
             t.reply(401, R"({"error":{"code":"refresh_token_reused","message":"reused"}})");
         },
         true},
        {"service unavailable", [](FakeHttpTransport& t) { t.reply(503, "{}"); }, false},
        {"hanging refresh", [](FakeHttpTransport& t) { t.hang(); }, false},
    };
    for (const auto& c : cases) {
        for (const bool proactive : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (proactive ? ", proactive" : ", after a 401"));
            fixture.state.reset();
            fixture.settle();
            fixture.transport = std::make_shared<FakeHttpTransport>();
            fixture.cloudAuthStore->clear();
            // Due for refresh, yet still usable.
            const CloudAuthSession held = refreshSession("old", kRefreshNow + 100s);
            MurlaAppState& state = make(held);
            // Computed from the held session so that the first result below belongs to this
            // account. A terminal failure removes that one and leaves the other owner's result in
            // place.
            const std::string owner = cloudVoiceOwnerScope(held).id();
            DictationResult mine;
            mine.jobID = "job-1";
            mine.ownerScopeID = owner;
            DictationResult theirs;
            theirs.jobID = "job-2";
            theirs.ownerScopeID = "someone-else";
            state.pendingDictationResults.set({mine, theirs});
            c.script(*fixture.transport);

            // The two ways in have different result types and only one is started in each round,
            // hence two optionals.
            std::optional<TaskHandle<bool>> proactiveRefresh;
            std::optional<TaskHandle<std::optional<std::string>>> challenge;
            if (proactive) {
                proactiveRefresh =
                    spawn(fixture.main, test::Internals::cloudSession(state).refreshIfNeeded());
            } else {
                challenge =
                    spawn(fixture.main,
                          test::Internals::cloudSession(state).bearerAfterAuthChallenge("old"));
            }
            fixture.settle();
            // The hanging reply never arrives, so three seconds must be enough for the refresh to
            // give up by itself. The token then has 97 s left and is still usable.
            fixture.main.advanceBy(3s);
            fixture.settle();

            // Holds for the failing replies too: the refresh does not try again by itself within
            // these three seconds.
            EXPECT_EQ(refreshBodies().size(), 1U);
            if (c.terminal) {
                EXPECT_FALSE(fixture.cloudAuthStore->load());
                EXPECT_FALSE(state.cloudAuthSession.value());
                EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
                EXPECT_EQ(state.cloudAccountErrorMessage.value(),
                          "Cloud session expired. Please sign in again.");
                EXPECT_TRUE(hasActivity("cloud_auth.session.refresh_failed"));
                ASSERT_EQ(state.pendingDictationResults.value().size(), 1U);
                EXPECT_EQ(state.pendingDictationResults.value()[0].jobID, "job-2");
            } else {
                EXPECT_EQ(fixture.cloudAuthStore->load(), held);
                EXPECT_EQ(state.cloudAuthSession.value(), held);
                EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
                EXPECT_EQ(state.cloudAccountErrorMessage.value(),
                          "Cloud refresh failed. Murla will retry automatically.");
                EXPECT_TRUE(hasActivity("cloud_auth.session.refresh_transient_failed"));
                EXPECT_EQ(state.pendingDictationResults.value().size(), 2U);
            }
            if (proactive) {
                // After a temporary failure the proactive refresh still answers true, because the
                // old token has time left. After a terminal one no token remains.
                EXPECT_EQ(proactiveRefresh->result(), !c.terminal);
            } else {
                // The server has already refused "old", so it is not offered again even though it
                // has not expired and the session is kept.
                EXPECT_EQ(challenge->result(), std::nullopt);
            }
            EXPECT_FALSE(test::Internals::inFlightRefresh(state));
        }
    }
}

TEST_F(StateAccountRefreshTest, ARefreshOvertakenByANewSignInAdoptsTheCurrentSession) {
    MurlaAppState& state = make(refreshSession("old", kRefreshNow + 60s));
    fixture.transport->reply(200, refreshReply("refreshed", "refresh-2"), {}, 1s);
    auto refresh = spawn(fixture.main, test::Internals::cloudSession(state).refreshIfNeeded());
    fixture.settle();
    // Makes sure the request is already out. A change of account before that point would exercise
    // a different path.
    ASSERT_EQ(refreshBodies().size(), 1U);

    // Meanwhile the user signed out and in again with another account.
    CloudAuthSession other = refreshSession("other", kRefreshNow + 1h, "refresh-other");
    other.userID = Text("user-2");
    other.generation = Uuid::parse("44444444-4444-4444-8444-444444444444");
    // Keeps the session as the coordinator returned it, because the comparisons below are made
    // against what the store holds.
    other = MacCloudAuthSessionCoordinator::install(other, *fixture.cloudAuthStore,
                                                    &*fixture.coordinationStore);
    // Bumped by hand, because the test swaps the session directly instead of going through the
    // state's own sign-in. This is how the waiting refresh can notice that its session was
    // replaced.
    ++test::Internals::cloudAuthGeneration(state);
    state.cloudAuthSession.set(other);

    fixture.main.advanceBy(1s);
    fixture.settle();
    // The session now held has an hour left, so the caller may go on even though its own refresh
    // result was discarded.
    EXPECT_TRUE(refresh.result());
    EXPECT_EQ(fixture.cloudAuthStore->load(), other) << "the overtaken refresh stored nothing";
    EXPECT_EQ(state.cloudAuthSession.value(), other);
    EXPECT_TRUE(hasActivity("cloud_auth.session.refresh"));
    EXPECT_FALSE(hasActivity("cloud_auth.session.keychain_reconciled"));
}

TEST_F(StateAccountRefreshTest, AnotherCopyWaitsForTheLeaseAndAdoptsTheRefreshedSession) {
    const CloudAuthSession shared = refreshSession("old", kRefreshNow + 60s);
    MurlaAppState& first = make(shared);
    fixture.transport->reply(200, refreshReply("refreshed", "refresh-2"), {}, 1s);

    // A second running copy over the same secret store and coordination folder.
    test::StateFixture other;
    // Both have to be shared before the second state is made. Clock and transport stay separate,
    // so each copy advances alone and its server calls can be told apart.
    other.cloudAuthStore = fixture.cloudAuthStore;
    other.coordinationStore = fixture.coordinationStore;
    MurlaAppState& second = other.make();
    other.settle();
    second.apiBaseURLString.set("https://api.example.com");
    ASSERT_EQ(second.cloudAuthSession.value(), shared);

    // Started and settled first, so that this copy holds the lease and is waiting for its reply
    // before the second one asks.
    auto firstRefresh = spawn(fixture.main, test::Internals::cloudSession(first).refreshIfNeeded());
    fixture.settle();
    auto secondRefresh = spawn(other.main, test::Internals::cloudSession(second).refreshIfNeeded());
    other.settle();
    // Moves only the second copy's clock. The first copy's reply cannot arrive meanwhile, so the
    // lease stays held for all 300 ms.
    for (int step = 0; step < 3; ++step) {
        other.main.advanceBy(100ms);
        other.settle();
    }
    EXPECT_FALSE(secondRefresh.isDone()) << "waits while the lease is held";

    fixture.main.advanceBy(1s);
    fixture.settle();
    EXPECT_TRUE(firstRefresh.result());
    // One more 100 ms step is enough for the waiting copy to ask again and find the refreshed
    // session in the shared store.
    other.main.advanceBy(100ms);
    other.settle();
    ASSERT_TRUE(secondRefresh.isDone());
    EXPECT_TRUE(secondRefresh.result());
    EXPECT_EQ(second.cloudAuthSession.value(), first.cloudAuthSession.value());
    EXPECT_EQ(second.cloudAuthSession.value()->token.str(), "refreshed");
    EXPECT_TRUE(other.transport->exchanges().empty()) << "the second copy never called the server";
    EXPECT_EQ(second.telemetryEvents.value().front().kind,
              "cloud_auth.session.keychain_reconciled");
}

TEST_F(StateAccountRefreshTest, RefreshedExpiryTextsAndUnchangedMessages) {
    const struct {
        std::string expiresAt;
        // An expiry that cannot be parsed does not fail the refresh. The new session is simply
        // held without one, and a session without an expiry counts as usable.
        std::optional<Timestamp> expected;
    } cases[] = {
        {"2027-01-15T09:00:00.250Z", parseIso8601Tolerant("2027-01-15T09:00:00.250Z")},
        {"2027-01-15T09:00:00Z", parseIso8601Strict("2027-01-15T09:00:00Z")},
        {"next tuesday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresAt);
        fixture.state.reset();
        fixture.settle();
        fixture.transport = std::make_shared<FakeHttpTransport>();
        fixture.cloudAuthStore->clear();
        MurlaAppState& state = make(refreshSession("old", kRefreshNow + 60s));
        // Set after the state has started, so that only the refresh could change it. A successful
        // refresh has to leave an existing message alone.
        state.cloudAccountErrorMessage.set("earlier message");
        fixture.transport->reply(200, refreshReply("new", "refresh-2", c.expiresAt));
        auto refresh = spawn(fixture.main, test::Internals::cloudSession(state).refreshIfNeeded());
        fixture.settle();
        EXPECT_TRUE(refresh.result());
        ASSERT_TRUE(state.cloudAuthSession.value());
        EXPECT_EQ(state.cloudAuthSession.value()->expiresAt, c.expected);
        EXPECT_EQ(state.cloudAccountErrorMessage.value(), "earlier message");
    }
}

TEST_F(StateAccountRefreshTest, AdoptionAndInvalidationFollowTheStores) {
    MurlaAppState& state = make(refreshSession("held", kRefreshNow + 1h));
    // Taken as a copy, so that it keeps the starting value while the state's own counter moves on.
    const auto generation = test::Internals::cloudAuthGeneration(state);

    // Adopting the very session held changes nothing and records nothing.
    test::Internals::cloudSession(state).adoptPersistedElsewhere(state.cloudAuthSession.value());
    EXPECT_EQ(test::Internals::cloudAuthGeneration(state), generation);
    EXPECT_FALSE(hasActivity("cloud_auth.session.keychain_reconciled"));

    // The stored session is another copy's: invalidation adopts it instead of clearing it.
    CloudAuthSession newer = refreshSession("newer", kRefreshNow + 1h, "refresh-newer");
    // Writes to the stores only. Memory still holds "held", which is the situation after another
    // running copy has signed in.
    newer = MacCloudAuthSessionCoordinator::install(newer, *fixture.cloudAuthStore,
                                                    &*fixture.coordinationStore);
    spawn(fixture.main, test::Internals::cloudSession(state).invalidateForExpiredCredentials());
    fixture.settle();
    EXPECT_EQ(state.cloudAuthSession.value(), newer);
    EXPECT_EQ(fixture.cloudAuthStore->load(), newer);
    // Adoption advances the generation exactly once, which marks work begun under the previous
    // session as outdated.
    EXPECT_EQ(test::Internals::cloudAuthGeneration(state), generation + 1);
    EXPECT_EQ(state.telemetryEvents.value().front().summary,
              "Adopted a newer session from Keychain");

    // Another copy signed out: adoption of none signs this one out and clears account state.
    MacCloudAuthSessionCoordinator::clear(*fixture.cloudAuthStore, std::nullopt,
                                          &*fixture.coordinationStore);
    // Same call as before, but now the store is empty. What is stored decides the outcome: a
    // different session is adopted, while none at all signs this copy out.
    spawn(fixture.main, test::Internals::cloudSession(state).invalidateForExpiredCredentials());
    fixture.settle();
    EXPECT_FALSE(state.cloudAuthSession.value());
    // Signed out rather than needing a refresh, since the other copy ended the session
    // deliberately and no credentials expired here.
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());
    EXPECT_TRUE(hasActivity("cloud_auth.local_account_state_cleared"));
    EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope,
              AccountSettingsOwnerScope::local());
}

TEST_F(StateAccountRefreshTest, AFailingStoreKeepsTheSessionWithTheClearMessage) {
    auto store = std::make_shared<RefreshFailingStore>();
    const CloudAuthSession held = refreshSession("held", kRefreshNow + 1h);
    store->inner.save(held);
    test::StateFixture& f = fixture;
    // The state is built by hand because only this one collaborator has to be swapped. The
    // fixture's own store plays no part in this test.
    auto collaborators = f.collaborators();
    collaborators.cloudAuthStore = store;
    f.state = MurlaAppState::make(collaborators);
    f.settle();
    MurlaAppState& state = *f.state;
    ASSERT_EQ(state.cloudAuthSession.value(), held);

    // Switched on only after the state has loaded its session, so that just the clearing fails.
    store->failClear = true;
    spawn(f.main, test::Internals::cloudSession(state).invalidateForExpiredCredentials());
    f.settle();
    // The store still contains the session, so memory keeps it too. Dropping it only in memory
    // would let it come back at the next start.
    EXPECT_EQ(state.cloudAuthSession.value(), held);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Could not clear the local cloud session. Try signing out again.");

    // A refresh whose stores cannot be read keeps the session and asks to retry.
    store->failClear = false;
    store->failLoad = true;
    // With 100 s left the session is due for refresh yet still usable, which is why the result
    // below is true although nothing could be renewed.
    state.cloudAuthSession.set(refreshSession("held", kRefreshNow + 100s));
    state.apiBaseURLString.set("https://api.example.com");
    auto refresh = spawn(f.main, test::Internals::cloudSession(state).refreshIfNeeded());
    f.settle();
    EXPECT_TRUE(refresh.result()) << "the proactive refresh may go on with a usable token";
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Could not securely reload the saved session. Murla will retry automatically.");
    // The stored session has to be read before the server is asked, so a failed read ends the
    // refresh without any request.
    EXPECT_TRUE(f.transport->exchanges().empty());
}

// The shared refresh suspended at each of its waits while the user signs out, signs out and signs
// in with another account, or while the state object goes: when it resumes it publishes nothing,
// stores nothing over what the change left and puts no refresh entry in the activity log.
TEST_F(StateAccountRefreshTest, ARefreshThatWaitedThroughAnAccountChangePublishesNothing) {
    // The points at which a refresh can be suspended, in the order it reaches them; the last one
    // is reached instead of the write-back when the server call fails.
    enum class Wait { claim, leaseHeldElsewhere, serverCall, writeBack, failureResolution };
    enum class Meanwhile { signOut, otherAccount, stateGone };
    const struct {
        Wait wait;
        const char* name;
        // Whether the refresh request went out before the change.
        bool sent;
    } waits[] = {
        {Wait::claim, "claim", false},
        {Wait::leaseHeldElsewhere, "lease held by another copy", false},
        {Wait::serverCall, "server call", true},
        {Wait::writeBack, "write-back", true},
        {Wait::failureResolution, "failure resolution", true},
    };
    const std::string refreshKinds[] = {
        "cloud_auth.session.refresh", "cloud_auth.session.refresh_failed",
        "cloud_auth.session.refresh_transient_failed", "cloud_auth.session.keychain_reconciled"};
    // Takes the state as a parameter, because this test builds a fixture of its own for each
    // combination and does not use the shared one.
    const auto logged = [](const MurlaAppState& state, const std::string& kind) {
        const auto& events = state.telemetryEvents.value();
        return std::any_of(events.begin(), events.end(),
                           [&kind](const TelemetryEvent& event) { return event.kind == kind; });
    };
    const auto refreshRequests = [](const FakeHttpTransport& transport) {
        // Kept in a local so that begin and end belong to the same container.
        const auto exchanges = transport.exchanges();
        return std::count_if(exchanges.begin(), exchanges.end(), [](const auto& exchange) {
            return exchange.request.url.ends_with("/v1/auth/refresh");
        });
    };
    for (const auto& w : waits) {
        for (const Meanwhile meanwhile :
             {Meanwhile::signOut, Meanwhile::otherAccount, Meanwhile::stateGone}) {
            SCOPED_TRACE(std::string("suspended at the ") + w.name + ", meanwhile " +
                         (meanwhile == Meanwhile::signOut        ? "sign-out"
                          : meanwhile == Meanwhile::otherAccount ? "another account"
                                                                 : "the state object went"));
            // A new fixture for each of the 15 combinations, so that no lease, queued reply or log
            // entry reaches the next one.
            test::StateFixture f;
            const CloudAuthSession held = MacCloudAuthSessionCoordinator::install(
                refreshSession("old", kRefreshNow + 60s), *f.cloudAuthStore, &*f.coordinationStore);
            MurlaAppState& state = f.make();
            f.settle();
            state.apiBaseURLString.set("https://api.example.com");
            // The sign-out's revocation.
            f.transport->setFallback([](const HttpRequest&) {
                HttpReply reply;
                reply.response = HttpResponse();
                reply.response->statusCode = 200;
                reply.body = toBytes(R"({"ok":true,"revoked":true})");
                return reply;
            });
            switch (w.wait) {
            case Wait::claim:
                break;
            case Wait::leaseHeldElsewhere:
                // Takes the lease in the name of another copy and never gives it back here, so the
                // refresh under test keeps waiting and sends no request.
                ASSERT_EQ(MacCloudAuthSessionCoordinator::prepareRefresh(
                              held, "another-copy", *f.cloudAuthStore, &*f.coordinationStore)
                              .kind,
                          MacCloudAuthRefreshPreparation::Kind::refresh);
                break;
            case Wait::serverCall:
                // The delay holds the refresh at the server call. The write-back case queues the
                // same reply without a delay, so that the refresh moves on to storing it.
                f.transport->reply(200, refreshReply("refreshed", "refresh-2"), {}, 1s);
                break;
            case Wait::writeBack:
                f.transport->reply(200, refreshReply("refreshed", "refresh-2"));
                break;
            case Wait::failureResolution:
                f.transport->reply(503, "{}");
                break;
            }

            auto refresh = spawn(f.main, test::Internals::cloudSession(state).refreshIfNeeded());
            // The claim waits on the blocking executor; one hop further the refresh is asleep
            // between two lease requests, waiting for the server, or on the blocking executor
            // again with the server's answer.
            f.main.runUntilIdle();
            ASSERT_EQ(f.blocking.readyCount(), 1U);
            // Lets the claim finish and the refresh run on to its next wait. The claim case skips
            // this and stays at the first one.
            if (w.wait != Wait::claim) {
                f.blocking.runUntilIdle();
                f.main.runUntilIdle();
            }
            const bool onBlocking =
                w.wait != Wait::leaseHeldElsewhere && w.wait != Wait::serverCall;
            // Proves that the refresh stopped where intended: the claim, write-back and failure
            // cases have one job queued, while the lease and server cases wait on time and have
            // none.
            ASSERT_EQ(f.blocking.readyCount(), onBlocking ? 1U : 0U);
            ASSERT_EQ(refreshRequests(*f.transport), w.sent ? 1 : 0);
            ASSERT_FALSE(refresh.isDone());

            CloudAuthSession other = refreshSession("other", kRefreshNow + 1h, "refresh-other");
            other.userID = Text("user-2");
            other.generation = Uuid::parse("44444444-4444-4444-8444-444444444444");
            if (meanwhile == Meanwhile::stateGone) {
                f.state.reset();
            } else {
                // Goes through the state's real sign-out and sign-in, so that the account change
                // does its own bookkeeping.
                spawn(f.main, state.signOutCloudAuthSession());
                f.settle();
                if (meanwhile == Meanwhile::otherAccount) {
                    spawn(f.main, state.applyCloudAuthSession(other));
                    f.settle();
                }
            }
            // Two seconds outlast the one-second reply, so every suspended refresh gets the chance
            // to resume and do damage if it still could.
            f.main.advanceBy(2s);
            f.settle();

            EXPECT_TRUE(refresh.isDone());
            EXPECT_EQ(refreshRequests(*f.transport), w.sent ? 1 : 0)
                << "no refresh request after the change";
            // The reference to the state is dangling in this case, so the log is read from the
            // batches handed to the diagnostics instead, and the checks after the loop are
            // skipped.
            if (meanwhile == Meanwhile::stateGone) {
                for (const auto& batch : f.diagnostics.activityBatches) {
                    for (const auto& event : batch) {
                        for (const auto& kind : refreshKinds) {
                            EXPECT_NE(event.kind, kind);
                        }
                    }
                }
                continue;
            }
            for (const auto& kind : refreshKinds) {
                EXPECT_FALSE(logged(state, kind)) << kind;
            }
            // The 503 case would normally leave the retry message, so an empty text shows that the
            // outdated failure was not published either.
            EXPECT_EQ(state.cloudAccountErrorMessage.value(), "");
            if (meanwhile == Meanwhile::signOut) {
                EXPECT_FALSE(state.cloudAuthSession.value());
                EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());
                EXPECT_FALSE(f.cloudAuthStore->load());
            } else {
                ASSERT_TRUE(state.cloudAuthSession.value());
                EXPECT_EQ(state.cloudAuthSession.value()->token.str(), "other");
                EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
                // Checked in the store as well as in memory, because a late write-back of
                // "refreshed" would show only here and would return at the next start.
                ASSERT_TRUE(f.cloudAuthStore->load());
                EXPECT_EQ(f.cloudAuthStore->load()->token.str(), "other");
            }
        }
    }
}

} // namespace
} // namespace murla
