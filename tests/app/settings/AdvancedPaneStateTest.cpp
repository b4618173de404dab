/*
 * Checks the functions that turn the advanced pane's values into the words it shows, from support
 * levels and failure codes to allow-list rows. Each gets its input as arguments and returns its
 * result, so the tests share no state and need no window or stored settings.
 */
#include "app/settings/AdvancedPaneState.hpp"

#include "base/Enum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

namespace advanced = advanced_pane;

// Titles are collected by walking the enum's table, so the expected list follows the table's
// order, and a level added there fails this test until its title is added here.
TEST(AdvancedPaneStateTest, EverySupportLevelHasItsShortTitle) {
    std::vector<std::string> titles;
    for (const auto& entry : EnumTable<IntegrationSupportLevel>::entries) {
        titles.emplace_back(advanced::supportShortTitle(entry.value));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Full formatting", "Plain text", "Capture only",
                                                "Copy only", "Blocked", "Temporarily unavailable",
                                                "Unsupported"}));
}

TEST(AdvancedPaneStateTest, AFreshStateReadsUnsupported) {
    const AdvancedPaneInputs fresh;
    EXPECT_EQ(advanced::supportShortTitle(fresh.supportLevel), "Unsupported");
}

TEST(AdvancedPaneStateTest, TheLastFailureReadsAsWords) {
    EXPECT_EQ(advanced::lastSafeFailureText(IntegrationDiagnosticCode::capabilityBudgetExceeded),
              "capability budget exceeded");
    EXPECT_EQ(advanced::lastSafeFailureText(IntegrationDiagnosticCode::sessionExpired),
              "session expired");
}

// Underscores become spaces and only the first letter becomes a capital, so text_field reads "Text
// field"; an empty category stays empty.
TEST(AdvancedPaneStateTest, SurfacesReadAsWordsAndAnUnknownVersionIsNoVersion) {
    const std::vector<std::pair<std::string, std::string>> surfaces{
        {"document_body", "Document body"},
        {"text_field", "Text field"},
        {"search_field", "Search field"},
        {"editable_surface", "Editable surface"},
        {"", ""},
    };
    for (const auto& [category, shown] : surfaces) {
        EXPECT_EQ(advanced::surfaceDisplayName(category), shown) << category;
    }
    // The word "unknown" and an empty version both come back empty, which leaves one case for "no
    // version".
    EXPECT_EQ(advanced::shownAppVersion("unknown"), "");
    EXPECT_EQ(advanced::shownAppVersion(""), "");
    EXPECT_EQ(advanced::shownAppVersion("0.8.1"), "0.8.1");
}

// Rows are ordered by id, not by shown name: "A Text Editor" comes last because its id starts with
// "org". Capitals sort before small letters, which puts Abc.upper ahead of com.example.Zed.
// Abc.upper has no entry in the map, so its id doubles as its name.
TEST(AdvancedPaneStateTest, AllowListRowsSortByIdAndFallBackToTheId) {
    const std::set<std::string> ids{"org.gnome.TextEditor", "com.example.Zed", "Abc.upper"};
    const std::map<std::string, std::string> names{{"org.gnome.TextEditor", "A Text Editor"},
                                                   {"com.example.Zed", "Zed"}};
    EXPECT_EQ(advanced::allowListRows(ids, names),
              (std::vector<advanced::AllowListRow>{{"Abc.upper", "Abc.upper"},
                                                   {"com.example.Zed", "Zed"},
                                                   {"org.gnome.TextEditor", "A Text Editor"}}));
}

TEST(AdvancedPaneStateTest, TheSelectionExportNoteNamesCtrlCAndTheApplication) {
    EXPECT_EQ(advanced::selectionExportNote("org.xfce.mousepad"),
              "Selection export may use Ctrl+C only after your explicit invocation. Murla will "
              "still fail closed when the certified strategy cannot preserve or safely restore "
              "clipboard representations for org.xfce.mousepad.");
}

} // namespace
} // namespace murla
