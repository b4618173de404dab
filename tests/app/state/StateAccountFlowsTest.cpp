/*
 * Drives the app state's account flows end to end against fakes: sign-in by email code, session
 * refresh, sign-out, data export and account deletion. A test builds the state with `make()`, sets
 * inputs as the user would, runs a flow with `run()` and then reads the published values, the
 * telemetry events, the session store and the recorded requests. Server answers come from the
 * `replies` map by path, while failures come from the switches on the session store and the file
 * system under the pending dictations. The flows are asynchronous, so expectations hold only after
 * `run()` has settled the main queue. Counts of requests and file operations keep growing, which
 * is why tests that loop compare them with a number taken just before the step.
 */
#include "StateFixture.hpp"

#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "base/Json.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/account/FakeSignInServiceClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// The complete answer that lets a sign-in go ahead: the legal documents are effective and
// acceptance is enforced. A test that needs sign-in blocked swaps this for an answer without
// `legal_documents`.
constexpr const char* kFlowsAuthConfig = R"({"provider":"clerk","configured":true,
  "providers":{"clerk":{"configured":true,"publishable_key":"pk_test_key"}},
  "dev_cloud_sessions_enabled":false,
  "legal_documents":{"terms_version":"t-1","privacy_policy_version":"p-1","effective":true,
    "acceptance_enforced":true,"terms_url":"https://murla.app/terms",
    "privacy_url":"https://murla.app/privacy"},
  "provider_launch_gate":{"open":true,"reasons":[]}})";

// The expiry has to lie more than 30 seconds after the fixture's clock, because a session closer
// to its end is installed as `needsRefresh` and the tests that expect `signedIn` would fail.
constexpr const char* kFlowsExchange = R"({"ok":true,"token":"product-token","token_type":"Bearer",
  "expires_at":"2027-01-15T09:00:00Z","refresh_token":"refresh-1","user_id":"user-1",
  "auth":{"provider":"clerk","email":"ada@example.com"}})";

// Only `cloud_text` varies; the other permissions are off and each quota is 1, so the answer is
// complete without granting more than text.
std::string flowsCloudSession(bool cloudText) {
    return std::string(R"({"user_id":"user-1","cloud_text":)") + (cloudText ? "true" : "false") +
           R"(,"cloud_voice":false,"cloud_voice_polish":false,"style_refinement_cloud":false,
           "quotas":{"cloud_edit_units_remaining":1,"cloud_voice_seconds_remaining":1,
           "style_refinement_messages_remaining":1}})";
}

// A store whose writes can be made to fail.
class FlowsFailingStore final : public CloudAuthSessionStore {
public:
    std::optional<CloudAuthSession> load() override { return inner.load(); }
    void save(const CloudAuthSession& session) override {
        // Throws before `inner` is touched, so a failed save leaves whatever was stored earlier.
        // The text of the exception matters: the state appends it to its own message, giving
        // "Could not save auth session: keyring locked".
        if (failSave) {
            throw std::runtime_error("keyring locked");
        }
        inner.save(session);
    }
    void clear() override {
        // A failed clear keeps the stored session, so `load()` still returns it afterwards, as a
        // store that is locked would.
        if (failClear) {
            throw std::runtime_error("keyring locked");
        }
        inner.clear();
    }

    InMemoryCloudAuthSessionStore inner;
    // Both switches are read at the time of the call, so a test can flip them on a running state,
    // for instance to let a second attempt succeed.
    bool failSave = false;
    bool failClear = false;
};

// Holds the fakes beside the state so that a test can steer and inspect them while the state uses
// them. Each test calls `make()` itself, which leaves room to change members before the state
// exists.
class StateAccountFlowsTest : public ::testing::Test {
protected:
    // Builds the state in a fixed order: the fakes go into the collaborators first, since the
    // state receives them on construction, and startup work settles before the API address and the
    // answers are put in place.
    MurlaAppState& make() {
        fixture.signInServiceClient = service;
        auto collaborators = fixture.collaborators();
        collaborators.cloudAuthStore = store;
        // The pending dictations get their own store on top of `pendingFiles`, so a test can make
        // only their file operations fail and count them. The callback returns the same bytes each
        // time, so nothing here depends on chance.
        collaborators.pendingCloudVoiceJobStore = std::make_shared<PendingCloudVoiceJobStore>(
            PendingCloudVoiceJobStore::defaultRootDirectory(fixture.paths), pendingFiles,
            [] { return Bytes(32, 7); });
        fixture.state = MurlaAppState::make(collaborators);
        fixture.settle();
        MurlaAppState& state = *fixture.state;
        state.apiBaseURLString.set("https://api.example.com");
        // The API answers by path; the test adds its own answers to `replies`.
        fixture.transport->setFallback([this](const HttpRequest& request) {
            // The reply starts as a 404 with an empty object and turns into a 200 only when a path
            // matches. Erasing an entry from `replies` is therefore how a test makes that call
            // fail.
            HttpReply reply;
            reply.response = HttpResponse();
            reply.response->statusCode = 404;
            reply.body = toBytes("{}");
            // The map is read anew for each request, so changes made after `make()` take effect.
            // The match is on the end of the URL: the host does not matter, but a URL with a query
            // after the path would not match. Should several entries match, the last in key order
            // wins.
            for (const auto& [path, body] : replies) {
                if (request.url.ends_with(path)) {
                    reply.response->statusCode = 200;
                    reply.body = toBytes(body);
                }
            }
            return reply;
        });
        return state;
    }

