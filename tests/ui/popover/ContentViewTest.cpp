/*
 * Drives the popover's content with a state object on fake platform parts, and reads the outcome
 * from named child widgets, recorded calls and grabbed pixels. A test prepares the state and its
 * own operations first, then makeView() builds the view and the window around it. After that it
 * changes state values or clicks, and settle() carries the change through the executors and Qt's
 * events before anything is checked. Opening the popover is a step of its own, because it also
 * checks the Accessibility grant.
 */
#include "support/ui/OffscreenApplication.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "ui/design/WindowAnnouncement.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/review/DiffPreviewView.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace murla::ui {
namespace {

// The review operations the popover calls, recorded.
class PopoverReviewDouble final : public RewritePreviewPanelModel {
public:
    // Entries in the order the calls arrive. Overrides that return fixed values or have empty
    // bodies leave no entry, so they can't be asserted through this list.
    std::vector<std::string> calls;
    bool canApply = true;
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
    void clearPendingUndo() override { calls.push_back("clear pending undo"); }
    void toggleDiffHunk(const DiffHunk& hunk) override {
        calls.push_back("toggle " + std::to_string(hunk.id));
    }
    void toggleDiffHunk(int) override {}
    bool copyRewritePreviewText() override {
        calls.push_back("copy");
        return true;
    }
    bool canApplyRewritePreview() override { return canApply; }
    void applyPreview() override { calls.push_back("apply"); }
    bool canUndoAppliedRewrite() override { return false; }
    void performAppliedRewriteUndo() override { calls.push_back("receipt undo"); }
    // Records the request without touching the state's pending undo, so the offer stays on show
    // after Undo is pressed in these tests.
    void performPendingUndo() override { calls.push_back("pending undo"); }
    void copyProposedTextWithStatus() override {}
    void rejectPreview() override { calls.push_back("reject"); }
    void dismissPreview() override { calls.push_back("dismiss"); }
    void dismissAppliedRewriteReceipt() override { calls.push_back("dismiss receipt"); }
    void invalidateRewritePreviewContext(const std::string&) override {}
    void preserveRewritePreviewForCopy(const std::string&) override {}
};

// Fills in the job and the text and leaves the rest at its defaults. The job ID is what a card is
// later found by.
DictationResult popoverDictation(const std::string& jobID, const std::string& text) {
    DictationResult result;
    result.jobID = jobID;
    result.resultText = text;
    return result;
}

// Limits are included and alpha is ignored: an expected red of 251 accepts 249 to 253 at the
// default tolerance.
bool near(QColor actual, QColor expected, int tolerance = 2) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Stops at the first match, so true means at least one pixel has the colour and says nothing about
// its area. False means that no pixel matched, which is also the answer for an empty image.
bool imageContains(const QImage& image, QColor expected, int tolerance = 2) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), expected, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

// Holds everything a popover needs, but builds no view on its own, so a test can arrange the state
// before the first build.
class ContentViewTest : public ::testing::Test {
protected:
    ContentViewTest() {
        fixture.make();
        // Shares the fixture's preferences and executors, so that fixture.settle() also runs the
        // manager's queued work.
        hotkeys = std::make_unique<GlobalHotkeyManager>(fixture.standardDefaults, hotKeys,
                                                        fixture.main, fixture.blocking, logger);
        settle();
        // The quiet start: onboarding done, Accessibility granted.
        state().onboardingCompletedAt.set(fixture.clock.now());
    }
    ~ContentViewTest() override {
        // The window goes first, together with the view inside it, because the view was given a
        // reference to the hotkey manager. The view pointer is borrowed and is therefore cleared,
        // not deleted.
        window.reset();
        view = nullptr;
        hotkeys.reset();
    }

    MurlaAppState& state() { return *fixture.state; }

