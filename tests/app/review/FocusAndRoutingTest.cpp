/*
 * Exercises keyboard handling in the rewrite preview as a chain: a focus plan lists the reachable
 * targets in tab order, targetAfter steps through that list, and the router combines key,
 * modifiers, phase, plan and current focus into one route. Plans and routes are compared by value,
 * so equality of focus targets underlies these tests and has its own. The remaining tests fix the
 * accessibility text for a change, including how long text is counted and cut.
 */
#include "app/review/RewritePreviewFocusPlan.hpp"
#include "app/review/RewritePreviewHunkAccessibilityCopy.hpp"
#include "app/review/RewritePreviewKeyboardRouter.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Target = RewritePreviewFocusTarget;
using Route = RewritePreviewKeyboardRoute;
using Phase = RewritePreviewKeyboardPhase;
using Mod = RewritePreviewModifier;

// Hunk targets come first and appear just in the inline style; comparison and replacement drop
// them even when ids are passed. The last argument adds apply at the end. When the third argument
// is false the plan shrinks to done and copy, and apply stays out although the last argument is
// true.
TEST(RewritePreviewFocusPlan, ReviewAndReceiptPlans) {
    using Style = DiffPreviewDisplayStyle;
    struct Case {
        RewritePreviewFocusPlan plan;
        std::vector<Target> expected;
    };
    const std::vector<Case> cases{
        {RewritePreviewFocusPlan::review({2, 5}, Style::inlineDiff, true, true),
         {Target::hunk(2), Target::hunk(5), Target::reject(), Target::copy(), Target::apply()}},
        {RewritePreviewFocusPlan::review({2, 5}, Style::inlineDiff, true, false),
         {Target::hunk(2), Target::hunk(5), Target::reject(), Target::copy()}},
        {RewritePreviewFocusPlan::review({2, 5}, Style::comparison, true, false),
         {Target::reject(), Target::copy()}},
        {RewritePreviewFocusPlan::review({2}, Style::replacement, true, true),
         {Target::reject(), Target::copy(), Target::apply()}},
        {RewritePreviewFocusPlan::review({}, Style::inlineDiff, false, true),
         {Target::done(), Target::copy()}},
        {RewritePreviewFocusPlan::applied(true), {Target::done(), Target::copy(), Target::undo()}},
        {RewritePreviewFocusPlan::applied(false), {Target::done(), Target::copy()}},
    };
    // Rows have no name, so the index in the message identifies the failing one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].plan.targets, cases[i].expected) << "case " << i;
    }
}

TEST(RewritePreviewFocusPlan, NextTargetWrapsAndStartsFromTheEnds) {
    const RewritePreviewFocusPlan plan{{Target::hunk(1), Target::reject(), Target::copy()}};
    struct Case {
        std::optional<Target> current;
        bool backward;
        std::optional<Target> expected;
    };
    // Without a focus, going forward starts at the first target and going backward at the last. A
    // focus missing from the plan is treated the same way: apply() forward gives hunk(1), and
    // hunk(9) backward gives copy().
    const std::vector<Case> cases{
        {Target::hunk(1), false, Target::reject()},
        {Target::copy(), false, Target::hunk(1)}, // wraps forward
        {Target::hunk(1), true, Target::copy()},  // wraps backward
        {std::nullopt, false, Target::hunk(1)},
        {std::nullopt, true, Target::copy()},
        {Target::apply(), false, Target::hunk(1)}, // focus the plan no longer holds
        {Target::hunk(9), true, Target::copy()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan.targetAfter(c.current, c.backward), c.expected);
    }
    // With one target both directions wrap back onto it, while an empty plan yields nullopt even
    // when a focus is given.
    const RewritePreviewFocusPlan single{{Target::copy()}};
    EXPECT_EQ(single.targetAfter(Target::copy(), false), Target::copy());
    EXPECT_EQ(single.targetAfter(Target::copy(), true), Target::copy());
    EXPECT_EQ(RewritePreviewFocusPlan{}.targetAfter(std::nullopt, false), std::nullopt);
    EXPECT_EQ(RewritePreviewFocusPlan{}.targetAfter(Target::copy(), true), std::nullopt);
}

TEST(RewritePreviewFocusTarget, EqualityIsByKindAndHunkId) {
    EXPECT_EQ(Target::hunk(3), Target::hunk(3));
    EXPECT_NE(Target::hunk(3), Target::hunk(4));
    // Hunk id 0 must not be mistaken for a target that has no hunk, so the kind has to take part
    // in the comparison.
    EXPECT_NE(Target::hunk(0), Target::reject());
    // Equal targets must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<Target>{}(Target::hunk(3)), std::hash<Target>{}(Target::hunk(3)));
}

