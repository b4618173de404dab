/*
 * Drives the paste controller against a fake desktop in virtual time and checks what reaches the
 * field, the key sink, the clipboard and the caller. A test arranges the desktop, starts a paste
 * whose completion adds to a list of outcomes and of times, and moves the clock while two manual
 * executors are drained between steps, so the moment of an outcome can be checked to the
 * millisecond. Field, clipboard, token and lists are shared by the whole fixture, so a test with
 * several pastes resets what the next one depends on. The user's clipboard returns about ten
 * seconds after a paste, hence the long waits at the end of many tests.
 */
#include "app/delivery/PasteController.hpp"

#include "DeliveryFixtures.hpp"
#include "base/Unicode.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakePasteboards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

using Reason = SelectionApplyFailureReason;
using Kind = PasteOutcome::Kind;
using F = PasteShortcutVerificationFailure;

const PasteboardItem kUserText{{{std::string(kPlainTextType), "the user's text ✓"}}};
// The length is given because the bytes include zeros: built from the bare literal, the string
// would stop at the first zero and hold 8 bytes instead of 10. With two representations in this
// item, a restore that kept only text, or only one type per item, would not compare equal.
const PasteboardItem kUserImage{
    {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}, {"text/html", "<img src=x>"}}};

// Returns the first plain text found, going through the items in order, and nothing when no item
// has any. An image-only clipboard therefore differs from one holding an empty text.
std::optional<std::string> clipboardText(Pasteboard& clipboard) {
    for (const auto& item : clipboard.items()) {
        for (const auto& representation : item.representations) {
            if (representation.type == kPlainTextType) {
                return representation.data;
            }
        }
    }
    return std::nullopt;
}

// The editor on the fake desktop, a clipboard holding the user's text and an image, and a key
// sink that plays the target: on Ctrl+V it inserts the clipboard's text into the focused field,
// at once, some time later, or never.
class PasteControllerTest : public ::testing::Test {
public:
    enum class Pasting { now, later, never };

    // The clipboard is filled before any paste, so there is always something of the user's to
    // bring back. Members are declared further down but are already built when this body runs, so
    // the key sink can use them.
    PasteControllerTest() {
        clipboard.writeItems({kUserText, kUserImage});
        userChangeCount = clipboard.changeCount();
        keys.onPost([this](const KeyChord& chord) {
            // Every chord is recorded with its time, before it is decided whether the target
            // reacts. Ctrl+Z is therefore seen by the tests although it changes nothing in the
            // field.
            posted.push_back({chord, main.now()});
            if (chord.keyCode != virtual_key::v || pasting == Pasting::never) {
                return;
            }
            auto paste = [this] {
                // The clipboard is read when the paste happens, not when the key arrives. In the
                // late mode that is 120 ms after the keys, so a clipboard put back in between
                // would insert the user's old text and the test would notice.
                if (auto text = clipboardText(clipboard);
                    text && desktop.accessibility.systemFocusedElement()) {
                    desktop.accessibility.setSelectedText(
                        *desktop.accessibility.systemFocusedElement(), *text);
                }
            };
            if (pasting == Pasting::now) {
                paste();
            } else {
                main.postAfter(120ms, paste);
            }
        });
    }

    // Runs every ready item of both threads until neither has any.
    void settle() {
        while (blocking.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    // Moves virtual time in small steps, letting each step's blocking hop come back before the
    // clock moves on, as it does in the running application.
    void advance(Executor::Duration by) {
        // Work queued by the call just made runs at the present time, before the clock moves. A
        // wait of zero is therefore not empty: it still carries out everything that is ready.
        settle();
        const auto end = main.now() + by;
        while (main.now() < end) {
            // The last step is cut to what is left, so the clock ends exactly where asked: 2.5 ms
            // goes as 1, 1 and 0.5.
            main.advanceBy(std::min<Executor::Duration>(1ms, end - main.now()));
            settle();
        }
    }

    // Outcomes are collected, not returned, so a test can tell none, one and two reports apart.
    // Times count from the latest start: if a second paste began before the first reported, the
    // first one's time would be measured from the wrong moment.
    void paste(PasteRequest request) {
        started = main.now();
        controller.copyAndPaste(std::move(request), [this](PasteOutcome outcome) {
            outcomes.push_back(outcome);
            outcomeTimes.push_back(main.now() - started);
        });
    }

    // The request of an accepted rewrite, which insists on a captured selection. Editor, selection
    // and token are taken as they are at the moment of the call, so a test that changes the
    // application id, the field or the token has to do so first. With the default field, "bold"
    // replaces the selected "brave" at 6 to 11.
    PasteRequest applyRequest(std::string text = "bold") {
        PasteRequest request;
        request.text = std::move(text);
        request.target = desktop.editor;
        request.selectionContext = desktop.capturedContext();
        request.requiresSelectionContext = true;
        request.cancellationToken = token;
        request.reactivateWhileWaiting = true;
        return request;
    }

    // Carries neither a selection context nor a token, so there is nothing to compare the field
    // with afterwards and no way to cancel it.
    PasteRequest popoverRequest(std::string text = "dictated") {
        PasteRequest request;
        request.text = std::move(text);
        request.target = desktop.editor;
        return request;
    }

    std::vector<KeyChord> chords() const {
        std::vector<KeyChord> out;
        for (const auto& [chord, time] : posted) {
            out.push_back(chord);
        }
        return out;
    }

    // Compares whole items, so order, types and bytes have to match, not just the text.
    bool userClipboardIsBack() { return clipboard.items() == std::vector{kUserText, kUserImage}; }

    ManualExecutor main;
    ManualExecutor blocking;
    FakeDesktop desktop;
    FakePasteboard clipboard;
    FakeKeySynth keys;
    PasteTimings timings;
    // Declared after everything it is built from, since members are constructed in this order. It
    // gets the same main executor that the fixture's clock runs on.
    PasteController controller{
        {desktop.accessibility, desktop.workspace, clipboard, keys}, main, blocking, timings};
    std::shared_ptr<PasteCancellationToken> token = std::make_shared<PasteCancellationToken>();
    Pasting pasting = Pasting::now;
    std::int64_t userChangeCount = 0;
    Executor::TimePoint started;
    std::vector<std::pair<KeyChord, Executor::TimePoint>> posted;
    std::vector<PasteOutcome> outcomes;
    std::vector<Executor::Duration> outcomeTimes;
};

const KeyChord kCtrlV{virtual_key::v, KeyModifier::control};
const KeyChord kCtrlZ{virtual_key::z, KeyModifier::control};

TEST_F(PasteControllerTest, AnAppliedRewriteIsWrittenThroughAccessibilityAndNeverPasted) {
    // The first character takes two UTF-16 units and four UTF-8 bytes. A write or read-back that
    // mixed up the two ways of counting would cut the text or fail to recognise it.
    paste(applyRequest("𝄞 bold"));
    settle();
    EXPECT_TRUE(outcomes.empty()) << "the completion ran inside copyAndPaste's first steps";
    advance(2s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::accessibilityValueReplaced)});
    // The whole time is the settle after activation. A write that shows at once is confirmed
    // without any further pause.
    EXPECT_EQ(outcomeTimes[0], 250ms);
    EXPECT_EQ(desktop.state(desktop.field).text, "hello 𝄞 bold world");
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(userClipboardIsBack()) << "the clipboard was touched";
    // One request, although the paste is allowed to activate again while it waits: the editor
    // counts as being in front from the start, so no repeat is needed.
    EXPECT_EQ(desktop.workspace.activationRequests(), std::vector<pid_t>{kEditorPid});
}

