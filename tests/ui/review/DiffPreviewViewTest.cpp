/*
 * Drives a DiffPreviewView through its inputs and callbacks and checks the labels, buttons,
 * badges, focus and painted colours that result. A typical test takes the five-change sample,
 * varies a field or two, builds the view with a Recorder's callbacks and then finds child widgets
 * by object name. Later states go through setInputs on the same view, so pointers taken earlier
 * also prove that those widgets survive an update. Clicks are judged by the entries they leave in
 * the recorder. Tests that read visibility, focus or pixels show the view first.
 */
#include "ReviewWidgetFixtures.hpp"

#include "ui/design/Palette.hpp"
#include "ui/review/DiffPreviewView.hpp"
#include "ui/review/InlineDiffTextView.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace murla::ui {
namespace {

using test::imageHas;
using test::reviewChangedHunk;
using test::reviewEqualHunk;
using Target = RewritePreviewFocusTarget;

// Changed hunks get the odd ids 1 to 9 and the spaces after them the even ids 2 to 10, so change n
// is hunk 2n - 1: change 2 is hunk 3. The last pass adds a space too, so the hunks spell "a b c d
// e " with a trailing space that original and revised lack.
DiffPreviewInputs fiveChangeInputs() {
    DiffPreviewInputs inputs;
    inputs.original = "a b c d e";
    inputs.revised = "A B C D E";
    inputs.title = "Corrected grammar";
    inputs.canApply = true;
    for (int i = 0; i < 5; ++i) {
        inputs.hunks.push_back(reviewChangedHunk(2 * i + 1, std::string(1, char('a' + i)),
                                                 std::string(1, char('A' + i))));
        inputs.hunks.push_back(reviewEqualHunk(2 * i + 2, " "));
    }
    inputs.contextBadges = {{"model", std::nullopt, "Local", "cpu"},
                            {"support", std::nullopt, "Plain text", "checkmark.shield"},
                            {"target", "App", "Mail", "app"}};
    return inputs;
}

// The callbacks capture this, so a recorder must be declared before the view that uses it and must
// not move while the view lives. Focus moves have their own list because they carry an optional
// target, where no value means that focus was taken away.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::optional<Target>> focus;

    DiffPreviewCallbacks callbacks() {
        // Filled by position, so the order must match the members of DiffPreviewCallbacks. Four of
        // these lambdas take no argument, and swapping two of them would still compile but record
        // the wrong word.
        return {
            [this](const DiffHunk& hunk) { calls.push_back("toggle " + std::to_string(hunk.id)); },
            [this] { calls.push_back("copy"); },
            [this] { calls.push_back("apply"); },
            [this] { calls.push_back("reject"); },
            [this] { calls.push_back("done"); },
            [this](std::optional<Target> target) { focus.push_back(target); }};
    }
};

// The named label must exist, because the lookup result is used at once.
QString labelText(const DiffPreviewView& view, const char* name) {
    return view.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Gives null when the view has no button of that name, so a test can check for presence before
// using it.
QAbstractButton* button(const DiffPreviewView& view, const QString& name) {
    return view.findChild<QAbstractButton*>(name);
}

// QApplication::focusWidget() reports a widget only while one of the application's windows is
// active, hence the wait. ASSERT_TRUE returns from this helper alone: after a timeout the calling
// test is marked failed but still runs on.
void showActive(QWidget& widget) {
    widget.resize(560, widget.sizeHint().height());
    widget.show();
    QApplication::setActiveWindow(&widget);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
}

// With hunks 1, 5 and 9 rejected, 3 and 7 remain, hence 2 of 5. Object names use the hunk id while
// visible texts count changes: chip-3 is change 2, still accepted, so it offers Reject; chip-5 is
// change 3, rejected, so it offers Restore.
TEST(DiffPreviewView, SummaryApplyTitleAndChipsFollowTheRejections) {
    Recorder recorder;
    auto inputs = fiveChangeInputs();
    inputs.rejectedHunkIDs = {1, 5, 9};
    DiffPreviewView view(inputs, recorder.callbacks());
    EXPECT_EQ(labelText(view, "headline"), QStringLiteral("Corrected grammar"));
    EXPECT_EQ(labelText(view, "summary"), QStringLiteral("2 of 5 edits"));
    EXPECT_EQ(button(view, "apply")->text(), QStringLiteral("Apply 2 edits"));
    EXPECT_TRUE(button(view, "apply")->isEnabled());
    EXPECT_EQ(button(view, "apply")->toolTip(), QStringLiteral("Accept"));
    auto* chip = button(view, "chip-3");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Change 2 of 5, Reject"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Reject change 2"));
    EXPECT_EQ(button(view, "chip-5")->accessibleName(), QStringLiteral("Change 3 of 5, Restore"));

    // Apply is disabled by the zero count alone here, since canApply is still true.
    inputs.rejectedHunkIDs = {1, 3, 5, 7, 9};
    view.setInputs(inputs);
    EXPECT_EQ(labelText(view, "summary"), QStringLiteral("No edits selected"));
    EXPECT_EQ(button(view, "apply")->text(), QStringLiteral("Apply 0 edits"));
    EXPECT_FALSE(button(view, "apply")->isEnabled());
    EXPECT_EQ(button(view, "chip-3"), chip); // same chips through the review
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Restore change 2"));
}

