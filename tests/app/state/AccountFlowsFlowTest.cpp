// The account flows on their own, built from their ports with plain published values, an
// in-memory session store, a scripted sign-in service and sibling calls the test records: the
// e-mail-code sign-in and what it tells the session, the account setting and the queue, the
// sign-out's clean-up reaching every sibling, and a deletion that fails before or after the
// server took it.

#include "app/state/flows/AccountFlows.hpp"

#include "app/account/ClerkEmailCodeSignInController.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/Clock.hpp"
#include "base/Preferences.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "support/account/FakeSignInServiceClient.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A namespace of its own: the test programs are built in unity batches.
namespace murla::account_flows_test {
namespace {

// Drives the account flows from config fetch through sign-in, sign-out and deletion, and checks
// the values they publish and the calls they make. One harness owns the published values, lends
// them to the flows as ports and writes the sibling calls into a single list, so a test can
// compare their order as well as their content. HTTP answers come from a map by path that a test
// may change at any time. Nothing runs by itself: a test starts a flow through the harness's run,
// which pumps both executors until neither has work left.
constexpr const char* kAuthConfig = R"({"provider":"clerk","configured":true,
  "providers":{"clerk":{"configured":true,"publishable_key":"pk_test_key"}},
  "dev_cloud_sessions_enabled":false,
  "legal_documents":{"terms_version":"t-1","privacy_policy_version":"p-1","effective":true,
    "acceptance_enforced":true,"terms_url":"https://murla.app/terms",
    "privacy_url":"https://murla.app/privacy"},
  "provider_launch_gate":{"open":true,"reasons":[]}})";

// The user_id here is what the sign-in test sees again as "account setting for user-1", and the
// token is the one it expects in the installed session.
constexpr const char* kExchange = R"({"ok":true,"token":"product-token","token_type":"Bearer",
  "expires_at":"2027-01-15T09:00:00Z","refresh_token":"refresh-1","user_id":"user-1",
  "auth":{"provider":"clerk","email":"ada@example.com"}})";

constexpr const char* kCloudSession = R"({"user_id":"user-1","cloud_text":true,
  "cloud_voice":false,"cloud_voice_polish":false,"style_refinement_cloud":false,
  "quotas":{"cloud_edit_units_remaining":1,"cloud_voice_seconds_remaining":1,
  "style_refinement_messages_remaining":1}})";

// The generation is fixed rather than random, so two separate calls give equal sessions. The tests
// rely on that when they compare the held and the stored session with a fresh ada().
CloudAuthSession ada() {
    CloudAuthSession session;
    session.token = Text("ada-token");
    session.tokenType = Text("Bearer");
    session.refreshToken = Text("ada-refresh");
    session.userID = Text("user-1");
    session.provider = Text("clerk");
    session.externalSubject = Text("user_ada");
    session.generation = Uuid::parse("22222222-2222-4222-8222-222222222222");
    return session;
}

// A store whose clear can be made to fail, as a locked secret store does.
class ClearableStore final : public CloudAuthSessionStore {
public:
    std::optional<CloudAuthSession> load() override { return inner.load(); }
    void save(const CloudAuthSession& session) override { inner.save(session); }
    // Throws before it touches the inner store, so after a failed clear the session can still be
    // loaded.
    void clear() override {
        if (failClear) {
            throw std::runtime_error("keyring locked");
        }
        inner.clear();
    }

    InMemoryCloudAuthSessionStore inner;
    bool failClear = false;
};

// The flag is copied into the coroutine when the purge is asked for, so a later change of the
// harness's flag does not alter a purge already started.
Task<bool> purgeEnding(bool purged) {
    co_return purged;
}

// For ports that have to return a task but whose only effect in these tests is the line they
// record.
Task<void> nothing() {
    co_return;
}

std::string nameOf(const std::optional<CloudVoiceOwnerScope>& scope) {
    return scope ? scope->id() : std::string("none");
}