    // Counts requests since the transport was created, by the same end-of-URL match as the
    // answers. Requests that ended in a 404 count too.
    std::size_t requestsTo(const std::string& path) const {
        // Held in a local so that `begin` and `end` below belong to one container, even if each
        // call were to hand out a new one.
        const auto exchanges = fixture.transport->exchanges();
        return static_cast<std::size_t>(
            std::count_if(exchanges.begin(), exchanges.end(),
                          [&](const auto& e) { return e.request.url.ends_with(path); }));
    }

    // Returns the first event of this kind, or null if there is none. New events stand at the
    // front of the list, so in a loop of sign-ins this is the latest one. The pointer refers to an
    // element of the state's list, so use it before running another flow. Tests assert that it is
    // not null before they read through it.
    const TelemetryEvent* activity(const std::string& kind) const {
        for (const auto& event : fixture.state->telemetryEvents.value()) {
            if (event.kind == kind) {
                return &event;
            }
        }
        return nullptr;
    }

    // Starts the task on the fixture's main queue and settles the queue, so that the caller can
    // check results on the next line. It also lets work finish that the flow itself started.
    void run(Task<void> task) {
        spawn(fixture.main, std::move(task));
        fixture.settle();
    }

    // The consent box is enabled once the legal documents are known, as on the sign-in card.
    void acceptConsent(MurlaAppState& state) {
        run(state.refreshAuthConfig());
        state.clerkConsentAccepted.set(true);
    }

    // Walks through both steps of the card: request a code, then verify it. It asserts nothing,
    // because some tests use it for a sign-in that must fail; callers check `cloudAuthSession`
    // themselves. Consent is given again on each call, since a completed sign-in resets the box.
    void signIn(MurlaAppState& state) {
        state.clerkEmailInput.set("ada@example.com");
        acceptConsent(state);
        run(state.sendClerkEmailCode());
        state.clerkVerificationCodeInput.set("424242");
        run(state.verifyClerkEmailCode());
    }

    test::StateFixture fixture;
    // Under the pending cloud dictations of every account.
    FailingFileSystem pendingFiles{RealFileSystem::shared()};
    // The test keeps its own handle to the client that the state uses, so it can read the recorded
    // calls or clear them before the step under test.
    std::shared_ptr<test::FakeSignInServiceClient> service =
        std::make_shared<test::FakeSignInServiceClient>();
    // Shared with the state in the same way. A test that replaces this pointer must do so before
    // `make()`, which hands the current store to the new state.
    std::shared_ptr<FlowsFailingStore> store = std::make_shared<FlowsFailingStore>();
    // Default answers for a sign-in that succeeds. Tests overwrite single entries to change one
    // answer and leave the rest working.
    std::map<std::string, std::string> replies = {
        {"/v1/auth/config", kFlowsAuthConfig},
        {"/v1/auth/session-exchange", kFlowsExchange},
        {"/v1/cloud/session", flowsCloudSession(true)},
        {"/v1/style-profiles", R"({"profiles":[]})"},
        {"/v1/account/usage", "{}"},
        {"/v1/account/settings",
         R"({"settings":{"revision":1,"dictation":{"post_processing_mode":"fix"}}})"},
    };
};

// Spells out the steps of `signIn()` so that the state can be checked between them: requesting a
// code must not sign anybody in yet.
TEST_F(StateAccountFlowsTest, AnEmailCodeSignInInstallsTheSessionAndFetchesTheCloudSession) {
    MurlaAppState& state = make();
    state.clerkEmailInput.set("ada@example.com");
    acceptConsent(state);
    run(state.sendClerkEmailCode());
    EXPECT_TRUE(state.clerkEmailCodeSent.value());
    ASSERT_TRUE(activity("cloud_auth.clerk.email_code"));
    // Requesting a code is recorded as content that left the device, in contrast to the sign-out
    // events, which are expected to have this flag off.
    EXPECT_TRUE(activity("cloud_auth.clerk.email_code")->contentLeftDevice);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());

    state.clerkVerificationCodeInput.set("424242");
    // Taken right before the code is verified, so the check below proves that installing a session
    // raises the generation by exactly one, with no second bump from the cloud session fetch that
    // follows.
    const auto generation = test::Internals::cloudAuthGeneration(state);
    run(state.verifyClerkEmailCode());

    ASSERT_TRUE(state.cloudAuthSession.value());
    EXPECT_EQ(state.cloudAuthSession.value()->token.str(), "product-token");
    // Compares the whole session, not just the token: what is on disk for the next launch and what
    // the state holds now must not drift apart.
    EXPECT_EQ(store->load(), state.cloudAuthSession.value());
    EXPECT_EQ(test::Internals::cloudAuthGeneration(state), generation + 1);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
    EXPECT_EQ(state.activeMode.value(), ProcessingMode::cloud) << "the user just signed in";
    EXPECT_TRUE(state.cloudSession.value());
    EXPECT_EQ(state.statusMessage.value(), "Cloud session refreshed.");
    ASSERT_TRUE(activity("cloud_auth.clerk.session"));
    EXPECT_EQ(activity("cloud_auth.clerk.session")->summary, "Signed in as ada@example.com");
    // The card goes back to its first step and consent has to be given anew, but the address stays
    // so that the user need not type it again.
    EXPECT_FALSE(state.clerkEmailCodeSent.value());
    EXPECT_FALSE(state.clerkConsentAccepted.value());
    EXPECT_EQ(state.clerkEmailInput.value(), "ada@example.com");
    // Pending dictations and account settings are both filed under an owner derived from the
    // session. If either scope lagged behind the sign-in, data would be looked up under the wrong
    // owner.
    EXPECT_EQ(test::Internals::activePendingCloudVoiceOwnerScope(state),
              cloudVoiceOwnerScope(*state.cloudAuthSession.value()));
    EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope,
              accountSettingsOwnerScope(*state.cloudAuthSession.value()));
}

