// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/review/RewritePreviewPanelModel.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "ui/review/RewritePreviewPanel.hpp"
#include "ui/review/RewritePreviewPanelPresenter.hpp"

#include <QApplication>
#include <QScreen>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/X11GlobalKeyMonitor.hpp"
#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// One QApplication on the test desktop's display, gone before exit.
class ReviewPanelApplicationEnvironment : public ::testing::Environment {
public:
    // Without a DISPLAY no application is made, because constructing QApplication with no X server
    // to connect to ends the whole process. QApplication::instance() then stays null, which the
    // fixture's SetUp asserts against.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            return;
        }
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static; locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "murla-review-panel-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// The comma expression gives the registration a value to initialise, so it runs during static
// initialisation, before the tests start. gtest owns the environment from then on and deletes it.
const bool kReviewPanelApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new ReviewPanelApplicationEnvironment), true);

DiffHunk hunkOf(int id, DiffOperation operation, const std::string& text) {
    return {id, {{Uuid::random(), operation, Text(text)}}};
}

// A review of "teh cat" in the target window, as the state object would answer for it; Apply and
// Reject end the review the way the state object does, through the presenter's hide.
class DesktopReviewModel final : public RewritePreviewPanelModel {
public:
    // Filled in by the fixture once the target window has been launched and its process id is
    // known.
    std::optional<RunningApplication> target;
    // Has to be set before anything ends the review: end() calls it unchecked, and an empty
    // std::function throws.
    std::function<void()> hidePanel;
    std::vector<std::string> calls;
    // The one switch for the review's state: the loop, size, keyboard phase, focus plan and
    // canApply answers all follow it. It starts true and end() clears it for good.
    bool preview = true;
    std::optional<RewritePreviewFocusTarget> focus;
    Signal<> changedSignal;

    Signal<>& changed() override { return changedSignal; }
    std::optional<RunningApplication> panelTargetApp() override { return target; }
    std::optional<RewritePreviewSelectionAnchor> selectionAnchor() override { return std::nullopt; }
    RewritePreviewFloatingInputs floatingInputs() override {
        RewritePreviewFloatingInputs inputs;
        inputs.loop = preview ? RewritePreviewFloatingInputs::Loop::preview
                              : RewritePreviewFloatingInputs::Loop::other;
        inputs.review.original = "teh cat";
        inputs.review.revised = "the cat";
        inputs.review.title = "Corrected grammar";
        inputs.review.canApply = true;
        // Hunk 0 swaps "teh" for "the" and hunk 1 keeps " cat", so the hunks together spell both
        // the original "teh cat" and the revised "the cat". The segment ids are random and differ
        // from one call to the next.
        DiffHunk changed{0,
                         {{Uuid::random(), DiffOperation::remove, Text("teh")},
                          {Uuid::random(), DiffOperation::insert, Text("the")}}};
        inputs.review.hunks = {changed, hunkOf(1, DiffOperation::equal, " cat")};
        inputs.review.requestedFocus = focus;
        return inputs;
    }
    RewritePreviewPanelSizeInputs panelSizeInputs() override {
        return {preview, true, DiffPreviewDisplayStyle::inlineDiff, false};
    }
    double diffTextHeight(InlineRewriteDiffRepresentation, double) override { return 20; }
    std::optional<RewritePreviewKeyboardPhase> keyboardPhase() override {
        return preview ? std::optional(RewritePreviewKeyboardPhase::review()) : std::nullopt;
    }
    // The 0 is the id of the changed hunk in floatingInputs(); hunk 1 is equal text and is left
    // out. The two have to be kept in step.
    RewritePreviewFocusPlan focusPlan() override {
        return preview ? RewritePreviewFocusPlan::review({0}, DiffPreviewDisplayStyle::inlineDiff,
                                                         true, true)
                       : RewritePreviewFocusPlan{};
    }
    std::optional<RewritePreviewFocusTarget> keyboardFocus() override { return focus; }
    void setKeyboardFocus(std::optional<RewritePreviewFocusTarget> target) override {
        focus = target;
    }
    // A focus that is already set is kept; only an empty one falls back to the first target of the
    // plan.
    void prepareKeyboardFocus() override {
        if (!focus) {
            focus = focusPlan().targets.front();
        }
    }
    bool isPreview() override { return preview; }
    bool hasAppliedReceipt() override { return false; }
    bool hasPendingUndo() override { return false; }
    void clearPendingUndo() override {}
    void toggleDiffHunk(const DiffHunk&) override {}
    void toggleDiffHunk(int) override {}
    bool copyRewritePreviewText() override { return false; }
    bool canApplyRewritePreview() override { return preview; }
    void applyPreview() override { end("apply"); }
    bool canUndoAppliedRewrite() override { return false; }
    void performAppliedRewriteUndo() override {}
    void performPendingUndo() override {}
    void copyProposedTextWithStatus() override {}
    void rejectPreview() override { end("reject"); }
    void dismissPreview() override { end("dismiss"); }
    void dismissAppliedRewriteReceipt() override {}
    // The status goes into the recorded call, so when a review ends for an unexpected reason the
    // failed comparison of calls shows which.
    void invalidateRewritePreviewContext(const std::string& status) override {
        end("invalidate: " + status);
    }
    void preserveRewritePreviewForCopy(const std::string& status) override {
        end("keep: " + status);
    }

private:
    // The call is recorded and preview cleared before the panel is hidden, so whatever asks the
    // model during the hide already finds the review over. The hide runs within the same call, so
    // a test that has waited for calls to fill can check the panel's visibility at once.
    void end(const std::string& call) {
        calls.push_back(call);
        preview = false;
        hidePanel();
    }
};

class ReviewPanelDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireTestDesktop();
        ASSERT_NE(QApplication::instance(), nullptr);
        target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Review panel target");
        target->setText("teh cat", "view");
        target->focus("view");
        // Selects all seven characters of "teh cat", the same text the model gives as the
        // original.
        target->select(0, 7, "view");
        model->target = RunningApplication{target->pid(), "murla_qt_target", "Review panel target",
                                           std::nullopt};
        model->hidePanel = [this] { presenter.hide(); };
    }

    // Runs the Qt event loop and the workspace's main thread until `done`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8000ms) {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            // Both queues have to be served: Qt's events drive the panel, while the workspace and
            // the key monitor were given the manual executor, which runs nothing by itself.
            runMainThreadWork([&] {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                main.runUntilIdle();
            });
        }
        // Asked once more after the deadline, so a condition met in the last round still counts.
        return done();
    }
    // The condition never holds, so the full time is spent serving events. This gives something
    // that should not happen the chance to show itself.
    void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }
    // The target has to be frontmost before the panel is shown, since the review is of that
    // window's text.
    void showForTarget() {
        ASSERT_TRUE(runUntil([&] {
            return workspace.frontmostApplication() &&
                   workspace.frontmostApplication()->pid == target->pid();
        }));
        presenter.show(model);
        ASSERT_TRUE(runUntil([&] { return presenter.isPanelVisible(); }));
    }

    // The order matters: the workspace and the monitor are built on the executor, and the
    // presenter on both of them. Destruction runs in reverse, so each goes before what it uses.
    ManualExecutor main;
    X11Workspace workspace{main};
    X11GlobalKeyMonitor escapeMonitor{main};
    ui::RewritePreviewPanelPresenter presenter{workspace, escapeMonitor};
    std::shared_ptr<DesktopReviewModel> model = std::make_shared<DesktopReviewModel>();
    std::unique_ptr<DesktopTarget> target;
    TestKeyboard keyboard;
};

TEST_F(ReviewPanelDesktopTest,
       ThePanelTakesTheKeyboardBesideTheTargetAndCtrlReturnAppliesAndHidesIt) {
    showForTarget();
    ASSERT_TRUE(runUntil([&] { return presenter.panel()->isActiveWindow(); }))
        << "the window manager did not give the panel the keyboard";
    // Murla coming to the front for its own panel is the review itself, not a change of context.
    runFor(500ms);
    EXPECT_TRUE(presenter.isPanelVisible());
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(model->calls.empty()) << model->calls.front();
    // On the screen the panel lands on.
    const QRect screen = QApplication::primaryScreen()->geometry();
    // frameGeometry includes the window manager's title bar and borders, so these must fit on the
    // screen too.
    EXPECT_TRUE(screen.contains(presenter.panel()->frameGeometry())) << "panel off the screen";

    keyboard.press(XK_Control_L);
    keyboard.tap(XK_Return);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(runUntil([&] { return !model->calls.empty(); }));
    // Compares the whole list: a second apply, or a dismiss set off by the hide, would fail here.
    EXPECT_EQ(model->calls, std::vector<std::string>{"apply"});
    EXPECT_FALSE(presenter.isPanelVisible());
    EXPECT_FALSE(presenter.isPanelKey());
}

TEST_F(ReviewPanelDesktopTest, EscapeTypedIntoTheTargetRejectsTheReview) {
    showForTarget();
    ASSERT_TRUE(runUntil([&] { return presenter.panel()->isActiveWindow(); }));
    // The user goes back to the target: the review stays (it belongs there), and Escape typed
    // into it reaches the panel through the global monitor.
    std::thread([&] { workspace.activate(target->pid()); }).join();
    ASSERT_TRUE(runUntil([&] { return target->isActive(); }));
    // Leaves time for a late reaction to the change of window, which would hide the panel or add a
    // call.
    runFor(300ms);
    ASSERT_TRUE(presenter.isPanelVisible());

    keyboard.tap(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return !model->calls.empty(); }));
    EXPECT_EQ(model->calls, std::vector<std::string>{"reject"});
    EXPECT_FALSE(presenter.isPanelVisible());
    // Still the text from SetUp: neither the Escape keystroke nor the rejection changed the
    // target.
    EXPECT_EQ(target->text("view"), "teh cat");
}

} // namespace
