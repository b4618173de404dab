/*
 * Checks the review of a rewrite from its hunks to the finished card. The scale tests decide
 * whether a rewrite is broad, and that together with the writing action picks the display style.
 * The badge tests build the context labels, and the card tests combine hunks, style, badges and
 * the rejected ids into summaries, buttons and chips. Nothing here is drawn: each step is a
 * function from inputs to values, so the tests hand the inputs over directly and need not run the
 * earlier steps first.
 */
#include "ReviewFixtures.hpp"

#include "app/review/DiffPreviewCard.hpp"
#include "app/review/DiffPreviewScale.hpp"
#include "app/review/RewritePreviewBadge.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::changedHunk;
using test::equalHunk;
using test::repeated;

// A 200-character selection and revision: `changes` changed hunks, each replacing the same number
// of characters, spanning `span` characters in all, the rest unchanged.
std::vector<DiffHunk> evenRewrite(std::size_t length, std::size_t span, int changes) {
    // Each change is followed by a one-space equal hunk, so length must be at least span +
    // changes. Otherwise length - used wraps round below and the string constructor throws.
    std::vector<DiffHunk> hunks;
    int id = 0;
    std::size_t used = 0;
    for (int i = 0; i < changes; ++i) {
        // The remainder goes to the first hunks, one character each, so the sizes add up to span
        // exactly. A span of 99 in 7 changes gives one hunk of 15 and six of 14.
        const std::size_t size =
            span / changes + (static_cast<std::size_t>(i) < span % changes ? 1 : 0);
        hunks.push_back(changedHunk(id++, std::string(size, 'o'), std::string(size, 'n')));
        hunks.push_back(equalHunk(id++, " "));
        used += size + 1;
    }
    hunks.push_back(equalHunk(id, std::string(length - used, 'x')));
    return hunks;
}

TEST(DiffPreviewScale, BroadRewriteExamples) {
    const std::string s200(200, 'o');
    // Nothing under 120 characters is broad, however much changed.
    EXPECT_FALSE(DiffPreviewScale::isBroadRewrite(
        std::string(119, 'o'), {changedHunk(0, std::string(119, 'o'), std::string(119, 'n'))}));
    // One change is enough when it covers half of the text. The next two lines stay just below
    // that, 2 x 99 = 198, and differ in the number of changes alone: 7 are too few for the second
    // rule, 8 are enough.
    EXPECT_TRUE(DiffPreviewScale::isBroadRewrite(s200, evenRewrite(200, 100, 1))); // 2 x 100 >= 200
    EXPECT_FALSE(DiffPreviewScale::isBroadRewrite(s200, evenRewrite(200, 99, 7)));
    EXPECT_TRUE(DiffPreviewScale::isBroadRewrite(s200, evenRewrite(200, 99, 8))); // 3 x 99 >= 200
    // Many changes are not sufficient either: there are 10, but 3 x 60 = 180 stays below 300.
    EXPECT_FALSE(DiffPreviewScale::isBroadRewrite(std::string(300, 'o'), evenRewrite(300, 60, 10)));
    // A short selection rewritten into a long text: the revision sets the scale.
    EXPECT_TRUE(DiffPreviewScale::isBroadRewrite(
        "Hi there", {changedHunk(0, "Hi there", repeated("Hello, and welcome to the team! ", 5))}));
    // Characters, not bytes: 60 two-byte characters are 60.
    EXPECT_FALSE(DiffPreviewScale::isBroadRewrite(
        repeated("é", 60), {changedHunk(0, repeated("é", 60), repeated("ü", 60))}));
}

TEST(DiffPreviewScale, DisplayStyleByAction) {
    // The broad rewrite changes 100 of 200 characters, the narrow one 10 in a single change, which
    // is far from either limit.
    const auto broad = evenRewrite(200, 100, 1);
    const auto narrow = evenRewrite(200, 10, 1);
    const std::string s200(200, 'o');
    // Edit and translate are each tried with the hunks that would tempt them away from their
    // style, the broad ones for edit and the narrow ones for translate. For native the same two
    // sets give different styles.
    EXPECT_EQ(rewritePreviewDisplayStyle(WritingActionKind::edit, s200, broad),
              DiffPreviewDisplayStyle::inlineDiff);
    EXPECT_EQ(rewritePreviewDisplayStyle(WritingActionKind::translate, s200, narrow),
              DiffPreviewDisplayStyle::replacement);
    EXPECT_EQ(rewritePreviewDisplayStyle(WritingActionKind::native, s200, broad),
              DiffPreviewDisplayStyle::comparison);
    EXPECT_EQ(rewritePreviewDisplayStyle(WritingActionKind::native, s200, narrow),
              DiffPreviewDisplayStyle::inlineDiff);
}