// Storing comes before installing. When the save throws, the generation stays as it was, no cloud
// session is fetched, and the error appears both in the account message and in the auth state.
TEST_F(StateAccountFlowsTest, ASessionThatCannotBeStoredSignsNobodyIn) {
    MurlaAppState& state = make();
    store->failSave = true;
    const auto generation = test::Internals::cloudAuthGeneration(state);
    signIn(state);

    EXPECT_FALSE(state.cloudAuthSession.value());
    EXPECT_EQ(test::Internals::cloudAuthGeneration(state), generation);
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Could not save auth session: keyring locked");
    EXPECT_EQ(state.cloudAuthState.value(),
              CloudAuthState::error("Could not save auth session: keyring locked"));
    EXPECT_TRUE(state.clerkEmailCodeSent.value()) << "the card stays on its code step";
    EXPECT_EQ(state.clerkVerificationCodeInput.value(), "424242");
    EXPECT_FALSE(activity("cloud_auth.clerk.session"));
    EXPECT_EQ(requestsTo("/v1/cloud/session"), 0U);
    EXPECT_NE(state.statusMessage.value(), "Cloud session refreshed.");
    // The code was already accepted by the sign-in service, so its side is signed out again;
    // otherwise the service would count the user as signed in while the app does not.
    EXPECT_NE(std::find(service->calls().begin(), service->calls().end(), "signOut"),
              service->calls().end());

    // Another try with a working store signs in.
    store->failSave = false;
    // Runs the whole card again from the email step, and the earlier error must be gone from both
    // places afterwards.
    signIn(state);
    ASSERT_TRUE(state.cloudAuthSession.value());
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(), "");
}

TEST_F(StateAccountFlowsTest, SendingChecksTheConfigurationAndConsentFirst) {
    MurlaAppState& state = make();
    state.clerkEmailInput.set("ada@example.com");
    // Consent has not been given here, so sending stops with a message. This is a refusal and not
    // an auth error, hence the state stays `signedOut`.
    run(state.sendClerkEmailCode());
    EXPECT_EQ(
        state.cloudAccountErrorMessage.value(),
        "Confirm your age and review the current Terms and Privacy Policy before continuing.");
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());

    // Drops the known configuration so that the next answer, which has no legal documents, is the
    // only one in play. Consent is ticked this time, which shows that consent alone does not open
    // the way.
    state.authConfig.set(std::nullopt);
    replies["/v1/auth/config"] =
        R"({"provider":"clerk","configured":true,"dev_cloud_sessions_enabled":false})";
    acceptConsent(state);
    run(state.sendClerkEmailCode());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Cloud sign-in is unavailable until the current Terms and Privacy Policy are "
              "effective.");
    EXPECT_FALSE(state.clerkEmailCodeSent.value());
    // Covers both attempts above: neither may reach the sign-in service.
    EXPECT_TRUE(service->calls().empty());
}

TEST_F(StateAccountFlowsTest, AQuietRefreshNeverSwitchesToTheCloud) {
    MurlaAppState& state = make();
    signIn(state);
    ASSERT_TRUE(state.cloudAuthSession.value());
    // Starts from the opposite of what signing in leaves behind. The mode is local, so a switch
    // would show, and the cloud session is empty, so its return proves that the refresh really
    // fetched it.
    state.activeMode.set(ProcessingMode::local);
    state.cloudSession.set(std::nullopt);
    run(state.refreshStoredCloudSessionIfAvailable());
    EXPECT_TRUE(state.cloudSession.value());
    EXPECT_EQ(state.activeMode.value(), ProcessingMode::local);
    // The explicit refresh reports its result in the status line, and with `false` it leaves the
    // mode alone as well.
    run(state.refreshCloudSession(false));
    EXPECT_EQ(state.activeMode.value(), ProcessingMode::local);
    EXPECT_EQ(state.statusMessage.value(), "Cloud session refreshed.");
}

TEST_F(StateAccountFlowsTest, SignOutClearsTheStoredSessionBeforeAnythingElse) {
    MurlaAppState& state = make();
    signIn(state);
    // A copy, because the state's own value is gone after the sign-out while the checks still need
    // it.
    const CloudAuthSession held = *state.cloudAuthSession.value();
    DictationResult queued;
    queued.jobID = "job-1";
    // The queued result carries the scope of the signed-in account, which makes it one that
    // signing out has to remove.
    queued.ownerScopeID = cloudVoiceOwnerScope(held).id();
    state.pendingDictationResults.set({queued});
    fixture.standardDefaults.set("murla.serverSync.enabled", PreferenceValue(true));
    // Forgets the calls made while signing in, so the list below holds only what the sign-out
    // does.
    service->clearCalls();

    store->failClear = true;
    // With the store failing, the flow must stop at its first step: the session stays, marked
    // `needsRefresh`, and neither the sign-in service nor the server hears of a sign-out.
    run(state.signOutCloudAuthSession());
    EXPECT_EQ(state.cloudAuthSession.value(), held);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Could not clear the local cloud session. Try signing out again.");
    EXPECT_EQ(state.pendingDictationResults.value().size(), 1U) << "queued dictations are kept";
    EXPECT_TRUE(service->calls().empty());
    EXPECT_EQ(requestsTo("/v1/auth/sign-out"), 0U);

    store->failClear = false;
    // The server declines the revoke without giving a `revoke_error`, so the summary falls back to
    // "unknown". The local sign-out goes through regardless.
    replies["/v1/auth/sign-out"] = R"({"ok":true,"revoked":false})";
    run(state.signOutCloudAuthSession());
    EXPECT_FALSE(state.cloudAuthSession.value());
    EXPECT_FALSE(store->load());
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());
    EXPECT_TRUE(state.pendingDictationResults.value().empty());
    EXPECT_FALSE(fixture.standardDefaults.contains("murla.serverSync.enabled"));
    EXPECT_EQ(state.clerkEmailInput.value(), "ada@example.com");
    ASSERT_TRUE(activity("cloud_auth.session.sign_out"));
    EXPECT_EQ(activity("cloud_auth.session.sign_out")->summary,
              "Cloud session revoke best-effort failed: unknown.");
}

