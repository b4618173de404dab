// The last other application in front, what the desktop's events do to an open review, and the
// two per-application allow lists.

#include "StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::StateFixture;

// The two applications differ in pid and id, so a test can tell which one was recorded or which
// one quit.
const RunningApplication kEditor{2001, "org.gnome.TextEditor", "Text Editor", std::nullopt};
const RunningApplication kTerminal{2002, "xterm", "XTerm", std::nullopt};

// Drives the fake desktop and watches how the state object follows it. Events are only queued when
// they are raised, so the tests call settle() before they look at the outcome.
class StateFrontmostTest : public ::testing::Test, protected StateFixture {
protected:
    // The fake must know an application before a test brings it to the front. The third one
    // carries the workspace's own pid and id, which makes it count as ours.
    void SetUp() override {
        workspace.addApplication(kEditor);
        workspace.addApplication(kTerminal);
        workspace.addApplication({workspace.ownPid(), workspace.ownApplicationId(), "Murla", {}});
    }
    // Setting the session id is enough for the state object to treat a review as open. Text and
    // target stay as they are, and a test that depends on them sets them itself.
    void openReview(MurlaAppState& s) {
        test::Internals::rewritePreviewSessionID(s) = Uuid::random();
    }
};

// Follows one state object through the start, a switch to another application, our own window and
// an application without a name, then checks that events after its end do no harm.
TEST_F(StateFrontmostTest, TheApplicationInFrontIsRecordedOnALaterTurnAndNeverOurOwn) {
    workspace.bringToFront(kEditor.pid);
    // From here a question to the desktop made on the main thread fails the test, so the
    // application in front has to be looked up through the blocking executor.
    workspace.failBlockingCallsOn(&main);
    auto& s = make();
    EXPECT_FALSE(test::Internals::previousApp(s)) << "the desktop is asked off the main thread";
    settle();
    EXPECT_EQ(test::Internals::previousApp(s), kEditor) << "the application in front at start";
    EXPECT_EQ(s.previousAppName.value(), "Text Editor");

    workspace.bringToFront(kTerminal.pid);
    EXPECT_EQ(test::Internals::previousApp(s), kEditor)
        << "nothing runs inside the desktop's signal";
    settle();
    EXPECT_EQ(test::Internals::previousApp(s), kTerminal);

    // Our own window comes to the front, yet the terminal stays recorded, because it remains the
    // application a result would go to.
    workspace.bringToFront(workspace.ownPid());
    settle();
    EXPECT_EQ(test::Internals::previousApp(s), kTerminal);
    EXPECT_EQ(s.previousAppName.value(), "XTerm");

    const RunningApplication unnamed{2003, "", "", std::nullopt};
    workspace.addApplication(unnamed);
    workspace.bringToFront(unnamed.pid);
    settle();
    EXPECT_EQ(test::Internals::previousApp(s), unnamed)
        << "an application without an id is still a target";
    // The record keeps the empty name as it was reported, and only the published display name gets
    // the placeholder.
    EXPECT_EQ(s.previousAppName.value(), "Unknown");

    // Nothing is recorded once the state object is gone.
    state.reset();
    // The reference s is dead after the reset, so there is no value left to check. The test passes
    // if the desktop's event and the remaining work run through without touching the old object.
    workspace.bringToFront(kEditor.pid);
    settle();
}

// The question asked at start can be answered after a newer activation. The late answer must not
// replace the application that the activation reported.
TEST_F(StateFrontmostTest, AnActivationWhileTheFrontIsAskedWinsOverTheAnswer) {
    workspace.bringToFront(kEditor.pid);
    auto& s = make();
    main.runUntilIdle(); // the question waits on the blocking executor
    // Raised while the question from the start is still unanswered, which is the overlap under
    // test. A full settle() before this line would have answered it already.
    workspace.bringToFront(kTerminal.pid);
    settle();
    EXPECT_EQ(test::Internals::previousApp(s), kTerminal);
}

// A switch to another application does not throw the result away. It takes away direct delivery
// and leaves copying.
TEST_F(StateFrontmostTest, AnotherApplicationInFrontKeepsAnOpenReviewForCopyOnly) {
    auto& s = make();
    workspace.bringToFront(kEditor.pid);
    settle();
    // Opened after the editor's own activation was handled, as that event would otherwise reach
    // the review too.
    openReview(s);

    // The boundary is judged before the activation is recorded: against the editor, not the
    // terminal that is coming to the front.
    workspace.bringToFront(kTerminal.pid);
    settle();
    EXPECT_TRUE(s.rewritePreviewCopyOnly.value());
    EXPECT_EQ(s.statusMessage.value(),
              "Selection context changed. Your result remains available to copy.");
    EXPECT_TRUE(test::Internals::rewritePreviewSessionID(s)) << "the result stays available";
}

