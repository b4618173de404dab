/*
 * Drives a RewritePreviewPanelPresenter with a fake workspace, a fake global key monitor and a
 * model double that logs the requests it gets as strings. A typical test puts an application in
 * front, shows the model, lets the event loop settle, then causes one event such as an activation,
 * a quit, a lock or a key. It then checks whether the panel is visible, what the log holds and how
 * many key watches are active. Two tests pass their own frontmost query instead of using the
 * harness, so that they decide when the answer arrives. The last test covers only the coordinate
 * flip between Qt and window geometry.
 */
#include "ReviewWidgetFixtures.hpp"

#include "platform/fake/FakeGlobalKeyMonitor.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "ui/review/PanelScreens.hpp"
#include "ui/review/RewritePreviewPanel.hpp"
#include "ui/review/RewritePreviewPanelPresenter.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace murla::ui {
namespace {

using Target = RewritePreviewFocusTarget;

// The three ids must differ, because the tests tell applications apart by them. kOwn is also given
// to FakeWorkspace, so bringing it to the front stands for our own program being activated.
constexpr pid_t kTarget = 4242;
constexpr pid_t kOther = 5151;
constexpr pid_t kOwn = 1000;

// The review state as the presenter sees it, recording what it is asked.
class ReviewModelDouble final : public RewritePreviewPanelModel {
public:
    // Entries are kept in call order. Preparing the focus is logged too, so a test that compares
    // the whole list clears it after showing the panel.
    std::vector<std::string> calls;
    // Set by default, so a plain show has an application to compare with the one in front.
    // Resetting it gives a result that can only be copied.
    std::optional<RunningApplication> target =
        RunningApplication{kTarget, "editor", "Editor", std::nullopt};
    std::optional<RewritePreviewSelectionAnchor> anchor;
    bool preview = true;
    bool receipt = false;
    bool pendingUndo = false;
    bool canApply = true;
    std::optional<Target> focus;
    Signal<> changedSignal;

    // Builds the inputs anew from the flags on each call, so a test can change a flag and have the
    // next read reflect it. The two hunks agree with the texts: "teh" or "the" followed by " cat"
    // gives the original or the revised sentence, and hunk 0 is the only change.
    RewritePreviewFloatingInputs inputs() const {
        RewritePreviewFloatingInputs result;
        result.loop = preview ? RewritePreviewFloatingInputs::Loop::preview
                              : RewritePreviewFloatingInputs::Loop::other;
        result.review.original = "teh cat";
        result.review.revised = "the cat";
        result.review.title = "Corrected grammar";
        result.review.canApply = canApply;
        result.review.hunks = {test::reviewChangedHunk(0, "teh", "the"),
                               test::reviewEqualHunk(1, " cat")};
        result.review.requestedFocus = focus;
        if (pendingUndo) {
            result.pendingUndoAppName = "Editor";
        }
        // Comes last so that a receipt wins over the preview flag: with both set, the loop is
        // applied, not preview.
        if (receipt) {
            result.loop = RewritePreviewFloatingInputs::Loop::applied;
            result.appliedRewriteReceipt = AppliedRewriteReceipt{};
        }
        return result;
    }