// Reduces badges to their ids, so a test can check which ones appear and in what order without
// spelling out every field.
std::vector<std::string> ids(const std::vector<RewritePreviewBadge>& badges) {
    std::vector<std::string> result;
    for (const auto& badge : badges) {
        result.push_back(badge.id);
    }
    return result;
}

TEST(RewritePreviewBadge, BuiltInOrderFromTheReviewState) {
    RewritePreviewBadgeInputs inputs;
    // The spaces around this name and the app name below must be gone in the badges. The trimmed
    // Cloud also gets the cloud icon, where Local gets the cpu one in the next test.
    inputs.modelDescription = " Cloud ";
    inputs.integrationSupportLevel = IntegrationSupportLevel::fullFormatting;
    // Translate yields two badges, the action itself and the language pair. The other actions
    // tested below have no badge for a pair.
    inputs.lastWritingActionKind = WritingActionKind::translate;
    inputs.lastModelExecutionPolicy = ModelExecutionPolicy::cloud;
    inputs.selectedTextTargetAppName = " Text Editor ";
    const auto badges = rewritePreviewBadges(inputs);
    const std::vector<RewritePreviewBadge> expected{
        {"model", std::nullopt, "Cloud", "icloud"},
        {"support", std::nullopt, "Full formatting", "checkmark.shield"},
        {"action", "Action", "Translate", "translate"},
        {"policy", "Policy", "Cloud", "arrow.triangle.branch"},
        {"translate", "Translate", "English <-> Spanish", "translate"},
        {"target", "App", "Text Editor", "app"},
    };
    EXPECT_EQ(badges, expected);
}

TEST(RewritePreviewBadge, OptionalBadgesAndFallbacks) {
    RewritePreviewBadgeInputs inputs;
    inputs.modelDescription = "Local";
    inputs.integrationSupportLevel = IntegrationSupportLevel::temporarilyUnavailable;
    inputs.lastWritingActionKind = WritingActionKind::native;
    inputs.previousAppName = "Terminal";
    auto badges = rewritePreviewBadges(inputs);
    EXPECT_EQ(ids(badges),
              (std::vector<std::string>{"model", "support", "action", "policy", "target"}));
    EXPECT_EQ(badges[0].systemImage, "cpu");
    EXPECT_EQ(badges[1], (RewritePreviewBadge{"support", std::nullopt, "Temporarily unavailable",
                                              "doc.on.doc"}));
    EXPECT_EQ(badges[2], (RewritePreviewBadge{"action", "Action", "Native", "wand.and.stars"}));
    // No policy was set in these inputs, so Auto is what the default reads as.
    EXPECT_EQ(badges[3].value, "Auto");
    EXPECT_EQ(badges[4].value, "Terminal"); // empty captured name falls back

    inputs.modelDescription = "  ";
    inputs.selectedTextTargetAppName = "   "; // blank, not empty: no fallback and no badge
    badges = rewritePreviewBadges(inputs);
    EXPECT_EQ(ids(badges), (std::vector<std::string>{"support", "action", "policy"}));

    inputs.lastWritingActionKind = WritingActionKind::edit;
    // Index 1 is the action because the model description is still blank from the step before,
    // which leaves support at index 0.
    EXPECT_EQ(rewritePreviewBadges(inputs)[1],
              (RewritePreviewBadge{"action", "Action", "Fix", "checkmark.seal"}));
}

TEST(RewritePreviewBadge, DisplayTextOmitsAnEmptyTitle) {
    EXPECT_EQ((RewritePreviewBadge{"target", "App", "Mail", "app"}).displayText(), "App: Mail");
    // An empty title counts the same as a missing one, so no stray colon is left in front of the
    // value.
    EXPECT_EQ((RewritePreviewBadge{"target", "", "Mail", "app"}).displayText(), "Mail");
    EXPECT_EQ((RewritePreviewBadge{"model", std::nullopt, "Local", "cpu"}).displayText(), "Local");
}

