// The account dictation setting's flow on its own, with requests the test answers by hand: what
// a result does when it arrives after the flow suspended at each of its awaits while the sign-in
// changed, the flow went, or its task was cancelled.

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "base/Preferences.hpp"
#include "base/async/Completion.hpp"
#include "core/api/MurlaAPIError.hpp"

#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace murla {
namespace {

using Mode = DictationPostProcessingMode;
using Reply = std::variant<AccountSettingsRecord, std::exception_ptr>;

// Suspends the account setting's flow at a chosen request, changes something around it, then
// answers and checks whether the answer was used. Each request parks its resume function in the
// harness's single `held` slot, and answer() empties that slot and pumps the executor. The table
// crosses three waiting points with five events, and only the rows in which nothing happened may
// take the result. Sessions differ here by their generation alone, so another session of the same
// user must already count as a change.
CloudAuthSession syncFlowSession(const char* generation) {
    CloudAuthSession session;
    session.token = Text("bearer");
    session.tokenType = Text("Bearer");
    session.userID = Text("ada");
    session.provider = Text("clerk");
    session.generation = Uuid::parse(generation);
    return session;
}

AccountSettingsRecord syncFlowRecord(std::int64_t revision, Mode mode) {
    AccountSettingsRecord record;
    record.revision = revision;
    record.dictation.postProcessingMode = mode;
    return record;
}

// Suspends until the test calls the function left in `slot`, then returns the record or throws the
// error it was given. The slot belongs to the harness, so a request can still be answered after
// the flow that made it has gone.
Task<AccountSettingsRecord> heldRequest(std::function<void(Reply)>* slot) {
    auto start = [slot](std::function<void(Reply)> resume) { *slot = std::move(resume); };
    const Reply reply = co_await awaitCompletion<Reply>(start);
    // Rethrown inside the coroutine, so the flow meets a failure at its own await, just as with a
    // real request.
    if (const auto* failure = std::get_if<std::exception_ptr>(&reply)) {
        std::rethrow_exception(*failure);
    }
    co_return std::get<AccountSettingsRecord>(reply);
}

// Each request waits in `held` until the test answers it.
struct SyncFlowHarness {
    ManualClock clock;
    ManualExecutor main;
    InMemoryPreferences defaults;
    UserDefaultsAccountSettingsCache cache{defaults};
    Published<Mode> mode{Mode::fix};
    Published<std::string> error{std::string()};
    Published<std::optional<CloudAuthSession>> session{std::nullopt};
    std::uint64_t authGeneration = 1;
    // Room for one request: a second one started before the first is answered would replace it.
    std::function<void(Reply)> held;
    int puts = 0;
    // The same executor serves as main and as blocking, so draining `main` is enough to bring the
    // flow to its next await.
    std::shared_ptr<AccountSettingsSync> sync = AccountSettingsSync::make(
        AccountSettingsSync::Ports{.context = test::flowContext(main, main, clock),
                                   .mode = mode,
                                   .errorMessage = error,
                                   .session = session,
                                   .authGeneration = authGeneration,
                                   .cache = cache,
                                   .fetch = [this] { return heldRequest(&held); },
                                   .put =
                                       [this](Mode, std::int64_t) {
                                           ++puts;
                                           return heldRequest(&held);
                                       }});