TEST_F(PasteControllerTest, APasteFirstTargetGetsCtrlVVerifiedAndTheClipboardBackAfterTenSeconds) {
    desktop.editor.applicationId = "google-chrome";
    paste(applyRequest("bold"));
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::pasteShortcutSent)});
    EXPECT_EQ(chords(), std::vector{kCtrlV});
    EXPECT_EQ(posted[0].second - started, 250ms) << "0.25 s settle, then at once";
    EXPECT_EQ(outcomeTimes[0], 250ms) << "the first read-back at once after the keys";
    EXPECT_EQ(desktop.state(desktop.field).text, "hello bold world");
    // The caret follows the text: 6 plus the 4 units of "bold".
    EXPECT_EQ(desktop.state(desktop.field).selection, UTF16TextRange(10, 0));
    EXPECT_EQ(clipboardText(clipboard), "bold") << "restored too early";
    // Now 9 s after the start and still our text; two more seconds make it 11. The keys went out
    // at 0.25 s, so a restore ten seconds later falls between the two checks.
    advance(8s);
    EXPECT_EQ(clipboardText(clipboard), "bold");
    advance(2s);
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
}

// Calc's cell editor shows an accessibility write in its paragraph but never commits it: in
// LibreOffice, by that surface alone, the text goes in by Ctrl+V, which Calc's editing keeps.
TEST_F(PasteControllerTest, CalcsCellEditorGetsCtrlVInsideAnOfficeThatTakesTheWrite) {
    desktop.editor.applicationId = "libreoffice-calc";
    // Set before the paste begins. What differs from Writer's case below is the spreadsheet among
    // the surrounding roles; toolkit, process and paragraph are alike in both.
    desktop.state(desktop.field).surface =
        AccessibleSurface{"gtk", "soffice", {"paragraph", "panel", "document spreadsheet"}};
    paste(applyRequest("bold"));
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::pasteShortcutSent)});
    EXPECT_EQ(chords(), std::vector{kCtrlV});
    EXPECT_EQ(desktop.state(desktop.field).text, "hello bold world");
    advance(10s);
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(PasteControllerTest, WritersParagraphInTheSameOfficeTakesTheWrite) {
    desktop.editor.applicationId = "libreoffice-writer";
    desktop.state(desktop.field).surface =
        AccessibleSurface{"gtk", "soffice", {"paragraph", "document text", "scroll pane"}};
    paste(applyRequest("bold"));
    advance(2s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::accessibilityValueReplaced)});
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(desktop.state(desktop.field).text, "hello bold world");
}

TEST_F(PasteControllerTest, APopoverPasteWithoutContextHasNothingToReadBack) {
    paste(popoverRequest());
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::unverified(F::unavailable)});
    // The outcome carries the same time as the keys: with nothing to read back, waiting would
    // teach nothing. The next line shows that the text did arrive, so "unverified" here means
    // unknown, not failed.
    EXPECT_EQ(outcomeTimes[0] - (posted.at(0).second - started), 0ms);
    EXPECT_EQ(desktop.state(desktop.field).text, "hello dictated world");
}

// The popover's Paste: the field is read only once the target is back in front, the text goes
// to its caret and is reported only as the field then shows it. A window that never takes the
// front is a failure, not a paste sent blind.
TEST_F(PasteControllerTest, APopoverPasteReadsItsFieldOnceTheTargetIsInFront) {
    desktop.state(desktop.field).selection = UTF16TextRange(6, 0);
    // Nobody is in front, so the paste has to activate the editor and wait. With the editor
    // already there, the order of activation and field reading would not be put to the test.
    desktop.workspace.bringToFront(std::nullopt);
    std::vector<std::optional<pid_t>> frontWhenAsked;
    auto request = popoverRequest();
    // Notes who is in front each time the destination is asked for. The expected list has one
    // entry, the editor, so asking too early and asking twice would both fail.
    request.destinationOnceInFront = [this, &frontWhenAsked] {
        const auto front = desktop.workspace.frontmostApplication();
        frontWhenAsked.push_back(front ? std::optional(front->pid) : std::nullopt);
        return std::optional(SelectionApplyContext{kEditorPid, desktop.field, UTF16TextRange(6, 0),
                                                   "", SelectionApplyMode::exactDestination});
    };
    paste(request);
    advance(2s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::accessibilityValueReplaced)});
    EXPECT_EQ(frontWhenAsked, std::vector<std::optional<pid_t>>{kEditorPid});
    // No space between the two words: the text goes in at the caret exactly as given, and nothing
    // is selected that it could replace.
    EXPECT_EQ(desktop.state(desktop.field).text, "hello dictatedbrave world");
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(userClipboardIsBack());

    // The same request serves again because each paste received a copy. Now activation is accepted
    // but has no effect, so the wait runs out, and the empty list shows that the destination was
    // never asked for.
    outcomes.clear();
    frontWhenAsked.clear();
    desktop.workspace.setActivationTakesEffect(false);
    desktop.workspace.bringToFront(std::nullopt);
    paste(request);
    advance(5s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::unavailable(
                            SelectionApplyFailureReason::activationTimedOut)});
    EXPECT_TRUE(frontWhenAsked.empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(PasteControllerTest, ReadBacksAfterCtrlVEndUnchangedOrAtAConflictSeenTwice) {
    desktop.editor.applicationId = "slack";
    pasting = Pasting::never;
    paste(applyRequest());
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::unverified(F::unchanged)});
    // The field is read at 250 ms, as soon as the keys are out, and then after each of four pauses
    // of 80 ms: 330, 410, 490 and 570. Only when the last read still shows the old text is the
    // paste called unchanged.
    EXPECT_EQ(outcomeTimes[0], 250ms + 4 * 80ms);

    // The target shows a third value at the first read-back, and still at the second.
    outcomes.clear();
    outcomeTimes.clear();
    desktop.state(desktop.field).text = "hello brave world";
    desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
    // The new sink takes the place of the fixture's, so nothing is recorded in the posted list
    // from here on. It leaves behind a text that is neither the old one nor the expected one.
    keys.onPost(
        [this](const KeyChord&) { desktop.state(desktop.field).text = "hello brave world!"; });
    paste(applyRequest());
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::unverified(F::conflicting)});
    // The strange value is seen at 250 ms and again at 330, and that second sight ends the wait;
    // the remaining reads are not made.
    EXPECT_EQ(outcomeTimes[0], 250ms + 80ms);

    // Caught half way through the paste (the selection gone, the text not yet in), the field
    // shows the text at the next read.
    outcomes.clear();
    outcomeTimes.clear();
    desktop.state(desktop.field).text = "hello brave world";
    pasting = Pasting::never;
    // At 250 ms the field shows "hello  world", a third value just as in the conflict above. At
    // 290 the text is in, and the read at 330 finds it. Were one strange reading enough for a
    // conflict, this good paste would be reported as one.
    keys.onPost([this](const KeyChord&) {
        desktop.state(desktop.field).text = "hello  world";
        main.postAfter(40ms, [this] { desktop.state(desktop.field).text = "hello bold world"; });
    });
    paste(applyRequest());
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::pasteShortcutSent)});
    EXPECT_EQ(outcomeTimes[0], 250ms + 80ms);

    // A paste that lands late is still seen.
    outcomes.clear();
    outcomeTimes.clear();
    desktop.state(desktop.field).text = "hello brave world";
    desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
    posted.clear();
    pasting = Pasting::later;
    keys.onPost([this](const KeyChord&) {
        main.postAfter(120ms,
                       [this] { desktop.accessibility.setSelectedText(desktop.field, "bold"); });
    });
    paste(applyRequest());
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::pasteShortcutSent)});
    // The text lands at 370 ms. The reads at 250 and 330 still see the old field, and the one at
    // 410 is the first to see the new.
    EXPECT_EQ(outcomeTimes[0], 250ms + 2 * 80ms);
}

