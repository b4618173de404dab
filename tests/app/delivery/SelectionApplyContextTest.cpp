#include "app/delivery/SelectionApplyContext.hpp"

#include "DeliveryFixtures.hpp"

#include <gtest/gtest.h>

using namespace murla;
using namespace murla::test;

namespace {

using R = SelectionApplyFailureReason;
using Resolution = SelectionApplyContext::Resolution;
using Attempt = SelectionApplyContext::ReplacementAttempt;

class SelectionApplyContextTest : public ::testing::Test {
protected:
    Resolution resolve(const SelectionApplyContext& context) {
        return context.resolvedForApply(desktop.ports(), desktop.editor);
    }

    FakeDesktop desktop;
};

TEST_F(SelectionApplyContextTest, ACapturedSelectionStillInPlaceIsReady) {
    const auto context = desktop.capturedContext();
    EXPECT_TRUE(context.verifyRestoredSelection(desktop.ports(), desktop.editor));
    EXPECT_EQ(resolve(context), Resolution::ready(context));
}

TEST_F(SelectionApplyContextTest, TheTargetItselfFailsFirst) {
    const auto context = desktop.capturedContext();
    EXPECT_EQ(context.resolvedForApply(desktop.ports(), std::nullopt),
              Resolution::failed(R::targetUnavailable));
    RunningApplication other{43, "org.example.Other", "Other", std::nullopt};
    desktop.workspace.addApplication(other);
    EXPECT_EQ(context.resolvedForApply(desktop.ports(), other),
              Resolution::failed(R::targetMismatch));
    desktop.workspace.terminate(kEditorPid);
    EXPECT_EQ(resolve(context), Resolution::failed(R::targetUnavailable));
    desktop.accessibility.setTrusted(false);
    EXPECT_EQ(resolve(context), Resolution::failed(R::accessibilityUnavailable));
}

TEST_F(SelectionApplyContextTest, AMovedRestorableSelectionNeedsARestore) {
    const auto context = desktop.capturedContext();
    desktop.state(desktop.field).selection = UTF16TextRange(0, 5);
    EXPECT_EQ(resolve(context), Resolution::needsRestore(context));
    desktop.state(desktop.field).selection = UTF16TextRange(6, 5);
    desktop.state(desktop.field).text = "hello BRAVE world";
    EXPECT_EQ(resolve(context), Resolution::needsRestore(context));
}

TEST_F(SelectionApplyContextTest, TheSameSelectionInAnotherElementIsAppliedThere) {
    const auto context = desktop.capturedContext();
    const auto rebuilt = desktop.addField("rebuilt", "hello brave world", UTF16TextRange(6, 5));
    desktop.focus(rebuilt);
    EXPECT_FALSE(context.verifyRestoredSelection(desktop.ports(), desktop.editor));
    EXPECT_EQ(resolve(context), Resolution::ready(SelectionApplyContext{
                                    kEditorPid, rebuilt, UTF16TextRange(6, 5), "brave",
                                    SelectionApplyMode::restorableSelection}));
    // Another process showing the same text is not the target.
    const auto stranger =
        desktop.addField("stranger", "hello brave world", UTF16TextRange(6, 5), 99);
    desktop.focus(stranger);
    EXPECT_EQ(resolve(context), Resolution::needsRestore(context));
}

TEST_F(SelectionApplyContextTest, AnExactDestinationSaysWhyItIsGone) {
    SelectionApplyContext exact = desktop.capturedContext();
    exact.mode = SelectionApplyMode::exactDestination;
    // Each row is forced by one fact; the rest of the field stays as captured.
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> arrange;
        R expected;
    };
    const Case cases[] = {
        {"no focus", [](FakeDesktop& d) { d.accessibility.setSystemFocus(std::nullopt); },
         R::focusedElementUnavailable},
        {"focus elsewhere",
         [](FakeDesktop& d) {
             d.focus(d.addField("other", "hello brave world", {6, 5}));
         },
         R::selectionRestoreFailed},
        {"process unreadable", [](FakeDesktop& d) { d.accessibility.fail("processId"); },
         R::focusedElementProcessMismatch},
        {"selected text unreadable",
         [](FakeDesktop& d) { d.accessibility.fail("stringAttribute:AXSelectedText"); },
         R::selectedTextUnavailable},
        {"other text selected", [](FakeDesktop& d) { d.state(d.field).text = "hello bravo world"; },
         R::selectedTextMismatch},
        {"range unreadable",
         [](FakeDesktop& d) { d.accessibility.fail("rangeAttribute:AXSelectedTextRange"); },
         R::selectedRangeUnavailable},
        {"same text at another place",
         [](FakeDesktop& d) {
             d.state(d.field).text = "brave hello brave";
             d.state(d.field).selection = UTF16TextRange(0, 5);
         },
         R::selectedRangeMismatch},
    };
    for (const auto& c : cases) {
        FakeDesktop fresh;
        c.arrange(fresh);
        SelectionApplyContext context = exact;
        context.focusedElement = fresh.field;
        EXPECT_EQ(context.resolvedForApply(fresh.ports(), fresh.editor),
                  Resolution::failed(c.expected))
            << c.name;
    }
    // A recorded length that disagrees with the recorded text.
    SelectionApplyContext inconsistent = exact;
    inconsistent.selectedRange = UTF16TextRange(6, 4);
    EXPECT_EQ(resolve(inconsistent), Resolution::failed(R::selectedRangeMismatch));
    inconsistent.originalText = "brav";
    desktop.state(desktop.field).selection = UTF16TextRange(6, 4);
    EXPECT_EQ(resolve(inconsistent), Resolution::ready(inconsistent));
}