// Our own application is not recorded as a target, but its activation still turns an open review
// into copy only. The check of the review therefore cannot sit behind the filter that skips our
// own pid.
TEST_F(StateFrontmostTest, OurOwnActivationStillReachesTheBoundaryFirst) {
    auto& s = make();
    workspace.bringToFront(kEditor.pid);
    settle();
    openReview(s);
    workspace.bringToFront(workspace.ownPid());
    settle();
    EXPECT_TRUE(s.rewritePreviewCopyOnly.value());
    EXPECT_EQ(test::Internals::previousApp(s), kEditor);
}

// Unlike a switch of application, these four events close the review and clear the proposed text.
TEST_F(StateFrontmostTest, SleepLockAndDesktopSwitchEndAnOpenReview) {
    auto& s = make();
    workspace.bringToFront(kEditor.pid);
    settle();
    // One state object serves all four rounds. Each round ends the review, so the next has to open
    // a new one and set the text again.
    for (Signal<>* signal : {&workspace.activeDesktopChanged(), &workspace.screensDidSleep(),
                             &workspace.sessionLocked(), &workspace.systemWillSleep()}) {
        openReview(s);
        s.proposedText.set("Hello.");
        signal->emit();
        EXPECT_TRUE(test::Internals::rewritePreviewSessionID(s))
            << "nothing runs inside the desktop's signal";
        settle();
        EXPECT_FALSE(test::Internals::rewritePreviewSessionID(s));
        EXPECT_EQ(s.proposedText.value(), "");
        EXPECT_EQ(s.statusMessage.value(),
                  "Selection context changed. Run Murla again to rewrite this text.");
    }
    // Without a review nothing happens.
    s.statusMessage.set("");
    // The message was emptied just before, so text from the last round cannot hide a wrong
    // reaction. It must stay empty when no review is open.
    workspace.sessionLocked().emit();
    settle();
    EXPECT_EQ(s.statusMessage.value(), "");
}

// Two applications quit in turn, and only the one the selection came from may close the review.
TEST_F(StateFrontmostTest, OnlyTheTargetQuittingEndsTheReview) {
    auto& s = make();
    // Both were in front once, so the desktop reports either quitting.
    workspace.bringToFront(kTerminal.pid);
    workspace.bringToFront(kEditor.pid);
    settle();
    // Names the editor as the source of the selected text, the application whose end should
    // matter. It is set by hand because no selection is captured in this test.
    test::Internals::selectedTextTargetApp(s) = kEditor;
    openReview(s);

    workspace.terminate(kTerminal.pid);
    settle();
    // The terminal has quit by now, which leaves the review open because its target is still
    // running.
    EXPECT_TRUE(test::Internals::rewritePreviewSessionID(s));

    workspace.terminate(kEditor.pid);
    settle();
    EXPECT_FALSE(test::Internals::rewritePreviewSessionID(s));
    EXPECT_EQ(s.statusMessage.value(), "Target app closed. Run Murla again after selecting text.");
}

