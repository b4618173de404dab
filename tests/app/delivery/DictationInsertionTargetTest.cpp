// Capturing where a dictation started, observing it again, the verified paste's last-moment check,
// and the insertion's focus hand-off and outcome over a desktop of fakes.

#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/InsertionEnding.hpp"
#include "base/async/TaskHandle.hpp"

#include "DeliveryFixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace murla {
namespace {

using test::FakeDesktop;
using test::kEditorPid;

constexpr pid_t kOwnPid = 1000; // FakeWorkspace's own process

// A verified paste that reports `outcome` as soon as it is awaited.
Task<PasteOutcome> reportAtOnce(PasteOutcome outcome) {
    // The parameter is taken by value, so the coroutine frame holds its own copy and the caller's
    // argument may be gone by the time the task is awaited.
    co_return outcome;
}

// Gives each test a desktop that can be captured, a scripted paste and two hand-driven executors.
// The callbacks made in context() hold a pointer to the fixture, so they may be used only while it
// lives.
class DictationInsertionTargetTest : public ::testing::Test {
protected:
    DictationInsertionTargetTest() {
        window = desktop.accessibility.addElement("window", kEditorPid);
        desktop.state(window).strings["AXTitle"] = "notes.txt";
        // The window's title is what the captured document identity is made from here. Without
        // this link or the title a capture has no document and gives no target.
        desktop.state(desktop.field).window = window;
        // A caret after "hello ".
        desktop.state(desktop.field).selection = UTF16TextRange(6, 0);
    }

    std::optional<DictationInsertionTarget> capture() {
        return DictationInsertionTarget::capture(desktop.ports(), desktop.editor);
    }

    // Builds the insertion's surroundings from the fixture. The callbacks read the fixture's
    // fields when they are called, not when the context is made, so a test steers an insertion by
    // setting those fields before insert().
    std::shared_ptr<const DictationInsertionContext> context() {
        auto made = std::make_shared<DictationInsertionContext>(DictationInsertionContext{
            .accessibility = desktop.accessibility,
            .workspace = desktop.workspace,
            .blocking = blocking,
            .paste =
                [this](PasteRequest request) {
                    // The whole request is kept, so a test can look at it, and even call its
                    // validation hook, after the insertion has ended.
                    requests.push_back(std::move(request));
                    return reportAtOnce(pasteOutcome);
                },
            .launcherWindowIsKey = [this] { return launcherIsKey; },
            .hideLauncherWindow =
                [this] {
                    // Counts the call and answers with launcherStillKey. False stands for a
                    // launcher that had already lost the key state when it was to be hidden, and
                    // the insertion then defers.
                    ++launcherHides;
                    return launcherStillKey;
                },
        });
        return made;
    }

    // Runs one insertion to its end on the calling thread. The task starts on main and may hop to
    // blocking and back, so both queues are drained in turn until a full round runs nothing.
    DictationInsertionOutcome insert(const DictationInsertionTarget& target, std::string text) {
        auto handle = spawn(main, target.insert(std::move(text), context()));
        // The sum makes each round run both executors. With a short-circuiting test the blocking
        // queue would be skipped whenever main had work.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
        // An insertion waiting for something that neither queue will deliver shows up here, before
        // its result is read.
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    FakeDesktop desktop;
    AccessibleElement window;
    ManualExecutor main;
    ManualExecutor blocking;
    std::vector<PasteRequest> requests;
    // The defaults describe the plain case: the paste succeeds, the launcher is not key, and a
    // request to hide it would find it still key. A test changes only what its scene needs.
    PasteOutcome pasteOutcome = PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced);
    bool launcherIsKey = false;
    bool launcherStillKey = true;
    int launcherHides = 0;
};

TEST_F(DictationInsertionTargetTest, ACaretIsCapturedWithItsDocumentAndAFreshFieldIdentity) {
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->appName, "Editor");
    EXPECT_EQ(target->identity.processID, kEditorPid);
    EXPECT_EQ(target->identity.bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(target->identity.selectedRange, (DictationTextRange{6, 0}));
    EXPECT_EQ(target->identity.documentIdentity,
              DictationInsertionTargetIdentity::documentIdentityOf({"window-title:notes.txt"}));
    EXPECT_EQ(target->originalText, "");
    EXPECT_EQ(target->focusedElement, desktop.field);
    // Only the length is pinned, since the value differs from one capture to the next.
    EXPECT_EQ(target->identity.fieldIdentity.size(), 36u);

    const auto again = capture();
    ASSERT_TRUE(again);
    // Neither the field nor the caret has changed, so the identity belongs to the capture and not
    // to the element. Whether it is the same field is told by focusedElement.
    EXPECT_NE(again->identity.fieldIdentity, target->identity.fieldIdentity);

    // A selection keeps its text.
    desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
    // The caret at (6, 0) gave an empty original text; (6, 5) covers "brave". Both are valid
    // targets, so an empty original text is no sign of a failed capture.
    const auto selection = capture();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->originalText, "brave");
}