// One of the account's sync switches, switched on, as the flows find it.
struct SyncSwitchValues {
    // Lent to the flow through the port. The flow raises it around a write it makes itself, which
    // is how the observer below tells a restored value from a user's change.
    bool isLoading = false;
    // Each value starts as something other than its cleared state, so a reset that forgets one of
    // them shows up in isOff().
    Published<bool> enabled{true};
    Published<std::int64_t> lastRevision{7};
    Published<std::optional<Timestamp>> lastSyncedAt{Timestamp(std::chrono::seconds(5))};
    Published<std::string> status{std::string("Synced.")};
    Published<std::string> error{std::string("Old failure.")};
    Published<bool> syncing{true};
    // Whether each write of `enabled` was made as a restored value.
    std::vector<bool> writesWhileLoading;
    // Declared after `enabled` and `writesWhileLoading`, which it uses, so it is made last and
    // goes first. It captures `this`, so the struct must stay where it was built.
    Subscription watch = enabled.observe(
        [this](const bool&, const bool&) { writesWhileLoading.push_back(isLoading); });

    // Lends the members themselves, so the flow's writes land here. Without a kept revision the
    // port carries null instead of a pointer, and `lastRevision` must then stay at its starting 7.
    AccountFlows::SyncSwitch port(bool keepsRevision) {
        return {.isLoadingSettings = isLoading,
                .enabled = enabled,
                .lastRevision = keepsRevision ? &lastRevision : nullptr,
                .lastSyncedAt = lastSyncedAt,
                .statusMessage = status,
                .errorMessage = error,
                .isSyncing = syncing};
    }
    // Also demands exactly one observed write of `enabled`, made while the loading flag was up. A
    // second write, or one that looked like the user's, makes this false. The revision is left out
    // because not every switch keeps one.
    bool isOff() const {
        return !enabled.value() && !lastSyncedAt.value() && status.value().empty() &&
               error.value().empty() && !syncing.value() && writesWhileLoading == std::vector{true};
    }
};

// Member order matters: the values, the session store and the queue come before `flows`, whose
// initialiser lends them out. The lambdas capture `this`, so a harness is built in place and never
// moved.
struct AccountHarness {
    AccountHarness() {
        // Reads `replies` at each request, not once at the start, so a test can change an answer
        // between two runs of the same harness. A path without an entry gets a 404 with an empty
        // object.
        transport->setFallback([this](const HttpRequest& request) {
            HttpReply reply;
            reply.response = HttpResponse();
            reply.response->statusCode = 404;
            reply.body = toBytes("{}");
            for (const auto& [path, answer] : replies) {
                // Only the end of the URL is compared, so the base URL plays no part. Should two
                // keys both match, the later one in the map's order wins because the loop does not
                // stop.
                if (request.url.ends_with(path)) {
                    reply.response->statusCode = answer.first;
                    reply.body = toBytes(answer.second);
                }
            }
            return reply;
        });
    }

    ManualClock clock;
    // Takes its time from `clock`, which is declared first so that it outlives the executor.
    ManualExecutor main{&clock};
    // A second executor for work the flows push off the main one. It has to be pumped too, or such
    // a flow never comes back.
    ManualExecutor blocking;
    InMemoryPreferences defaults;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    // The API's answers by path: status and body.
    std::map<std::string, std::pair<int, std::string>> replies = {
        {"/v1/auth/config", {200, kAuthConfig}},
        {"/v1/auth/session-exchange", {200, kExchange}},
        {"/v1/cloud/session", {200, kCloudSession}},
        {"/v1/account/usage", {200, "{}"}},
    };
    test::FakeSignInServiceClient service;
    ClerkEmailCodeSignInController signIn{service};
    UserDefaultsAccountSettingsCache settingsCache{defaults};
    // Shared between the harness and the flows' stores, so a test can flip `failClear` and look
    // into the store while the flows use it.
    std::shared_ptr<ClearableStore> store = std::make_shared<ClearableStore>();
    const CloudSession::Stores stores{.store = store, .coordination = std::nullopt};