TEST_F(SelectionApplyContextTest, AnInsertionPointVerifiesOnlyAsAnEmptySelectionWhereItWas) {
    SelectionApplyContext caret{kEditorPid, desktop.field, UTF16TextRange(5, 0), "",
                                SelectionApplyMode::exactDestination};
    desktop.state(desktop.field).selection = UTF16TextRange(5, 0);
    EXPECT_TRUE(caret.verifyRestoredSelection(desktop.ports(), desktop.editor));
    desktop.state(desktop.field).selection = UTF16TextRange(6, 0);
    EXPECT_EQ(resolve(caret), Resolution::failed(R::selectedRangeMismatch));
    desktop.state(desktop.field).selection = UTF16TextRange(5, 1);
    EXPECT_EQ(resolve(caret), Resolution::failed(R::selectedTextMismatch));
    // The same caret in restorable mode is not a selection at all.
    desktop.state(desktop.field).selection = UTF16TextRange(5, 0);
    caret.mode = SelectionApplyMode::restorableSelection;
    EXPECT_FALSE(caret.verifyRestoredSelection(desktop.ports(), desktop.editor));
}

TEST_F(SelectionApplyContextTest, RestoreFocusesTheElementAndSelectsTheRangeAgain) {
    const auto context = desktop.capturedContext();
    const auto other = desktop.addField("other", "x", {0, 1});
    desktop.focus(other);
    desktop.state(desktop.field).selection = UTF16TextRange(0, 0);
    EXPECT_TRUE(context.restoreSelection(desktop.ports(), desktop.field));
    EXPECT_TRUE(context.verifyRestoredSelection(desktop.ports(), desktop.editor));
    // Never into an element of another process.
    const auto stranger = desktop.addField("stranger", "hello brave world", {0, 0}, 99);
    EXPECT_FALSE(context.restoreSelection(desktop.ports(), stranger));
    EXPECT_EQ(desktop.state(stranger).selection, UTF16TextRange(0, 0));
}