// Each row takes a desktop that could be captured and spoils one fact, so the refusal can be put
// down to that fact alone. The change receives the desktop and its window, because the document
// row has to alter the window.
TEST_F(DictationInsertionTargetTest, EachCaptureRefusalGivesNoTarget) {
    const struct {
        const char* name;
        std::function<void(FakeDesktop&, AccessibleElement&)> change;
        bool useApplication = true;
    } rows[] = {
        {"untrusted",
         [](FakeDesktop& d, AccessibleElement&) { d.accessibility.setTrusted(false); }},
        {"quit", [](FakeDesktop& d, AccessibleElement&) { d.workspace.terminate(kEditorPid); }},
        {"no focus",
         [](FakeDesktop& d, AccessibleElement&) {
             // The system-wide focus still names the field. The capture has to refuse on the
             // application's own focus being empty.
             d.accessibility.setApplicationFocus(kEditorPid, std::nullopt);
         }},
        {"other process",
         [](FakeDesktop& d, AccessibleElement&) {
             // The editor reports a focused element that belongs to process 77. A field owned by
             // another process must not be taken as the editor's, even though it has a range and
             // accepts text.
             const auto other = d.addField("other", "x", UTF16TextRange(0, 0), 77);
             d.accessibility.setApplicationFocus(kEditorPid, other);
         }},
        // A terminal's screen: focused, with a caret, and taking no text.
        {"takes no text",
         [](FakeDesktop& d, AccessibleElement&) {
             d.state(d.field).booleans[std::string(ax::editable)] = false;
         }},
        {"no range",
         [](FakeDesktop& d, AccessibleElement&) { d.state(d.field).selection = std::nullopt; }},
        {"no document",
         [](FakeDesktop& d, AccessibleElement& w) { d.state(w).strings.erase("AXTitle"); }},
        {"secure field",
         [](FakeDesktop& d, AccessibleElement&) {
             d.state(d.field).strings["AXSubrole"] = "AXSecureTextField";
         }},
        {"selected text unreadable",
         [](FakeDesktop& d, AccessibleElement&) {
             // The fresh desktop already starts on this range. The row states it again because it
             // depends on there being text, "brave", whose reading can fail.
             d.state(d.field).selection = UTF16TextRange(6, 5);
             d.accessibility.fail("stringAttribute:AXSelectedText");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new desktop for each row keeps one row's damage out of the next. Unlike the fixture's
        // caret, its field still has the constructor's selection (6, 5).
        FakeDesktop fresh;
        AccessibleElement freshWindow = fresh.accessibility.addElement("window", kEditorPid);
        fresh.state(freshWindow).strings["AXTitle"] = "notes.txt";
        fresh.state(fresh.field).window = freshWindow;
        row.change(fresh, freshWindow);
        EXPECT_FALSE(DictationInsertionTarget::capture(fresh.ports(), fresh.editor));
    }
    // The desktop is intact here; having no application to capture from is enough to refuse.
    EXPECT_FALSE(DictationInsertionTarget::capture(desktop.ports(), std::nullopt));
}

// The popover's Paste keeps a read-only view as its destination, so that its read-back can say
// nothing landed there; a dictation's press refuses it.
TEST_F(DictationInsertionTargetTest,
       AReadOnlyElementIsTheDestinationOfAPasteButNoDictationsTarget) {
    desktop.state(desktop.field).booleans[std::string(ax::editable)] = false;
    EXPECT_FALSE(DictationInsertionTarget::capture(desktop.ports(), desktop.editor));
    // The desktop is the same as for the refusal above. Only the third argument differs, so
    // accepting a read-only element is the caller's explicit choice and not the default.
    const auto destination = DictationInsertionTarget::capture(
        desktop.ports(), desktop.editor, DictationInsertionTarget::ReadOnlyElement::target);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->focusedElement, desktop.field);
}

// Each step changes one fact, checks the reason and puts the fact back, so that a reason cannot
// come from an earlier step. New steps must restore what they change and stay ahead of the
// termination, which is not undone.
TEST_F(DictationInsertionTargetTest, TheLastMomentCheckNamesWhatChanged) {
    const auto target = capture();
    ASSERT_TRUE(target);
    // No reason means the paste may go ahead; the desktop is still as it was captured.
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()), std::nullopt);

    // The caret moves from 6 to 2 with its length still 0, so a comparison of lengths alone would
    // miss it.
    desktop.state(desktop.field).selection = UTF16TextRange(2, 0);
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::selectedRangeMismatch);
    desktop.state(desktop.field).selection = UTF16TextRange(6, 0);

    // The window object is the same and only its title gained an asterisk. The identity is
    // compared as text, so this already counts as another document.
    desktop.state(window).strings["AXTitle"] = "*notes.txt";
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::documentMismatch);
    desktop.state(window).strings["AXTitle"] = "notes.txt";

    // The second field shares the window, so the document still matches. Its caret, 0, also
    // differs from the captured 6, yet the reason given is the field's and not
    // selectedRangeMismatch.
    const auto second = desktop.addField("second", "", UTF16TextRange(0, 0));
    desktop.state(second).window = window;
    desktop.focus(second);
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::selectionRestoreFailed)
        << "another field of the same window";
    // The observation leaves the field identity empty when the focus is on another element,
    // instead of reporting an identity for that element.
    EXPECT_FALSE(target->currentObservation(desktop.ports()).fieldIdentity);
    desktop.focus(desktop.field);

    desktop.state(desktop.field).strings["AXSubrole"] = "AXSecureTextField";
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::sensitiveContentBlocked);
    desktop.state(desktop.field).strings.erase("AXSubrole");

    desktop.accessibility.setTrusted(false);
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::accessibilityUnavailable);
    desktop.accessibility.setTrusted(true);

    desktop.workspace.terminate(kEditorPid);
    // The observation is read as well as the failure, to show that the termination is seen as a
    // fact of its own and not merely as a missing focus.
    const auto observation = target->currentObservation(desktop.ports());
    EXPECT_TRUE(observation.targetTerminated);
    EXPECT_EQ(target->pasteValidationFailure(desktop.ports()),
              SelectionApplyFailureReason::targetUnavailable);
}