TEST(DiffPreviewView, WithoutApplyCopyStaysAvailable) {
    Recorder recorder;
    auto inputs = fiveChangeInputs();
    inputs.canApply = false;
    DiffPreviewView view(inputs, recorder.callbacks());
    EXPECT_FALSE(button(view, "apply")->isEnabled());
    EXPECT_EQ(button(view, "apply")->toolTip(), QStringLiteral("Use Copy, then paste manually."));
    EXPECT_TRUE(button(view, "copy")->isEnabled());
    // While there are changes to decide on, dismiss reports a reject, whereas the close button
    // reports done.
    button(view, "copy")->click();
    button(view, "dismiss")->click();
    view.findChild<QToolButton*>(QStringLiteral("close"))->click();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"copy", "reject", "done"}));
    EXPECT_EQ(view.findChild<QToolButton*>(QStringLiteral("close"))->accessibleName(),
              QStringLiteral("Close preview"));
}

// The only hunk is unchanged, so the title passed in gives way to a fixed headline that depends on
// the kind of rewrite.
TEST(DiffPreviewView, NoChangesReadsLooksGoodOrTranslationUnchanged) {
    Recorder recorder;
    DiffPreviewInputs inputs;
    inputs.original = inputs.revised = "Fine as it is.";
    inputs.title = "Corrected grammar";
    inputs.hunks = {reviewEqualHunk(0, "Fine as it is.")};
    DiffPreviewView view(inputs, recorder.callbacks());
    // isVisible() is false for children of a window that is not shown, so without this the
    // hidden-widget checks below would pass whatever the view did.
    view.show();
    EXPECT_EQ(labelText(view, "headline"), QStringLiteral("Looks good"));
    EXPECT_EQ(labelText(view, "summary"), QStringLiteral("No edits"));
    EXPECT_EQ(labelText(view, "revisedText"), QStringLiteral("Fine as it is."));
    EXPECT_FALSE(button(view, "apply")->isVisible());
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("changeStrip"))->isVisible());
    EXPECT_EQ(button(view, "dismiss")->text(), QStringLiteral("Done"));
    // The same button that rejects when there are changes reports done here, as there is nothing
    // to reject.
    button(view, "dismiss")->click();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"done"});

    inputs.title = "Translated text";
    inputs.displayStyle = DiffPreviewDisplayStyle::replacement;
    view.setInputs(inputs);
    EXPECT_EQ(labelText(view, "headline"), QStringLiteral("Translation unchanged"));
    EXPECT_EQ(labelText(view, "summary"), QStringLiteral("No translation"));
}

TEST(DiffPreviewView, BadgeRowShowsOnlyModelAndTargetBadges) {
    Recorder recorder;
    auto inputs = fiveChangeInputs();
    DiffPreviewView view(inputs, recorder.callbacks());
    view.show();
    auto* row = view.findChild<QWidget*>(QStringLiteral("badgeRow"));
    EXPECT_TRUE(row->isVisible());
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("badge-model")), nullptr);
    // The tip joins the badge's second and third fields, "App" and "Mail".
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("badge-target"))->toolTip(),
              QStringLiteral("App: Mail"));
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("badge-support")), nullptr);

    // Neither of these kinds gets a place in the row, so the row itself must hide. It was looked
    // up before the update and has to outlive it.
    inputs.contextBadges = {{"support", std::nullopt, "Plain text", "checkmark.shield"},
                            {"action", "Action", "Fix", "checkmark.seal"}};
    view.setInputs(inputs);
    EXPECT_FALSE(row->isVisible());
}

TEST(DiffPreviewView, ComparisonShowsBeforeAndAfterWithoutAStrip) {
    Recorder recorder;
    auto inputs = fiveChangeInputs();
    inputs.title = "Natural text";
    inputs.displayStyle = DiffPreviewDisplayStyle::comparison;
    DiffPreviewView view(inputs, recorder.callbacks());
    view.show();
    EXPECT_EQ(labelText(view, "summary"), QStringLiteral("Broad rewrite"));
    EXPECT_EQ(button(view, "apply")->text(), QStringLiteral("Apply rewrite"));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("changeStrip"))->isVisible());
    ASSERT_EQ(view.diffTextViews().size(), 2u);
    // The texts are put together from the hunks, not from original and revised, which is why both
    // end in the space of hunk 10.
    EXPECT_EQ(view.diffTextViews()[0]->toPlainText(), QStringLiteral("a b c d e "));
    EXPECT_EQ(view.diffTextViews()[1]->toPlainText(), QStringLiteral("A B C D E "));
}