// The stored session is cleared before the account's pending dictations are purged, so a
// sign-out that did not happen purges nothing; whatever failed is what the user reads.
TEST_F(StateAccountFlowsTest, SignOutNamesEveryFailureAndNothingThatSucceeded) {
    MurlaAppState& state = make();
    // The last column depends on the first switch alone: a purge is tried only once the clear has
    // worked. That is why "both would fail" reads exactly like "clear fails" and does not mention
    // the dictation files.
    const struct {
        const char* name;
        bool clearFails;
        bool purgeFails;
        std::string message;
        bool signedOut;
        bool purgeTried;
    } cases[] = {
        {"both succeed", false, false, "", true, true},
        {"purge fails", false, true,
         "Signed out, but some pending dictation files could not be removed. Restart Murla and "
         "try Sign out again.",
         true, true},
        {"clear fails", true, false,
         "Could not clear the local cloud session. Try signing out again.", false, false},
        {"both would fail", true, true,
         "Could not clear the local cloud session. Try signing out again.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case whose clear failed leaves its session in place for the next one. The first three
        // cases sign in here, while the fourth goes on with the session that the third could not
        // clear.
        if (!state.cloudAuthSession.value()) {
            signIn(state);
        }
        ASSERT_TRUE(state.cloudAuthSession.value());
        const CloudVoiceOwnerScope owner = cloudVoiceOwnerScope(*state.cloudAuthSession.value());
        // Puts a real job for this owner into the store, so each sign-out has something to purge.
        // It expires a day after the fixture's present, so it is not out of date when the sign-out
        // runs.
        PendingCloudVoiceJob job;
        job.ownerScopeID = owner.id();
        job.clientRequestID = Uuid::random().lowercaseString();
        job.sessionID = Uuid::random();
        job.createdAt = fixture.clock.now();
        job.expiresAt = fixture.clock.now() + 24h;
        job.apiBaseURL = "https://api.example.com";
        job.cloudJobID = Text("server-job");
        test::Internals::pendingCloudVoiceJobStore(state)->upsert(PendingCloudVoiceJob::make(job),
                                                                  owner, fixture.clock.now());
        store->failClear = c.clearFails;
        // Failures armed by an earlier case would otherwise carry over; "clear fails" comes right
        // after "purge fails" and must run with working files.
        pendingFiles.clearFailures();
        if (c.purgeFails) {
            pendingFiles.failOperation(FileOperation::removeAll);
        }
        // The counter runs across all cases, so only growth during this sign-out counts. A call
        // that was made to fail is counted too, since "purge fails" also expects the number to
        // rise.
        const int purgesBefore = pendingFiles.callCount(FileOperation::removeAll);

        run(state.signOutCloudAuthSession());
        EXPECT_EQ(state.cloudAccountErrorMessage.value(), c.message);
        // A failed purge does not undo the sign-out; only a failed clear leaves the session behind
        // with `needsRefresh`.
        EXPECT_EQ(state.cloudAuthState.value(),
                  c.signedOut ? CloudAuthState::signedOut() : CloudAuthState::needsRefresh());
        EXPECT_EQ(state.cloudAuthSession.value().has_value(), !c.signedOut);
        EXPECT_EQ(pendingFiles.callCount(FileOperation::removeAll) > purgesBefore, c.purgeTried);
        // The last two cases expect the same text, so without this reset the fourth could pass on
        // what the third left behind.
        state.cloudAccountErrorMessage.set(std::string());
    }
    store->failClear = false;
    pendingFiles.clearFailures();
}

TEST_F(StateAccountFlowsTest, TheExchangedSessionTakesItsExpiryAndNameFromTheAnswer) {
    MurlaAppState& state = make();
    // Midnight UTC on 1 January 2030 in seconds since the epoch, the same moment as the
    // `expires_at` texts below. The first case adds 250 ms for its ".250" and so proves that
    // fractions are not cut off.
    const Timestamp newYear2030 = Timestamp(std::chrono::seconds(1'893'456'000));
    // The name shown is the email, else the external subject, else "Murla user". An expiry that is
    // absent or cannot be parsed means no known expiry; it does not make the sign-in fail.
    const struct {
        const char* name;
        std::string fields;
        std::optional<Timestamp> expiresAt;
        std::string signedInAs;
    } cases[] = {
        {"fractional seconds",
         R"("expires_at":"2030-01-01T00:00:00.250Z","auth":{"email":"ada@example.com"})",
         newYear2030 + 250ms, "ada@example.com"},
        {"whole seconds",
         R"("expires_at":"2030-01-01T00:00:00Z","auth":{"external_subject":"user_2x"})",
         newYear2030, "user_2x"},
        {"no expiry, no descriptor", R"("user_id":"user-1")", std::nullopt, "Murla user"},
        {"unreadable expiry", R"("expires_at":"next tuesday","auth":{"provider":"clerk"})",
         std::nullopt, "Murla user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `fields` is a run of JSON members without braces, placed between the comma after
        // "Bearer" and the closing brace, so it must hold at least one member.
        replies["/v1/auth/session-exchange"] =
            R"({"ok":true,"token":"product-token","token_type":"Bearer",)" + c.fields + "}";
        // Nobody signs out between the cases: each sign-in replaces the session of the one before,
        // and the event read below is the newest.
        signIn(state);
        ASSERT_TRUE(state.cloudAuthSession.value());
        EXPECT_EQ(state.cloudAuthSession.value()->expiresAt, c.expiresAt);
        EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
        ASSERT_TRUE(activity("cloud_auth.clerk.session"));
        EXPECT_EQ(activity("cloud_auth.clerk.session")->summary, "Signed in as " + c.signedInAs);
    }
}

TEST_F(StateAccountFlowsTest, AnInstalledSessionCloseToItsExpiryNeedsARefresh) {
    MurlaAppState& state = make();
    // Pins the limit at 30 seconds, inclusive: 20 s and exactly 30 s left give `needsRefresh`, 40
    // s gives `signedIn`. Without an expiry there is nothing to run out, so the session counts as
    // signed in.
    const struct {
        const char* name;
        std::optional<std::chrono::seconds> expiresIn;
        CloudAuthState expected;
    } cases[] = {
        {"no expiry", std::nullopt, CloudAuthState::signedIn()},
        {"20 s left", 20s, CloudAuthState::needsRefresh()},
        {"exactly 30 s left", 30s, CloudAuthState::needsRefresh()},
        {"40 s left", 40s, CloudAuthState::signedIn()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudAuthSession session;
        // A different token for each case, so that a session left from the previous round cannot
        // satisfy the checks.
        session.token = Text(std::string("token-") + c.name);
        session.tokenType = Text("Bearer");
        if (c.expiresIn) {
            session.expiresAt = fixture.clock.now() + *c.expiresIn;
        }
        bool installed = false;
        // The lambda captures nothing and takes all it needs as parameters, because parameters
        // live in the coroutine's frame while captures stay in the lambda object. `out` refers to
        // the local `installed`, so the task must finish within `run()`, before that local goes
        // away.
        run([](MurlaAppState& target, CloudAuthSession made, bool& out) -> Task<void> {
            out = co_await target.applyCloudAuthSession(std::move(made));
        }(state, session, installed));
        ASSERT_TRUE(installed);
        ASSERT_TRUE(state.cloudAuthSession.value());
        EXPECT_EQ(state.cloudAuthSession.value()->token, session.token);
        EXPECT_EQ(store->load(), state.cloudAuthSession.value())
            << "installed, whatever its expiry";
        EXPECT_EQ(state.cloudAuthState.value(), c.expected);
    }
}

TEST_F(StateAccountFlowsTest, WithoutASessionTheRefreshSpeaksForTheTrimmedDevelopmentUser) {
    MurlaAppState& state = make();
    // Development identities go with an API on this machine, hence the loopback address in place
    // of the one `make()` sets.
    state.apiBaseURLString.set("http://127.0.0.1:8080");
    // The spaces and the line break must be gone everywhere the ID ends up: in the request, in the
    // saved preference and in the owner scope of the pending dictations.
    state.devUnsafeUserID.set("  dev-1 \n");
    run(state.refreshCloudSession(false));

    // Holds the body of the last matching request that has one. It is copied out as text, so it
    // does not depend on the list of exchanges afterwards.
    std::optional<std::string> body;
    for (const auto& exchange : fixture.transport->exchanges()) {
        if (exchange.request.url.ends_with("/v1/cloud/session") && exchange.request.body) {
            body = std::string(exchange.request.body->begin(), exchange.request.body->end());
        }
    }
    ASSERT_TRUE(body);
    const OrderedJson sent = parseJson(*body);
    // The empty default turns a missing key into a failed comparison, so an absent ID and a wrong
    // one are both caught.
    EXPECT_EQ(sent.value("dev_unsafe_user_id", std::string()), "dev-1");
    EXPECT_EQ(fixture.standardDefaults.value("murla.devUnsafeUserID"),
              PreferenceValue(std::string("dev-1")));
    EXPECT_EQ(test::Internals::activePendingCloudVoiceOwnerScope(state),
              CloudVoiceOwnerScope::development("dev-1"));
    EXPECT_TRUE(state.cloudSession.value());
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut()) << "nobody signed in";
    EXPECT_EQ(state.activeMode.value(), ProcessingMode::local) << "a refresh never switches modes";
}

TEST_F(StateAccountFlowsTest, TheServersRevokeAnswerIsOnlyLogged) {
    MurlaAppState& state = make();
    // Keeps the usual answer, since the first case overwrites it with a development session and
    // the later cases need it back.
    const std::string exchanged = replies["/v1/auth/session-exchange"];
    // An empty `kind` means that no sign-out event is expected at all: a development session is
    // not revoked on the server, even though an answer stands ready.
    const struct {
        const char* name;
        bool developmentSession;
        std::optional<std::string> revokeReply; // none: the call fails
        std::string kind;
        std::string summary;
    } cases[] = {
        {"development session", true, R"({"ok":true,"revoked":true})", "", ""},
        {"revoked", false, R"({"ok":true,"revoked":true})", "cloud_auth.session.sign_out",
         "Cloud session revoked server-side."},
        {"not revoked, with a reason", false,
         R"({"ok":true,"revoked":false,"revoke_error":"session_not_found"})",
         "cloud_auth.session.sign_out",
         "Cloud session revoke best-effort failed: session_not_found."},
        {"call fails", false, std::nullopt, "cloud_auth.session.sign_out_error",
         "Sign-out call failed: The server returned HTTP 404. Local state cleared anyway."},
    };
    // A development session is only ever sent to an API on this machine.
    state.apiBaseURLString.set("http://127.0.0.1:8080");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The `dev` flag inside `auth` is what makes the exchanged session a development one; the
        // steps of the sign-in are the same.
        replies["/v1/auth/session-exchange"] =
            c.developmentSession
                ? R"({"ok":true,"token":"dev-token","token_type":"Bearer","auth":{"dev":true}})"
                : exchanged;
        signIn(state);
        ASSERT_TRUE(state.cloudAuthSession.value());
        // Removes the answer of the previous case first. With `revokeReply` empty the path then
        // gets the default 404, which is where the "HTTP 404" in the last summary comes from.
        replies.erase("/v1/auth/sign-out");
        if (c.revokeReply) {
            replies["/v1/auth/sign-out"] = *c.revokeReply;
        }
        // Both numbers are taken after the sign-in, so the differences below belong to the
        // sign-out alone.
        const std::size_t calls = requestsTo("/v1/auth/sign-out");
        const std::size_t events = state.telemetryEvents.value().size();
        run(state.signOutCloudAuthSession());

        EXPECT_FALSE(state.cloudAuthSession.value());
        EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());
        EXPECT_EQ(state.cloudAccountErrorMessage.value(), "") << "the revoke is never shown";
        // The revoke is sent exactly once for an ordinary session, and a failed call is not
        // repeated.
        EXPECT_EQ(requestsTo("/v1/auth/sign-out"), calls + (c.developmentSession ? 0U : 1U));
        const auto& log = state.telemetryEvents.value();
        std::vector<const TelemetryEvent*> signOutEvents;
        // New events are put in front, so the ones since the snapshot are the first `log.size() -
        // events`. With 7 events before and 9 after, this visits 0 and 1. The sum on the left
        // avoids an unsigned subtraction.
        for (std::size_t i = 0; i + events < log.size(); ++i) {
            // The prefix matches `sign_out` as well as `sign_out_error`, so the size check below
            // also rules out that one sign-out logs both.
            if (log[i].kind.starts_with("cloud_auth.session.sign_out")) {
                signOutEvents.push_back(&log[i]);
            }
        }
        if (c.kind.empty()) {
            EXPECT_TRUE(signOutEvents.empty());
            // Leaves before the checks on the first element, which does not exist for the
            // development session.
            continue;
        }
        ASSERT_EQ(signOutEvents.size(), 1U);
        EXPECT_EQ(signOutEvents[0]->kind, c.kind);
        EXPECT_EQ(signOutEvents[0]->summary, c.summary);
        EXPECT_FALSE(signOutEvents[0]->contentLeftDevice);
    }
}

// ---- Account data: export and deletion
// -----------------------------------------------------------

std::string readWholeFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they were written, which the check on the final newline
    // needs. A file that cannot be opened yields an empty string, so callers who expect content
    // have to check for that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Shaped to reveal how the document is written out: keys are out of order at the top and inside
// `zeta`, the link contains slashes, and `zeta` is a key the app has no model for and must still
// keep.
constexpr const char* kExportDocument =
    R"({"zeta":{"link":"https://murla.app/a/b","b":1,"a":2},"exported_at":"2026-12-13T18:30:00Z",)"
    R"("user":{"id":"u1","created_at":"c","updated_at":"u"},"entitlements":[],)"
    R"("usage_counters":[],"voice_jobs":[],"audit_events":[]})";

TEST_F(StateAccountFlowsTest, AnExportSavesTheServersDocumentSortedToTheChosenLocalFile) {
    MurlaAppState& state = make();
    signIn(state);
    replies["/v1/account/export"] = kExportDocument;
    // The names contain spaces while the URL passed below has "%20". The file is found under this
    // path only if the flow decodes the URL before writing.
    const auto folder = fixture.dir.path() / "My Exports";
    std::filesystem::create_directories(folder);
    const auto file = folder / "murla account.json";

    run(state.exportAccountData(
        "file://" + (fixture.dir.path() / "My%20Exports" / "murla%20account.json").string()));
    EXPECT_EQ(state.accountDataRightsErrorMessage.value(), "");
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(),
              "Account data saved to the file you selected.");
    EXPECT_EQ(state.statusMessage.value(), "Account data exported.");
    EXPECT_FALSE(state.isExportingAccountData.value());
    ASSERT_TRUE(activity("account.export.saved"));
    EXPECT_EQ(activity("account.export.saved")->summary,
              "Saved a user-requested account data export.");
    const std::string saved = readWholeFile(file);
    ASSERT_FALSE(saved.empty());
    // Exactly one newline at the end, neither none nor two.
    EXPECT_TRUE(saved.ends_with("}\n") && !saved.ends_with("\n\n"));
    EXPECT_NE(saved.find("https://murla.app/a/b"), std::string::npos) << "slashes unescaped";
    // The searches include the quotes, so "a" finds the key and not a letter inside some other
    // word. The pair sits inside `zeta`, which shows that sorting reaches nested objects.
    EXPECT_LT(saved.find("\"a\""), saved.find("\"b\"")) << "keys sorted at every depth";
    EXPECT_LT(saved.find("\"audit_events\""), saved.find("\"exported_at\""));
    EXPECT_LT(saved.find("\"voice_jobs\""), saved.find("\"zeta\"")) << "unmodelled keys kept";
    // The account's data may be read and written by its owner only. The mask drops the file type
    // and keeps just the mode bits for comparison.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A failed export leaves the earlier file as it was.
    replies.erase("/v1/account/export");
    // The path has no answer any more, so the request fails with a 404. The success message of the
    // first export must vanish, and the file must still have the bytes read above.
    run(state.exportAccountData("file://" + file.string()));
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(), "");
    EXPECT_FALSE(state.accountDataRightsErrorMessage.value().empty());
    EXPECT_FALSE(state.isExportingAccountData.value());
    EXPECT_EQ(readWholeFile(file), saved);
}

