// Writing actions in the real program: text selected in another application's window, the Fix
// hot key, the review panel beside it, Ctrl+Return, and the revision written back where the
// selection was. The stand-in API answers the rewrite.

#include "e2e/Announcements.hpp"
#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "platform/linux/AtspiAccessibility.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace murla::e2e {
namespace {

using test::DesktopEditor;
using test::DesktopTarget;
using test::eventually;

// The misspelt "teh" gives a Fix something to correct. The text is plain ASCII, so its 22 bytes
// are also 22 characters, and size() can serve as the end of a selection for the toolkit targets
// and for the UTF-16 range used with the editor alike.
const std::string kOriginal = "teh cat sat on teh mat";

// The cases share one sequence: seed the settings, start the program, open a target with its text
// selected, press a hot key, wait for the request and the panel, then accept with Ctrl+Return and
// poll the target until it reads revisedText_. Requests, panel and text change in other processes
// or threads, so they are waited for with a time-out and not checked just once. The helpers use
// program_, so the program has to be started before them.
class RewriteE2eTest : public E2eCase {
protected:
    // Selects the whole text of the target's text view.
    std::unique_ptr<DesktopTarget> selectedTextIn(DesktopTarget::Toolkit toolkit,
                                                  const std::string& title) {
        // The text has to exist before a range of it can be selected. The caller owns the target
        // and must keep it for as long as the case reads from it.
        auto target = DesktopTarget::launch(toolkit, title);
        target->setText(kOriginal, "view");
        target->focus("view");
        target->select(0, static_cast<int>(kOriginal.size()), "view");
        return target;
    }

    // Fix on the selection; waits for the one request and the review panel.
    void fixAndReview() {
        // Waiting for the request before the panel lets a failure show which of the two steps did
        // not happen. "Not empty" suits only the first action of a case: requests add up, so a
        // second call would pass on the old one. A failed ASSERT_ returns from this function
        // alone, and the calling case goes on.
        pressHotKey(XK_e);
        ASSERT_TRUE(eventually([&] { return !requests().empty(); }, 30s))
            << program_->standardError();
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
            << "no review panel; the program said:\n"
            << program_->standardError();
    }

    static void tapWithControl(KeySym keysym) {
        // The keys are not addressed to a window: while the review is open they are meant for the
        // panel, afterwards for the target.
        test::TestKeyboard().chord({XK_Control_L}, keysym);
    }