TEST_F(PasteControllerTest, AnUnconfirmedValueWriteIsObservedThreeTimesAndNeverPasted) {
    // Stays in force for all three pastes of this test, so no write of the controller reaches the
    // field. What the later parts see there is put in by the test itself.
    desktop.accessibility.fail("setSelectedText");
    paste(applyRequest());
    // At 350 ms two of the three observations, at 300 and 350, are over and nothing has been
    // reported yet. The last comes at 400, which is the 250 plus 150 expected below.
    advance(100ms + 250ms);
    EXPECT_TRUE(outcomes.empty());
    advance(1s);
    ASSERT_EQ(outcomes,
              std::vector{PasteOutcome::of(Kind::accessibilityValueReplacementIndeterminate)});
    EXPECT_EQ(outcomeTimes[0], 250ms + 150ms);
    // A write whose effect is unknown may still appear. Sending Ctrl+V on top of it could put the
    // text in twice, so the paste ends undecided instead.
    EXPECT_TRUE(posted.empty());

    // The write that shows at the second observation is confirmed.
    outcomes.clear();
    outcomeTimes.clear();
    paste(applyRequest());
    // 310 ms lies between the first observation at 300 and the second at 350, so the text planted
    // here is found by the second.
    advance(250ms + 60ms);
    desktop.state(desktop.field).text = "hello bold world";
    advance(1s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::accessibilityValueReplaced)});
    EXPECT_EQ(outcomeTimes[0], 250ms + 100ms);

    // A conflicting value ends the observations at once.
    FakeDesktop& d = desktop;
    d.state(d.field).text = "hello brave world";
    d.state(d.field).selection = UTF16TextRange(6, 5);
    outcomes.clear();
    outcomeTimes.clear();
    paste(applyRequest());
    // The write was tried at 250 ms and the first observation is due at 300, so the strange text
    // is in place just in time for it. One sight is enough here, whereas the read-back after
    // Ctrl+V wants two.
    advance(255ms);
    d.state(d.field).text = "something else";
    advance(1s);
    ASSERT_EQ(outcomes,
              std::vector{PasteOutcome::of(Kind::accessibilityValueReplacementIndeterminate)});
    EXPECT_EQ(outcomeTimes[0], 300ms);
}

TEST_F(PasteControllerTest, ALostSelectionIsRestoredBeforeTheValueIsReplaced) {
    // Two things are wrong at once: the caret is at the start with nothing selected, and another
    // field has the focus. Both have to be put right before writing, or the text would go to the
    // wrong place.
    desktop.state(desktop.field).selection = UTF16TextRange(0, 0);
    const auto other = desktop.addField("other", "x", {0, 1});
    desktop.focus(other);
    paste(applyRequest());
    advance(2s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::of(Kind::accessibilityValueReplaced)});
    EXPECT_EQ(outcomeTimes[0], 250ms + 80ms) << "ready at the first readiness check";
    EXPECT_EQ(desktop.state(desktop.field).text, "hello bold world");

    // An exact destination is never restored.
    FakeDesktop& d = desktop;
    d.state(d.field).text = "hello brave world";
    // This time the selection is still right and only the focus is elsewhere. An exact destination
    // refuses even that, at 250 ms, without waiting for a readiness check.
    d.state(d.field).selection = UTF16TextRange(6, 5);
    d.focus(other);
    outcomes.clear();
    outcomeTimes.clear();
    // The call log keeps growing through the test and the first paste did set a selection, so only
    // the entries from this index on belong to the paste under test.
    const auto callsBefore = d.accessibility.calls().size();
    auto exact = applyRequest();
    exact.selectionContext->mode = SelectionApplyMode::exactDestination;
    paste(exact);
    advance(2s);
    ASSERT_EQ(outcomes, std::vector{PasteOutcome::unavailable(Reason::selectionRestoreFailed)});
    EXPECT_EQ(outcomeTimes[0], 250ms);
    const auto calls = d.accessibility.calls();
    for (auto i = callsBefore; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].find("setSelectedRange"), std::string::npos) << calls[i];
    }
}