// Pins the request that an insertion hands to the paste. The text has multi-byte characters and
// must arrive byte for byte.
TEST_F(DictationInsertionTargetTest, InsertSendsAnExactVerifiedPasteWithoutCopyFallback) {
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(insert(*target, "naïve 😀 ✓"), DictationInsertionOutcome::confirmed());
    ASSERT_EQ(requests.size(), 1u);
    const PasteRequest& request = requests[0];
    EXPECT_EQ(request.text, "naïve 😀 ✓");
    EXPECT_EQ(request.target, desktop.editor);
    ASSERT_TRUE(request.selectionContext);
    // The destination must still be exactly as captured. The shared fixture's capturedContext()
    // uses restorableSelection, so the two contexts are not interchangeable.
    EXPECT_EQ(request.selectionContext->mode, SelectionApplyMode::exactDestination);
    EXPECT_EQ(request.selectionContext->selectedRange, UTF16TextRange(6, 0));
    EXPECT_EQ(request.selectionContext->focusedElement, desktop.field);
    EXPECT_TRUE(request.requiresSelectionContext);
    EXPECT_FALSE(request.allowCopyFallback);
    EXPECT_FALSE(request.cancellationToken);
    // The set holds the target and our own process, the one that may be in front while the
    // launcher is open.
    EXPECT_EQ(request.permittedActivationProcessIDs, (std::set<pid_t>{kEditorPid, kOwnPid}));
    EXPECT_FALSE(request.reactivateWhileWaiting);
    ASSERT_TRUE(request.validateImmediatelyBeforeMutation);
    // The hook is called after the insertion has ended, with the target still in scope and the
    // desktop unchanged, so it finds nothing to object to.
    EXPECT_EQ(request.validateImmediatelyBeforeMutation(), std::nullopt);
}