    // Ctrl+Z typed into the target until `read` gives `original` again: at most twice, as the
    // removal and the insertion of a write may be undone one at a time.
    static bool undoRestores(const std::function<std::optional<std::string>()>& read,
                             const std::string& original) {
        // When a write undoes in two steps, the first press gives a text that differs from
        // `before` but is not yet `original`, and the second press restores it. When it undoes in
        // one, the first press already returns true. Waiting for a change keeps the second Ctrl+Z
        // from being sent before the first took effect, and a press that changes nothing within
        // ten seconds ends the attempt.
        for (int press = 0; press < 2; ++press) {
            const auto before = read();
            tapWithControl(XK_z);
            if (!eventually([&] { return read() != before; }, 10s)) {
                return false;
            }
            if (read() == original) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(RewriteE2eTest, AFixIsReviewedBesideAQtTextEditAndCtrlReturnWritesItBack) {
    seedCloudWritingActions();
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::qt, "Rewrite target");

    fixAndReview();

    const auto sent = requests();
    // Asserted and not merely expected, because the lines below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/rewrite");
    EXPECT_EQ(sent[0].authorization, "Bearer dev-unsafe:e2e-user");
    EXPECT_NE(sent[0].body.find(kOriginal), std::string::npos) << sent[0].body;
    EXPECT_EQ(target->text("view"), kOriginal) << "written before Apply";

    tapWithControl(XK_Return);
    EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
        << "the panel stayed";
    // The field shows that the text arrived; this line shows that the program itself counted the
    // write as a success.
    EXPECT_TRUE(
        program_->waitForLineWith({"[lifecycle]", "category=apply", "outcome=success"}, 10s))
        << program_->standardError();
    // Counted again at the end, since applying must use the answer already received and not ask
    // the API a second time.
    EXPECT_EQ(requests().size(), 1u);

    // The write is the target's own edit: its undo brings the user's words back.
    EXPECT_TRUE(undoRestores([&] { return std::optional(target->text("view")); }, kOriginal))
        << "after Ctrl+Z the field reads \"" << target->text("view") << "\"";
}

// The review panel comes up as a window a screen reader follows: a frame that is activated, with
// one of its controls holding the keyboard.
TEST_F(RewriteE2eTest, TheReviewPanelAnnouncesAnActiveWindowAndItsFocusedControl) {
    // Created before the program starts, so that it is already there when the panel first appears.
    Announcements announced;
    seedCloudWritingActions();
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::gtk, "Rewrite target");
    fixAndReview();
    const pid_t pid = program_->pid();
    // Each poll works both flags out again from the list of events, so it does not matter which of
    // the two came first. The activation must come from the frame with the panel's name. A focus
    // event counts only with detail1 equal to 1, which in AT-SPI means the state was gained; 0
    // means it was lost.
    const auto activatedAndFocused = [&] {
        bool activated = false;
        bool focused = false;
        for (const auto& heard : announced.heard(pid)) {
            activated = activated || (heard.type == "window:activate" && heard.role == "frame" &&
                                      heard.name == "Murla review");
            focused = focused || (heard.type == "object:state-changed:focused" &&
                                  heard.detail1 == 1 && heard.role == "push button");
        }
        return activated && focused;
    };
    EXPECT_TRUE(eventually(activatedAndFocused, 15s)) << "heard: " << announced.describeHeard(pid);
    // Accepting by keyboard shows that the announced panel also takes the keys.
    tapWithControl(XK_Return);
    EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << program_->standardError();
}

TEST_F(RewriteE2eTest, AFixIsAppliedInARealEditorAndItsUndoBringsTheTextBack) {
    // Checked first, so that a machine without the editor fails with a hint before anything is
    // started.
    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    seedCloudWritingActions();
    startReady();
    const auto file = root_.path() / "editor" / "draft.txt";
    test::writeFileForTest(file, kOriginal);
    DesktopEditor editor(file);
    AtspiAccessibility accessibility([]() -> std::optional<pid_t> { return std::nullopt; });
    std::optional<AccessibleElement> document;
    // The editor needs time to open the file. Requiring the value to equal the file's text makes
    // sure that `document` is the loaded text area and not some other control that had the focus
    // earlier. The assertion also guards the uses of `document` below, which would be empty had no
    // element been found.
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == kOriginal;
        },
        30s));
    // Reads the current text at each call. The result may be empty, and an empty optional never
    // equals a string, so a failed read counts as "not there yet" in the waits below.
    const auto documentText = [&] { return accessibility.stringAttribute(*document, ax::value); };
    // The user selects the whole text.
    const auto whole = UTF16TextRange(0, static_cast<std::int64_t>(kOriginal.size()));
    ASSERT_TRUE(accessibility.setSelectedRange(*document, whole));

    fixAndReview();
    // Guards the index into requests() on the next line.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_NE(requests()[0].body.find(kOriginal), std::string::npos) << requests()[0].body;
    tapWithControl(XK_Return);

    EXPECT_TRUE(eventually([&] { return documentText() == revisedText_; }, 30s))
        << "the document reads \"" << documentText().value_or("<unreadable>") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(
        program_->waitForLineWith({"[lifecycle]", "category=apply", "outcome=success"}, 30s))
        << program_->standardError();
    EXPECT_TRUE(undoRestores(documentText, kOriginal))
        << "after Ctrl+Z the document reads \"" << documentText().value_or("<unreadable>") << "\"";
}

// The 750 ms in which the program ignores writing actions, plus 50 ms of margin.
constexpr auto kCapturePauseAfterApply = std::chrono::milliseconds(800);

// GTK takes the focus from its text field for as long as the hot key is held: a short press, the
// usual one and a slow one each reach the selection and write the revision back.