// An accepted rewrite of a whole selection writes only the words it changed: the stretch is
// selected, written (or pasted) and read back; the words around it are never touched.
TEST_F(PasteControllerTest, AnAcceptedRewriteWritesOnlyTheStretchItChanged) {
    const std::string original = "teh cat sat on the mat";
    const UTF16TextRange whole(0, 22);
    // The same rewrite goes once by the accessibility write and once by Ctrl+V, so narrowing the
    // stretch is checked on both routes.
    for (const char* application : {"org.example.Editor", "google-chrome"}) {
        SCOPED_TRACE(application);
        desktop.editor.applicationId = application;
        desktop.state(desktop.field).text = original;
        desktop.state(desktop.field).selection = whole;
        outcomes.clear();
        const auto callsBefore = desktop.accessibility.calls().size();
        auto request = applyRequest("the cat sat on the mat");
        request.selectionContext = desktop.capturedContext(original, whole);
        request.writesOnlyTheChange = true;
        paste(request);
        // Eleven seconds take the paste past its clipboard restore, so the clipboard can be
        // checked below and the next round starts with nothing left over.
        advance(11s);
        ASSERT_EQ(outcomes.size(), 1U);
        EXPECT_TRUE(outcomes[0].kind == Kind::accessibilityValueReplaced ||
                    outcomes[0].kind == Kind::pasteShortcutSent);
        EXPECT_EQ(desktop.state(desktop.field).text, "the cat sat on the mat");
        const auto calls = desktop.accessibility.calls();
        const std::vector<std::string> after(calls.begin() + static_cast<long>(callsBefore),
                                             calls.end());
        // Units 0 to 3 are the word "teh". The shared first letter is not split off: whole words
        // are exchanged, and the 19 units after them stay as they are.
        EXPECT_NE(std::find(after.begin(), after.end(), "setSelectedRange field 0 3"), after.end())
            << "the stretch was not selected";
        EXPECT_TRUE(userClipboardIsBack());
    }
    // The list of chords is not cleared between the rounds, so a single Ctrl+V over both proves
    // that the first application got none.
    EXPECT_EQ(chords(), std::vector{kCtrlV}) << "only the paste-first target pastes";
}