TEST_F(StateAccountFlowsTest, AnExportToAnythingButALocalFileSendsNothing) {
    MurlaAppState& state = make();
    signIn(state);
    replies["/v1/account/export"] = kExportDocument;
    const std::string path = (fixture.dir.path() / "export.json").string();
    // One example for each way to miss a local file: a web address, a network share, a file URL
    // naming another host, a relative path, an encoded NUL byte in the path, and a plain path
    // without a scheme.
    for (const std::string& url :
         std::vector<std::string>{"https://example.com/export.json", "smb://nas/export.json",
                                  "file://nas.example.com" + path, "file:relative.json",
                                  "file://" + path + "%00.txt", path}) {
        SCOPED_TRACE(url);
        run(state.exportAccountData(url));
        EXPECT_EQ(state.accountDataRightsErrorMessage.value(),
                  "Choose a local file for the account export.");
        EXPECT_EQ(state.accountDataRightsStatusMessage.value(), "");
    }
    // Checked after the whole loop: the target is examined before the server is asked, so no
    // account data is fetched for a place it cannot be saved to.
    EXPECT_EQ(requestsTo("/v1/account/export"), 0U);

    state.apiBaseURLString.set("");
    // `localhost` counts as this machine. The complaint is now about the API address, which shows
    // that the file URL passed its check.
    run(state.exportAccountData("file://localhost" + path));
    EXPECT_EQ(state.accountDataRightsErrorMessage.value(), "API URL is invalid.");
    EXPECT_EQ(requestsTo("/v1/account/export"), 0U);
}