TEST_F(RewriteE2eTest, AFixIsAppliedIntoAGtkTextViewHoweverLongTheKeyIsHeld) {
    seedCloudWritingActions();
    startReady();
    // Counts the matching lines instead of looking for one, because the log still holds those of
    // the earlier rounds.
    const auto appliedLines = [&] {
        const auto lines = program_->lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("[lifecycle]") != std::string::npos &&
                   line.find("apply ended outcome=inserted reason=none") != std::string::npos;
        });
    };
    // The requests of earlier rounds stay in the list, so the number to wait for grows: 1 after
    // the 80 ms press, 2 after the one of 150 ms and 3 after the one of 200 ms.
    std::size_t fixes = 0;
    for (const int hold : {80, 150, 200}) {
        SCOPED_TRACE("the hot key held " + std::to_string(hold) + " ms");
        // Each round needs a target of its own, as the one before ends with the revision in its
        // field and not with kOriginal.
        auto target =
            selectedTextIn(DesktopTarget::Toolkit::gtk, "Rewrite target " + std::to_string(hold));
        // Taken before the key is pressed, so that only a line logged for this round can raise the
        // count above it.
        const auto appliedBefore = appliedLines();

        pressHotKey(XK_e, std::chrono::milliseconds(hold));
        ++fixes;
        ASSERT_TRUE(eventually([&] { return requests().size() == fixes; }, 30s))
            << program_->standardError();
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
            << "no review panel; the program said:\n"
            << program_->standardError();
        tapWithControl(XK_Return);

        EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
            << "the field reads \"" << target->text("view") << "\"\n"
            << program_->standardError();
        // The write is verified before the review ends.
        EXPECT_TRUE(eventually([&] { return appliedLines() > appliedBefore; }, 30s))
            << program_->standardError();
        // Asserted because a panel left open would satisfy the next round's wait for a panel at
        // once.
        ASSERT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
            << "the panel stayed";
        // For 0.75 s after an apply the program ignores writing actions (the apply's own key
        // events must not start a new capture); a person takes longer to select new text.
        std::this_thread::sleep_for(kCapturePauseAfterApply);
    }
}

TEST_F(RewriteE2eTest, ATranslationIsShownAsItsNewTextAndAppliedLikeAFix) {
    seedCloudWritingActions();
    // Set before the hot key is pressed, as it is the text the case waits for in the field. The
    // accented letter takes two bytes in UTF-8, so the case also covers writing back text that is
    // not plain ASCII.
    revisedText_ = "El gato se sentó en la alfombra.";
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::qt, "Translate target");

    // Translate: Alt+Super+Shift+T.
    test::TestKeyboard().chord({XK_Alt_L, XK_Super_L, XK_Shift_L}, XK_t);
    ASSERT_TRUE(eventually([&] { return !requests().empty(); }, 30s)) << program_->standardError();
    // The kind in the request body is what tells this action from a Fix; the review and
    // Ctrl+Return then work the same way.
    EXPECT_NE(requests()[0].body.find(R"("kind":"translate")"), std::string::npos)
        << requests()[0].body;
    ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
        << program_->standardError();

    tapWithControl(XK_Return);
    EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(
        program_->waitForLineWith({"[lifecycle]", "category=apply", "outcome=success"}, 30s))
        << program_->standardError();
}

TEST_F(RewriteE2eTest, NativeSendsItsOwnKindAndIsAppliedIntoAGtkTextView) {
    seedCloudWritingActions();
    revisedText_ = "The cat was sitting on the mat.";
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::gtk, "Native target");

    // Native: Super+Shift+R.
    pressHotKey(XK_r);
    ASSERT_TRUE(eventually([&] { return !requests().empty(); }, 30s)) << program_->standardError();
    // Only the body shows that this key led to its own action, since the panel and the apply look
    // the same to the test as for a Fix.
    EXPECT_NE(requests()[0].body.find(R"("kind":"native")"), std::string::npos)
        << requests()[0].body;
    ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
        << "no review panel; the program said:\n"
        << program_->standardError();
    // With the panel open and nothing accepted yet, the field must still hold the user's words.
    EXPECT_EQ(target->text("view"), kOriginal) << "written before Apply";

    tapWithControl(XK_Return);
    EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(
        program_->waitForLineWith({"[lifecycle]", "category=apply", "outcome=success"}, 30s))
        << program_->standardError();
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RewriteE2eTest, ATextEditedUnderTheReviewIsNotOverwritten) {
    seedCloudWritingActions();
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::qt, "Edited target");
    fixAndReview();

    // The user changes the text while the review waits.
    const std::string edited = "a cat of my own";
    // Replaces the whole text, so what the request was made from is no longer in the field when
    // Ctrl+Return comes.
    target->setText(edited, "view");
    tapWithControl(XK_Return);

    // The failure is waited for before the field is read. Read earlier, the field could look
    // untouched merely because the apply had not got that far.
    EXPECT_TRUE(program_->waitForLineWith({"[lifecycle]", "category=apply", "outcome=failed"}, 30s))
        << program_->standardError();
    EXPECT_EQ(target->text("view"), edited);
}

