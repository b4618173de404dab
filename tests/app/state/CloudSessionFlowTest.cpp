// The session object on its own, built from its ports with plain published values, an in-memory
// session store and sibling calls the test records: what another running copy's session does to
// the account and the cloud dictation queue, what a session the server rejected leaves behind,
// the retry after an authentication challenge, and the stored session read at start.

#include "app/state/flows/CloudSession.hpp"

#include "base/Clock.hpp"
#include "base/Preferences.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "platform/fake/FakeHttpTransport.hpp"

#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murla {
namespace {

// Runs CloudSession against a harness that supplies its ports, and checks both the values it
// publishes and the sibling calls it makes. SessionHarness owns the published values, the fakes
// and two manual executors, and SiblingCalls logs the requests to the account settings and the
// queue. Queued work waits until settle(), so a test can change something between the start of an
// operation and its end, such as an error message or a new sign-in. The tables pair a starting
// situation with the published state and the calls it must lead to.
constexpr const char* kPurgeFailedMessage =
    "Cloud session expired. Please sign in again. Some pending dictation files could not be "
    "removed; restart Murla and try Sign out again.";

// Sets no expiry and no identity besides the user id. The owner scope therefore rests on the user
// and the provider, and the tests expect such a session to count as signed in.
CloudAuthSession sessionFor(const char* user, const char* token, const char* generation) {
    CloudAuthSession session;
    session.token = Text(token);
    session.tokenType = Text("Bearer");
    session.userID = Text(user);
    session.provider = Text("clerk");
    session.generation = Uuid::parse(generation);
    return session;
}

// A static object, so the reference stays valid and userOf can take its address. Tests that need a
// variant copy it first.
const CloudAuthSession& ada() {
    static const CloudAuthSession session =
        sessionFor("ada", "ada-token", "22222222-2222-4222-8222-222222222222");
    return session;
}

const CloudAuthSession& grace() {
    static const CloudAuthSession session =
        sessionFor("grace", "grace-token", "33333333-3333-4333-8333-333333333333");
    return session;
}

// The owner id the fake queue reports for a session: the user's name is enough here.
std::optional<CloudVoiceOwnerScope> ownerOf(const std::optional<CloudAuthSession>& session) {
    if (!session) {
        return std::nullopt;
    }
    // Reads the user id without a check, so sessions put into the harness must have one, as those
    // from sessionFor do.
    return CloudVoiceOwnerScope(session->userID->str());
}

// The user whose session the queue was moved to (the session hands over the queue's own owner).
std::optional<std::string> userOf(const std::optional<CloudVoiceOwnerScope>& scope) {
    if (!scope) {
        return std::nullopt;
    }
    // A scope's id does not reveal the user, so the owner of each known session is computed again
    // and compared.
    for (const CloudAuthSession* session : {&ada(), &grace()}) {
        if (cloudVoiceOwnerScope(*session) == *scope) {
            return session->userID->str();
        }
    }
    // Falls back to the raw id, which covers the short ids made by ownerOf and lets an unexpected
    // scope show up in a failed comparison.
    return scope->id();
}

// A store whose every call fails, as a locked secret store does.
class FailingSessionStore final : public CloudAuthSessionStore {
public:
    std::optional<CloudAuthSession> load() override { throw std::runtime_error("locked"); }
    void save(const CloudAuthSession&) override { throw std::runtime_error("locked"); }
    void clear() override { throw std::runtime_error("locked"); }
};

// The outcome is fixed when the task is created, but the caller gets it through a task on the main
// executor, which leaves room for events before the purge ends.
Task<bool> purgeEnding(bool purged) {
    co_return purged;
}

// What the session asked of its siblings, in the order it asked.
struct SiblingCalls {
    // In these lists an entry of std::nullopt is a call made without an owner, while an empty list
    // means that no call was made.
    std::vector<std::optional<std::string>> accountSettingsOwners;
    int accountSettingsResets = 0;
    int accountBoundClears = 0;
    std::vector<std::optional<std::string>> reconciledOwners;
    int queueCancels = 0;
    std::vector<std::string> purgedOwners;
    std::vector<std::optional<std::string>> activeOwners;
};

// The order of members matters: they are initialised from top to bottom, and session comes last
// because its ports use nearly all the others. It is also destroyed first, while those are still
// alive. The callbacks capture this, so a harness must stay where it was built.
struct SessionHarness {
    explicit SessionHarness(std::shared_ptr<CloudAuthSessionStore> sessionStore =
                                std::make_shared<InMemoryCloudAuthSessionStore>())
        : store(std::move(sessionStore)) {}