    Published<std::string> apiBaseURL{std::string("https://api.murla.test")};
    Published<std::optional<AuthConfigResponse>> authConfig{std::nullopt};
    Published<bool> authConfigUnavailable{false};
    Published<std::string> emailInput{std::string()};
    Published<std::string> codeInput{std::string()};
    Published<bool> consent{false};
    Published<bool> codeSent{false};
    Published<std::optional<CloudAuthSession>> authSession{std::nullopt};
    Published<CloudAuthState> authState{CloudAuthState::signedOut()};
    Published<std::string> accountError{std::string()};
    Published<std::optional<CloudSessionResponse>> document{std::nullopt};
    Published<bool> refreshingDocument{false};
    Published<ProcessingMode> mode{ProcessingMode::local};
    Published<std::string> devUser{std::string()};
    // One profile and a revision of 4 to begin with, so that the sign-out test can see both go.
    Published<std::vector<StyleProfileSummary>> profiles{std::vector<StyleProfileSummary>(1)};
    Published<std::optional<std::int64_t>> activeRevision{std::int64_t{4}};
    Published<std::optional<AccountUsageResponse>> usage{std::nullopt};
    Published<std::string> managementError{std::string()};
    Published<bool> refreshingOverview{false};
    Published<std::string> dataStatus{std::string()};
    Published<std::string> dataError{std::string()};
    Published<bool> exporting{false};
    Published<bool> deleting{false};
    SyncSwitchValues privateSync;
    SyncSwitchValues serverSync;
    SyncSwitchValues voiceHistory;
    Published<std::vector<TelemetryEvent>> activity{std::vector<TelemetryEvent>()};

    // Counts sign-ins. beginNewSignIn raises it and accountMark copies it, so a mark taken before
    // a change no longer equals one taken after it.
    std::uint64_t generation = 1;
    // Looked up when the purge is called, so a test may set it after the harness is built.
    bool purgeSucceeds = true;
    // What the flows asked of their siblings, in the order they asked.
    std::vector<std::string> calls;
    // Keeps the kinds only; the second argument of the record call is dropped.
    std::vector<std::string> localActivity;
    // Runs before the request path hands its bearer on.
    std::function<void()> beforeRequest;

    FlowContext context() {
        FlowContext context = test::flowContext(main, blocking, clock, transport);
        context.recordLocalProcessing = [this](const std::string& kind, const std::string&) {
            localActivity.push_back(kind);
        };
        // Status messages go into the same list as the sibling calls, which lets a test pin down
        // where in the sequence the user was told something.
        context.showStatus = [this](const std::string& message) {
            calls.push_back("status " + message);
        };
        return context;
    }
    test::FakeCloudVoiceQueue cloudQueue() {
        test::FakeCloudVoiceQueue queue;
        // Works the owner out from the session held at that moment, so it turns into none as soon
        // as the flow drops the session.
        queue.currentOwner = [this]() -> std::optional<CloudVoiceOwnerScope> {
            if (const auto& held = authSession.value()) {
                return cloudVoiceOwnerScope(*held);
            }
            return std::nullopt;
        };
        queue.reconcile = [this](const std::optional<CloudVoiceOwnerScope>& scope) {
            calls.push_back("queue owner " + nameOf(scope));
        };
        queue.cancel = [this] { calls.push_back("queue cancelled"); };
        // Records the scope first, then ends on the main executor with the chosen outcome. The
        // flow therefore really suspends on the purge and goes on only when run() pumps.
        queue.purge = [this](const CloudVoiceOwnerScope& scope) {
            calls.push_back("queue purged " + scope.id());
            return spawn(main, purgeEnding(purgeSucceeds));
        };
        queue.setActive = [this](std::optional<CloudVoiceOwnerScope> scope) {
            calls.push_back("queue active " + nameOf(scope));
        };
        return queue;
    }
    test::FakeCloudVoiceQueue queue = cloudQueue();