TEST_F(StateAccountFlowsTest, DeletionSignsThisComputerOutAndClearsTheAccountsTraces) {
    MurlaAppState& state = make();
    signIn(state);
    const CloudAuthSession held = *state.cloudAuthSession.value();
    const auto owner = accountSettingsOwnerScope(held);
    ASSERT_TRUE(owner);
    // Even an empty entry is enough to show that the cache is cleared. Loading it right away makes
    // sure that the missing entry after the deletion is not just one that was never saved.
    test::Internals::accountSettingsCache(state).save(AccountSettingsCacheEntry{}, *owner);
    ASSERT_TRUE(test::Internals::accountSettingsCache(state).load(*owner));
    DictationResult queued;
    queued.jobID = "job-1";
    queued.ownerScopeID = cloudVoiceOwnerScope(held).id();
    state.pendingDictationResults.set({queued});
    const std::uint64_t generation = test::Internals::cloudAuthGeneration(state);
    service->clearCalls();
    // The answer has both a status and a reason. The text expected below follows
    // `pending_cleanup`; the same reason without a status leads to "No Murla account data
    // remained." in a later test.
    replies["/v1/account/delete"] = R"({"ok":true,"deleted":true,"status":"pending_cleanup",
        "reason":"account_not_found"})";

    run(state.deleteCloudAccount());
    EXPECT_FALSE(state.cloudAuthSession.value());
    EXPECT_FALSE(store->load());
    // Removing the session raises the generation by one, just as installing it does, so work begun
    // for the old sign-in can tell that it is out of date.
    EXPECT_EQ(test::Internals::cloudAuthGeneration(state), generation + 1);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedOut());
    EXPECT_EQ(state.clerkEmailInput.value(), "") << "unlike a sign-out, the address goes too";
    EXPECT_FALSE(state.clerkConsentAccepted.value());
    EXPECT_FALSE(test::Internals::accountSettingsCache(state).load(*owner));
    EXPECT_TRUE(state.pendingDictationResults.value().empty());
    EXPECT_NE(std::find(service->calls().begin(), service->calls().end(), "signOut"),
              service->calls().end());
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(),
              "Your Murla account is deleted and this computer is signed out. Remaining cloud or "
              "identity-provider cleanup is still pending and will continue automatically.");
    EXPECT_EQ(state.accountDataRightsErrorMessage.value(), "");
    EXPECT_EQ(state.statusMessage.value(), "Account deleted; cleanup pending.");
    EXPECT_TRUE(activity("account.delete.pending_cleanup"));
    EXPECT_FALSE(state.isDeletingAccount.value());
}