// Each change is compared in two places, the published values and the stored preferences, so the
// two cannot drift apart unnoticed.
TEST_F(StateFrontmostTest, CopyFallbackAllowListKeepsTrimmedIdsAndNamesAndSavesThem) {
    struct Step {
        bool allowed;
        std::string id;
        std::optional<std::string> name;
        std::set<std::string> ids;
        std::map<std::string, std::string> names;
    };
    // The rows build on each other, and each expects the lists as they stand after all rows before
    // it. A blank id changes nothing, a blank name adds xterm without a name entry, removing an
    // unknown id has no effect, and removing the editor takes its name along.
    const std::vector<Step> steps{
        {true,
         "  org.gnome.TextEditor\n",
         " Text Editor ",
         {"org.gnome.TextEditor"},
         {{"org.gnome.TextEditor", "Text Editor"}}},
        {true, " \t", "Blank", {"org.gnome.TextEditor"}, {{"org.gnome.TextEditor", "Text Editor"}}},
        {true,
         "xterm",
         "  ",
         {"org.gnome.TextEditor", "xterm"},
         {{"org.gnome.TextEditor", "Text Editor"}}},
        {false,
         "never.allowed",
         std::nullopt,
         {"org.gnome.TextEditor", "xterm"},
         {{"org.gnome.TextEditor", "Text Editor"}}},
        {false, "org.gnome.TextEditor", std::nullopt, {"xterm"}, {}},
    };
    // Created once, outside the loop, since the expected values add up from step to step.
    auto& s = make();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.id);
        s.setClipboardFallbackAllowed(step.allowed, step.id, step.name);
        EXPECT_EQ(s.clipboardFallbackAllowedBundleIDs.value(), step.ids);
        EXPECT_EQ(s.clipboardFallbackAllowedAppNames.value(), step.names);
        // The stored list is compared in the sorted order of the set, not in the order in which
        // the ids were added.
        EXPECT_EQ(standardDefaults.textList("murla.clipboardFallback.allowedBundleIDs"),
                  std::vector<std::string>(step.ids.begin(), step.ids.end()));
        EXPECT_EQ(standardDefaults.textMap("murla.clipboardFallback.allowedAppNames"), step.names);
    }
    EXPECT_TRUE(s.allowsClipboardFallback(kTerminal));
    // The id of the asked application is trimmed as well, so " xterm " matches the stored xterm.
    EXPECT_TRUE(s.allowsClipboardFallback(RunningApplication{1, " xterm ", "", {}}));
    EXPECT_FALSE(s.allowsClipboardFallback(kEditor));
    EXPECT_FALSE(s.allowsClipboardFallback(std::nullopt));

    s.clipboardFallbackEnabled.set(true);
    // The editor was taken off the list in the last step and no target has no id at all. The
    // general switch lets both through.
    EXPECT_TRUE(s.allowsClipboardFallback(kEditor));
    EXPECT_TRUE(s.allowsClipboardFallback(std::nullopt));
    EXPECT_EQ(standardDefaults.value("murla.clipboardFallback.enabled"), PreferenceValue(true));
}

// Covers the second allow list, which starts from a stored entry and is asked both for a given
// application and for the current target.
TEST_F(StateFrontmostTest, ExportAllowListAuthorizesOnlyListedTargets) {
    // Has to be stored before make(), as the list is taken over when the state object is built.
    standardDefaults.set("murla.focusedSelectionExport.allowedBundleIDs",
                         PreferenceValue::textList({"kate"}));
    auto& s = make();
    // No application has been in front yet, so there is no current target that the list could
    // contain.
    EXPECT_FALSE(s.isCurrentTargetInFocusedSelectionExportAllowList());
    s.setFocusedSelectionExportAllowed(true, " org.gnome.TextEditor ", "Text Editor");
    EXPECT_EQ(s.focusedSelectionExportAllowedBundleIDs.value(),
              (std::set<std::string>{"kate", "org.gnome.TextEditor"}));
    // The stored kate came without a name and gets no entry here, so the name map may be smaller
    // than the set of ids.
    EXPECT_EQ(standardDefaults.textMap("murla.focusedSelectionExport.allowedAppNames"),
              (std::map<std::string, std::string>{{"org.gnome.TextEditor", "Text Editor"}}));
    EXPECT_EQ(s.focusedSelectionExportAuthorization(kEditor),
              FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget);
    EXPECT_EQ(s.focusedSelectionExportAuthorization(std::nullopt),
              FocusedSelectionExportProbeAuthorization::notAuthorized);

    // Makes the editor the current target. After settle() the question without an argument is
    // answered for it.
    workspace.bringToFront(kEditor.pid);
    settle();
    EXPECT_TRUE(s.isCurrentTargetInFocusedSelectionExportAllowList());
    s.setFocusedSelectionExportAllowed(false, "org.gnome.TextEditor", std::nullopt);
    EXPECT_FALSE(s.isCurrentTargetInFocusedSelectionExportAllowList());
    // Withdrawing the editor leaves the entry that was there from the start.
    EXPECT_EQ(standardDefaults.textList("murla.focusedSelectionExport.allowedBundleIDs"),
              std::vector<std::string>{"kate"});
}

// The order is the published name, then the id of the previous application, then a fixed phrase.
// Both lists' target names are checked before and after a target is known.
TEST_F(StateFrontmostTest, TargetNameFallsBackToTheIdThenToAPlaceholder) {
    auto& s = make();
    EXPECT_EQ(s.currentClipboardFallbackTargetName(), "current target app");
    EXPECT_EQ(s.currentFocusedSelectionExportTargetName(), "current target app");
    // Writes the record directly and leaves previousAppName alone, so there is no published name
    // yet and the id has to stand in.
    test::Internals::previousApp(s) = RunningApplication{7, "kate", "", {}};
    EXPECT_EQ(s.currentClipboardFallbackTargetName(), "kate");
    s.previousAppName.set("Kate");
    EXPECT_EQ(s.currentFocusedSelectionExportTargetName(), "Kate");
}

} // namespace
} // namespace murla