// A change that would take an object, a document's line break or formatting with it is refused
// before anything is written, and the clipboard is left alone even where a copy is allowed. A
// write after which the element holds fewer objects is never reported as landed.
TEST_F(PasteControllerTest, AChangeThatWouldLoseWhatItCrossesIsRefusedBeforeAnyWrite) {
    AccessibleTextStructure bold;
    // In the first case below, the word "bold" runs from 19 to 23. The changes are at 0 to 3 and
    // at 24 to 27, so one stretch covering both would run across these two boundaries.
    bold.formattingBoundaries = {19, 23};
    bold.formatted = true;
    AccessibleTextStructure document;
    document.richDocument = true;
    struct Case {
        const char* name;
        std::string original;
        std::string revised;
        std::optional<AccessibleTextStructure> structure;
        Reason reason;
    };
    // Each text differs from its revision in a way that forces the stretch over something. In the
    // third, both "teh" change, at 0 and at 15, with the line break at 7 between them. The second
    // comes without any structure, so the loss has to be noticed from the texts alone.
    const std::vector<Case> cases{
        {"across a bold word", "teh cat sat on the bold mat", "the cat sat on the bold hat", bold,
         Reason::changeCrossesFormatting},
        {"an object dropped", "teh cat \xEF\xBF\xBC sat", "the cat sat", std::nullopt,
         Reason::changeLosesObject},
        {"across a document's line break", "teh cat\nsat on teh", "the cat\nsat on the", document,
         Reason::changeCrossesLineBreak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.state(desktop.field).text = c.original;
        // Ranges count UTF-16 units, not bytes. The second text has 13 units but 15 bytes, and a
        // range made from the byte count would reach past its end.
        const UTF16TextRange whole(0, static_cast<std::int64_t>(unicode::utf16Length(c.original)));
        desktop.state(desktop.field).selection = whole;
        desktop.state(desktop.field).structure = c.structure;
        outcomes.clear();
        const auto callsBefore = desktop.accessibility.calls().size();
        auto request = applyRequest(c.revised);
        request.selectionContext = desktop.capturedContext(c.original, whole);
        request.writesOnlyTheChange = true;
        // Copying is allowed on purpose: the refusal has to come back with its own reason, not be
        // turned into a copy that overwrites the user's clipboard.
        request.allowCopyFallback = true;
        paste(request);
        advance(2s);
        ASSERT_EQ(outcomes, std::vector{PasteOutcome::unavailable(c.reason)});
        EXPECT_EQ(desktop.state(desktop.field).text, c.original);
        EXPECT_EQ(desktop.state(desktop.field).selection, whole);
        const auto calls = desktop.accessibility.calls();
        for (auto i = callsBefore; i < calls.size(); ++i) {
            // The prefix covers both the selection and the text setter. Merely selecting the
            // stretch would already move the user's selection, so that has to wait until the
            // change is accepted.
            EXPECT_FALSE(calls[i].starts_with("setSelected")) << calls[i];
        }
        EXPECT_TRUE(userClipboardIsBack());
    }
    EXPECT_TRUE(posted.empty());

    // The paste landed, but the element lost an object on the way.
    desktop.editor.applicationId = "google-chrome";
    desktop.state(desktop.field).text = "teh cat sat";
    desktop.state(desktop.field).selection = UTF16TextRange(0, 11);
    desktop.state(desktop.field).structure = std::nullopt;
    desktop.state(desktop.field).objectCount = 2;
    keys.onPost([this](const KeyChord&) {
        // Just "the" goes in, because by now the selection has been narrowed to the changed word.
        // With all 11 units still selected, this would wipe out the rest of the line.
        desktop.accessibility.setSelectedText(desktop.field, "the");
        desktop.state(desktop.field).objectCount = 1;
    });
    outcomes.clear();
    auto request = applyRequest("the cat sat");
    request.selectionContext = desktop.capturedContext("teh cat sat", UTF16TextRange(0, 11));
    request.writesOnlyTheChange = true;
    paste(request);
    advance(2s);
    // The text is exactly as wanted, yet the object count fell from 2 to 1 during the paste. That
    // alone turns the result into a conflict, since a comparison of the text cannot show the loss.
    EXPECT_EQ(outcomes, std::vector{PasteOutcome::unverified(F::conflicting)});
    EXPECT_EQ(desktop.state(desktop.field).text, "the cat sat");
}

TEST_F(PasteControllerTest, FailuresFallBackToCopyOnlyWhenAllowed) {
    struct Case {
        const char* name;
        // Gets the fixture and the finished request, so a case can disturb the desktop, the
        // request or both. It runs after the request was built, and a change to the desktop's
        // editor does not reach the copy inside the request.
        std::function<void(PasteControllerTest&, PasteRequest&)> arrange;
        Reason reason;
    };
    const Case cases[] = {
        {"not trusted",
         [](PasteControllerTest& t, PasteRequest&) { t.desktop.accessibility.setTrusted(false); },
         Reason::accessibilityUnavailable},
        {"target quit",
         [](PasteControllerTest& t, PasteRequest&) { t.desktop.workspace.terminate(kEditorPid); },
         Reason::targetUnavailable},
        {"no target", [](PasteControllerTest&, PasteRequest& r) { r.target.reset(); },
         Reason::targetUnavailable},
        {"never in front",
         [](PasteControllerTest& t, PasteRequest&) {
             // Both are needed: with activation working the editor would come forward, and with
             // the editor already in front no activation would be missed.
             t.desktop.workspace.setActivationTakesEffect(false);
             t.desktop.workspace.bringToFront(std::nullopt);
         },
         Reason::activationTimedOut},
        {"context required",
         [](PasteControllerTest&, PasteRequest& r) { r.selectionContext.reset(); },
         Reason::selectionContextMissing},
        {"caller's check",
         [](PasteControllerTest&, PasteRequest& r) {
             // The caller has the last word before a change. The reason it gives is reported as it
             // is, not replaced by a general one.
             r.validateImmediatelyBeforeMutation = [] { return Reason::documentMismatch; };
         },
         Reason::documentMismatch},
        {"terminal",
         [](PasteControllerTest& t, PasteRequest& r) {
             r.target->applicationId = "org.gnome.Terminal";
             // The id is changed in the request and on the desktop, so that both describe the same
             // application. The context is dropped as well, to get past the checks on the
             // selection and reach the decision about the keys.
             t.desktop.editor.applicationId = r.target->applicationId;
             r.selectionContext.reset();
             r.requiresSelectionContext = false;
         },
         Reason::pasteEventUnavailable},
        {"no paste key",
         [](PasteControllerTest& t, PasteRequest& r) {
             t.keys.failMaking(virtual_key::v);
             r.selectionContext.reset();
             r.requiresSelectionContext = false;
         },
         Reason::pasteEventUnavailable},
        {"focus lost before the keys",
         [](PasteControllerTest& t, PasteRequest& r) {
             r.selectionContext.reset();
             r.requiresSelectionContext = false;
             t.keys.setPostSucceeds(false);
             t.desktop.workspace.setActivationTakesEffect(true);
             // Another application takes the front once the paste found the target there: at the
             // entry, the wait for the front and the checks before the write.
             for (int question = 0; question < 3; ++question) {
                 // Three scripted answers name the editor, and the fourth, asked for just before
                 // the keys, names another process. Adding or removing a question about the front
                 // on this route shifts the script, and this number has to follow.
                 t.desktop.workspace.queueFrontmost(kEditorPid);
             }
             t.desktop.workspace.queueFrontmost(7);
         },
         Reason::targetFocusLost},
    };
    for (const bool fallback : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fallback ? " with fallback" : ""));
            PasteControllerTest& t = *this;
            // Every round undoes what an earlier case may have done: an application that quit,
            // activation switched off, trust withdrawn, a copy left on the clipboard. Without this
            // a case could fail for the reason of the one before it.
            t.desktop.workspace.addApplication(t.desktop.editor);
            t.desktop.workspace.setActivationTakesEffect(true);
            t.desktop.workspace.bringToFront(kEditorPid);
            t.desktop.accessibility.setTrusted(true);
            // A new key sink also drops the handler set by the fixture, so in this test nothing is
            // inserted when keys are sent. It is assigned in place, because the controller was
            // built with this very object.
            t.keys = FakeKeySynth();
            t.clipboard.writeItems({kUserText, kUserImage});
            t.outcomes.clear();
            outcomeTimes.clear();
            auto request = applyRequest();
            request.allowCopyFallback = fallback;
            c.arrange(t, request);
            paste(request);
            advance(3s);
            ASSERT_EQ(outcomes.size(), 1U);
            if (fallback) {
                // Whatever the reason was, a permitted copy replaces it in the report. The reason
                // reaches the caller only when no copy is allowed.
                EXPECT_EQ(outcomes[0], PasteOutcome::of(Kind::copiedFallback));
                EXPECT_EQ(clipboardText(clipboard), "bold");
                advance(11s);
                EXPECT_EQ(clipboardText(clipboard), "bold") << "a fallback copy is never restored";
            } else {
                EXPECT_EQ(outcomes[0], PasteOutcome::unavailable(c.reason));
                EXPECT_TRUE(userClipboardIsBack());
            }
            EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
            // Put the desktop back for the next case.
            t.desktop.editor.applicationId = "org.example.Editor";
            t.desktop.state(t.desktop.field).text = "hello brave world";
            t.desktop.state(t.desktop.field).selection = UTF16TextRange(6, 5);
            t.desktop.focus(t.desktop.field);
        }
    }
}

TEST_F(PasteControllerTest, ACancelledPasteReportsNothingAndSendsNoKeyAfterwards) {
    // Cancelled this long after the start: before activation, while settling, and once the keys
    // went out, between the read-backs of a paste that lands late.
    desktop.editor.applicationId = "google-chrome"; // through the clipboard
    pasting = Pasting::later;
    // The keys go out at 250 ms and the text lands at 370. So 0 and 100 come before the keys, 260
    // and 290 between the first read and the one at 330, and 350 between that one and the one at
    // 410.
    for (const auto at : {0ms, 100ms, 260ms, 290ms, 350ms}) {
        SCOPED_TRACE(at.count());
        // A cancelled token stays cancelled, so each round needs a new one, and it has to be in
        // place before the request is built.
        token = std::make_shared<PasteCancellationToken>();
        outcomes.clear();
        outcomeTimes.clear();
        posted.clear();
        desktop.state(desktop.field).text = "hello brave world";
        desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
        desktop.workspace.bringToFront(std::nullopt);
        paste(applyRequest());
        // Advancing by zero would already run the first queued steps. Cancelling here catches the
        // paste before any of them; the second cancel further down then changes nothing.
        if (at == 0ms) {
            token->cancel();
        }
        advance(at);
        token->cancel();
        const auto keysAtCancel = posted.size();
        advance(1s);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_EQ(posted.size(), keysAtCancel);
        // Before the keys, nobody needs our text any more and the user's can return at once. After
        // them the target may still be about to read the clipboard, here up to 370 ms, so the
        // restore waits for its usual time.
        if (keysAtCancel == 0) {
            EXPECT_TRUE(userClipboardIsBack()) << "the snapshot is back at once";
        }
        advance(10s);
        EXPECT_TRUE(userClipboardIsBack());
        EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
    }
}

