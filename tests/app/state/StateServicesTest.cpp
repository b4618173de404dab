// The replaceable operations' defaults: clock, one-shots, sleeps, jitter, the API client factory
// and the workspace queries.

#include "StateFixture.hpp"

#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

class StateServicesTest : public ::testing::Test, protected StateFixture {};

// A verified paste that reports `outcome` as soon as it is awaited.
Task<PasteOutcome> reportAtOnce(PasteOutcome outcome) {
    // The outcome is a by-value parameter, so the coroutine frame keeps its own copy. Callers pass
    // a temporary that is gone before the task is awaited.
    co_return outcome;
}

TEST_F(StateServicesTest, CurrentDateReadsTheInjectedClock) {
    MurlaAppState& appState = make();
    EXPECT_EQ(appState.services.currentDate(), clock.now());
    // The second comparison fails if the date was captured at construction instead of being read
    // on each call.
    clock.advance(90s);
    EXPECT_EQ(appState.services.currentDate(), clock.now());
}

TEST_F(StateServicesTest, OneShotRunsOnTheMainThreadAfterItsDelayAndNeverBeforeTheCallReturns) {
    MurlaAppState& appState = make();
    settle();
    int ran = 0;
    // Even a zero delay must go through the main queue, so a caller can finish its own work before
    // the action runs.
    appState.services.scheduleRewritePreviewOneShot(0, [&] { ++ran; });
    EXPECT_EQ(ran, 0) << "a 0 s one-shot ran inside the call";
    settle();
    EXPECT_EQ(ran, 1);

    appState.services.scheduleRewritePreviewOneShot(8, [&] { ++ran; });
    // The argument is in seconds: 8 becomes 8000 ms, so nothing may happen at 7999 ms and the next
    // millisecond must fire it.
    main.advanceBy(7999ms);
    EXPECT_EQ(ran, 1);
    main.advanceBy(1ms);
    EXPECT_EQ(ran, 2);

    // A delay that is no number or below zero counts as none.
    appState.services.scheduleRewritePreviewOneShot(std::nan(""), [&] { ++ran; });
    // NaN compares false with everything, so a plain "below zero" test would miss it. Both actions
    // run without advancing time, taking the count from 2 to 4.
    appState.services.scheduleRewritePreviewOneShot(-3, [&] { ++ran; });
    settle();
    EXPECT_EQ(ran, 4);
}

TEST_F(StateServicesTest, OneShotDueAfterTheStateIsGoneDoesNothing) {
    MurlaAppState& appState = make();
    int ran = 0;
    appState.services.scheduleRewritePreviewOneShot(1, [&] { ++ran; });
    // Destroys the state while the one-shot is pending, so `appState` dangles from here on.
    // Advancing 2 s passes the 1 s due time, which proves the callback was dropped and not merely
    // late.
    state.reset();
    main.advanceBy(2s);
    EXPECT_EQ(ran, 0);
}

// Takes the function by value so that it lives in the coroutine frame for the whole sleep. `woke`
// is a reference and must outlive the task; it stays false when the sleep throws.
Task<void> sleepWith(std::function<Task<void>(std::uint64_t)> sleep, std::uint64_t nanoseconds,
                     bool& woke) {
    co_await sleep(nanoseconds);
    woke = true;
}