    // Built by a member initialiser once everything it borrows exists. The plain values are the
    // ones the tests set and read, with no copy in between.
    std::shared_ptr<AccountFlows> flows = AccountFlows::make(AccountFlows::Ports{
        .context = context(),
        .defaults = defaults,
        .signInController = &signIn,
        .accountSettingsCache = settingsCache,
        .apiBaseURL = apiBaseURL,
        .authConfig = authConfig,
        .authConfigUnavailable = authConfigUnavailable,
        .emailInput = emailInput,
        .verificationCodeInput = codeInput,
        .consentAccepted = consent,
        .emailCodeSent = codeSent,
        .authSession = authSession,
        .authState = authState,
        .accountErrorMessage = accountError,
        .sessionDocument = document,
        .isRefreshingSessionDocument = refreshingDocument,
        .activeMode = mode,
        .devUnsafeUserID = devUser,
        .styleProfiles = profiles,
        .activeStyleProfileRevision = activeRevision,
        .accountUsage = usage,
        .managementErrorMessage = managementError,
        .isRefreshingOverview = refreshingOverview,
        .dataRightsStatusMessage = dataStatus,
        .dataRightsErrorMessage = dataError,
        .isExportingData = exporting,
        .isDeletingAccount = deleting,
        .cloudKitPrivateSync = privateSync.port(true),
        .murlaServerSync = serverSync.port(true),
        .cloudVoiceHistory = voiceHistory.port(false),
        .activityLog = activity,
        .refreshStyleProfiles =
            [this](bool quiet) {
                // The two wordings let a test tell a refresh chained after a sign-in from one that
                // was asked for openly.
                calls.push_back(quiet ? "style profiles quietly" : "style profiles");
                return nothing();
            },
        .sessionStores = stores,
        .authGeneration = generation,
        .beginNewSignIn =
            [this] {
                calls.push_back("new sign-in");
                // Hands back the raised number: the first sign-in on a new harness gets 2.
                return ++generation;
            },
        .accountMark =
            [this] {
                // Joins the counter with the session's own generation, so the mark changes when
                // either does. Without a session the second part is empty.
                return AccountMark{.authGeneration = generation,
                                   .sessionGeneration = authSession.value()
                                                            ? authSession.value()->generation
                                                            : std::nullopt};
            },
        .dropSessionRefresh = [this] { calls.push_back("drop session refresh"); },
        .authenticatedRequest =
            [this](AccountFlows::RequestAttempt attempt) {
                // Runs before the bearer is read and before the attempt is made. A test uses this
                // gap to let the account change after the flow has begun but before anything is
                // sent.
                if (beforeRequest) {
                    beforeRequest();
                }
                // The session is read after the hook, so the bearer belongs to whoever is signed
                // in then. With nobody signed in the bare development prefix is passed.
                const auto& held = authSession.value();
                return attempt(held ? held->token.str() : std::string("dev-unsafe:"));
            },
        .activateAccountSettings =
            [this](const std::optional<CloudAuthSession>& session) {
                // Reads the user ID without a check, so a session handed to this port must carry
                // one.
                calls.push_back("account setting for " +
                                (session ? session->userID->str() : std::string("none")));
            },
        .refreshAccountSettings =
            [this] {
                calls.push_back("account setting refresh");
                return nothing();
            },
        .cloudVoice = queue});