TEST_F(PasteControllerTest, AnAwaitingTaskEndsWithTheOutcomeOrWithCancellation) {
    // Answered: the task has the outcome the completion would have had.
    TaskHandle<PasteOutcome> answered = spawn(main, controller.paste(applyRequest()));
    advance(2s);
    ASSERT_TRUE(answered.isDone());
    EXPECT_EQ(answered.result(), PasteOutcome::of(Kind::accessibilityValueReplaced));

    // Cancelled anywhere on the way (the times of the test above): the task ends, and so does
    // nothing wait for ever on a paste that will never report.
    desktop.editor.applicationId = "google-chrome"; // through the clipboard
    pasting = Pasting::later;
    for (const auto at : {0ms, 100ms, 260ms, 290ms, 350ms}) {
        SCOPED_TRACE(at.count());
        token = std::make_shared<PasteCancellationToken>();
        desktop.state(desktop.field).text = "hello brave world";
        desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
        desktop.workspace.bringToFront(std::nullopt);
        TaskHandle<PasteOutcome> cancelled = spawn(main, controller.paste(applyRequest()));
        // Unlike the test above, the round with 0 ms lets the first ready steps run before it
        // cancels.
        advance(at);
        token->cancel();
        advance(1s);
        ASSERT_TRUE(cancelled.isDone());
        // Done is not enough: asking for the result throws, so a caller cannot mistake a cancelled
        // paste for one with an outcome.
        EXPECT_THROW(cancelled.result(), CancellationError);
        advance(10s);
        EXPECT_TRUE(userClipboardIsBack());
        EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
    }
}

TEST_F(PasteControllerTest, TheClipboardComesBackOnlyWhileItStillHoldsOurText) {
    paste(popoverRequest());
    advance(2s);
    // Plays another application copying something while the restore is still pending. Putting the
    // old content back now would destroy what the user has just copied.
    clipboard.replaceFromOutside({PasteboardItem{{{std::string(kPlainTextType), "copied later"}}}});
    advance(10s);
    EXPECT_EQ(clipboardText(clipboard), "copied later");
    // The pending restore is finished although nothing was written; an entry left behind would go
    // on being counted as waiting.
    EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
}