TEST(RewritePreviewKeyboardRouter, RoutesEveryRowAndItsEdges) {
    const auto review =
        RewritePreviewFocusPlan::review({2, 5}, DiffPreviewDisplayStyle::inlineDiff, true, true);
    // Differs from review just in lacking the apply target, which lets the ctrl-return rows show
    // that the router consults the plan.
    const auto reviewNoApply =
        RewritePreviewFocusPlan::review({2, 5}, DiffPreviewDisplayStyle::inlineDiff, true, false);
    const auto receipt = RewritePreviewFocusPlan::applied(true);
    const RewritePreviewModifiers none;
    const RewritePreviewModifiers ctrl = Mod::command;
    const RewritePreviewModifiers shift = Mod::shift;

    struct Case {
        const char* name;
        RewritePreviewKeyboardEvent event;
        Phase phase;
        RewritePreviewFocusPlan plan;
        // Focus is passed separately from the plan, so a row can hold a focus that the plan does
        // not contain.
        std::optional<Target> focus;
        Route expected;
    };
    // Modifiers must match exactly: shift is accepted with tab, where it reverses the direction,
    // but ctrl-shift-c, shift-space and alt-shift-tab are ignored. Shift-tab from hunk(2), the
    // first target, wraps to apply(), the last. The ctrl-return receipt row passes the review
    // plan, which does hold apply, so the phase must reject it. Likewise both ctrl-z receipt rows
    // use a plan with an undo target, so the flag in the phase makes the difference. Return
    // without ctrl does nothing even with focus on apply().
    const std::vector<Case> cases{
        {"tab",
         {RewritePreviewKey::tab, none},
         Phase::review(),
         review,
         Target::hunk(2),
         Route::moveFocus(Target::hunk(5))},
        {"shift-tab",
         {RewritePreviewKey::tab, shift},
         Phase::review(),
         review,
         Target::hunk(2),
         Route::moveFocus(Target::apply())},
        {"tab without focus",
         {RewritePreviewKey::tab, none},
         Phase::review(),
         review,
         std::nullopt,
         Route::moveFocus(Target::hunk(2))},
        {"tab on a receipt",
         {RewritePreviewKey::tab, none},
         Phase::receipt(false),
         receipt,
         Target::undo(),
         Route::moveFocus(Target::done())},
        {"tab with an empty plan",
         {RewritePreviewKey::tab, none},
         Phase::review(),
         {},
         std::nullopt,
         Route::ignore()},
        {"tab while applying",
         {RewritePreviewKey::tab, none},
         Phase::applying(),
         review,
         Target::hunk(2),
         Route::ignore()},
        {"ctrl-tab",
         {RewritePreviewKey::tab, ctrl},
         Phase::review(),
         review,
         Target::hunk(2),
         Route::ignore()},
        {"alt-shift-tab",
         {RewritePreviewKey::tab, Mod::option | Mod::shift},
         Phase::review(),
         review,
         Target::hunk(2),
         Route::ignore()},
        {"space on a hunk",
         {RewritePreviewKey::space, none},
         Phase::review(),
         review,
         Target::hunk(5),
         Route::toggleHunk(5)},
        {"space on reject",
         {RewritePreviewKey::space, none},
         Phase::review(),
         review,
         Target::reject(),
         Route::ignore()},
        {"shift-space on a hunk",
         {RewritePreviewKey::space, shift},
         Phase::review(),
         review,
         Target::hunk(5),
         Route::ignore()},
        {"space on a hunk on a receipt",
         {RewritePreviewKey::space, none},
         Phase::receipt(true),
         receipt,
         Target::hunk(5),
         Route::ignore()},
        {"ctrl-c",
         {RewritePreviewKey::c, ctrl},
         Phase::review(),
         review,
         std::nullopt,
         Route::copy()},
        {"ctrl-c on a receipt",
         {RewritePreviewKey::c, ctrl},
         Phase::receipt(false),
         receipt,
         std::nullopt,
         Route::copy()},
        {"ctrl-shift-c",
         {RewritePreviewKey::c, Mod::command | Mod::shift},
         Phase::review(),
         review,
         std::nullopt,
         Route::ignore()},
        {"ctrl-c while applying",
         {RewritePreviewKey::c, ctrl},
         Phase::applying(),
         review,
         std::nullopt,
         Route::ignore()},
        {"plain c",
         {RewritePreviewKey::c, none},
         Phase::review(),
         review,
         std::nullopt,
         Route::ignore()},
        {"ctrl-return",
         {RewritePreviewKey::returnKey, ctrl},
         Phase::review(),
         review,
         std::nullopt,
         Route::apply()},
        {"ctrl-return without apply",
         {RewritePreviewKey::returnKey, ctrl},
         Phase::review(),
         reviewNoApply,
         std::nullopt,
         Route::ignore()},
        {"plain return",
         {RewritePreviewKey::returnKey, none},
         Phase::review(),
         review,
         Target::apply(),
         Route::ignore()},
        {"ctrl-return on a receipt",
         {RewritePreviewKey::returnKey, ctrl},
         Phase::receipt(true),
         review,
         std::nullopt,
         Route::ignore()},
        {"ctrl-z on an open receipt",
         {RewritePreviewKey::z, ctrl},
         Phase::receipt(true),
         receipt,
         std::nullopt,
         Route::undo()},
        {"ctrl-z on an expired receipt",
         {RewritePreviewKey::z, ctrl},
         Phase::receipt(false),
         receipt,
         std::nullopt,
         Route::ignore()},
        {"ctrl-z in review",
         {RewritePreviewKey::z, ctrl},
         Phase::review(),
         review,
         std::nullopt,
         Route::ignore()},
        {"other key",
         {RewritePreviewKey::other, ctrl},
         Phase::review(),
         review,
         Target::hunk(2),
         Route::ignore()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RewritePreviewKeyboardRouter::route(c.event, c.phase, c.plan, c.focus),
                  c.expected)
            << c.name;
    }
}

