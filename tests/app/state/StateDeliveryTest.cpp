/*
 * Checks when the state object allows the clipboard fallback for a target. With the switch off,
 * the target's id must be in the allow list, so an empty id or no target is refused. With the
 * switch on, both are accepted.
 */
#include "StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

class StateDeliveryTest : public ::testing::Test, protected test::StateFixture {};

TEST_F(StateDeliveryTest, TheClipboardFallbackFollowsTheSwitchAndTheAllowList) {
    const RunningApplication editor{42, "org.gnome.TextEditor", "Text Editor", std::nullopt};
    const RunningApplication unnamed{43, "", "Unnamed", std::nullopt};
    make();
    EXPECT_FALSE(state->allowsClipboardFallback(editor));
    state->clipboardFallbackAllowedBundleIDs.set({" org.gnome.TextEditor\\n", "mousepad"});
    EXPECT_FALSE(state->allowsClipboardFallback(editor)) << "a line break is not trimmed away here";
    // A leading space and a real line break around the stored id do not prevent the match with
    // org.gnome.TextEditor.
    state->clipboardFallbackAllowedBundleIDs.set({" org.gnome.TextEditor\n", "mousepad"});
    EXPECT_TRUE(state->allowsClipboardFallback(editor));
    EXPECT_FALSE(state->allowsClipboardFallback(unnamed));
    EXPECT_FALSE(state->allowsClipboardFallback(std::nullopt));
    state->clipboardFallbackEnabled.set(true);
    EXPECT_TRUE(state->allowsClipboardFallback(unnamed));
    EXPECT_TRUE(state->allowsClipboardFallback(std::nullopt));
}

} // namespace
} // namespace murla