    ContentView& makeView() {
        // Operations that a test sets itself must be in place before this call, since the view
        // receives them when it is constructed. The ones assigned here replace earlier values.
        operations.review = review;
        operations.quit = [this] { calls.push_back("quit"); };
        operations.invalidateRewritePreviewForSettings = [this] {
            calls.push_back("invalidate review");
        };
        // Notes whether the popover was visible at the moment of the call, which lets a test check
        // when it is hidden in relation to the settings window opening.
        operations.openSettings = [this] {
            calls.push_back(std::string("open settings, popover ") +
                            (popoverVisible() ? "shown" : "hidden"));
        };
        operations.focusAfterSettingsOpens = [this] {
            calls.push_back(std::string("focus settings, popover ") +
                            (popoverVisible() ? "shown" : "hidden"));
        };
        // The window takes over the view from the plain new; the fixture keeps a pointer for
        // lookups.
        view = new ContentView(fixture.state, *hotkeys, operations);
        window = std::make_unique<PopoverWindow>(view);
        settle();
        return *view;
    }

    // Also answers false before a window has been made.
    bool popoverVisible() const { return window && window->isVisible(); }

    void showPopover() {
        // The rectangle stands for what the popover opens from: a square of 24 pixels at the top
        // of the screen.
        window->showAt(QRect(600, 0, 24, 24));
        settle();
    }

    // Runs the state's work (both executors) and the widget's deferred layout until all is quiet.
    void settle() {
        // Executor work can post Qt events and those can queue more executor work, so one round
        // may not be enough. The number of rounds is fixed; nothing here detects that all is
        // quiet.
        for (int i = 0; i < 4; ++i) {
            fixture.settle();
            QCoreApplication::processEvents();
        }
    }

    // Searches all levels below the view by object name and gives null when the name is absent or
    // belongs to another widget type.
    template <class T = QWidget> T* find(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    // Relative to the view, so it works before the popover has been opened. A missing widget and a
    // hidden one both give false, so a negative check accepts either.
    bool shows(const char* name) const {
        QWidget* widget = find(name);
        return widget != nullptr && widget->isVisibleTo(view);
    }

    // A missing button ends this helper but not the calling test. Clicking a disabled button has
    // no effect.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }

    // Declared first and so destroyed last, after the members that were built on its state and
    // executors.
    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
    // Shared with the view through the operations, so a test can still read the calls after the
    // view has used them.
    std::shared_ptr<PopoverReviewDouble> review = std::make_shared<PopoverReviewDouble>();
    ContentViewOperations operations;
    std::vector<std::string> calls;
    std::unique_ptr<PopoverWindow> window;
    ContentView* view = nullptr;
};

TEST_F(ContentViewTest, IdleWithNothingToShowIsTheHeaderAloneWithoutADivider) {
    // The text is two spaces: a result of nothing but blanks counts as no dictation and must not
    // bring up a card.
    state().lastDictationResult.set(popoverDictation("empty", "  "));
    makeView();
    showPopover();
    EXPECT_TRUE(state().hasAccessibilityPermission.value());
    EXPECT_TRUE(shows("header"));
    for (const char* row : {"onboardingBanner", "panelDivider", "panelRow", "undoDivider",
                            "undoOffer", "statusDivider", "status", "footerDivider", "footer"}) {
        EXPECT_FALSE(shows(row)) << row;
    }
    EXPECT_EQ(find<QLabel>("modeLabel")->text(), "Local");
}

TEST_F(ContentViewTest,
       WithoutAccessibilityTheIdlePanelShowsTheCalloutWhoseButtonsCheckAndOpenSettings) {
    int settingsOpened = 0;
    state().services.openAccessibilitySettings = [&settingsOpened] {
        ++settingsOpened;
        return std::string();
    };
    // Withdrawn after the state was built with the grant, so the state does not know of it until
    // the popover opens and checks again.
    fixture.accessibility.setTrusted(false);
    makeView();
    showPopover();
    EXPECT_FALSE(state().hasAccessibilityPermission.value())
        << "opening the popover checks the grant";
    EXPECT_TRUE(shows("panelDivider"));
    EXPECT_TRUE(shows("permissionCallout"));
    EXPECT_FALSE(shows("recording"));
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("dictationCard")).size(), 0);

    click("recheck");
    EXPECT_EQ(settingsOpened, 0) << "Re-check only checks";
    // The state still holds the old answer here. Grant both opens the system settings and checks
    // again, so this one click is enough to make the callout disappear.
    fixture.accessibility.setTrusted(true);
    click("grant");
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(state().hasAccessibilityPermission.value());
    EXPECT_FALSE(shows("panelRow")) << "granted, with nothing else to show";
}