    // Main and blocking work can post to each other, so one pass over each is not enough: the loop
    // ends after a round in which neither ran anything. It does not move the clock, so a task that
    // waits for a time would still be waiting when this returns.
    void run(Task<void> task) {
        spawn(main, std::move(task));
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
    // Matches by the end of the URL as the answering side does, and counts requests whatever their
    // answer was.
    std::size_t requestsTo(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& exchange : transport->exchanges()) {
            count += exchange.request.url.ends_with(path) ? 1 : 0;
        }
        return count;
    }
    // Signed in as Ada, with the account's documents and an e-mail typed on the card.
    void holdAda() {
        // The store and the published value get equal sessions, as after a real sign-in.
        // Everything is set directly, so `calls` is still empty and the generation still 1 when
        // the test starts its flow.
        store->save(ada());
        authSession.set(ada());
        authState.set(CloudAuthState::signedIn());
        document.set(CloudSessionResponse{});
        usage.set(AccountUsageResponse{});
        devUser.set("dev-ada");
        emailInput.set("ada@example.com");
        consent.set(true);
    }
};

// Offline the legal links say they could not be loaded instead of loading for ever; the next
// fetch that succeeds takes that back.
TEST(AccountFlowsFlowTest, AFailedConfigFetchIsMarkedUntilOneSucceeds) {
    AccountHarness h;
    // Replaces the answer the harness starts with; the 503 leaves both the config empty and the
    // mark set.
    h.replies["/v1/auth/config"] = {503, "{}"};
    h.run(h.flows->refreshAuthConfig());
    EXPECT_TRUE(h.authConfigUnavailable.value());
    EXPECT_FALSE(h.authConfig.value());

    // The same flow object is asked again, so the second run has to undo the mark and not merely
    // leave it alone.
    h.replies["/v1/auth/config"] = {200, kAuthConfig};
    h.run(h.flows->refreshAuthConfig());
    EXPECT_FALSE(h.authConfigUnavailable.value());
    EXPECT_TRUE(h.authConfig.value());
}

// Follows the card's own order: address, config, consent, code request, then the code. Checking
// `calls` between the two halves shows which step is the one that changes the account.
TEST(AccountFlowsFlowTest, ACodeSignInInstallsTheSessionAndTellsEachSiblingInTurn) {
    AccountHarness h;
    h.emailInput.set("ada@example.com");
    h.run(h.flows->refreshAuthConfig());
    h.consent.set(true);
    h.run(h.flows->sendClerkEmailCode());
    ASSERT_TRUE(h.codeSent.value()) << h.accountError.value();
    ASSERT_EQ(h.activity.value().size(), 1U);
    EXPECT_EQ(h.activity.value()[0].kind, "cloud_auth.clerk.email_code");
    EXPECT_TRUE(h.activity.value()[0].contentLeftDevice) << "the address left this computer";
    // Asking for a code does not change who is signed in, so no sibling hears of it and the
    // generation stays as it was.
    EXPECT_TRUE(h.calls.empty());

    h.codeInput.set("424242");
    h.run(h.flows->verifyClerkEmailCode());

    ASSERT_TRUE(h.authSession.value());
    const CloudAuthSession& held = *h.authSession.value();
    EXPECT_EQ(held.token.str(), "product-token");
    // The store must hold the very session that was published, generation included, since the two
    // are compared whole.
    EXPECT_EQ(h.store->load(), held) << "installed for every running copy";
    EXPECT_EQ(h.authState.value(), CloudAuthState::signedIn());
    // Up from 1 by a single step: the whole sign-in counts as one change of account.
    EXPECT_EQ(h.generation, 2U);
    // Compared as a whole list, so an additional call or a swapped pair fails. The new sign-in
    // comes first, before the queue and the settings are told whose account it is.
    const std::vector<std::string> expected = {
        "new sign-in",
        "queue owner " + cloudVoiceOwnerScope(held).id(),
        "account setting for user-1",
        // The session document's refresh, chained after an interactive sign-in.
        "style profiles quietly",
        "account setting refresh",
        "status Cloud session refreshed.",
    };
    EXPECT_EQ(h.calls, expected);
    EXPECT_TRUE(h.document.value());
    EXPECT_EQ(h.mode.value(), ProcessingMode::cloud) << "only a sign-in just made moves the mode";
    EXPECT_FALSE(h.codeSent.value());
    EXPECT_FALSE(h.consent.value());
    EXPECT_EQ(h.codeInput.value(), "");
    // The code request is missing here on purpose: it was written to the activity log as content
    // that left the device, while these two entries are local processing.
    EXPECT_EQ(h.localActivity,
              (std::vector<std::string>{"cloud_auth.clerk.session", "cloud.session"}));
    EXPECT_FALSE(h.refreshingDocument.value());
}