// Five changes of which the caller rejected some.
DiffPreviewInputs fiveChanges(std::set<int> rejected) {
    // Changed hunks get the even ids 0 to 8 and the equal ones between them the odd ids. A
    // rejected set therefore has to name even ids: the second change is 2, not 1.
    DiffPreviewInputs inputs;
    inputs.original = "a b c d e";
    inputs.revised = "A B C D E";
    inputs.title = "Corrected grammar";
    inputs.canApply = true;
    for (int i = 0; i < 5; ++i) {
        inputs.hunks.push_back(
            changedHunk(2 * i, std::string(1, char('a' + i)), std::string(1, char('A' + i))));
        inputs.hunks.push_back(equalHunk(2 * i + 1, " "));
    }
    inputs.rejectedHunkIDs = std::move(rejected);
    return inputs;
}

TEST(DiffPreviewCard, SummariesAndApplyTitlesFollowTheAcceptedChanges) {
    // Rejecting ids 0, 2 and 4 takes out the first three changes and leaves two.
    auto card = DiffPreviewCard::make(fiveChanges({0, 2, 4}));
    EXPECT_EQ(card.headline, "Corrected grammar");
    EXPECT_EQ(card.summary, "2 of 5 edits");
    EXPECT_EQ(card.applyTitle, "Apply 2 edits");
    EXPECT_TRUE(card.applyEnabled);
    EXPECT_EQ(card.applyToolTip, "Accept");

    card = DiffPreviewCard::make(fiveChanges({}));
    // The total is named just when some changes are rejected, since 5 of 5 would add nothing.
    EXPECT_EQ(card.summary, "5 edits");

    card = DiffPreviewCard::make(fiveChanges({0, 2, 4, 6, 8}));
    EXPECT_EQ(card.summary, "No edits selected");
    EXPECT_EQ(card.applyTitle, "Apply 0 edits");
    // Applying is allowed by canApply here, but with every change rejected there is nothing left
    // to apply.
    EXPECT_FALSE(card.applyEnabled);

    DiffPreviewInputs one;
    one.original = "teh";
    one.revised = "the";
    one.title = "Corrected grammar";
    one.canApply = true;
    one.hunks = {changedHunk(0, "teh", "the")};
    card = DiffPreviewCard::make(one);
    EXPECT_EQ(card.summary, "1 edit");
    EXPECT_EQ(card.applyTitle, "Apply 1 edit");
}

TEST(DiffPreviewCard, ApplyIsDisabledWithoutAutomaticApplyOrWithoutADifference) {
    auto inputs = fiveChanges({});
    inputs.canApply = false;
    auto card = DiffPreviewCard::make(inputs);
    EXPECT_FALSE(card.applyEnabled);
    EXPECT_EQ(card.applyToolTip, "Use Copy, then paste manually.");

    inputs = fiveChanges({});
    // The five changed hunks are still there and all accepted. The equal texts alone turn the
    // button off.
    inputs.revised = inputs.original;
    EXPECT_FALSE(DiffPreviewCard::make(inputs).applyEnabled);
}

TEST(DiffPreviewCard, ChipsCarryPositionsStateAndSpokenCopy) {
    const auto card = DiffPreviewCard::make(fiveChanges({2}));
    ASSERT_EQ(card.chips.size(), 5u);
    EXPECT_TRUE(card.showsChangeStrip);
    // Chips count the changes from 1 and skip the equal hunks, so hunk id 2 is chip index 1 and
    // position 2.
    EXPECT_EQ(card.chips[1].position, 2);
    EXPECT_TRUE(card.chips[1].rejected);
    EXPECT_EQ(card.chips[1].systemImage, "arrow.uturn.backward");
    // The chip offers the opposite of its state: a rejected change can be restored, an accepted
    // one rejected.
    EXPECT_EQ(card.chips[1].toolTip, "Restore change 2");
    EXPECT_EQ(card.chips[1].accessibility.label(), "Change 2 of 5, Restore");
    EXPECT_EQ(card.chips[1].accessibility.value(), "Before: b. After: B.");
    EXPECT_EQ(card.chips[0].toolTip, "Reject change 1");
    EXPECT_EQ(card.chips[0].systemImage, "checkmark");
}