TEST_F(ContentViewTest, ALoopErrorWithoutAccessibilityPutsTheCalloutBetweenTheMessageAndReset) {
    fixture.accessibility.setTrusted(false);
    makeView();
    showPopover();
    state().loopState.set(EditLoopState::error("Select some text first."));
    settle();
    ASSERT_TRUE(shows("error"));
    auto* message = find<QLabel>("errorMessage");
    EXPECT_EQ(message->text(), "Select some text first.");
    QWidget* callout = find("permissionCallout");
    QWidget* reset = find("reset");
    ASSERT_TRUE(callout->isVisibleTo(view));
    // Converts to the view's coordinates first, because the widgets may sit in different parents
    // and their own positions would not be comparable.
    const auto top = [this](QWidget* widget) { return widget->mapTo(view, QPoint(0, 0)).y(); };
    EXPECT_LT(top(message), top(callout));
    EXPECT_LT(top(callout), top(reset));

    // Reset has no operation of its own: it goes through the review's reject.
    click("reset");
    EXPECT_EQ(review->calls, std::vector<std::string>{"reject"});
}

TEST_F(ContentViewTest, TheStatusRowGoesWithItsMessage) {
    makeView();
    showPopover();
    state().showStatus("Rejected.");
    settle();
    EXPECT_TRUE(shows("statusDivider"));
    EXPECT_EQ(find<QLabel>("status")->text(), "Rejected.");
    // Moves the fake time forward, so the message expires without the test waiting three real
    // seconds.
    fixture.main.advanceBy(std::chrono::seconds(3));
    settle();
    EXPECT_FALSE(shows("status"));
    EXPECT_FALSE(shows("statusDivider"));
}

TEST_F(ContentViewTest, OneFailedShortcutShowsTheFooterWhichNamesNoShortcut) {
    makeView();
    // Sets the result directly; no registration has to fail for the footer to react.
    hotkeys->registrationFailures.set({{"dictate", 1}});
    settle();
    ASSERT_TRUE(shows("footer"));
    for (QLabel* label : find("footer")->findChildren<QLabel*>()) {
        // The first letter is left out so that "Dictate", "dictate" and "Dictation" would all be
        // caught.
        EXPECT_FALSE(label->text().contains(QStringLiteral("ictat")))
            << label->text().toStdString();
    }
    hotkeys->registrationFailures.set({});
    settle();
    EXPECT_FALSE(shows("footer"));
    EXPECT_FALSE(shows("footerDivider"));
}

TEST_F(ContentViewTest, SettingsAndShortcutsRunTheSameSequence) {
    makeView();
    // A failed shortcut brings the footer up, so its controls are on show along with the header.
    hotkeys->registrationFailures.set({{"editSelection", 1}});
    showPopover();
    click("settings");
    const std::vector<std::string> settingsCalls = calls;
    // The order matters: the review is invalidated first, settings open while the popover is still
    // up, and the focus moves after it has been hidden.
    EXPECT_EQ(settingsCalls,
              (std::vector<std::string>{"invalidate review", "open settings, popover shown",
                                        "focus settings, popover hidden"}));
    calls.clear();
    // The first sequence hid the popover. It has to be open again for the second one to record
    // "shown" at the same point.
    showPopover();
    click("shortcuts");
    EXPECT_EQ(calls, settingsCalls);
    calls.clear();
    click("quit");
    EXPECT_EQ(calls, std::vector<std::string>{"quit"});
}

