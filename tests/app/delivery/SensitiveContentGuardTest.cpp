/*
 * Checks that a sensitive field is refused and that the message shows the label it matched. The
 * fake desktop's field is filled with attributes, then the summary, the selection read and the
 * validation are run against it in turn. Later calls see edits made through state, so the order of
 * the steps matters.
 */
#include "app/delivery/SensitiveContentGuard.hpp"

#include "DeliveryFixtures.hpp"

#include <gtest/gtest.h>

using namespace murla;
using namespace murla::test;

namespace {

TEST(SensitiveContentGuard, SummarisesTheElementAndRefusesWithTheMessage) {
    FakeDesktop desktop;
    auto& state = desktop.state(desktop.field);
    // The blank title is left out of the summary, and the description loses its outer spaces.
    state.strings["AXTitle"] = "  ";
    state.strings["AXDescription"] = " Card PIN ";
    state.strings["AXPlaceholderValue"] = "1234";
    state.booleans["AXEditable"] = true;
    const auto summary = SensitiveContentGuard::summary(desktop.accessibility, desktop.field);
    EXPECT_EQ(summary, (SensitiveContentPolicy::ElementSummary{
                           "AXTextField", std::nullopt, {"Card PIN", "1234"}, true}));

    try {
        SensitiveContentGuard::preflightSelectionRead(desktop.accessibility, desktop.editor,
                                                      desktop.field);
        ADD_FAILURE() << "not refused";
    } catch (const SensitiveContentError& error) {
        EXPECT_EQ(error.userMessage(),
                  "Murla skipped selected text from a sensitive field: Card PIN.");
    }
    try {
        SensitiveContentGuard::validate(desktop.accessibility, desktop.editor, desktop.field,
                                        false);
        ADD_FAILURE() << "not refused";
    } catch (const SensitiveContentError& error) {
        EXPECT_EQ(error.userMessage(), "Murla skipped a sensitive focused field: Card PIN.");
    }
    // With the description gone, the remaining "1234" placeholder is not enough for a refusal.
    state.strings.erase("AXDescription");
    EXPECT_NO_THROW(SensitiveContentGuard::preflightSelectionRead(desktop.accessibility,
                                                                  desktop.editor, desktop.field));
    // An element that cannot be read narrows what the policy can match.
    desktop.accessibility.fail("stringAttribute");
    EXPECT_NO_THROW(
        SensitiveContentGuard::validate(desktop.accessibility, std::nullopt, desktop.field, true));
}

} // namespace