// The paragraph of a text box being edited inside a presentation, which is what its window names
// focused: the range is set alone, as a request for the paragraph's focus would drop the
// selection it puts back (LibreOffice's does). Where another element holds the window's focus,
// the element is focused first.
TEST_F(SelectionApplyContextTest, ARestoreInsideWhatHoldsTheWindowsFocusSetsTheRangeAlone) {
    const auto context = desktop.capturedContext();
    const auto presentation = desktop.accessibility.addElement("presentation", kEditorPid);
    desktop.state(desktop.field).parent = presentation;
    const auto other = desktop.addField("other", "x", {0, 1});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"inside the presentation",
         [&] { desktop.accessibility.setWindowFocus(kEditorPid, presentation); },
         {"setSelectedRange field 6 5"}},
        {"the field itself focused",
         [&] { desktop.accessibility.setWindowFocus(kEditorPid, std::nullopt); },
         {"setSelectedRange field 6 5"}},
        {"another field focused",
         [&] { desktop.focus(other); },
         {"setFocused field", "setSelectedRange field 6 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.state(desktop.field).selection = UTF16TextRange(0, 0);
        c.arrange();
        const auto before = desktop.accessibility.calls().size();
        EXPECT_TRUE(context.restoreSelection(desktop.ports(), desktop.field));
        const auto calls = desktop.accessibility.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                           calls.end()),
                  c.calls);
        EXPECT_TRUE(context.verifyRestoredSelection(desktop.ports(), desktop.editor));
    }
}

TEST_F(SelectionApplyContextTest, AConfirmedReplacementLeavesTheCaretAfterTheText) {
    const auto context = desktop.capturedContext();
    const auto attempt = context.replaceSelection(desktop.ports(), "𝄞 bold", desktop.editor);
    EXPECT_EQ(attempt.kind, Attempt::Kind::replaced);
    EXPECT_EQ(desktop.state(desktop.field).text, "hello 𝄞 bold world");
    EXPECT_EQ(desktop.state(desktop.field).selection, UTF16TextRange(13, 0));

    // The same text written over itself is confirmed by the range read.
    FakeDesktop same;
    EXPECT_EQ(same.capturedContext().replaceSelection(same.ports(), "brave", same.editor).kind,
              Attempt::Kind::replaced);
}

TEST_F(SelectionApplyContextTest, NothingIsWrittenWhereAWriteCannotBeChecked) {
    const auto context = desktop.capturedContext();
    EXPECT_EQ(context.replaceSelection(desktop.ports(), "", desktop.editor), Attempt{});

    auto chrome = desktop.editor;
    chrome.applicationId = "com.google.Chrome";
    EXPECT_EQ(context.replaceSelection(desktop.ports(), "x", chrome), Attempt{})
        << "paste-first even though the attribute is settable";

    desktop.state(desktop.field).settable.clear();
    EXPECT_EQ(context.replaceSelection(desktop.ports(), "x", desktop.editor), Attempt{});
    desktop.state(desktop.field).settable.insert("AXSelectedText");

    desktop.state(desktop.field).selection = UTF16TextRange(0, 5);
    EXPECT_EQ(context.replaceSelection(desktop.ports(), "x", desktop.editor), Attempt{})
        << "the selection does not verify";
    EXPECT_EQ(desktop.state(desktop.field).text, "hello brave world");
    for (const auto& call : desktop.accessibility.calls()) {
        EXPECT_EQ(call.find("setSelectedText"), std::string::npos) << call;
    }
}

TEST_F(SelectionApplyContextTest, AWriteThatDoesNotShowIsPendingWithWhatToLookFor) {
    const auto context = desktop.capturedContext();
    desktop.accessibility.fail("setSelectedText");
    const auto attempt = context.replaceSelection(desktop.ports(), "bold", desktop.editor);
    ASSERT_EQ(attempt.kind, Attempt::Kind::indeterminate);
    const SelectionApplyContext::PendingValueReplacement expected{
        "hello brave world",  "hello bold world",   "brave", "bold", UTF16TextRange(6, 5),
        UTF16TextRange(6, 4), UTF16TextRange(10, 0)};
    EXPECT_EQ(attempt.pending, expected);

    // Without a readable value there is no candidate, only the ranges.
    FakeDesktop blind;
    blind.accessibility.fail("setSelectedText");
    blind.accessibility.fail("stringAttribute:AXValue");
    const auto pending =
        blind.capturedContext().replaceSelectionByEditingValue(blind.ports(), "bold");
    ASSERT_TRUE(pending.pending);
    EXPECT_EQ(pending.pending->originalValue, std::nullopt);
    EXPECT_EQ(pending.pending->expectedValue, std::nullopt);
}