TEST_F(ContentViewTest, TheReviewCardTitleFollowsTheWritingAction) {
    makeView();
    state().selectedText.set("teh cat");
    state().proposedText.set("the cat");
    state().loopState.set(EditLoopState::preview());
    const std::vector<std::pair<WritingActionKind, std::string>> cases{
        {WritingActionKind::edit, "Corrected grammar"},
        {WritingActionKind::native, "Natural text"},
        {WritingActionKind::translate, "Translated text"},
    };
    for (const auto& [kind, title] : cases) {
        // Changed while the review is already open, so the title has to follow the action without
        // a new review starting.
        state().lastWritingActionKind.set(kind);
        settle();
        ASSERT_NE(view->reviewCard(), nullptr);
        EXPECT_EQ(view->reviewCard()->inputs().title, title);
        EXPECT_EQ(view->reviewCard()->inputs().original, "teh cat");
        EXPECT_EQ(view->reviewCard()->inputs().revised, "the cat");
        EXPECT_TRUE(view->reviewCard()->inputs().canApply);
        // The popover asks for no keyboard focus inside the card.
        EXPECT_FALSE(view->reviewCard()->inputs().requestedFocus.has_value());
    }
    // Leaving the preview state takes the card away, and the progress message appears in its
    // place.
    state().loopState.set(EditLoopState::rewriting());
    settle();
    EXPECT_EQ(view->reviewCard(), nullptr);
    EXPECT_EQ(find<QLabel>("progressMessage")->text(), "Preparing local model locally...");
}

TEST_F(ContentViewTest, TheModePickerIsOffWhileDictatingAndLocalQueuesBehindARunningWarmUp) {
    int refreshes = 0;
    // Counts the requests and finishes at once without a session, so a change of sign-in state
    // could not come from here.
    operations.refreshStoredCloudSessionIfAvailable = [&refreshes]() -> Task<void> {
        ++refreshes;
        co_return;
    };
    makeView();
    state().dictationState.set(DictationLoopState::recording());
    settle();
    EXPECT_FALSE(find("modePicker")->isEnabled());
    state().dictationState.set(DictationLoopState::idle());
    settle();
    ASSERT_TRUE(find("modePicker")->isEnabled());

    // Cloud without a session: the mode changes and the refresh (which finds nothing) is asked.
    const CloudAuthState before = state().cloudAuthState.value();
    click("modeCloud");
    EXPECT_EQ(state().activeMode.value(), ProcessingMode::cloud);
    EXPECT_EQ(find<QLabel>("modeLabel")->text(), "Cloud");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(state().cloudAuthState.value(), before);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(state()).has_value());

    // Local while a warm-up loads: the request waits in the one slot, replacing the earlier one.
    state().localModelWarmupState.set(LocalModelWarmupState::warming("qwen"));
    // Fills the slot with a request that differs in all three values from the one expected below,
    // so that keeping or merging it would be noticed.
    test::Internals::pendingLocalModelWarmupRequest(state()) =
        LocalModelWarmupRequest{LocalModelWarmupTrigger::download, true, true};
    click("modeLocal");
    EXPECT_EQ(state().activeMode.value(), ProcessingMode::local);
    EXPECT_EQ(test::Internals::pendingLocalModelWarmupRequest(state()),
              (LocalModelWarmupRequest{LocalModelWarmupTrigger::settings, false, false}));
    // Still one: choosing Local asks for no session refresh.
    EXPECT_EQ(refreshes, 1);
}