    Signal<>& changed() override { return changedSignal; }
    std::optional<RunningApplication> panelTargetApp() override { return target; }
    std::optional<RewritePreviewSelectionAnchor> selectionAnchor() override { return anchor; }
    RewritePreviewFloatingInputs floatingInputs() override { return inputs(); }
    RewritePreviewPanelSizeInputs panelSizeInputs() override {
        return {preview, true, DiffPreviewDisplayStyle::inlineDiff, false};
    }
    // Counts its calls so that a test can see whether the text is laid out more than once. The 500
    // is deliberately more than the 200 the panel grants the text, which makes the cap show in the
    // final height.
    double diffTextHeight(InlineRewriteDiffRepresentation, double) override {
        ++measurements;
        return 500;
    }
    int measurements = 0;
    // Only a preview has a phase here; a receipt or a pending undo returns nothing.
    std::optional<RewritePreviewKeyboardPhase> keyboardPhase() override {
        if (preview) {
            return RewritePreviewKeyboardPhase::review();
        }
        return std::nullopt;
    }
    // Reads canApply at call time, so the plan follows a test that flips it while the panel is
    // showing.
    RewritePreviewFocusPlan focusPlan() override {
        return RewritePreviewFocusPlan::review({0}, DiffPreviewDisplayStyle::inlineDiff, true,
                                               canApply);
    }
    std::optional<Target> keyboardFocus() override { return focus; }
    // Stores before it emits, so a listener that reads the focus back during the signal gets the
    // new target.
    void setKeyboardFocus(std::optional<Target> target) override {
        focus = target;
        changedSignal.emit();
    }
    // Keeps a focus that the plan still contains and otherwise takes the plan's first target. With
    // no focus set, that is hunk(0), which is what the first test expects after showing. The plan
    // must not be empty, since front() is read without a check.
    void prepareKeyboardFocus() override {
        calls.push_back("prepare focus");
        if (!focus || !focusPlan().contains(*focus)) {
            setKeyboardFocus(focusPlan().targets.front());
        }
    }
    bool isPreview() override { return preview; }
    bool hasAppliedReceipt() override { return receipt; }
    bool hasPendingUndo() override { return pendingUndo; }
    void clearPendingUndo() override { calls.push_back("clear pending undo"); }
    void toggleDiffHunk(const DiffHunk& hunk) override {
        calls.push_back("toggle " + std::to_string(hunk.id));
    }
    void toggleDiffHunk(int id) override { calls.push_back("toggle id " + std::to_string(id)); }
    bool copyRewritePreviewText() override {
        calls.push_back("copy");
        return true;
    }
    bool canApplyRewritePreview() override { return canApply; }
    void applyPreview() override { calls.push_back("apply"); }
    bool canUndoAppliedRewrite() override { return false; }
    void performAppliedRewriteUndo() override { calls.push_back("receipt undo"); }
    void performPendingUndo() override { calls.push_back("pending undo"); }
    void copyProposedTextWithStatus() override { calls.push_back("summary copy"); }
    void rejectPreview() override { calls.push_back("reject"); }
    void dismissPreview() override { calls.push_back("dismiss"); }
    void dismissAppliedRewriteReceipt() override { calls.push_back("dismiss receipt"); }
    void invalidateRewritePreviewContext(const std::string& status) override {
        calls.push_back("invalidate: " + status);
    }
    void preserveRewritePreviewForCopy(const std::string& status) override {
        calls.push_back("keep: " + status);
    }
};

// Used for both rectangles of the single PanelScreen and as the reference for the vertical flip. A
// panel at window y 312 with height 376 therefore has its Qt top at 900 - 312 - 376 = 212.
const PanelRect kScreen{0, 0, 1440, 900};

// Members are built in declaration order and destroyed in reverse. The workspace and the key
// monitor must stay above the presenter, which is constructed from them.
struct PresenterHarness {
    FakeWorkspace workspace{kOwn};
    FakeGlobalKeyMonitor keys;
    RewritePreviewPanelPresenter presenter{workspace, keys, [] {
                                               return std::vector<PanelScreen>{{kScreen, kScreen}};
                                           }};
    std::shared_ptr<ReviewModelDouble> model = std::make_shared<ReviewModelDouble>();