TEST_F(StateAccountFlowsTest, ARefusedOrFailedDeletionChangesNothing) {
    MurlaAppState& state = make();
    signIn(state);
    const CloudAuthSession held = *state.cloudAuthSession.value();
    // This arrives as HTTP 200, so the refusal shows only in the body. The flow has to read `ok`
    // and `deleted` and may not take the status code for consent.
    replies["/v1/account/delete"] = R"({"ok":false,"deleted":false})";
    run(state.deleteCloudAccount());
    EXPECT_EQ(state.accountDataRightsErrorMessage.value(),
              "The server did not accept account deletion. Try again.");
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(), "");
    EXPECT_EQ(state.cloudAuthSession.value(), held);
    EXPECT_TRUE(store->load());
    EXPECT_FALSE(state.isDeletingAccount.value());

    // Now the call itself fails with a 404. The result for the user is the same: an error to read,
    // and a session that still counts as signed in.
    replies.erase("/v1/account/delete");
    run(state.deleteCloudAccount());
    EXPECT_FALSE(state.accountDataRightsErrorMessage.value().empty());
    EXPECT_EQ(state.cloudAuthSession.value(), held);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
}

TEST_F(StateAccountFlowsTest, ASignInThatChangesWhileTheDeletionRunsIsLeftInPlace) {
    for (const bool signsInAgain : {true, false}) {
        SCOPED_TRACE(signsInAgain ? "another sign-in" : "signed out");
        // Ends the state of the previous round and lets its remaining work settle before the store
        // is replaced, so the two rounds do not mix.
        fixture.state.reset();
        fixture.settle();
        store = std::make_shared<FlowsFailingStore>();
        MurlaAppState& state = make();
        signIn(state);
        // The transport callback below changes the state but not the store. If the store still
        // holds this session at the end, the deletion has left it alone.
        const CloudAuthSession stored = *store->load();
        CloudAuthSession newer;
        newer.token = Text("newer-token");
        newer.email = Text("grace@example.com");
        // The server takes the deletion while this computer changes its sign-in.
        fixture.transport->setFallback([&, signsInAgain](const HttpRequest& request) {
            // Imitates a sign-in or sign-out that lands while the request is on its way: the
            // generation moves on together with the session, so the flow finds a different state
            // when the answer arrives than the one it started with.
            ++test::Internals::cloudAuthGeneration(state);
            state.cloudAuthSession.set(signsInAgain ? std::optional(newer) : std::nullopt);
            HttpReply reply;
            reply.response = HttpResponse();
            // Only the deletion is accepted; whatever else the state asks for during this time
            // gets a 404.
            reply.response->statusCode = request.url.ends_with("/v1/account/delete") ? 200 : 404;
            reply.body = toBytes(R"({"ok":true,"deleted":true,"status":"completed"})");
            return reply;
        });
        run(state.deleteCloudAccount());
        EXPECT_EQ(state.accountDataRightsStatusMessage.value(),
                  signsInAgain
                      ? "Your Murla account deletion is complete. A newer sign-in is active on "
                        "this computer and was left untouched."
                      : "Your Murla account deletion is complete. The sign-in on this computer "
                        "changed while the request was running; no additional local session was "
                        "cleared.");
        EXPECT_EQ(state.cloudAuthSession.value(),
                  signsInAgain ? std::optional(newer) : std::nullopt);
        EXPECT_EQ(store->load(), stored) << "no stored session is cleared";
        // The deletion did happen on the server, so it is logged, but under a kind of its own,
        // because the usual clean-up on this computer was skipped.
        EXPECT_TRUE(activity("account.delete.accepted_session_changed"));
        EXPECT_FALSE(activity("account.delete.completed"));
        EXPECT_FALSE(state.isDeletingAccount.value());
    }
}