// A choice of one of two reads as such: a group named "Processing" of two radio buttons, the
// chosen one checked. (The bus's reading is checked on the test desktop.)
TEST_F(ContentViewTest, TheModePickerIsAGroupOfRadioButtonsTheChosenOneChecked) {
    makeView();
    showPopover();
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(find("modePicker"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "Processing");
    // Starts with Cloud because the view begins in Local, so both passes make a real change.
    for (const ProcessingMode mode : {ProcessingMode::cloud, ProcessingMode::local}) {
        state().activeMode.set(mode);
        settle();
        for (const char* name : {"modeLocal", "modeCloud"}) {
            QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(find(name));
            ASSERT_NE(segment, nullptr) << name;
            EXPECT_EQ(segment->role(), QAccessible::RadioButton) << name;
            // True when mode and segment agree. In Cloud mode, "modeLocal" gives false == true, so
            // unchecked, and "modeCloud" gives false == false, so checked.
            EXPECT_EQ(segment->state().checked,
                      (mode == ProcessingMode::local) == (std::string(name) == "modeLocal"))
                << name;
        }
    }
}

TEST_F(ContentViewTest, DurableResultsAreRecoveredCardsWithDismissAndPasteWaitsForTheDictation) {
    std::vector<std::string> copied;
    state().services.writeClipboardString = [&copied](const std::string& text) {
        copied.push_back(text);
        return true;
    };
    state().lastDictationResult.set(popoverDictation("b", "Second"));
    // Job b is both the last result and a pending one. It must appear once, which is why two cards
    // are expected and not three.
    state().pendingDictationResults.set(
        {popoverDictation("b", "Second"), popoverDictation("a", "First")});
    state().localDictationPolishRetryJobID.set("a");
    makeView();
    showPopover();
    const auto cards = view->findChildren<QWidget*>(QStringLiteral("dictationCard"));
    ASSERT_EQ(cards.size(), 2);
    for (QWidget* card : cards) {
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
                  "Recovered dictation");
        EXPECT_NE(card->findChild<QAbstractButton*>(QStringLiteral("dismiss")), nullptr);
    }
    // Searches anew at each call, because a state change may have replaced the cards since the
    // last lookup.
    auto cardFor = [this](const char* jobID) -> QWidget* {
        for (QWidget* card : view->findChildren<QWidget*>(QStringLiteral("dictationCard"))) {
            if (card->property("jobID").toString() == QString::fromLatin1(jobID)) {
                return card;
            }
        }
        return nullptr;
    };
    auto button = [](QWidget* card, const char* name) {
        return card->findChild<QAbstractButton*>(QString::fromLatin1(name));
    };
    EXPECT_EQ(button(cardFor("b"), "retry"), nullptr) << "Retry belongs to job a only";
    ASSERT_NE(button(cardFor("a"), "retry"), nullptr);

    // Another dictation is being transcribed: Paste and Retry have to wait for it, while Copy and
    // Dismiss don't interfere and stay enabled.
    state().dictationState.set(
        DictationLoopState::processing(DictationProcessingStage::transcribing));
    settle();
    QWidget* first = cardFor("a");
    EXPECT_FALSE(button(first, "paste")->isEnabled());
    EXPECT_FALSE(button(first, "retry")->isEnabled());
    EXPECT_TRUE(button(first, "copy")->isEnabled());
    EXPECT_TRUE(button(first, "dismiss")->isEnabled());

    // The same card pointer is used again after this settles, so copying and its status message
    // must not rebuild the card.
    button(first, "copy")->click();
    settle();
    EXPECT_EQ(copied, std::vector<std::string>{"First"});
    EXPECT_EQ(state().statusMessage.value(), "Dictation copied.");
    // Results of no account: Dismiss forgets them at once.
    button(first, "dismiss")->click();
    settle();
    ASSERT_EQ(state().pendingDictationResults.value().size(), 1U);
    EXPECT_EQ(state().pendingDictationResults.value().front().jobID, "b");
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("dictationCard")).size(), 1);

    // With nothing pending, the last result is no longer covered by a recovered card and gets one
    // of its own, under another title.
    state().pendingDictationResults.set({});
    settle();
    const auto last = view->findChildren<QWidget*>(QStringLiteral("dictationCard"));
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.front()->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
              "Last dictation");
    EXPECT_EQ(last.front()->findChild<QLabel*>(QStringLiteral("cardText"))->text(), "Second");
}

