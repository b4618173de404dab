/*
 * Checks an in-memory accessibility tree that stands in for the desktop's: a test sets an
 * element's state directly, then reads or writes it through the same calls a caller would use, and
 * failures and lost trust are switched on by hand.
 */
#include "platform/fake/FakeAccessibility.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

class FakeAccessibilityTest : public ::testing::Test {
protected:
    FakeAccessibility accessibility;
    // Initialised from the member above, so it must stay declared after it.
    AccessibleElement field = accessibility.addElement("app/field", 42);
};

TEST_F(FakeAccessibilityTest, HandlesCompareByTheElementTheyName) {
    const AccessibleElement again = accessibility.addElement("app/field", 42);
    const AccessibleElement other = accessibility.addElement("app/other", 42);
    EXPECT_EQ(field, again);
    EXPECT_NE(field, other);
    EXPECT_NE(field, AccessibleElement());
    EXPECT_EQ(AccessibleElement(), AccessibleElement());
}

TEST_F(FakeAccessibilityTest, TextReadsAndWritesCountUtf16Units) {
    // "😀" is two UTF-16 units: offsets past it must not split it.
    accessibility.state(field).text = "a😀bc";
    ASSERT_TRUE(accessibility.setSelectedRange(field, {1, 2}));
    EXPECT_EQ(accessibility.stringAttribute(field, ax::selectedText), "😀");
    EXPECT_EQ(accessibility.stringForRange(field, {3, 2}), "bc");
    // The text is five units long (1 + 2 + 1 + 1), so a range ending at 6 is refused rather than
    // cut short.
    EXPECT_EQ(accessibility.stringForRange(field, {3, 3}), std::nullopt);
    EXPECT_FALSE(accessibility.setSelectedRange(field, {4, 2}));

    // Replaces units 1 and 2, which shows that the refused range above left the selection alone.
    // Seven units go in at 1, so the caret ends at 8.
    ASSERT_TRUE(accessibility.setSelectedText(field, "naïve ✓"));
    EXPECT_EQ(accessibility.stringAttribute(field, ax::value), "anaïve ✓bc");
    EXPECT_EQ(accessibility.selectedRange(field), (UTF16TextRange{8, 0}));
}

TEST_F(FakeAccessibilityTest, InjectedFailuresAndMissingTrustAnswerAbsentOrFalse) {
    accessibility.state(field).text = "text";
    accessibility.state(field).strings["AXRole"] = "AXTextField";
    accessibility.setApplicationFocus(42, field);

    // A key with an attribute fails only that attribute, so the value still reads; a bare method
    // name fails the call.
    accessibility.fail("stringAttribute:AXRole");
    accessibility.fail("setSelectedText");
    EXPECT_EQ(accessibility.stringAttribute(field, ax::role), std::nullopt);
    EXPECT_EQ(accessibility.stringAttribute(field, ax::value), "text");
    EXPECT_FALSE(accessibility.setSelectedText(field, "x"));
    EXPECT_EQ(accessibility.stringAttribute(field, ax::value), "text");

    EXPECT_EQ(accessibility.focusedElement(42), field);
    accessibility.setTrusted(false);
    EXPECT_EQ(accessibility.focusedElement(42), std::nullopt);
    EXPECT_FALSE(accessibility.isTrusted(true));
    // Counts the one call above that passed true; the focus reads add nothing.
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), 1);
}

} // namespace