    void answer(Reply reply) {
        ASSERT_TRUE(held) << "no request is waiting";
        // The slot is emptied before the resume, because resuming can run the flow straight into
        // its next request, which fills the slot again. Clearing it afterwards would lose that
        // request.
        auto resume = std::exchange(held, nullptr);
        resume(std::move(reply));
        main.runUntilIdle();
    }
};

// What changes while the request is out. otherSignIn moves only the counter and otherSession only
// the session, so each of the flow's two checks is tested without the other.
enum class Meanwhile { nothing, otherSignIn, otherSession, flowGone, cancelled };
// The conflict fetch is reached only by way of a save: its put is answered with 409 and the flow
// then asks for the current record.
enum class SuspendedAt { refreshFetch, savePut, conflictFetch };

TEST(AccountSettingsSyncFlowTest, AResultIsTakenOnlyWhenNothingChangedWhileTheFlowWaited) {
    const struct {
        SuspendedAt at;
        Meanwhile meanwhile;
        bool taken;
    } cases[] = {
        {SuspendedAt::refreshFetch, Meanwhile::nothing, true},
        {SuspendedAt::refreshFetch, Meanwhile::otherSignIn, false},
        {SuspendedAt::refreshFetch, Meanwhile::otherSession, false},
        {SuspendedAt::refreshFetch, Meanwhile::flowGone, false},
        {SuspendedAt::refreshFetch, Meanwhile::cancelled, false},
        {SuspendedAt::savePut, Meanwhile::nothing, true},
        {SuspendedAt::savePut, Meanwhile::otherSignIn, false},
        {SuspendedAt::savePut, Meanwhile::otherSession, false},
        {SuspendedAt::savePut, Meanwhile::flowGone, false},
        {SuspendedAt::savePut, Meanwhile::cancelled, false},
        {SuspendedAt::conflictFetch, Meanwhile::nothing, true},
        {SuspendedAt::conflictFetch, Meanwhile::otherSignIn, false},
        {SuspendedAt::conflictFetch, Meanwhile::otherSession, false},
        {SuspendedAt::conflictFetch, Meanwhile::flowGone, false},
        {SuspendedAt::conflictFetch, Meanwhile::cancelled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << static_cast<int>(c.at) << ", meanwhile "
                                        << static_cast<int>(c.meanwhile));
        SyncFlowHarness h;
        const CloudAuthSession ada = syncFlowSession("22222222-2222-4222-8222-222222222222");
        h.session.set(ada);
        h.sync->observeMode();
        h.sync->activate(ada);
        // Starting from 3, a revision of 9 at the end can only come from the answer given below.
        h.sync->progress().accountSettingsRevision = 3;
        // Lets the flowGone rows prove that nothing else holds on to the flow, the suspended task
        // included.
        std::weak_ptr<AccountSettingsSync> weakSync = h.sync;

        std::optional<TaskHandle<void>> refresh;
        // A refresh is a task of the caller, so its handle is kept for the whole row. A save is
        // started by the flow's own observer and has no handle here.
        if (c.at == SuspendedAt::refreshFetch) {
            refresh = spawn(h.main, h.sync->refresh());
        } else {
            h.mode.set(Mode::native); // the user's change starts the save loop
        }
        h.main.runUntilIdle();
        if (c.at == SuspendedAt::conflictFetch) {
            // Answers the waiting put; the flow goes on to its fetch, so `held` is filled again
            // when this returns.
            h.answer(std::make_exception_ptr(MurlaAPIError::httpStatus(409, "conflict")));
        }
        ASSERT_TRUE(h.held) << "the flow is waiting on a request";

        switch (c.meanwhile) {
        case Meanwhile::nothing:
            break;
        case Meanwhile::otherSignIn:
            ++h.authGeneration;
            break;
        case Meanwhile::otherSession:
            h.session.set(syncFlowSession("33333333-3333-4333-8333-333333333333"));
            break;
        case Meanwhile::flowGone:
            // Drops the harness's reference while the request is still parked. The answer below
            // then resumes a task whose flow may be gone, which must end quietly.
            h.sync.reset();
            break;
        case Meanwhile::cancelled:
            h.sync->cancelTasks();
            break;
        }
        h.main.runUntilIdle();
        // Answers in all rows, cancelled ones included, since the resume function outlives the
        // interest in it. Revision 9 and the mode `pure` occur nowhere else in the test, so either
        // one is proof that the record was used.
        h.answer(syncFlowRecord(9, Mode::pure));

        if (c.meanwhile == Meanwhile::flowGone) {
            EXPECT_TRUE(weakSync.expired());
            continue;
        }
        // Compared with the expectation in both directions: the nothing rows must reach 9 and the
        // others must not.
        EXPECT_EQ(h.sync->progress().accountSettingsRevision == 9, c.taken);
        if (c.at == SuspendedAt::refreshFetch) {
            EXPECT_EQ(h.mode.value() == Mode::pure, c.taken) << "a fetched record sets the mode";
        }
        // A save loop may already have sent its next request. It is cancelled and answered with a
        // cancellation so that its coroutine finishes before the harness it points into is
        // destroyed.
        if (h.held) {
            h.sync->cancelTasks();
            h.answer(std::make_exception_ptr(CancellationError()));
        }
        h.main.runUntilIdle();
    }
}

} // namespace
} // namespace murla