TEST_F(SelectionApplyContextTest, ValueObservationsFollowWhatTheTargetShows) {
    using O = SelectionValueReplacementObservation;
    const SelectionApplyContext::PendingValueReplacement pending{
        "hello brave world",  "hello bold world",   "brave", "bold", UTF16TextRange(6, 5),
        UTF16TextRange(6, 4), UTF16TextRange(10, 0)};
    struct Case {
        const char* name;
        std::optional<std::string> text;
        O expected;
    };
    const Case cases[] = {
        {"landed", "hello bold world", O::replaced},
        {"not yet", "hello brave world", O::unchanged},
        // The accessibility backend inserts before it deletes: half done, the old text is still
        // there.
        {"inserted, old text still there", "hello bravebold world", O::unchanged},
        {"deleted, not inserted", "hello  world", O::conflicting},
        {"something else", "goodbye", O::conflicting},
        {"unreadable", std::nullopt, O::unavailable},
    };
    for (const auto& c : cases) {
        FakeDesktop fresh;
        const auto context = fresh.capturedContext();
        fresh.state(fresh.field).text = c.text;
        EXPECT_EQ(context.observeValueReplacement(fresh.ports(), pending, fresh.editor), c.expected)
            << c.name;
        if (c.expected == O::replaced) {
            EXPECT_EQ(fresh.state(fresh.field).selection, UTF16TextRange(10, 0));
        }
    }
    // The text may show in the element that now has the focus.
    const auto context = desktop.capturedContext();
    const auto rebuilt = desktop.addField("rebuilt", "hello bold world", {0, 0});
    desktop.focus(rebuilt);
    EXPECT_EQ(context.observeValueReplacement(desktop.ports(), pending, desktop.editor),
              O::replaced);
    EXPECT_EQ(desktop.state(rebuilt).selection, UTF16TextRange(10, 0));
    desktop.workspace.terminate(kEditorPid);
    EXPECT_EQ(context.observeValueReplacement(desktop.ports(), pending, desktop.editor),
              O::unavailable);
}

TEST_F(SelectionApplyContextTest, APastedShortcutIsVerifiedAgainstTheWholeValue) {
    using O = SelectionPasteVerificationObservation;
    const auto context = desktop.capturedContext();
    const auto candidate =
        context.pasteVerificationCandidate(desktop.ports(), "bold", desktop.editor);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->expectedValue, "hello bold world");
    EXPECT_EQ(context.observePasteVerification(desktop.ports(), *candidate, desktop.editor),
              O::unchanged);
    desktop.state(desktop.field).text = "hello bald world";
    EXPECT_EQ(context.observePasteVerification(desktop.ports(), *candidate, desktop.editor),
              O::conflicting);
    desktop.state(desktop.field).text = "hello bold world";
    desktop.state(desktop.field).selection = UTF16TextRange(0, 0);
    EXPECT_EQ(context.observePasteVerification(desktop.ports(), *candidate, desktop.editor),
              O::verified);
    EXPECT_EQ(desktop.state(desktop.field).selection, UTF16TextRange(10, 0));

    desktop.focus(desktop.addField("other", "x", {0, 0}));
    EXPECT_EQ(context.observePasteVerification(desktop.ports(), *candidate, desktop.editor),
              O::unavailable);
    EXPECT_EQ(context.pasteVerificationCandidate(desktop.ports(), "bold", desktop.editor),
              std::nullopt);
}

} // namespace