TEST_F(StateAccountFlowsTest, AStoredSessionThatCannotBeClearedAfterDeletionStaysWithNeedsRefresh) {
    MurlaAppState& state = make();
    signIn(state);
    const CloudAuthSession held = *state.cloudAuthSession.value();
    replies["/v1/account/delete"] = R"({"ok":true,"deleted":true,"reason":"account_not_found"})";
    // Armed only after the sign-in, so it affects just the clean-up that follows the accepted
    // deletion.
    store->failClear = true;
    run(state.deleteCloudAccount());
    EXPECT_EQ(state.cloudAuthSession.value(), held);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    // Both messages appear together: the status tells that the account is gone, the error that
    // this computer still holds a session. The session stays visible so that the user can try to
    // sign out again.
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(), "No Murla account data remained.");
    EXPECT_EQ(state.accountDataRightsErrorMessage.value(),
              "Deletion was accepted and Clerk was signed out, but Murla could not clear its saved "
              "session on this computer. Try Sign out again, then restart Murla if it remains.");
    EXPECT_FALSE(state.isDeletingAccount.value());
}

TEST_F(StateAccountFlowsTest, DeletingADevelopmentSessionOnlyDropsThePendingSignInAttempt) {
    MurlaAppState& state = make();
    state.apiBaseURLString.set("http://127.0.0.1:8080");
    CloudAuthSession development;
    development.token = Text("dev-session-token");
    development.isDev = true;
    development.userID = Text("dev-user");
    // Put directly into the state without passing through the sign-in card, so the sign-in service
    // has taken no part in this session.
    state.cloudAuthSession.set(development);
    replies["/v1/account/delete"] = R"({"ok":true,"deleted":true,"status":"completed"})";
    run(state.deleteCloudAccount());
    // A development account is deleted on the server like any other; the difference lies in the
    // clean-up, which must not call `signOut` on the sign-in service.
    EXPECT_EQ(requestsTo("/v1/account/delete"), 1U);
    EXPECT_FALSE(state.cloudAuthSession.value());
    EXPECT_EQ(std::find(service->calls().begin(), service->calls().end(), "signOut"),
              service->calls().end());
    EXPECT_EQ(state.accountDataRightsStatusMessage.value(),
              "Your Murla account deletion is complete. This computer is signed out.");
    EXPECT_EQ(state.statusMessage.value(), "Account deleted.");
    EXPECT_TRUE(activity("account.delete.completed"));
}

TEST_F(StateAccountFlowsTest, AppVersionTexts) {
    EXPECT_EQ(currentAppVersionString("1.4", "212"), "1.4 (212)");
    // A build number of blanks counts as absent, so the parentheses go too. With the version blank
    // as well there is no text at all, which the last line expects as `nullopt` and not as an
    // empty string.
    EXPECT_EQ(currentAppVersionString("1.4", " "), "1.4");
    EXPECT_EQ(currentAppVersionString(" ", ""), std::nullopt);
}

} // namespace
} // namespace murla