    // Leaves the target in front, so a test that changes nothing else gets a visible panel from
    // its first show.
    PresenterHarness() {
        workspace.addApplication({kTarget, "editor", "Editor", std::nullopt});
        workspace.addApplication({kOther, "terminal", "Terminal", std::nullopt});
        workspace.addApplication({kOwn, "app.murla.Murla", "Murla", std::nullopt});
        workspace.bringToFront(kTarget);
    }
    void showAndSettle() {
        presenter.show(model);
        settle();
    }
    // Runs several passes so that work queued while an earlier event is handled is also done
    // before the checks.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

TEST(PanelPresenter, ShowsNextToTheSelectionOnlyWhileTheTargetIsInFront) {
    PresenterHarness h;
    // The anchor's y runs downwards. On a 900 high screen, y 600 with height 18 becomes 900 - 600
    // - 18 = 282 in window coordinates, so the selection's upper edge is at 300 and the panel
    // starts 12 above it, at 312.
    h.model->anchor =
        RewritePreviewSelectionAnchor{{{300, 600, 80, 18}}, std::nullopt, std::nullopt};
    h.showAndSettle();
    ASSERT_TRUE(h.presenter.isPanelVisible());
    // Inline text of 500 is capped: 176 + 200 = 376 tall; 12 above the selection (window y
    // 282..300).
    const PanelRect expected{300, 312, 720, 376};
    EXPECT_EQ(h.presenter.panel()->geometry(), qtGeometry(expected, kScreen));
    EXPECT_EQ(h.model->measurements, 1) << "the text is laid out once for both sizings";
    EXPECT_EQ(h.model->focus, Target::hunk(0));
    EXPECT_EQ(h.keys.activeWatches(), 1);

    // With another application in front, showing again must leave the panel hidden and give up the
    // key watch, or Escape would still be caught for a panel nobody sees.
    h.workspace.bringToFront(kOther);
    h.presenter.show(h.model);
    EXPECT_FALSE(h.presenter.isPanelVisible());
    EXPECT_EQ(h.keys.activeWatches(), 0);
}

TEST(PanelPresenter, ACopyOnlyResultNeverShows) {
    PresenterHarness h;
    h.model->target.reset();
    h.showAndSettle();
    // A null panel is a stronger check than an invisible one: the window was not even created.
    EXPECT_EQ(h.presenter.panel(), nullptr);
}

TEST(PanelPresenter, ActivationKeepsTheResultForCopyUnlessItIsTheTargetOrTheKeyPanel) {
    PresenterHarness h;
    h.showAndSettle();
    h.workspace.bringToFront(kTarget);
    PresenterHarness::settle();
    EXPECT_TRUE(h.presenter.isPanelVisible());

    // The panel has to be the active window before our own program comes to the front. Without the
    // keyboard in the panel, the same activation ends the review, as a later test checks.
    QApplication::setActiveWindow(h.presenter.panel());
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.presenter.panel()));
    h.workspace.bringToFront(kOwn);
    PresenterHarness::settle();
    EXPECT_TRUE(h.presenter.isPanelVisible());

    h.workspace.bringToFront(kOther);
    PresenterHarness::settle();
    EXPECT_FALSE(h.presenter.isPanelVisible());
    // Only the last entry is compared, because the log still holds what showing the panel added.
    // The "keep" prefix shows that the result was preserved for copying and not invalidated.
    EXPECT_EQ(h.model->calls.back(),
              "keep: Selection context changed. Your result remains available to copy.");
}

TEST(PanelPresenter, PrivacyBoundariesEndAVisibleReviewOnly) {
    PresenterHarness h;
    const std::vector<Signal<>*> boundaries{
        &h.workspace.activeDesktopChanged(), &h.workspace.screensDidSleep(),
        &h.workspace.systemWillSleep(), &h.workspace.sessionLocked()};
    // One harness serves the four rounds, so each round also checks that the panel can be shown
    // again after the previous boundary ended it. None of these signals changes the application in
    // front.
    for (Signal<>* boundary : boundaries) {
        h.model->calls.clear();
        h.showAndSettle();
        boundary->emit();
        PresenterHarness::settle();
        EXPECT_FALSE(h.presenter.isPanelVisible());
        EXPECT_EQ(h.model->calls.back(),
                  "invalidate: Selection context changed. Run Murla again to rewrite this text.");
        // Emptied before the second emit, so that anything logged while the panel is hidden makes
        // the check fail.
        h.model->calls.clear();
        boundary->emit(); // hidden now: nothing
        PresenterHarness::settle();
        EXPECT_TRUE(h.model->calls.empty());
    }
}