// One table covers the full sign-out, one with files left behind and one that stops early. The
// call list shows how far each got, and the published values show what was cleared.
TEST(AccountFlowsFlowTest, SignOutClearsTheStoredSessionThenReachesEverySibling) {
    // Worked out from a separate ada(), because the harness's own session is gone by the time the
    // lists are compared.
    const std::string ownerID = cloudVoiceOwnerScope(ada()).id();
    // Shared by the first two rows: a purge that fails changes the message but not one of the
    // steps after it.
    const std::vector<std::string> cleanUp = {
        "new sign-in",       "queue cancelled",      "queue purged " + ownerID,
        "queue active none", "drop session refresh", "account setting for none",
    };
    // The rows differ in two switches. A failed purge still ends signed out with an error to show,
    // while a failed clear ends in needsRefresh after only two calls.
    const struct {
        const char* name;
        bool clearFails;
        bool purgeSucceeds;
        std::vector<std::string> calls;
        CloudAuthState state;
        const char* error;
    } cases[] = {
        {"signed out", false, true, cleanUp, CloudAuthState::signedOut(), ""},
        {"the queue's files stay", false, false, cleanUp, CloudAuthState::signedOut(),
         "Signed out, but some pending dictation files could not be removed. Restart Murla and "
         "try Sign out again."},
        // Nothing else is touched while the stored session stays, so a retry loses nothing.
        {"the stored session stays",
         true,
         true,
         {"new sign-in", "queue cancelled"},
         CloudAuthState::needsRefresh(),
         "Could not clear the local cloud session. Try signing out again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        h.holdAda();
        // Both switches are set once the session is in place and before the flow starts, which
        // reads them as it goes.
        h.store->failClear = c.clearFails;
        h.purgeSucceeds = c.purgeSucceeds;

        h.run(h.flows->signOutCloudAuthSession());

        EXPECT_EQ(h.calls, c.calls);
        EXPECT_EQ(h.authState.value(), c.state);
        EXPECT_EQ(h.accountError.value(), c.error);
        // Only the stored session decides this. The row with the failed purge counts as signed
        // out.
        const bool signedOut = !c.clearFails;
        EXPECT_EQ(h.authSession.value().has_value(), !signedOut);
        EXPECT_EQ(h.store->load().has_value(), !signedOut);
        // Five checks folded into one: a signed-out row needs all of them emptied, while the row
        // that stopped early needs only that they were not all emptied.
        EXPECT_EQ(!h.document.value() && !h.usage.value() && h.profiles.value().empty() &&
                      !h.activeRevision.value() && h.devUser.value().empty(),
                  signedOut)
            << "the account's documents go with the account";
        // For the signed-out rows this also proves that each switch was turned off as a restored
        // value, since isOff() looks at the loading flag of the write.
        for (const SyncSwitchValues* sync : {&h.privateSync, &h.serverSync, &h.voiceHistory}) {
            EXPECT_EQ(sync->isOff(), signedOut);
        }
        // The two switches that keep a revision share the same port form, so one stands for both
        // here: 7 falls to 0 on a sign-out and stays 7 otherwise.
        EXPECT_EQ(h.serverSync.lastRevision.value(), signedOut ? 0 : 7);
        EXPECT_EQ(h.voiceHistory.lastRevision.value(), 7) << "it keeps no revision";
        EXPECT_EQ(h.emailInput.value(), "ada@example.com") << "a sign-out keeps the address";
        // Consent is given per sign-in, so it goes with the session although the address stays.
        EXPECT_EQ(h.consent.value(), !signedOut);
        // The revoke is asked of the API after the local sign-out, best effort.
        EXPECT_EQ(h.requestsTo("/v1/auth/sign-out"), signedOut ? 1U : 0U);
    }
}

// Four ways a deletion can fall short. In the first three the server did not take it and no
// sibling may be touched; in the last it did, and only the local clearing fails.
TEST(AccountFlowsFlowTest, AFailedDeletionKeepsTheSignInAndTellsOnlyWhatHappened) {
    const std::string ownerID = cloudVoiceOwnerScope(ada()).id();
    const struct {
        const char* name;
        // An empty value would leave the path to the harness's 404.
        std::optional<std::pair<int, std::string>> reply;
        // Another sign-in takes over after the confirmation, before the request is sent.
        bool signInMovesFirst;
        bool clearFails;
        std::size_t deleteRequests;
        // An empty list means that the flow stopped before any local change. In the last row the
        // purge is present although the clear fails, unlike in a plain sign-out, which stops
        // before the purge.
        std::vector<std::string> calls;
        CloudAuthState state;
        const char* status;
        const char* error;
    } cases[] = {
        {"refused",
         std::pair(200, std::string(R"({"ok":false,"deleted":false})")),
         false,
         false,
         1,
         {},
         CloudAuthState::signedIn(),
         "",
         "The server did not accept account deletion. Try again."},
        {"server failure",
         std::pair(500, std::string("{}")),
         false,
         false,
         1,
         {},
         CloudAuthState::signedIn(),
         "",
         "The server returned HTTP 500."},
        {"sign-in moved before the request",
         std::pair(200, std::string(R"({"ok":true})")),
         true,
         false,
         0,
         {},
         CloudAuthState::signedIn(),
         "",
         "The operation was cancelled."},
        {"the stored session stays after the server took it",
         std::pair(200, std::string(R"({"ok":true,"deleted":true,"reason":"account_not_found"})")),
         false,
         true,
         1,
         {"new sign-in", "queue cancelled", "queue purged " + ownerID},
         CloudAuthState::needsRefresh(),
         "No Murla account data remained.",
         "Deletion was accepted and Clerk was signed out, but Murla could not clear its saved "
         "session on this computer. Try Sign out again, then restart Murla if it remains."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        h.holdAda();
        if (c.reply) {
            h.replies["/v1/account/delete"] = *c.reply;
        }
        h.store->failClear = c.clearFails;
        // The hook raises the generation when the request path is entered. The mark the flow took
        // earlier no longer fits, so the deletion is dropped as cancelled and the request count
        // stays 0.
        if (c.signInMovesFirst) {
            h.beforeRequest = [&h] { ++h.generation; };
        }

        h.run(h.flows->deleteCloudAccount());

        EXPECT_EQ(h.requestsTo("/v1/account/delete"), c.deleteRequests);
        // The refused row answers HTTP 200 with "ok":false, so the empty list there shows that the
        // body decides and not the status code.
        EXPECT_EQ(h.calls, c.calls);
        // The session stays in all four rows, in memory and in the store. In the last one the
        // state alone tells the user that another sign-out is needed.
        EXPECT_EQ(h.authSession.value(), ada());
        EXPECT_EQ(h.store->load(), ada());
        EXPECT_EQ(h.authState.value(), c.state);
        EXPECT_EQ(h.dataStatus.value(), c.status);
        EXPECT_EQ(h.dataError.value(), c.error);
        EXPECT_TRUE(h.document.value()) << "the account-bound clean-up did not run";
        EXPECT_TRUE(h.privateSync.enabled.value());
        // The busy flag has to come down on each of these ways out, or the deletion could not be
        // tried again.
        EXPECT_FALSE(h.deleting.value());
    }
}

} // namespace
} // namespace murla::account_flows_test