TEST(DiffPreviewView, LinkClicksAndChipsToggleHunks) {
    Recorder recorder;
    DiffPreviewView view(fiveChangeInputs(), recorder.callbacks());
    auto* text = view.findChild<InlineDiffTextView*>(QStringLiteral("inlineDiff"));
    ASSERT_NE(text, nullptr);
    // Hunk 7 is a change and toggles; hunk 2 is one of the spaces, so its link is refused and
    // leaves no entry in the recorder.
    EXPECT_TRUE(text->activateLink(QStringLiteral("murla-change://7")));
    EXPECT_FALSE(text->activateLink(QStringLiteral("murla-change://2")));
    button(view, "chip-9")->click();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"toggle 7", "toggle 9"}));
}

// A long text asks for no more than its style's cap; a host with room to spare (the panel, sized
// before the card lays out) gives it to the text rather than to an empty band.
TEST(DiffPreviewView, TheTextAsksForAtMostItsCapAndTakesTheRoomItsHostSpares) {
    for (const auto& [style, cap] : {std::pair{DiffPreviewDisplayStyle::inlineDiff, 176},
                                     std::pair{DiffPreviewDisplayStyle::comparison, 340}}) {
        SCOPED_TRACE(cap);
        Recorder recorder;
        auto inputs = fiveChangeInputs();
        std::string words;
        for (int i = 0; i < 300; ++i) {
            words += "word ";
        }
        // Id 11 continues after the sample's last hunk, 10, to stay unique. The 1500 added
        // characters push the text past either cap at this width.
        inputs.hunks.push_back(reviewEqualHunk(11, words));
        inputs.displayStyle = style;
        DiffPreviewView view(inputs, recorder.callbacks());
        auto* content = view.findChild<QWidget*>(QStringLiteral("content"));
        view.resize(600, 400);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(content->sizeHint().height(), cap);

        const int asked = view.sizeHint().height();
        view.resize(600, asked + 100);
        QApplication::processEvents();
        // The view got 100 pixels more than it asked for, and all of them must reach the content:
        // at least 276 for the inline style and 440 for the comparison.
        EXPECT_GE(content->height(), cap + 100);
    }
}

TEST(DiffPreviewView, RequestedFocusIsTakenOnAppearanceAndEveryLaterMoveIsReported) {
    Recorder recorder;
    auto inputs = fiveChangeInputs();
    inputs.requestedFocus = Target::hunk(3);
    DiffPreviewView view(inputs, recorder.callbacks());
    showActive(view);
    EXPECT_EQ(QApplication::focusWidget(), button(view, "chip-3"));
    EXPECT_EQ(view.keyboardFocus(), Target::hunk(3));
    EXPECT_EQ(view.diffTextViews()[0]->inputs().focusedHunkID, 3);
    // Taking the focus that the caller asked for at the start is not reported back; the list
    // begins with the user's first move.
    EXPECT_TRUE(recorder.focus.empty());

    // The user moves focus.
    button(view, "copy")->setFocus(Qt::TabFocusReason);
    // The caller steers it.
    inputs.requestedFocus = Target::apply();
    view.setInputs(inputs);
    EXPECT_EQ(QApplication::focusWidget(), button(view, "apply"));
    // And takes it away.
    inputs.requestedFocus = std::nullopt;
    view.setInputs(inputs);
    EXPECT_EQ(view.keyboardFocus(), std::nullopt);
    // Moves made through setInputs are reported like the user's own, so the copy, apply and
    // cleared steps all appear, in that order.
    const std::vector<std::optional<Target>> expected{Target::copy(), Target::apply(),
                                                      std::nullopt};
    EXPECT_EQ(recorder.focus, expected);
}

TEST(DiffPreviewView, ChangedWordsAreDrawnOnTheirPaleBackgrounds) {
    Recorder recorder;
    DiffPreviewView view(fiveChangeInputs(), recorder.callbacks());
    showActive(view);
    const QImage image = view.diffTextViews()[0]->grab().toImage();
    // Accepted changes paint both soft colours. Once all are rejected, bg2 must appear and
    // garnetSoft must go, so checking absence as well as presence shows that the backgrounds
    // really switch.
    EXPECT_TRUE(imageHas(image, color(MurlaColor::garnetSoft)));
    EXPECT_TRUE(imageHas(image, color(MurlaColor::accentSoft)));
    EXPECT_FALSE(imageHas(image, color(MurlaColor::bg2)));

    auto inputs = fiveChangeInputs();
    inputs.rejectedHunkIDs = {1, 3, 5, 7, 9};
    view.setInputs(inputs);
    const QImage rejected = view.diffTextViews()[0]->grab().toImage();
    EXPECT_TRUE(imageHas(rejected, color(MurlaColor::bg2)));
    EXPECT_FALSE(imageHas(rejected, color(MurlaColor::garnetSoft)));
}

} // namespace
} // namespace murla::ui