TEST_F(ContentViewTest, TheRecordingMeterFollowsTheLevelWithinZeroAndOne) {
    makeView();
    state().dictationState.set(DictationLoopState::recording());
    settle();
    ASSERT_TRUE(shows("recording"));
    auto* meter = find<QProgressBar>("recordingMeter");
    // The level is limited to 0 to 1 and scaled by 1000: 0.4 gives 400, 1.7 is cut to 1 and gives
    // 1000, and -0.2 is raised to 0.
    for (const auto& [level, value] :
         std::vector<std::pair<float, int>>{{0.4F, 400}, {1.7F, 1000}, {-0.2F, 0}}) {
        state().recordingLevel.set(level);
        settle();
        EXPECT_EQ(meter->value(), value) << level;
    }
}

TEST_F(ContentViewTest, TheBannerOpensOnboardingUntilItWasCompleted) {
    std::function<void()> dismissOnboarding;
    // Keeps the callback instead of opening a window, so the test decides when onboarding is
    // dismissed.
    operations.presentOnboarding = [&dismissOnboarding](std::function<void()> onDismissed) {
        dismissOnboarding = std::move(onDismissed);
    };
    // Undoes the completion date from the fixture's constructor, which would keep the banner
    // hidden.
    state().onboardingCompletedAt.set(std::nullopt);
    makeView();
    ASSERT_TRUE(shows("onboardingBanner"));
    click("showOnboarding");
    ASSERT_TRUE(dismissOnboarding);
    EXPECT_TRUE(view->isShowingOnboarding());
    // No settle() follows, so the view has to drop its flag within the callback itself.
    dismissOnboarding();
    EXPECT_FALSE(view->isShowingOnboarding());
    EXPECT_TRUE(shows("onboardingBanner")) << "the banner stays until onboarding is completed";
    state().onboardingCompletedAt.set(fixture.clock.now());
    settle();
    EXPECT_FALSE(shows("onboardingBanner"));
}

TEST_F(ContentViewTest, TheUndoOfferUndoesOrGoesAway) {
    makeView();
    state().pendingUndo.set(
        PendingUndo{Uuid::random(), std::nullopt, "Editor", fixture.clock.now()});
    settle();
    ASSERT_TRUE(shows("undoOffer"));
    EXPECT_EQ(find<QLabel>("undoText")->text(), "Change applied in Editor");
    click("undo");
    // The recorded call changes no state, so the offer is still there for the dismiss button. That
    // button then clears the state's pending undo.
    EXPECT_EQ(review->calls, std::vector<std::string>{"pending undo"});
    click("dismissUndo");
    EXPECT_FALSE(state().pendingUndo.value().has_value());
    EXPECT_FALSE(shows("undoOffer"));
}

TEST_F(ContentViewTest, LooksOfTheIdleReviewAndErrorStates) {
    const QColor card(251, 249, 244);
    const QColor orangeTint(251, 241, 225);
    const QColor blueTint(231, 239, 245);
    const QColor systemOrange(255, 149, 0);
    // Without the grant and with a dictation result, the idle picture holds both the callout and
    // the card, so one grab covers both tints.
    fixture.accessibility.setTrusted(false);
    state().lastDictationResult.set(popoverDictation("a", "Hello"));
    makeView();
    showPopover();
    QImage idle = view->grab().toImage();
    EXPECT_EQ(idle.width(), 340);
    EXPECT_EQ(window->width(), 340);
    // A pixel near the corner, away from the content, shows the plain background.
    EXPECT_TRUE(near(idle.pixelColor(2, 2), card));
    EXPECT_TRUE(imageContains(idle, orangeTint)) << "the Accessibility callout";
    EXPECT_TRUE(imageContains(idle, blueTint)) << "the dictation card";
    EXPECT_TRUE(imageContains(idle, QColor(79, 123, 79))) << "the brand mark in the accent";

    state().selectedText.set("teh cat");
    state().proposedText.set("the cat");
    state().loopState.set(EditLoopState::preview());
    settle();
    QImage reviewImage = view->grab().toImage();
    EXPECT_EQ(reviewImage.width(), 340);
    EXPECT_TRUE(near(reviewImage.pixelColor(2, 2), card));
    // The whole image is scanned, so a single pixel in the card's tint would fail this.
    EXPECT_FALSE(imageContains(reviewImage, blueTint)) << "no dictation card during a review";

    state().loopState.set(EditLoopState::error("Could not read the selection."));
    settle();
    QImage error = view->grab().toImage();
    // The wider tolerance allows for smoothed edges in the small symbol: green may lie between 129
    // and 169, for example.
    EXPECT_TRUE(imageContains(error, systemOrange, 20)) << "the warning symbol";
    EXPECT_TRUE(imageContains(error, orangeTint));
}