TEST_F(PasteControllerTest, TwoPastesCloseTogetherGiveTheUsersClipboardBack) {
    paste(popoverRequest("first"));
    advance(1s);
    paste(popoverRequest("second"));
    advance(1s);
    EXPECT_EQ(desktop.state(desktop.field).text, "hello firstsecond world");
    // One restore, not two. When the second paste starts, the clipboard holds "first", so keeping
    // that as the user's content would be wrong: it takes over the content saved by the first
    // paste and the duty to put it back.
    EXPECT_EQ(controller.pendingClipboardRestoreCount(), 1U);
    advance(9s); // the first paste's restore time: it has been handed on
    EXPECT_EQ(clipboardText(clipboard), "second");
    // Now 13 s after the start. The second paste sent its keys at about 1.25 s, so its own restore
    // time at about 11.25 s has passed.
    advance(2s);
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(PasteControllerTest, QuittingSoonAfterAPastePutsTheClipboardBack) {
    paste(popoverRequest());
    advance(2s);
    EXPECT_EQ(clipboardText(clipboard), "dictated");
    // Carries out what is pending without waiting for its time, as is needed when no timer will
    // run again. The wait that follows passes the usual moment and shows that the emptied entry
    // does no harm then.
    controller.flushPendingClipboardRestores();
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(controller.pendingClipboardRestoreCount(), 0U);
    advance(10s);
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(PasteControllerTest, WaitingForTheFront) {
    struct Result {
        // Stays empty when the wait never answers, which is what cancellation should lead to. A
        // plain flag could not tell that from a "no".
        std::optional<bool> answer;
        Executor::Duration after{};
    };
    auto wait = [this](std::optional<std::set<pid_t>> permitted, Executor::Duration deadline,
                       bool reactivate = true,
                       std::shared_ptr<PasteCancellationToken> t = nullptr) {
        // Shared with the callback, so an answer arriving after this helper has returned would
        // still find its place in memory. The 2 s of waiting outlast the longest deadline used
        // here, 1.2 s.
        auto result = std::make_shared<Result>();
        const auto start = main.now();
        controller.waitUntilFrontmost(desktop.editor, start + deadline, std::move(t),
                                      std::move(permitted), reactivate,
                                      [this, result, start](bool front) {
                                          result->answer = front;
                                          result->after = main.now() - start;
                                      });
        advance(2s);
        return *result;
    };
    auto front = wait(std::nullopt, 1200ms);
    EXPECT_EQ(front.answer, true);
    EXPECT_EQ(front.after, 0ms) << "already in front: no pause";

    // The editor is in front here, yet the answer is no: an empty set permits nobody, unlike no
    // set at all, which puts no limit on who may be in front meanwhile.
    EXPECT_EQ(wait(std::set<pid_t>{}, 1200ms).answer, false);

    desktop.workspace.setActivationTakesEffect(false);
    desktop.workspace.bringToFront(std::nullopt);
    // With a set given, nobody in front counts as not permitted, and the wait gives up at once.
    // The next wait has no set and goes on until its deadline in the same situation.
    auto none = wait(std::set<pid_t>{kEditorPid}, 1200ms);
    EXPECT_EQ(none.answer, false);
    EXPECT_EQ(none.after, 0ms);

    const auto requestsBefore = desktop.workspace.activationRequests().size();
    auto timeout = wait(std::nullopt, 1200ms);
    EXPECT_EQ(timeout.answer, false);
    EXPECT_GE(timeout.after, 1200ms);
    EXPECT_LT(timeout.after, 1200ms + 80ms);
    // Pauses of 80 ms fit 15 times into 1200, so requests go out at 0, 80 and so on up to 1120. At
    // 1200 the deadline is reached and no further one is made.
    EXPECT_EQ(desktop.workspace.activationRequests().size() - requestsBefore, 15U)
        << "re-activated before each pause";

    EXPECT_EQ(wait(std::nullopt, -1ms).answer, false) << "deadline already past";

    main.postAfter(200ms, [this] { desktop.workspace.terminate(kEditorPid); });
    auto quit = wait(std::nullopt, 1200ms);
    EXPECT_EQ(quit.answer, false);
    // The application quits at 200 ms and is found gone at the next look, at 240, the third
    // multiple of 80. Without that check the wait would run on to its deadline.
    EXPECT_EQ(quit.after, 240ms);

    desktop.workspace.addApplication(desktop.editor);
    auto cancelled = std::make_shared<PasteCancellationToken>();
    main.postAfter(100ms, [cancelled] { cancelled->cancel(); });
    const auto before = desktop.workspace.activationRequests().size();
    EXPECT_EQ(wait(std::nullopt, 1200ms, true, cancelled).answer, std::nullopt);
    // Looks at 0 and 80 ms come before the cancel at 100, so two requests at most. Cancelling both
    // silences the answer and stops the activating.
    EXPECT_LE(desktop.workspace.activationRequests().size() - before, 2U);
}

TEST_F(PasteControllerTest, UndoBringsTheTargetForwardAndSendsCtrlZ) {
    std::vector<std::pair<bool, Executor::Duration>> answers;
    auto undo = [&](std::optional<RunningApplication> target) {
        const auto start = main.now();
        const auto answered = answers.size();
        controller.sendUndo(std::move(target), [&, start](bool sent) {
            answers.emplace_back(sent, main.now() - start);
        });
        // Even an answer that is known at once has to come later, through the executor, so a
        // caller can finish its own bookkeeping first. The missing target below is such a case:
        // no, after 0 ms, but not within the call.
        EXPECT_EQ(answers.size(), answered) << "answered inside sendUndo";
        advance(3s);
    };
    undo(std::nullopt);
    EXPECT_EQ(answers.back(), std::make_pair(false, Executor::Duration(0)));
    EXPECT_TRUE(desktop.workspace.activationRequests().empty());

    undo(desktop.editor);
    EXPECT_EQ(answers.back(), std::make_pair(true, Executor::Duration(250ms)));
    EXPECT_EQ(chords(), std::vector{kCtrlZ});

    desktop.workspace.setActivationTakesEffect(false);
    desktop.workspace.bringToFront(std::nullopt);
    undo(desktop.editor);
    EXPECT_FALSE(answers.back().first);
    EXPECT_EQ(chords().size(), 1U);

    desktop.workspace.setActivationTakesEffect(true);
    // Trust is withdrawn 100 ms into the settle of 250. The key is not sent, so trust has to be
    // looked at again after the wait and not just when the undo begins.
    main.postAfter(100ms, [this] { desktop.accessibility.setTrusted(false); });
    undo(desktop.editor);
    EXPECT_FALSE(answers.back().first);
    EXPECT_EQ(chords().size(), 1U);
}

// The main thread as a paste sees it, counting what the paste hands over to it.
class CountingMainThread final : public MainThread {
public:
    explicit CountingMainThread(ManualExecutor& inner) : inner_(inner) {}

    void post(Work work) override {
        // The work is queued first and announced second, so a hook that cancels finds the work
        // already waiting. That is the case of interest: a report on its way when the caller
        // changes its mind.
        inner_.post(std::move(work));
        handedOver();
    }
    void postAfter(Duration delay, Work work) override {
        inner_.postAfter(delay, std::move(work));
        handedOver();
    }
    TimePoint now() const override { return inner_.now(); }
    bool isCurrent() const override { return inner_.isCurrent(); }

    int posts = 0;
    // Runs after each hand-over, the work already queued.
    std::function<void()> onPost;

private:
    void handedOver() {
        // Raised before the hook runs, so the hook sees the number of the present hand-over,
        // beginning with 1. Zero is left to mean that nothing was handed over yet.
        ++posts;
        if (onPost) {
            onPost();
        }
    }

    ManualExecutor& inner_;
};

// Whatever ends a paste, its caller hears of it once and never inside the call that started it;
// and not at all once it cancelled, even when the report is already queued on the main thread.
TEST_F(PasteControllerTest, EachEndingIsReportedOnceAndNeverAfterTheCallerCancelled) {
    struct Case {
        const char* name;
        std::function<void(PasteControllerTest&, PasteRequest&)> arrange;
        PasteOutcome outcome;
    };
    const Case cases[] = {
        {"written through accessibility", [](PasteControllerTest&, PasteRequest&) {},
         PasteOutcome::of(Kind::accessibilityValueReplaced)},
        {"pasted with Ctrl+V",
         [](PasteControllerTest& t, PasteRequest& r) {
             // The request holds its own copy of the editor, so the id is changed there as well.
             // The desktop's is set back at the start of every run.
             t.desktop.editor.applicationId = "google-chrome";
             r.target->applicationId = "google-chrome";
         },
         PasteOutcome::of(Kind::pasteShortcutSent)},
        {"pasted with nothing to read back",
         [](PasteControllerTest&, PasteRequest& r) {
             r.selectionContext.reset();
             r.requiresSelectionContext = false;
         },
         PasteOutcome::unverified(F::unavailable)},
        {"refused before anything",
         [](PasteControllerTest& t, PasteRequest&) { t.desktop.accessibility.setTrusted(false); },
         PasteOutcome::unavailable(Reason::accessibilityUnavailable)},
        {"left on the clipboard",
         [](PasteControllerTest& t, PasteRequest& r) {
             t.desktop.accessibility.setTrusted(false);
             r.allowCopyFallback = true;
         },
         PasteOutcome::of(Kind::copiedFallback)},
    };
    // A second controller sits on the counting executor. That one passes its work on to the
    // fixture's main executor, so the usual helpers for moving time drive this controller too.
    CountingMainThread counting(main);
    PasteController pastes{
        {desktop.accessibility, desktop.workspace, clipboard, keys}, counting, blocking, timings};

    // One paste of the case, cancelled right after its `cancelAfter`-th hand-over to the main
    // thread (0: before it starts; none: never). What it reported, and after how many hand-overs
    // the report came.
    struct Run {
        std::vector<PasteOutcome> outcomes;
        int postsBeforeReport = 0;
    };
    auto run = [&](const Case& c, std::optional<int> cancelAfter, Executor::Duration wait) {
        desktop.editor.applicationId = "org.example.Editor";
        desktop.workspace.addApplication(desktop.editor);
        desktop.workspace.setActivationTakesEffect(true);
        desktop.workspace.bringToFront(kEditorPid);
        desktop.accessibility.setTrusted(true);
        desktop.state(desktop.field).text = "hello brave world";
        desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
        desktop.focus(desktop.field);
        clipboard.writeItems({kUserText, kUserImage});
        token = std::make_shared<PasteCancellationToken>();
        PasteRequest request = applyRequest();
        c.arrange(*this, request);

        Run result;
        counting.posts = 0;
        // Cancels from inside the paste's own hand-over, at a chosen count instead of a chosen
        // time. Every point between two steps can be reached this way without knowing the timings.
        counting.onPost = [&] {
            if (cancelAfter && counting.posts == *cancelAfter) {
                token->cancel();
            }
        };
        // An empty optional does not equal 0, so a run that is never to be cancelled is not caught
        // here.
        if (cancelAfter == 0) {
            token->cancel();
        }
        pastes.copyAndPaste(request, [&](PasteOutcome outcome) {
            result.outcomes.push_back(outcome);
            // Taken when the report arrives, so it includes the hand-over that brought it.
            result.postsBeforeReport = counting.posts;
        });
        EXPECT_TRUE(result.outcomes.empty()) << "reported inside the call";
        advance(wait);
        // The hook refers to locals of this run and would point at dead ones if a later step, such
        // as a clipboard restore, handed something over after the return.
        counting.onPost = nullptr;
        return result;
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run whole = run(c, std::nullopt, 12s);
        ASSERT_EQ(whole.outcomes, std::vector{c.outcome}) << "once, past the clipboard's restore";
        ASSERT_GT(whole.postsBeforeReport, 0);
        // The upper end is included: if the report came after 5 hand-overs, the counts 0 to 5 are
        // tried, six runs. The last of them cancels when no further hand-over is needed for the
        // report, and it still has to stay silent.
        for (int cancelAfter = 0; cancelAfter <= whole.postsBeforeReport; ++cancelAfter) {
            SCOPED_TRACE(cancelAfter);
            EXPECT_TRUE(run(c, cancelAfter, 2s).outcomes.empty());
        }
        advance(11s); // the clipboard restores of the cancelled runs
    }
    EXPECT_EQ(pastes.pendingClipboardRestoreCount(), 0U);
}

} // namespace

// How the text reaches each application, by the id the desktop gives it, for a dictation and an
// accepted rewrite alike. The field plays the application: a plain toolkit editor takes the
// accessibility write; Gecko answers it with success and changes nothing; Chromium and the
// terminals offer no writable text at all. A paste lands wherever it is sent.
TEST_F(PasteControllerTest, EachApplicationIdTakesItsWayIn) {
    enum class Field { writable, ignoresWrites, notWritable };
    // For "kept" the expected result is that no key is sent and the field stays as it was.
    enum class Way { accessibilityWrite, ctrlV, kept };
    struct Case {
        const char* applicationId;
        Field field;
        Way way;
    };
    // Calc takes the write here, because nothing in this test gives the field a spreadsheet around
    // it; the id alone does not send it to Ctrl+V. For the fields that ignore writes a tried write
    // could not be confirmed, so the outcome expected of them needs the keys to be chosen
    // beforehand.
    const Case cases[] = {
        {"firefox-esr", Field::ignoresWrites, Way::ctrlV},
        {"firefox", Field::ignoresWrites, Way::ctrlV},
        {"org.mozilla.firefox", Field::ignoresWrites, Way::ctrlV},
        {"thunderbird", Field::ignoresWrites, Way::ctrlV},
        {"org.mozilla.Thunderbird", Field::ignoresWrites, Way::ctrlV},
        {"chromium", Field::notWritable, Way::ctrlV},
        {"google-chrome", Field::notWritable, Way::ctrlV},
        {"slack", Field::notWritable, Way::ctrlV},
        {"org.gnome.gedit", Field::writable, Way::accessibilityWrite},
        {"mousepad", Field::writable, Way::accessibilityWrite},
        {"org.kde.kate", Field::writable, Way::accessibilityWrite},
        {"libreoffice-calc", Field::writable, Way::accessibilityWrite},
        {"xfce4-terminal", Field::notWritable, Way::kept},
        {"xterm", Field::notWritable, Way::kept},
    };
    pasting = Pasting::never;
    Field field = Field::writable;
    // The field's kind is captured by reference, since one sink serves all cases and has to know
    // the current one.
    keys.onPost([this, &field](const KeyChord& chord) {
        posted.push_back({chord, main.now()});
        if (chord.keyCode == virtual_key::v) {
            // The application's own paste, not an accessibility write.
            desktop.accessibility.clearFailures();
            desktop.accessibility.setSelectedText(desktop.field, *clipboardText(clipboard));
            if (field == Field::ignoresWrites) {
                desktop.accessibility.fail("setSelectedText");
            }
        }
    });
    for (const Case& c : cases) {
        for (const bool dictation : {true, false}) {
            SCOPED_TRACE(std::string(c.applicationId) + (dictation ? " dictation" : " apply"));
            FakeElementState& state = desktop.state(desktop.field);
            state.text = "hello brave world";
            state.selection = UTF16TextRange(6, 5);
            desktop.accessibility.clearFailures();
            field = c.field;
            if (field == Field::ignoresWrites) {
                desktop.accessibility.fail("setSelectedText");
            }
            // A copy, put back at the end of the round. Otherwise the first field without writable
            // text would leave all later ones without it too.
            const std::set<std::string, std::less<>> settable = state.settable;
            if (field == Field::notWritable) {
                state.settable.erase(std::string(ax::selectedText));
            }
            // Set before the request is built, since the request copies the editor with its id.
            desktop.editor.applicationId = c.applicationId;
            outcomes.clear();
            posted.clear();
            auto request = applyRequest("bold");
            if (dictation) {
                // A dictation names its destination exactly, allows no copy and does not activate
                // again while waiting. The rewrite keeps the settings of the helper. Both have to
                // end up on the same route.
                request.selectionContext->mode = SelectionApplyMode::exactDestination;
                request.allowCopyFallback = false;
                request.reactivateWhileWaiting = false;
            }
            paste(std::move(request));
            advance(2s);
            ASSERT_EQ(outcomes.size(), 1U);
            switch (c.way) {
            case Way::accessibilityWrite:
                EXPECT_EQ(outcomes[0], PasteOutcome::of(Kind::accessibilityValueReplaced));
                EXPECT_TRUE(posted.empty());
                break;
            case Way::ctrlV:
                EXPECT_EQ(outcomes[0], PasteOutcome::of(Kind::pasteShortcutSent));
                EXPECT_EQ(chords(), std::vector{kCtrlV});
                break;
            case Way::kept:
                // The kind is all that is checked, so the reason for keeping the text out may
                // differ from one terminal to another.
                EXPECT_EQ(outcomes[0].kind, Kind::pasteUnavailable);
                EXPECT_TRUE(posted.empty());
                break;
            }
            EXPECT_EQ(state.text, c.way == Way::kept ? "hello brave world" : "hello bold world");
            state.settable = settable;
            // Lets a pasted round's clipboard restore run before the next one starts, so no round
            // begins with our text still on the clipboard.
            advance(11s);
        }
    }
}
