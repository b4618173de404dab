/*
 * Checks how Qt key events become the panel's own keyboard events, first alone and then together
 * with the router. Each case builds a key press, maps it and compares the result, so no window or
 * event loop is involved.
 */
#include "ReviewWidgetFixtures.hpp"

#include "ui/review/RewritePreviewKeyEvent.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace murla::ui {
namespace {

using Mod = RewritePreviewModifier;

// Builds the event without text, so the result rests on the key code and the modifiers alone.
RewritePreviewKeyboardEvent mapped(int key, Qt::KeyboardModifiers modifiers) {
    const QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return rewritePreviewKeyboardEvent(event);
}

TEST(RewritePreviewKeyEvent, QtKeysAndModifiersMapToThePanelsKeys) {
    // Control maps to command, Alt to option and Meta to control. Backtab counts as Shift+Tab even
    // when Qt reports no Shift, and the keypad and group switch modifiers are dropped, so keypad
    // Enter equals Return.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        RewritePreviewKeyboardEvent expected;
    };
    const std::vector<Case> cases{
        {Qt::Key_Tab, Qt::NoModifier, {RewritePreviewKey::tab, {}}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {RewritePreviewKey::tab, Mod::shift}},
        {Qt::Key_Backtab, Qt::NoModifier, {RewritePreviewKey::tab, Mod::shift}},
        {Qt::Key_Space, Qt::NoModifier, {RewritePreviewKey::space, {}}},
        {Qt::Key_C, Qt::ControlModifier, {RewritePreviewKey::c, Mod::command}},
        {Qt::Key_C,
         Qt::ControlModifier | Qt::ShiftModifier,
         {RewritePreviewKey::c, Mod::command | Mod::shift}},
        {Qt::Key_Return, Qt::ControlModifier, {RewritePreviewKey::returnKey, Mod::command}},
        {Qt::Key_Enter,
         Qt::ControlModifier | Qt::KeypadModifier,
         {RewritePreviewKey::returnKey, Mod::command}},
        {Qt::Key_Z, Qt::ControlModifier, {RewritePreviewKey::z, Mod::command}},
        {Qt::Key_Z, Qt::AltModifier, {RewritePreviewKey::z, Mod::option}},
        {Qt::Key_Z, Qt::MetaModifier, {RewritePreviewKey::z, Mod::control}},
        {Qt::Key_Escape, Qt::NoModifier, {RewritePreviewKey::other, {}}},
        {Qt::Key_A, Qt::GroupSwitchModifier, {RewritePreviewKey::other, {}}},
    };
    for (const auto& c : cases) {
        // Prints the key code, since a failure inside the loop would not otherwise say which row
        // it came from.
        EXPECT_EQ(mapped(c.key, c.modifiers), c.expected) << c.key;
    }
}

TEST(RewritePreviewKeyEvent, MappedKeysRouteAsThePanelExpects) {
    const auto plan =
        RewritePreviewFocusPlan::review({1}, DiffPreviewDisplayStyle::inlineDiff, true, true);
    const auto review = RewritePreviewKeyboardPhase::review();
    // The focus stays on hunk(1), the plan's first target, for each route. Going back from there
    // therefore wraps round to Apply.
    const auto route = [&](int key, Qt::KeyboardModifiers modifiers) {
        return RewritePreviewKeyboardRouter::route(mapped(key, modifiers), review, plan,
                                                   RewritePreviewFocusTarget::hunk(1));
    };
    EXPECT_EQ(route(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier),
              RewritePreviewKeyboardRoute::apply());
    EXPECT_EQ(route(Qt::Key_Backtab, Qt::ShiftModifier),
              RewritePreviewKeyboardRoute::moveFocus(RewritePreviewFocusTarget::apply()));
    // The extra Shift survives the mapping, so this press must not count as the plain copy
    // shortcut.
    EXPECT_EQ(route(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier),
              RewritePreviewKeyboardRoute::ignore());
    EXPECT_EQ(route(Qt::Key_Space, Qt::NoModifier), RewritePreviewKeyboardRoute::toggleHunk(1));
}

} // namespace
} // namespace murla::ui