    ManualClock clock;
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    InMemoryPreferences defaults;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<CloudAuthSessionStore> store;
    Published<std::optional<CloudAuthSession>> authSession{std::nullopt};
    Published<CloudAuthState> authState{CloudAuthState::signedOut()};
    Published<std::string> accountError{std::string()};
    // This value and the three after it start filled, with a default response, one profile and
    // revision 4, so that clearing them on invalidation can be seen.
    Published<std::optional<CloudSessionResponse>> document{CloudSessionResponse{}};
    Published<std::optional<AccountUsageResponse>> usage{AccountUsageResponse{}};
    Published<std::vector<StyleProfileSummary>> profiles{std::vector<StyleProfileSummary>(1)};
    Published<std::optional<std::int64_t>> activeRevision{std::int64_t{4}};
    Published<std::string> apiBaseURL{std::string("https://api.murla.test")};
    Published<std::string> devUser{std::string()};
    SiblingCalls calls;
    // Read at the moment the queue is asked to purge, so a test must set it before it invalidates
    // the session.
    bool purgeSucceeds = true;

    test::FakeCloudVoiceQueue cloudQueue() {
        test::FakeCloudVoiceQueue queue;
        // Looks at the published session on each call. The session object has to ask for the owner
        // before it empties authSession, or it would find nobody to purge.
        queue.currentOwner = [this] { return ownerOf(authSession.value()); };
        queue.reconcile = [this](const std::optional<CloudVoiceOwnerScope>& owner) {
            calls.reconciledOwners.push_back(userOf(owner));
        };
        queue.cancel = [this] { ++calls.queueCancels; };
        queue.purge = [this](const CloudVoiceOwnerScope& scope) {
            // Logs the raw id, unlike reconcile, because the scope purged here is the one that
            // currentOwner handed out, for example "ada".
            calls.purgedOwners.push_back(scope.id());
            return spawn(main, purgeEnding(purgeSucceeds));
        };
        queue.setActive = [this](std::optional<CloudVoiceOwnerScope> scope) {
            calls.activeOwners.push_back(scope ? std::optional(scope->id()) : std::nullopt);
        };
        return queue;
    }
    // The initialiser calls a member function, which is fine here because calls, authSession and
    // main are declared above it.
    test::FakeCloudVoiceQueue queue = cloudQueue();

    // The ports are tied to the harness's own published values, which is how a test sees what the
    // session writes and how the session sees what a test sets.
    std::shared_ptr<CloudSession> session = CloudSession::make(
        CloudSession::Ports{.context = test::flowContext(main, blocking, clock, transport),
                            .authSession = authSession,
                            .authState = authState,
                            .accountErrorMessage = accountError,
                            .sessionDocument = document,
                            .accountUsage = usage,
                            .styleProfiles = profiles,
                            .activeStyleProfileRevision = activeRevision,
                            .apiBaseURL = apiBaseURL,
                            .devUnsafeUserID = devUser,
                            .defaults = defaults,
                            .activateAccountSettings =
                                [this](const std::optional<CloudAuthSession>& owner) {
                                    calls.accountSettingsOwners.push_back(
                                        owner ? std::optional(owner->userID->str()) : std::nullopt);
                                },
                            .resetAccountSettings = [this] { ++calls.accountSettingsResets; },
                            .clearAccountBoundLocalState = [this] { ++calls.accountBoundClears; },
                            .cloudVoice = queue},
        CloudSession::Stores{.store = store, .coordination = std::nullopt});

