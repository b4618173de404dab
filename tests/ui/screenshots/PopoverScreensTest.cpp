// The tray popover in each of its states, checked from what it shows.

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace murla::ui {
namespace {

// A review that shows nothing of its own and does nothing.
class QuietReview final : public RewritePreviewPanelModel {
public:
    // Nothing in this class emits the signal, so a view that listens to it gets no change from the
    // review and shows only what the state tells it.
    Signal<> changedSignal;

    Signal<>& changed() override { return changedSignal; }
    std::optional<RunningApplication> panelTargetApp() override { return std::nullopt; }
    std::optional<RewritePreviewSelectionAnchor> selectionAnchor() override { return std::nullopt; }
    RewritePreviewFloatingInputs floatingInputs() override { return {}; }
    RewritePreviewPanelSizeInputs panelSizeInputs() override { return {}; }
    double diffTextHeight(InlineRewriteDiffRepresentation, double) override { return 0; }
    std::optional<RewritePreviewKeyboardPhase> keyboardPhase() override { return std::nullopt; }
    RewritePreviewFocusPlan focusPlan() override { return {}; }
    std::optional<RewritePreviewFocusTarget> keyboardFocus() override { return std::nullopt; }
    void setKeyboardFocus(std::optional<RewritePreviewFocusTarget>) override {}
    void prepareKeyboardFocus() override {}
    bool isPreview() override { return false; }
    bool hasAppliedReceipt() override { return false; }
    bool hasPendingUndo() override { return false; }
    void clearPendingUndo() override {}
    void toggleDiffHunk(const DiffHunk&) override {}
    void toggleDiffHunk(int) override {}
    bool copyRewritePreviewText() override { return true; }
    // This and the copy call above answer true; the other yes-or-no questions answer false, so no
    // preview, receipt or undo is reported.
    bool canApplyRewritePreview() override { return true; }
    void applyPreview() override {}
    bool canUndoAppliedRewrite() override { return false; }
    void performAppliedRewriteUndo() override {}
    void performPendingUndo() override {}
    void copyProposedTextWithStatus() override {}
    void rejectPreview() override {}
    void dismissPreview() override {}
    void dismissAppliedRewriteReceipt() override {}
    void invalidateRewritePreviewContext(const std::string&) override {}
    void preserveRewritePreviewForCopy(const std::string&) override {}
};

// Only the job id and the text are filled in, and the other fields keep their defaults. The id is
// what ties a result to the pending list and to the retry in the "deferred" screen.
DictationResult screenDictation(const std::string& jobID, const std::string& text) {
    DictationResult result;
    result.jobID = jobID;
    result.resultText = text;
    return result;
}

using PopoverSetup = std::function<void(MurlaAppState&, test::StateFixture&)>;

// Each screen runs in a world of its own: a new fixture, hotkey manager, view and window are made
// for each entry, so no state leaks from one screen to the next. A screen's setup runs either
// before the view is built or after its window is open, which are two different paths through the
// view.
TEST(PopoverScreens, EveryState) {
    const std::vector<std::pair<std::string, PopoverSetup>> screens{
        {"idle", [](MurlaAppState&, test::StateFixture&) {}},
        {"first-start",
         [](MurlaAppState& s, test::StateFixture& f) {
             // This takes back the completion time that the loop below sets for each screen. It
             // works because the setup runs after that line; in the other order the popover would
             // count as onboarded.
             s.onboardingCompletedAt.set(std::nullopt);
             f.accessibility.setTrusted(false);
         }},
        {"recording",
         [](MurlaAppState& s, test::StateFixture&) {
             s.dictationState.set(DictationLoopState::recording());
             s.recordingLevel.set(0.5F);
         }},
        {"processing",
         [](MurlaAppState& s, test::StateFixture&) {
             s.dictationState.set(
                 DictationLoopState::processing(DictationProcessingStage::transcribing));
         }},
        {"rewriting", [](MurlaAppState& s,
                         test::StateFixture&) { s.loopState.set(EditLoopState::rewriting()); }},
        {"result",
         [](MurlaAppState& s, test::StateFixture&) {
             s.lastDictationResult.set(
                 screenDictation("a", "Meet me at the station at nine, and bring the tickets."));
         }},
        {"review",
         [](MurlaAppState& s, test::StateFixture&) {
             // Both texts are set before the loop state turns to preview, so whatever follows the
             // loop state finds them already there.
             s.selectedText.set("teh cat sat on teh mat");
             s.proposedText.set("the cat sat on the mat");
             s.loopState.set(EditLoopState::preview());
         }},
        {"error",
         [](MurlaAppState& s, test::StateFixture&) {
             s.loopState.set(EditLoopState::error("Could not read the selection."));
         }},
        {"deferred",
         [](MurlaAppState& s, test::StateFixture&) {
             s.lastDictationResult.set(screenDictation("b", "Second"));
             // Job "b" is both the last result and the first pending one, with the same text in
             // both places, while "a" is pending only and is the one named for the retry below.
             // Changing an id in one place alone breaks that link.
             s.pendingDictationResults.set(
                 {screenDictation("b", "Second"), screenDictation("a", "First")});
             s.localDictationPolishRetryJobID.set("a");
         }},
        {"signed-out",
         [](MurlaAppState& s, test::StateFixture&) {
             s.activeMode.set(ProcessingMode::cloud);
             s.statusMessage.set("Sign in to Murla to use Cloud processing. Local processing "
                                 "stays available in Settings.");
         }},
    };
    // What arrives while the popover is already open, as the session refresh's answer does.
    const std::vector<std::pair<std::string, PopoverSetup>> arrivals{
        {"status-while-open",
         [](MurlaAppState& s, test::StateFixture&) {
             // This is set after the window was laid out without a message, so the open popover
             // has to make room for a long text.
             s.statusMessage.set("No network connection. Check your connection and try again. "
                                 "Local processing stays available in Settings.");
         }},
        // Dictate pressed with no speech model installed: nothing records, the status says why.
        {"refused-dictation",
         [](MurlaAppState& s, test::StateFixture& f) {
             (void)spawn(s.mainThread(), s.toggleDictation());
             // The task's handle is dropped above, so this is what lets the dictation attempt run
             // before its outcome is read. Without it the checks below could see the state from
             // before the press.
             f.settle();
             // Only a part of the message is looked for, so the words around it may change without
             // failing the test.
             EXPECT_NE(s.statusMessage.value().find("Whisper transcription model"),
                       std::string::npos)
                 << s.statusMessage.value();
             EXPECT_EQ(s.dictationState.value(), DictationLoopState::idle());
         }},
    };
    // Each entry holds a name, a setup for before the view exists and one for after it is open,
    // and one of the two is left empty. "idle" becomes its name, its setup and nothing;
    // "refused-dictation" becomes its name, nothing and its arrival.
    std::vector<std::tuple<std::string, PopoverSetup, PopoverSetup>> all;
    for (const auto& [name, prepare] : screens) {
        all.emplace_back(name, prepare, PopoverSetup{});
    }
    for (const auto& [name, arrive] : arrivals) {
        all.emplace_back(name, PopoverSetup{}, arrive);
    }
    for (const auto& [name, prepare, arrive] : all) {
        test::StateFixture fixture;
        fixture.make();
        FakeHotKeys hotKeys;
        CapturingLogger logger;
        // Declared after the fixture, the fake keys and the logger, so it is destroyed before the
        // things it was given.
        GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main,
                                    fixture.blocking, logger);
        // Onboarding counts as finished unless a setup says otherwise, so the other screens need
        // not mention it.
        fixture.state->onboardingCompletedAt.set(fixture.clock.now());
        // Calling an empty std::function throws, so both setups are tested before they are called.
        if (prepare) {
            prepare(*fixture.state, fixture);
        }
        ContentViewOperations operations;
        operations.review = std::make_shared<QuietReview>();
        // The view reads the state as the setup left it, so it has to be built after that. It is
        // handed straight to the window, and nothing here deletes it.
        auto* view = new ContentView(fixture.state, hotkeys, operations);
        {
            PopoverWindow window(view);
            // State work and Qt events can each queue more of the other: a changed value may post
            // an event whose handler starts new work. One pass could stop halfway, so the two take
            // turns four times.
            const auto settle = [&fixture] {
                for (int i = 0; i < 4; ++i) {
                    fixture.settle();
                    QCoreApplication::processEvents();
                }
            };
            // The rectangle is the anchor the popover is placed by, 24 pixels square at the top
            // edge of the screen.
            window.showAt(QRect(600, 0, 24, 24));
            settle();
            if (arrive) {
                arrive(*fixture.state, fixture);
                settle();
            }
            const auto problems =
                test::checkScreen(window, name, test::screenshotFolder("popover"));
            // Comparing with an empty list, rather than asking whether it is empty, makes a
            // failure print the problems themselves.
            EXPECT_EQ(problems, std::vector<std::string>{}) << name;
        }
        // The window is gone by now, closed by the inner block, while the manager and the logger
        // still exist. Work left over from the closing runs here instead of during their
        // destruction.
        fixture.settle();
    }
}

} // namespace
} // namespace murla::ui