TEST(PanelPresenter, OnlyTheTargetQuittingEndsTheReview) {
    PresenterHarness h;
    h.showAndSettle();
    // The first half is the control: another application quitting must leave the panel up, so the
    // later hide can only come from the target.
    h.workspace.terminate(kOther);
    PresenterHarness::settle();
    EXPECT_TRUE(h.presenter.isPanelVisible());
    h.workspace.terminate(kTarget);
    PresenterHarness::settle();
    EXPECT_FALSE(h.presenter.isPanelVisible());
    EXPECT_EQ(h.model->calls.back(),
              "invalidate: Target app closed. Run Murla again after selecting text.");
}

TEST(PanelPresenter, EscapeFromAnyApplicationInEveryBranch) {
    // The flags choose what the panel shows, and expected is the exact log after Escape. Order
    // counts: with a pending undo, the undo is cleared before the preview is dismissed.
    struct Case {
        bool preview, receipt, pendingUndo;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {true, false, false, {"reject"}},
        {false, true, false, {"dismiss receipt"}},
        {false, false, true, {"clear pending undo", "dismiss"}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        // A fresh harness for each row keeps the log, the visibility and the watch count of one
        // row out of the next.
        PresenterHarness h;
        h.model->preview = c.preview;
        h.model->receipt = c.receipt;
        h.model->pendingUndo = c.pendingUndo;
        h.showAndSettle();
        if (!c.preview && !c.receipt && !c.pendingUndo) {
            // Nothing to show: the content hid the panel already.
            EXPECT_FALSE(h.presenter.isPanelVisible());
            continue;
        }
        ASSERT_TRUE(h.presenter.isPanelVisible());
        h.model->calls.clear();
        // The key comes through the global monitor and not through the panel, which is how Escape
        // works while the target still has the keyboard.
        EXPECT_TRUE(h.keys.pressEscape());
        PresenterHarness::settle();
        EXPECT_EQ(h.model->calls, c.expected);
        EXPECT_FALSE(h.presenter.isPanelVisible());
        EXPECT_EQ(h.keys.activeWatches(), 0);
    }
}

TEST(PanelPresenter, PanelKeysRouteOrPassThrough) {
    PresenterHarness h;
    h.model->canApply = false;
    h.showAndSettle();
    h.model->calls.clear();
    // Named for the key the user presses: the Qt mapping reports Control as the command modifier.
    const RewritePreviewKeyboardEvent ctrlReturn{RewritePreviewKey::returnKey,
                                                 RewritePreviewModifier::command};
    EXPECT_FALSE(
        h.presenter.handlePanelKey(ctrlReturn, false)); // without Apply it reaches the controls
    // Changed without another show, so the presenter has to ask the model at the time of the key
    // press.
    h.model->canApply = true;
    EXPECT_TRUE(h.presenter.handlePanelKey(ctrlReturn, false));
    EXPECT_TRUE(
        h.presenter.handlePanelKey({RewritePreviewKey::space, {}}, false)); // focus is hunk(0)
    const RewritePreviewKeyboardEvent ctrlC{RewritePreviewKey::c, RewritePreviewModifier::command};
    EXPECT_FALSE(h.presenter.handlePanelKey(ctrlC, true)); // the text view copies its own selection
    EXPECT_TRUE(h.presenter.handlePanelKey(ctrlC, false));
    // Five presses gave three entries. The two that returned false left no trace, so a key that is
    // passed on does not also act.
    EXPECT_EQ(h.model->calls, (std::vector<std::string>{"apply", "toggle id 0", "copy"}));
    // The focus is on hunk(0), the only changed hunk, so Tab leaves the hunks and lands on reject.
    EXPECT_TRUE(h.presenter.handlePanelKey({RewritePreviewKey::tab, {}}, false));
    EXPECT_EQ(h.model->focus, Target::reject());
}

TEST(PanelPresenter, TabTypedIntoThePanelMovesTheReviewFocus) {
    PresenterHarness h;
    h.showAndSettle();
    QApplication::setActiveWindow(h.presenter.panel());
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.presenter.panel()));
    ASSERT_EQ(h.model->focus, Target::hunk(0));
    // Keys are sent to the widget that really has the Qt focus, so this covers the way from a key
    // event to the model, which the direct handlePanelKey calls skip.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Tab);
    EXPECT_EQ(h.model->focus, Target::reject());
    // The Qt focus has to follow the model's focus. The widget for the reject target carries the
    // object name "dismiss".
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("dismiss"));
    // The focus widget is looked up again because Tab has just moved it. Escape typed into the
    // panel rejects without any help from the global monitor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    PresenterHarness::settle();
    EXPECT_EQ(h.model->calls.back(), "reject");
}

