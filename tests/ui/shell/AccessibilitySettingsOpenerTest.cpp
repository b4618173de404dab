// Which accessibility settings program is started, and with what.

#include "ui/shell/AccessibilitySettingsOpener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace murla {
namespace {

TEST(AccessibilitySettingsOpener, StartsTheFirstInstalledProgramWithItsFixedArguments) {
    struct Case {
        std::set<std::string> installed;
        std::optional<SettingsProgram> started;
    };
    // The order of preference shows where two programs are installed: gnome-control-center wins
    // over systemsettings, and xfce4-accessibility-settings over mate-at-properties, although the
    // set sorts mate-at-properties first.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"gnome-control-center", "systemsettings"},
         SettingsProgram{"/usr/bin/gnome-control-center", {"universal-access"}}},
        {{"systemsettings"}, SettingsProgram{"/usr/bin/systemsettings", {"kcm_access"}}},
        {{"mate-at-properties", "xfce4-accessibility-settings"},
         SettingsProgram{"/usr/bin/xfce4-accessibility-settings", {}}},
        {{"mate-at-properties"}, SettingsProgram{"/usr/bin/mate-at-properties", {}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        // The lookup is passed in, so the test decides what counts as installed and can record
        // each name asked for, whether found or not.
        const auto found = firstInstalledAccessibilitySettingsProgram(
            [&](const std::string& name) -> std::optional<std::string> {
                asked.push_back(name);
                if (c.installed.contains(name)) {
                    return "/usr/bin/" + name;
                }
                return std::nullopt;
            });
        EXPECT_EQ(found, c.started) << c.installed.size() << " installed";
        for (const std::string& name : asked) {
            EXPECT_EQ(name.find('/'), std::string::npos) << "only bare names are looked up";
        }
    }
}

// With none of the programs on the PATH, the press says so and what to do instead.
TEST(AccessibilitySettingsOpener, WithNoProgramInstalledItSaysWhatToDoInstead) {
    const char* path = std::getenv("PATH");
    // Copied before PATH is changed, because setenv() may invalidate the pointer that getenv()
    // returned.
    const std::string saved = path != nullptr ? path : "";
    ::setenv("PATH", "/nonexistent-murla-test", 1);
    // The first call makes the opener and the second runs it. Both happen under the replaced PATH,
    // which is put back before the checks, so a failed check cannot leave it changed.
    const std::string said = accessibilitySettingsOpener()();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(said, kNoAccessibilitySettingsProgram) << "no gsettings on that PATH either";
    EXPECT_EQ(withAccessibilityCommand("Why.", true),
              std::string("Why. Or turn it on from a terminal: ") + kTurnOnAccessibilityCommand);
}

} // namespace
} // namespace murla