// A stop typed into the open popover (or its cap) ends the dictation as a stop anywhere else
// does: the popover steps aside so the text goes where the dictation began. A start, and a
// recording that fails, leave it open.
TEST_F(ContentViewTest, ADictationStopClosesThePopoverAStartAndAFailureDoNot) {
    makeView();
    showPopover();
    ASSERT_TRUE(popoverVisible());
    state().dictationState.set(DictationLoopState::requestingPermission());
    state().dictationState.set(DictationLoopState::recording());
    settle();
    EXPECT_TRUE(popoverVisible()) << "a start leaves it open";

    // Going straight from recording to idle, with no processing in between, is how a failed
    // recorder looks to the popover. A stop passes through processing, as the next step does.
    state().dictationState.set(DictationLoopState::idle());
    settle();
    EXPECT_TRUE(popoverVisible()) << "a recorder failure is read in the popover";

    state().dictationState.set(DictationLoopState::recording());
    state().dictationState.set(DictationLoopState::processing(DictationProcessingStage::stopping));
    settle();
    EXPECT_FALSE(popoverVisible());

    // Closed already: the next stop opens nothing.
    state().dictationState.set(DictationLoopState::recording());
    state().dictationState.set(DictationLoopState::processing(DictationProcessingStage::stopping));
    settle();
    EXPECT_FALSE(popoverVisible());
}

// A popup is never activated by the window manager, so the popover presents itself to the
// accessibility bus as a window that is active while it shows, with the keyboard on its first
// control. (What the bus then hears is checked over AT-SPI by the end-to-end suite.)
TEST_F(ContentViewTest, TheOpenPopoverIsAnActiveWindowWithItsFirstControlFocused) {
    makeView();
    // The same window is opened twice, because the active state and the focus have to be set up at
    // each opening, not just at the first.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "first opening" : "second opening");
        showPopover();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.get());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Window);
        EXPECT_EQ(accessible->text(QAccessible::Name), "Murla");
        EXPECT_TRUE(accessible->state().active);
        QWidget* first = firstKeyboardControl(*window);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), first);
        EXPECT_TRUE(first->isVisibleTo(window.get()));

        window->hide();
        settle();
        // The interface obtained while the popover was open must report the change after hiding.
        EXPECT_FALSE(accessible->state().active);
    }
}

// The program's popover builds its content when it first opens, not with the program, and
// only once; what it shows then is the state of that moment.
TEST_F(ContentViewTest, ALazyPopoverBuildsItsContentOnceWhenItFirstOpens) {
    int built = 0;
    // Passes a function in place of a finished view. It also sets the fixture's pointer, which
    // find() and shows() need; before the first opening that pointer is null and they must not be
    // called.
    window = std::make_unique<PopoverWindow>([&]() -> ContentView* {
        ++built;
        view = new ContentView(fixture.state, *hotkeys, operations);
        return view;
    });
    settle();
    EXPECT_EQ(built, 0);
    EXPECT_EQ(window->findChild<ContentView*>(), nullptr);

    // Set while no view exists, so the text can appear only if the new view reads the current
    // state when it is built, without waiting for a change.
    state().statusMessage.set("Copied to the clipboard");
    showPopover();
    EXPECT_EQ(built, 1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->content(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(find<QLabel>("status")->text(), QStringLiteral("Copied to the clipboard"));

    // Hiding keeps the content, so opening again must reuse it and leave the count at one.
    window->hide();
    showPopover();
    EXPECT_EQ(built, 1);
}

} // namespace
} // namespace murla::ui