TEST_F(StateServicesTest, SleepsWaitOnVirtualTimeAndEndAtOnceWhenCancelled) {
    MurlaAppState& appState = make();
    settle();
    for (const auto& sleep :
         {appState.services.cloudVoiceSleep, appState.services.cloudVoicePollSleep}) {
        bool woke = false;
        // 1,500,000,000 ns is 1500 ms, so the sleeper must still wait at 1499 ms and wake one
        // millisecond later.
        auto handle = spawn(main, sleepWith(sleep, 1'500'000'000, woke));
        main.advanceBy(1499ms);
        EXPECT_FALSE(woke);
        main.advanceBy(1ms);
        EXPECT_TRUE(woke);
        EXPECT_NO_THROW(handle.result());

        bool cancelledWoke = false;
        const auto before = main.now();
        auto cancelled = spawn(main, sleepWith(sleep, 30'000'000'000, cancelledWoke));
        // Cancelled before time has moved at all. The unchanged `main.now()` shows that the task
        // ended without waiting out its 30 s.
        cancelled.cancel();
        main.runUntilIdle();
        ASSERT_TRUE(cancelled.isDone());
        EXPECT_THROW(cancelled.result(), CancellationError);
        EXPECT_FALSE(cancelledWoke);
        EXPECT_EQ(main.now(), before);

        // Cancelled while asleep: wakes at once with the error.
        auto asleep = spawn(main, sleepWith(sleep, 30'000'000'000, cancelledWoke));
        // One second into the 30 s the sleep is truly pending, so this covers waking a registered
        // waiter, unlike the case above.
        main.advanceBy(1s);
        asleep.cancel();
        main.runUntilIdle();
        ASSERT_TRUE(asleep.isDone());
        EXPECT_THROW(asleep.result(), CancellationError);
    }
}

TEST_F(StateServicesTest, TheLongestSleepDoesNotOverflowTheClock) {
    MurlaAppState& appState = make();
    settle();
    bool woke = false;
    // The largest unsigned value is about 584 years in nanoseconds, while a signed 64-bit count
    // holds about 292. Converted directly it becomes -1, a deadline already past, and the sleeper
    // would wake at once.
    auto handle = spawn(main, sleepWith(appState.services.cloudVoiceSleep,
                                        std::numeric_limits<std::uint64_t>::max(), woke));
    main.advanceBy(24h * 365);
    EXPECT_FALSE(woke);
    // Ends the task while `woke`, which it refers to, is still in scope.
    handle.cancel();
    main.runUntilIdle();
    EXPECT_THROW(handle.result(), CancellationError);
}

TEST_F(StateServicesTest, JitterIsUniformInTheClosedUnitRangeAndFollowsItsSeed) {
    MurlaAppState& first = make();
    std::vector<double> draws;
    double sum = 0;
    for (int i = 0; i < 4000; ++i) {
        const double value = first.services.cloudVoiceRetryJitter();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
        draws.push_back(value);
        sum += value;
    }
    // The mean of 4000 uniform draws has a standard error of about 0.0046, so 0.03 is a wide
    // margin.
    EXPECT_NEAR(sum / 4000, 0.5, 0.03);
    // The mean alone would accept a constant 0.5. Counting draws below 0.25 checks the spread:
    // about 1000 are expected, with a standard deviation near 27.
    const int lowQuarter = static_cast<int>(
        std::count_if(draws.begin(), draws.end(), [](double v) { return v < 0.25; }));
    EXPECT_NEAR(lowQuarter, 1000, 120);

    // A second state must begin its own sequence. With a generator shared between states, this
    // would be draw 4001 and not match the first.
    auto again = MurlaAppState::make(collaborators());
    EXPECT_EQ(again->services.cloudVoiceRetryJitter(), draws.front()) << "same seed, same draws";
}

TEST_F(StateServicesTest, MakeAPIClientUsesTheSharedTransportAndTheDictationTimeOut) {
    MurlaAppState& appState = make();
    const MurlaAPIClient first = appState.services.makeAPIClient("https://api.example.test");
    const MurlaAPIClient second = appState.services.makeAPIClient("http://127.0.0.1:8080");
    EXPECT_EQ(first.baseURL(), "https://api.example.test");
    EXPECT_EQ(second.baseURL(), "http://127.0.0.1:8080");
    EXPECT_EQ(first.transport(), transport);
    EXPECT_EQ(second.transport(), transport);
    EXPECT_EQ(first.cloudVoiceRequestTimeoutInterval(), 45.0);
}

TEST_F(StateServicesTest, FrontmostProcessAndTargetLivenessComeFromTheWorkspace) {
    MurlaAppState& appState = make();
    // With no application in front the answer is an empty optional, not a process ID of zero.
    EXPECT_EQ(appState.services.rewritePreviewFrontmostProcessID(), std::nullopt);
    const RunningApplication editor{4242, "org.gnome.TextEditor", "Text Editor", std::nullopt};
    workspace.addApplication(editor);
    workspace.bringToFront(4242);
    EXPECT_EQ(appState.services.rewritePreviewFrontmostProcessID(), std::optional<pid_t>(4242));
    EXPECT_TRUE(appState.services.isRewritePreviewTargetLive(editor));
    workspace.terminate(4242);
    // The same `editor` record now gives the opposite answer, so liveness is looked up in the
    // workspace on each call.
    EXPECT_FALSE(appState.services.isRewritePreviewTargetLive(editor));
}

TEST_F(StateServicesTest, ApplySenderHandsTheAcceptedRewriteToTheVerifiedPaste) {
    MurlaAppState& appState = make();
    EXPECT_FALSE(appState.services.rewritePreviewApplySender)
        << "installed by the composition root";
    std::vector<PasteRequest> pastes;
    std::vector<std::optional<RunningApplication>> undos;
    // One call installs both the apply and the undo sender. The lambdas refer to locals of this
    // test while the fixture owns the state, so they must not be called after the body ends.
    appState.services.installPasteSenders(
        [&](PasteRequest request) {
            pastes.push_back(std::move(request));
            return reportAtOnce(PasteOutcome::of(PasteOutcome::Kind::pasteShortcutSent));
        },
        [](PasteRequest, std::function<void(PasteOutcome)>) {},
        [&](std::optional<RunningApplication> target, std::function<void(bool)> completion) {
            undos.push_back(std::move(target));
            completion(true);
        });

    const RunningApplication editor{4242, "org.gnome.TextEditor", "Text Editor", std::nullopt};
    AcceptedRewritePreviewApplyRequest request;
    request.receiptCandidate.targetApp = editor;
    request.receiptCandidate.targetProcessID = 4242;
    request.receiptCandidate.acceptedText = "The fixed sentence.";
    request.selectionContext.targetProcessID = 4242;
    request.selectionContext.selectedRange = UTF16TextRange{4, 9};
    request.selectionContext.originalText = "teh sentense";
    // Running both values shows that the flag is carried over from the request and not fixed by
    // the sender.
    for (const bool allowCopyFallback : {false, true}) {
        request.allowCopyFallback = allowCopyFallback;
        std::vector<PasteOutcome> outcomes;
        TaskHandle<PasteOutcome> applied =
            spawn(main, appState.services.rewritePreviewApplySender(request));
        settle();
        outcomes.push_back(applied.result());
        // Stops the test before `back()` is called on an empty vector, which would be undefined
        // behaviour.
        ASSERT_FALSE(pastes.empty());
        const PasteRequest& sent = pastes.back();
        EXPECT_EQ(sent.text, "The fixed sentence.");
        EXPECT_EQ(sent.target, editor);
        EXPECT_EQ(sent.selectionContext, request.selectionContext);
        // The test never sets this on the request, nor the three paste options checked further
        // down; they come from the sender or from the defaults of `PasteRequest`.
        EXPECT_TRUE(sent.requiresSelectionContext);
        EXPECT_EQ(sent.allowCopyFallback, allowCopyFallback);
        EXPECT_EQ(sent.cancellationToken, request.cancellationToken) << "the caller's own token";
        EXPECT_FALSE(sent.permittedActivationProcessIDs);
        EXPECT_TRUE(sent.reactivateWhileWaiting);
        EXPECT_FALSE(sent.validateImmediatelyBeforeMutation);
        EXPECT_EQ(outcomes, (std::vector<PasteOutcome>{
                                PasteOutcome::of(PasteOutcome::Kind::pasteShortcutSent)}))
            << "the completion unchanged";
    }

    bool sent = false;
    // The recording lambda completes synchronously, so `sent` can be checked without settling the
    // queue.
    appState.services.rewritePreviewUndoSender(editor, [&](bool posted) { sent = posted; });
    EXPECT_EQ(undos, (std::vector<std::optional<RunningApplication>>{editor}));
    EXPECT_TRUE(sent);
}

TEST_F(StateServicesTest, OperationsOfOtherLayersStayEmptyUntilInstalled) {
    MurlaAppState& appState = make();
    EXPECT_FALSE(appState.services.showRewritePreviewPanel);
    EXPECT_FALSE(appState.services.hideRewritePreviewPanelForApply);
    EXPECT_FALSE(appState.services.rewritePreviewUndoSender);
    EXPECT_FALSE(appState.services.prepareParakeetForDictationOverride);
    // Without an installed opener, asking for the settings does nothing.
    appState.openAccessibilitySettings();
    // Counting starts after the first press, so a final 1 means that only the press made with an
    // opener installed reached it.
    int opened = 0;
    appState.services.openAccessibilitySettings = [&] {
        ++opened;
        return std::string();
    };
    appState.openAccessibilitySettings();
    EXPECT_EQ(opened, 1);
}

// A press that could not open the settings says why, in the status line and in the property the
// windows show beside their accessibility controls; one that could takes the reason back.
TEST_F(StateServicesTest, AnAccessibilitySettingsPressThatCannotOpenThemSaysWhy) {
    MurlaAppState& appState = make();
    std::string failure = "No accessibility settings program was found.";
    // Captures `failure` by reference, so changing the string alters what the next press returns
    // without installing the opener again.
    appState.services.openAccessibilitySettings = [&] { return failure; };
    appState.openAccessibilitySettings();
    EXPECT_EQ(appState.accessibilitySettingsMessage.value(), failure);
    EXPECT_EQ(appState.statusMessage.value(), failure);

    failure.clear();
    appState.openAccessibilitySettings();
    // Only the property is checked after the successful press; what the status line then shows is
    // not pinned down here.
    EXPECT_EQ(appState.accessibilitySettingsMessage.value(), "");
}

} // namespace
} // namespace murla
