/*
 * Checks the allow list of application ids behind the export probe: ids are trimmed both when
 * stored and when looked up, and blank ones neither enter the set nor match.
 */
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace murla;

namespace {

using Authorization = FocusedSelectionExportProbeAuthorization;

TEST(FocusedSelectionExportPermissionState, IdsAreKeptTrimmedAndBlankOnesNeverCount) {
    const std::vector<std::string> stored{" org.gnome.TextEditor\n", "", "  \t", "kate"};
    FocusedSelectionExportPermissionState state(stored);
    EXPECT_EQ(state.allowedBundleIDs(), (std::set<std::string>{"kate", "org.gnome.TextEditor"}));

    EXPECT_EQ(state.authorization("org.gnome.TextEditor"),
              Authorization::authorizedForCurrentTarget);
    // U+2003 is an em space, so trimming must cover Unicode whitespace and not only ASCII.
    EXPECT_EQ(state.authorization("\u2003kate "), Authorization::authorizedForCurrentTarget);
    EXPECT_EQ(state.authorization("Kate"), Authorization::notAuthorized) << "case is exact";
    EXPECT_EQ(state.authorization(""), Authorization::notAuthorized);
    EXPECT_EQ(state.authorization(std::nullopt), Authorization::notAuthorized);

    // The padded id removes the stored "kate", and the blank one on the next line adds nothing.
    state.setAllowed(false, " kate ");
    state.setAllowed(true, "   ");
    state.setAllowed(true, " mousepad");
    EXPECT_EQ(state.allowedBundleIDs(),
              (std::set<std::string>{"mousepad", "org.gnome.TextEditor"}));
}

} // namespace