TEST(DiffPreviewCard, StylesDecideSummaryStripAndContentHeight) {
    // One change is rejected throughout this test, to show which styles still take notice of it.
    auto inputs = fiveChanges({0});
    inputs.displayStyle = DiffPreviewDisplayStyle::comparison;
    inputs.title = "Natural text";
    auto card = DiffPreviewCard::make(inputs);
    EXPECT_EQ(card.summary, "Broad rewrite");
    // The comparison style treats the rewrite as a whole: no count, no chips, and the rejected
    // change leaves no trace in the title.
    EXPECT_EQ(card.applyTitle, "Apply rewrite");
    EXPECT_FALSE(card.showsChangeStrip);
    EXPECT_TRUE(card.chips.empty());
    EXPECT_DOUBLE_EQ(card.contentMaxHeight, 340);

    inputs.displayStyle = DiffPreviewDisplayStyle::replacement;
    inputs.title = "Translated text";
    card = DiffPreviewCard::make(inputs);
    EXPECT_EQ(card.summary, "New version");
    EXPECT_EQ(card.headerSystemImage, "translate");
    EXPECT_DOUBLE_EQ(card.contentMaxHeight, 176);
    // Unlike the comparison, this style still counts the accepted changes, 5 - 1 = 4, in the apply
    // title, while its summary gives no number.
    EXPECT_EQ(card.applyTitle, "Apply 4 edits");
}

TEST(DiffPreviewCard, NoChangesReadsLooksGoodOrTranslationUnchanged) {
    DiffPreviewInputs inputs;
    inputs.original = inputs.revised = "Fine as it is.";
    inputs.title = "Corrected grammar";
    // A single equal hunk means no changes at all, which differs from having changes and rejecting
    // them: the apply button disappears instead of being disabled, and the headline replaces the
    // given title.
    inputs.hunks = {equalHunk(0, "Fine as it is.")};
    auto card = DiffPreviewCard::make(inputs);
    EXPECT_EQ(card.headline, "Looks good");
    EXPECT_EQ(card.summary, "No edits");
    EXPECT_FALSE(card.showsApply);
    EXPECT_FALSE(card.showsChangeStrip);
    EXPECT_EQ(card.dismissTitle, "Done");
    EXPECT_EQ(card.dismissTarget, RewritePreviewFocusTarget::done());
    EXPECT_EQ(card.headerSystemImage, "checkmark.seal.fill");

    // The translation wording needs both this title and the replacement style; the last check
    // takes the style away and gets the general headline back.
    inputs.title = "Translated text";
    inputs.displayStyle = DiffPreviewDisplayStyle::replacement;
    card = DiffPreviewCard::make(inputs);
    EXPECT_EQ(card.headline, "Translation unchanged");
    EXPECT_EQ(card.summary, "No translation");

    // A translation title in another style is not a translation summary.
    inputs.displayStyle = DiffPreviewDisplayStyle::inlineDiff;
    EXPECT_EQ(DiffPreviewCard::make(inputs).headline, "Looks good");
}

TEST(DiffPreviewCard, ShowsOnlyModelAndTargetBadgesAndFollowsTheRequestedHunk) {
    auto inputs = fiveChanges({});
    inputs.contextBadges = {{"model", std::nullopt, "Local", "cpu"},
                            {"support", std::nullopt, "Plain text", "checkmark.shield"},
                            {"target", "App", "Mail", "app"},
                            {"processing", std::nullopt, "On device", "cpu"}};
    // Hunk id 4 is the third change. The card passes on the id itself, not the position its chip
    // shows.
    inputs.requestedFocus = RewritePreviewFocusTarget::hunk(4);
    auto card = DiffPreviewCard::make(inputs);
    EXPECT_EQ(ids(card.shownBadges), (std::vector<std::string>{"model", "target"}));
    EXPECT_EQ(card.focusedHunkID, 4);

    // Focus on a button names no hunk, so the card must not keep one focused.
    inputs.requestedFocus = RewritePreviewFocusTarget::copy();
    inputs.contextBadges = {{"support", std::nullopt, "Plain text", "checkmark.shield"}};
    card = DiffPreviewCard::make(inputs);
    EXPECT_TRUE(card.shownBadges.empty());
    EXPECT_EQ(card.focusedHunkID, std::nullopt);
}

} // namespace
} // namespace murla