    void settle() {
        // Work on one executor can queue more on the other, so both are run until a pass in which
        // neither did anything. Adding the counts makes both run on every pass, where a
        // short-circuiting || could skip the second.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
};

TEST(CloudSessionFlowTest, AnotherCopysSessionMovesTheSignInAndTellsTheAccountAndTheQueue) {
    CloudAuthSession expiredGrace = grace();
    // This early expiry already counts as passed at the harness clock's starting time, so adopting
    // the session must give needsRefresh and not signedIn.
    expiredGrace.expiresAt = Timestamp(std::chrono::seconds(1'000));
    const struct {
        const char* name;
        std::optional<CloudAuthSession> held;
        std::optional<CloudAuthSession> stored;
        bool adopted;
        CloudAuthState state;
        // Expected to be 1 only when the session disappears. Replacing ada with grace moves the
        // queue and the account settings but does not call for this clearing.
        int accountBoundClears;
    } cases[] = {
        {"signed out elsewhere", ada(), std::nullopt, true, CloudAuthState::signedOut(), 1},
        {"signed in elsewhere", std::nullopt, ada(), true, CloudAuthState::signedIn(), 0},
        {"replaced elsewhere", ada(), grace(), true, CloudAuthState::signedIn(), 0},
        {"replaced by an expired one", ada(), expiredGrace, true, CloudAuthState::needsRefresh(),
         0},
        {"the held one", ada(), ada(), false, CloudAuthState::signedIn(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.authSession.set(c.held);
        h.authState.set(CloudAuthState::signedIn());
        // This is a running count of changes to the sign-in, not the UUID stored in a session. It
        // is compared with its own starting value, so the test does not depend on where it begins.
        const std::uint64_t generation = h.session->authGeneration();

        // Nothing is settled afterwards, so the published values and sibling calls must be in
        // place when this returns.
        h.session->adoptPersistedElsewhere(c.stored);

        EXPECT_EQ(h.authSession.value(), c.adopted ? c.stored : c.held);
        EXPECT_EQ(h.authState.value(), c.state);
        EXPECT_EQ(h.session->authGeneration(), c.adopted ? generation + 1 : generation);
        // The mark follows the UUID of the session now held, and is empty when there is none.
        EXPECT_EQ(h.session->accountMark().sessionGeneration,
                  h.authSession.value() ? h.authSession.value()->generation : std::nullopt);
        const std::optional<std::string> owner =
            c.stored ? std::optional(c.stored->userID->str()) : std::nullopt;
        using Owners = std::vector<std::optional<std::string>>;
        // Owners{owner} with an empty owner is a list of one std::nullopt, so signing out
        // elsewhere still expects one call. When the stored session equals the held one, no call
        // is expected at all.
        EXPECT_EQ(h.calls.reconciledOwners, c.adopted ? Owners{owner} : Owners{});
        EXPECT_EQ(h.calls.accountSettingsOwners, c.adopted ? Owners{owner} : Owners{});
        EXPECT_EQ(h.calls.accountBoundClears, c.accountBoundClears);
    }
}

TEST(CloudSessionFlowTest, ARejectedSessionIsDroppedWithItsQueueAndTheMessageTellsAFailedPurge) {
    const struct {
        bool purged;
        bool otherMessageMeanwhile;
        const char* message;
    } cases[] = {
        {true, false, "Cloud session expired. Please sign in again."},
        {false, false, kPurgeFailedMessage},
        {false, true, "Another message."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "purged " << c.purged << ", other message " << c.otherMessageMeanwhile);
        SessionHarness h;
        h.purgeSucceeds = c.purged;
        h.authSession.set(ada());
        h.authState.set(CloudAuthState::signedIn());
        const std::uint64_t generation = h.session->authGeneration();

        // The checks up to the error message run before settle(), so the local state must be
        // dropped without waiting for the purge to end.
        h.session->completeLocalInvalidationAfterPersistenceClear();

        EXPECT_EQ(h.session->authGeneration(), generation + 1);
        EXPECT_EQ(h.calls.queueCancels, 1);
        // The fake queue's id for ada, which shows that the owner was taken while her session was
        // still published.
        EXPECT_EQ(h.calls.purgedOwners, std::vector<std::string>{"ada"});
        EXPECT_EQ(h.calls.activeOwners, std::vector<std::optional<std::string>>{std::nullopt});
        EXPECT_EQ(h.calls.accountSettingsResets, 1);
        EXPECT_EQ(h.calls.accountSettingsOwners,
                  std::vector<std::optional<std::string>>{std::nullopt});
        EXPECT_EQ(h.authSession.value(), std::nullopt);
        // A rejected session asks for a new sign-in with needsRefresh, unlike a sign-out, which
        // leads to signedOut.
        EXPECT_EQ(h.authState.value(), CloudAuthState::needsRefresh());
        EXPECT_EQ(h.document.value(), std::nullopt);
        EXPECT_EQ(h.usage.value(), std::nullopt);
        EXPECT_TRUE(h.profiles.value().empty());
        EXPECT_EQ(h.activeRevision.value(), std::nullopt);

        // Falls between the start of the purge and its end. When the failed purge reports back,
        // its longer message must not replace one that appeared in the meantime.
        if (c.otherMessageMeanwhile) {
            h.accountError.set("Another message.");
        }
        h.settle();
        EXPECT_EQ(h.accountError.value(), c.message);
    }
}

// One attempt of the caller's request: the bearer it carried, then what the test makes of it.
Task<std::string> attemptWith(std::vector<std::string>& bearers, std::string bearer,
                              std::function<void()> beforeAnswer) {
    bearers.push_back(bearer);
    // The bearer has already been added, so a size of 1 means the first attempt. The callback runs
    // before the 401 is thrown, so the session meets the changed situation when it handles the
    // challenge.
    if (bearers.size() == 1) {
        beforeAnswer();
        throw MurlaAPIError::httpStatus(401, "expired");
    }
    co_return "answer for " + bearer;
}

TEST(CloudSessionFlowTest, AChallengedRequestRunsOnceMoreWithTheSessionAnotherCopyInstalled) {
    SessionHarness h;
    h.authSession.set(ada());
    std::vector<std::string> bearers;
    // Same user and same generation, with only the token changed, as if it had been renewed
    // elsewhere.
    CloudAuthSession newer = ada();
    newer.token = Text("ada-newer-token");

    std::optional<std::string> answer;
    // The lambda is kept in a variable because its coroutine reaches the captures through the
    // closure object. A temporary closure would be gone by the time settle() resumes the body.
    auto run = [&]() -> Task<void> {
        answer = co_await h.session->performAuthenticatedCloudRequest([&](std::string bearer) {
            return attemptWith(bearers, std::move(bearer), [&] { h.authSession.set(newer); });
        });
    };
    const TaskHandle<void> request = spawn(h.main, run());
    h.settle();

    // The retry must carry the token now held. With two entries and no third, the request was
    // repeated once and not in a loop.
    EXPECT_EQ(bearers, (std::vector<std::string>{"ada-token", "ada-newer-token"}));
    EXPECT_EQ(answer, "answer for ada-newer-token");
    EXPECT_EQ(h.authSession.value(), newer);
}

TEST(CloudSessionFlowTest, ARequestWhoseSessionObjectWentMeanwhileEndsCancelled) {
    SessionHarness h;
    h.authSession.set(ada());
    std::vector<std::string> bearers;
    std::exception_ptr failure;
    auto run = [&]() -> Task<void> {
        try {
            co_await h.session->performAuthenticatedCloudRequest([&](std::string bearer) {
                // Releases the harness's pointer to the session in the middle of the first
                // attempt, so the request resumes after its owner may be gone.
                return attemptWith(bearers, std::move(bearer), [&] { h.session.reset(); });
            });
        } catch (...) {
            // Stored here and rethrown in the test body, so that the type can be checked after the
            // coroutine has ended.
            failure = std::current_exception();
        }
    };
    const TaskHandle<void> request = spawn(h.main, run());
    h.settle();

    // With the session gone there is no second attempt, and the caller gets a cancellation instead
    // of the 401.
    EXPECT_EQ(bearers, std::vector<std::string>{"ada-token"});
    // Must be an ASSERT, because rethrowing a null exception pointer is undefined behaviour.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
}

TEST(CloudSessionFlowTest, TheStoredSessionIsPublishedUnlessASignInCameFirst) {
    enum class Stored { session, none, failing };
    const struct {
        const char* name;
        Stored stored;
        bool signInMeanwhile;
        std::optional<CloudAuthSession> published;
        CloudAuthState state;
        const char* message;
        // Each row expects one call without an owner. A second one, for ada, follows only where
        // the stored session is published.
        std::vector<std::optional<std::string>> accountSettingsOwners;
    } cases[] = {
        {"a stored session",
         Stored::session,
         false,
         ada(),
         CloudAuthState::signedIn(),
         "",
         {std::nullopt, "ada"}},
        {"nothing stored",
         Stored::none,
         false,
         std::nullopt,
         CloudAuthState::signedOut(),
         "",
         {std::nullopt}},
        {"an unreadable store",
         Stored::failing,
         false,
         std::nullopt,
         CloudAuthState::needsRefresh(),
         "Could not load the saved cloud session securely. Sign in again.",
         {std::nullopt}},
        {"a sign-in while it was read",
         Stored::session,
         true,
         std::nullopt,
         CloudAuthState::signedOut(),
         "",
         {std::nullopt}},
        {"a sign-in while an unreadable store was read",
         Stored::failing,
         true,
         std::nullopt,
         CloudAuthState::signedOut(),
         "",
         {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CloudAuthSessionStore> store;
        // The failing store throws from load(), which must end in a message and needsRefresh,
        // unlike an empty store, which means signedOut without a message.
        if (c.stored == Stored::failing) {
            store = std::make_shared<FailingSessionStore>();
        } else {
            store = std::make_shared<InMemoryCloudAuthSessionStore>(
                c.stored == Stored::session ? std::optional(ada()) : std::nullopt);
        }
        SessionHarness h(store);

        h.session->restoreStored();
        // Comes before settle(), while the restore is still unfinished. The new sign-in makes the
        // outcome of the read stale, so neither the stored session nor the error of a failing
        // store may be published.
        if (c.signInMeanwhile) {
            h.session->beginNewSignIn();
        }
        h.settle();

        EXPECT_EQ(h.authSession.value(), c.published);
        // With a sign-in in between, the state stays signedOut whether the read succeeded or
        // threw.
        EXPECT_EQ(h.authState.value(), c.state);
        EXPECT_EQ(h.accountError.value(), c.message);
        EXPECT_EQ(h.calls.accountSettingsOwners, c.accountSettingsOwners);
    }
}

} // namespace
} // namespace murla