TEST(PanelPresenter, SettingsEndAVisibleReviewWithoutAStatus) {
    PresenterHarness h;
    // Nothing is visible yet, so the model must not be told anything.
    h.presenter.invalidateForSettings();
    EXPECT_TRUE(h.model->calls.empty());
    h.showAndSettle();
    h.presenter.invalidateForSettings();
    // The prefix with nothing after it shows that the model was asked to invalidate with an empty
    // status.
    EXPECT_EQ(h.model->calls.back(), "invalidate: ");
    EXPECT_FALSE(h.presenter.isPanelVisible());
}

TEST(PanelPresenter, ASecondShowInstallsFreshKeyMonitorsButNoSecondObservers) {
    PresenterHarness h;
    h.showAndSettle();
    h.presenter.hide();
    h.showAndSettle();
    // Two watches started but one active means that hide released the first before the second show
    // made its own.
    EXPECT_EQ(h.keys.watchesStarted(), 2);
    EXPECT_EQ(h.keys.activeWatches(), 1);
    h.model->calls.clear();
    h.workspace.activeDesktopChanged().emit();
    PresenterHarness::settle();
    // Workspace observers outlive a hide, unlike key watches. Subscribing again on the second show
    // could log the ending twice.
    EXPECT_EQ(h.model->calls.size(), 1u);
}

// The desktop answers "which application is in front" later, as the real query does off the
// main thread: a hide or another show meanwhile wins over the older answer.
TEST(PanelPresenter, AShowWaitsForTheFrontmostAnswerAndAHideMeanwhileWins) {
    FakeWorkspace workspace{kOwn};
    workspace.addApplication({kTarget, "editor", "Editor", std::nullopt});
    workspace.bringToFront(kTarget);
    FakeGlobalKeyMonitor keys;
    // Holds the unanswered questions in the order of the shows, so the test can answer them late.
    // It is declared before the presenter because the query captures it by reference.
    std::vector<std::function<void(std::optional<RunningApplication>)>> pending;
    RewritePreviewPanelPresenter presenter{
        workspace, keys,
        [] {
            return std::vector<PanelScreen>{{kScreen, kScreen}};
        },
        [&pending](std::function<void(std::optional<RunningApplication>)> answer) {
            pending.push_back(std::move(answer));
        }};
    auto model = std::make_shared<ReviewModelDouble>();
    const RunningApplication editor{kTarget, "editor", "Editor", std::nullopt};

    presenter.show(model);
    EXPECT_FALSE(presenter.isPanelVisible());
    presenter.hide(); // the review was applied meanwhile
    ASSERT_EQ(pending.size(), 1u);
    // The answer names the target, which would normally show the panel. It stays hidden because
    // the hide came after the question.
    pending[0](editor);
    EXPECT_FALSE(presenter.isPanelVisible());

    presenter.show(model);
    presenter.show(model);
    // One question from the first show and two from these, so indexes 1 and 2 belong to the older
    // and the newer of the pair.
    ASSERT_EQ(pending.size(), 3u);
    pending[1](editor); // superseded by the second show
    EXPECT_FALSE(presenter.isPanelVisible());
    pending[2](editor);
    EXPECT_TRUE(presenter.isPanelVisible());
    // Our own activation may be reported before the panel is told it is active.
    EXPECT_TRUE(presenter.isPanelKey());

    // The target left the front while the desktop answered.
    presenter.show(model);
    pending[3](RunningApplication{kOther, "terminal", "Terminal", std::nullopt});
    EXPECT_FALSE(presenter.isPanelVisible());
    EXPECT_FALSE(presenter.isPanelKey());
}