TEST_F(RewriteE2eTest, EscapeRejectsTheReviewAndLeavesTheTextAsItWas) {
    seedCloudWritingActions();
    startReady();
    auto target = selectedTextIn(DesktopTarget::Toolkit::qt, "Rejected target");

    fixAndReview();
    // No modifier is held: Escape alone rejects.
    test::TestKeyboard().chord({}, XK_Escape);

    EXPECT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
        << program_->standardError();
    // Nothing is written afterwards either.
    tapWithControl(XK_Return);
    // Here the wait is meant to run out: the field has to keep kOriginal for the full two seconds,
    // which gives a late write time to show up.
    EXPECT_FALSE(eventually([&] { return target->text("view") != kOriginal; }, 2s))
        << "the field reads \"" << target->text("view") << "\"";
}

TEST_F(RewriteE2eTest, ATargetThatQuitsUnderTheReviewEndsItAndNothingIsTypedElsewhere) {
    seedCloudWritingActions();
    startReady();
    // Launched before the target, so that the target takes the focus last and the selection is
    // made there.
    auto bystander = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Bystander");
    auto target = selectedTextIn(DesktopTarget::Toolkit::qt, "Doomed target");
    fixAndReview();

    // The target hangs first, then goes.
    ::kill(target->pid(), SIGSTOP);
    ::kill(target->pid(), SIGKILL);
    // The panel has to close by itself, since no key has been pressed in it.
    EXPECT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
        << "the panel outlived its target\n"
        << program_->standardError();
    // Gives the keys a living window to land in. If the program still held a revision to write,
    // this is where it would turn up.
    bystander->focus("view");
    tapWithControl(XK_Return);

    // The user's own Ctrl+Return may reach the bystander; the rewrite must not.
    const auto hasRewrite = [&] {
        // "cat" is a word of the selected text and not one the test puts into the bystander, so
        // finding it in either field means that text from the review got there.
        return bystander->text("view").find("cat") != std::string::npos ||
               bystander->text("entry").find("cat") != std::string::npos;
    };
    EXPECT_FALSE(eventually(hasRewrite, 3s))
        << "typed into the bystander: \"" << bystander->text("view") << "\"";
    // Losing the target must end the review only, not the program.
    EXPECT_TRUE(program_->running());
}

TEST_F(RewriteE2eTest, APasswordFieldIsRefusedAndNothingIsSent) {
    seedCloudWritingActions();
    startReady();
    // Both toolkits run against one program. No request may be sent in either round, so the list
    // is still empty when the second begins and needs no counter.
    for (const auto toolkit : {DesktopTarget::Toolkit::qt, DesktopTarget::Toolkit::gtk}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::qt ? "Qt" : "GTK");
        auto target = DesktopTarget::launch(toolkit, "Password target");
        target->setText("hunter2", "password");
        target->focus("password");
        // Selects all seven characters of "hunter2", so a refusal cannot be put down to an empty
        // selection.
        target->select(0, 7, "password");

        pressHotKey(XK_e);

        // Either sign is enough to fail the case: a request would mean the password left the
        // field, and a window would mean a review was opened for it.
        const auto reacted = [&] {
            return !requests().empty() || hasMappedWindow(program_->pid());
        };
        // Neither may happen in the five seconds given, so a passing round takes that long.
        EXPECT_FALSE(eventually(reacted, 5s)) << program_->standardError();
        EXPECT_EQ(target->text("password"), "hunter2");
    }
}

} // namespace
} // namespace murla::e2e