// The scenes run in order on one target, and the desktop and the counters carry over. The request
// count goes 0, 0, 1 and stays at 1, which shows that only the popover scene reached the paste.
TEST_F(DictationInsertionTargetTest, TheFocusHandOffDefersOrHidesOurLauncherWindow) {
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(insert(*target, ""),
              DictationInsertionOutcome::deferred(DictationDeferReason::fieldChanged));
    EXPECT_TRUE(requests.empty()) << "an empty text touches nothing";

    // The user moved on to another application.
    desktop.workspace.addApplication(RunningApplication{77, "org.example.Other", "Other", {}});
    // Frontmost application and focus both move to process 77, which is why both appear as 77 in
    // the log line below.
    desktop.workspace.bringToFront(77);
    desktop.focus(desktop.addField("other", "", UTF16TextRange(0, 0), 77));
    const DictationInsertionOutcome movedOn = insert(*target, "text");
    EXPECT_EQ(movedOn, DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged));
    // The line that ends the dictation says which processes the deferral was decided on.
    EXPECT_EQ(InsertionEnding::of(movedOn).logLine("local_dictation"),
              "local_dictation ended outcome=held_for_paste reason=focus_changed frontmost_pid=77 "
              "focused_pid=77 target_pid=" +
                  std::to_string(kEditorPid) + " own_pid=" + std::to_string(kOwnPid) +
                  " launcher_key=0");
    EXPECT_TRUE(requests.empty());

    // Our own popover is in front: hidden, then the paste goes ahead.
    desktop.workspace.addApplication(RunningApplication{kOwnPid, "app.murla.Murla", "Murla", {}});
    desktop.workspace.bringToFront(kOwnPid);
    desktop.focus(desktop.addField("popover", "", UTF16TextRange(0, 0), kOwnPid));
    launcherIsKey = true;
    // Our process is in front and the launcher is key, so it is hidden once; the default
    // launcherStillKey lets the paste follow.
    EXPECT_EQ(insert(*target, "text"), DictationInsertionOutcome::confirmed());
    EXPECT_EQ(launcherHides, 1);
    EXPECT_EQ(requests.size(), 1u);

    // Another window of ours (settings) has the focus: the text waits.
    launcherIsKey = false;
    // The focus is still on the element of our own process from the scene before. Only the key
    // flag changed, so being our process is not enough to go ahead.
    EXPECT_EQ(insert(*target, "text"),
              DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged));
    // The popover went away while the facts were read.
    launcherIsKey = true;
    // The launcher counts as key when asked, but hiding it answers false. That later answer
    // decides, and nothing is sent.
    launcherStillKey = false;
    EXPECT_EQ(insert(*target, "text"),
              DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged));
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(DictationInsertionTargetTest, PasteOutcomesTranslate) {
    using K = PasteOutcome::Kind;
    using F = SelectionApplyFailureReason;
    using D = DictationDeferReason;
    const auto confirmed = DictationInsertionOutcome::confirmed();
    const auto indeterminate = DictationInsertionOutcome::indeterminate();
    // Both a replaced value and a sent shortcut count as confirmed. The uncertain kinds below
    // become indeterminate and not deferred.
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(PasteOutcome::of(K::accessibilityValueReplaced)),
              confirmed);
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(PasteOutcome::of(K::pasteShortcutSent)),
              confirmed);
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(
                  PasteOutcome::of(K::accessibilityValueReplacementIndeterminate)),
              indeterminate);
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(
                  PasteOutcome::unverified(PasteShortcutVerificationFailure{})),
              indeterminate);
    // Insertions ask for no copy fallback, as the request test shows, but the translation still
    // has an answer for this kind.
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(PasteOutcome::of(K::copiedFallback)),
              indeterminate);

    // Lists only the reasons with a deferral of their own. Any other is expected to become
    // fieldChanged: selectedRangeMismatch is found and gives caretChanged, while
    // selectionRestoreFailed is absent and gives fieldChanged.
    const std::map<F, D> specific = {
        {F::targetUnavailable, D::targetAppTerminated},  {F::targetMismatch, D::appChanged},
        {F::activationTimedOut, D::focusChanged},        {F::targetFocusLost, D::focusChanged},
        {F::selectedRangeMismatch, D::caretChanged},     {F::documentMismatch, D::documentChanged},
        {F::sensitiveContentBlocked, D::sensitiveField},
    };
    // Walking the enum's table brings a newly listed reason under the check without an edit here.
    // It is held to fieldChanged until it gets an entry in the map.
    for (const auto& [reason, name] : EnumTable<SelectionApplyFailureReason>::entries) {
        SCOPED_TRACE(name);
        const auto found = specific.find(reason);
        const D expected = found == specific.end() ? D::fieldChanged : found->second;
        EXPECT_EQ(DictationInsertionTarget::outcomeOf(PasteOutcome::unavailable(reason)),
                  DictationInsertionOutcome::deferred(expected));
    }
    // The paste's two ways of losing the focus stay apart in the log.
    EXPECT_EQ(DictationInsertionTarget::outcomeOf(PasteOutcome::unavailable(F::activationTimedOut))
                  .detail,
              "paste=activation_timed_out");
    EXPECT_EQ(
        DictationInsertionTarget::outcomeOf(PasteOutcome::unavailable(F::targetFocusLost)).detail,
        "paste=target_focus_lost");
}

} // namespace
} // namespace murla