// Where the desktop's last report has the target in front, the panel shows at once, without
// asking the desktop again; a report naming another application is checked with the desktop.
TEST(PanelPresenter, AShowAnswersFromTheDesktopsReportWhenItNamesTheTarget) {
    FakeWorkspace workspace{kOwn};
    const RunningApplication editor{kTarget, "editor", "Editor", std::nullopt};
    workspace.addApplication(editor);
    workspace.addApplication({kOther, "terminal", "Terminal", std::nullopt});
    workspace.bringToFront(kTarget);
    // Without this, as in the test above, every show asks the query. With it, the presenter can
    // use the workspace's last report.
    workspace.setReportsFrontmost(true);
    FakeGlobalKeyMonitor keys;
    std::vector<std::function<void(std::optional<RunningApplication>)>> asked;
    RewritePreviewPanelPresenter presenter{
        workspace, keys,
        [] {
            return std::vector<PanelScreen>{{kScreen, kScreen}};
        },
        [&asked](std::function<void(std::optional<RunningApplication>)> answer) {
            asked.push_back(std::move(answer));
        }};
    auto model = std::make_shared<ReviewModelDouble>();

    presenter.show(model);
    EXPECT_TRUE(presenter.isPanelVisible());
    // The panel is already up without any pass of the event loop, and no question was queued.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(keys.activeWatches(), 1);
    presenter.hide();

    workspace.bringToFront(kOther);
    presenter.show(model);
    EXPECT_FALSE(presenter.isPanelVisible());
    ASSERT_EQ(asked.size(), 1u);
    // The report still names the other application, so this shows that the query's answer outranks
    // it.
    asked[0](editor); // the desktop has the target in front after all
    EXPECT_TRUE(presenter.isPanelVisible());
}

TEST(PanelPresenter, AnotherWindowOfOursTakingTheKeyboardMakesOurActivationEndTheReview) {
    PresenterHarness h;
    h.showAndSettle();
    // A plain widget is enough to stand for another window of our program, since it only has to
    // take the active state from the panel.
    QWidget popover;
    popover.show();
    QApplication::setActiveWindow(&popover);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    // Checked before the activation because it decides the outcome: our own program in front keeps
    // the panel only while the panel has the keyboard.
    EXPECT_FALSE(h.presenter.isPanelKey());
    h.workspace.bringToFront(kOwn);
    PresenterHarness::settle();
    EXPECT_FALSE(h.presenter.isPanelVisible());
    EXPECT_EQ(h.model->calls.back(),
              "keep: Selection context changed. Your result remains available to copy.");
}

TEST(PanelScreens, QtGeometryRoundTripsThroughWindowCoordinates) {
    const PanelRect primary{0, 0, 1440, 900};
    const QRect qt(100, 50, 720, 360);
    // The flip measures from the other edge: 900 - 50 - 360 = 490. Applying it again gives 900 -
    // 490 - 360 = 50, which is why the same rule serves both directions.
    const PanelRect window = RewritePreviewPanelPlacement::flipped(panelRect(qt), primary);
    EXPECT_EQ(window, (PanelRect{100, 490, 720, 360}));
    EXPECT_EQ(qtGeometry(window, primary), qt);
}

} // namespace
} // namespace murla::ui