TEST(RewritePreviewHunkAccessibilityCopy, LabelValueAndHint) {
    // The arguments are position, total, rejected flag, old text and new text. Label and hint name
    // the action Space would take, not the current state: an accepted change offers Reject, a
    // rejected one Restore.
    const RewritePreviewHunkAccessibilityCopy accepted{2, 5, false, "teh cat", "the cat"};
    EXPECT_EQ(accepted.label(), "Change 2 of 5, Reject");
    EXPECT_EQ(accepted.value(), "Before: teh cat. After: the cat.");
    EXPECT_EQ(accepted.hint(), "Press Space to reject this change.");

    // Text that is blank after trimming is reported as "empty". The new text already ends in "!",
    // so no period is added.
    const RewritePreviewHunkAccessibilityCopy rejected{1, 1, true, "  \n", "Hello!"};
    EXPECT_EQ(rejected.label(), "Change 1 of 1, Restore");
    EXPECT_EQ(rejected.value(), "Before: empty. After: Hello!");
    EXPECT_EQ(rejected.hint(), "Press Space to restore this change.");
}

TEST(RewritePreviewHunkAccessibilityCopy, SentencesCountCharactersNotBytes) {
    using Copy = RewritePreviewHunkAccessibilityCopy;
    const std::string e = "e\u0301"; // one character, two scalars
    const std::string x119 = std::string(119, 'x');
    EXPECT_EQ(Copy::sentence(x119 + "?"), x119 + "?"); // 120, ends in "?"
    // The limit applies to the text before punctuation: exactly 120 characters stay whole and gain
    // a period, while 121 are cut to 120 and end in an ellipsis with no period.
    EXPECT_EQ(Copy::sentence(std::string(120, 'x')), std::string(120, 'x') + ".");
    EXPECT_EQ(Copy::sentence(std::string(121, 'x')), std::string(120, 'x') + "\u2026");
    std::string accents;
    // 121 accented letters take 363 bytes and 242 scalars, so a limit counted in either unit would
    // cut far too early, possibly between a letter and its accent.
    for (int i = 0; i < 121; ++i) {
        accents += e;
    }
    std::string first120;
    for (int i = 0; i < 120; ++i) {
        first120 += e;
    }
    EXPECT_EQ(Copy::sentence(accents), first120 + "\u2026");
    // Trimming comes before the check for closing punctuation; otherwise the trailing spaces would
    // hide the period and a second one would be added.
    EXPECT_EQ(Copy::sentence("  Done.  "), "Done.");
    EXPECT_EQ(Copy::sentence("Wow!"), "Wow!");
    EXPECT_EQ(Copy::sentence(""), "empty.");
}

} // namespace
} // namespace murla
