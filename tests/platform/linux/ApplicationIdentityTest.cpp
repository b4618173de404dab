#include "platform/linux/ApplicationIdentity.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murla;

namespace {

TEST(ApplicationIdentity, DesktopFileIdFirstThenLowerCasedWindowClass) {
    struct Case {
        ApplicationIdentityHints hints;
        std::string id;
    };
    const Case cases[] = {
        {{"org.gnome.TextEditor", "/usr/share/applications/x.desktop", "Gnome-text-editor", "a",
          false, ""},
         "org.gnome.TextEditor"},
        {{std::nullopt, "/usr/share/applications/org.kde.kate.desktop", "kate", "kate", false, ""},
         "org.kde.kate"},
        {{"", std::nullopt, "Firefox-esr", "Navigator", false, ""}, "firefox-esr"},
        {{std::nullopt, "/weird/no-suffix", "", "murla_qt_target", false, ""}, "murla_qt_target"},
        {{std::nullopt, std::nullopt, "", "", false, ""}, ""},
        // This program's own windows, whatever their class says.
        {{std::nullopt, std::nullopt, "Murla", "murla", true, "murla"}, "app.murla.Murla"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applicationIdFor(c.hints), c.id);
    }
}

void writeDesktopEntry(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(ApplicationIdentity, NamesComeFromTheDesktopEntryElseTheExecutable) {
    test::TempDir dir;
    const auto user = dir.path() / "user" / "applications";
    const auto system = dir.path() / "system" / "applications";
    writeDesktopEntry(system / "org.xfce.mousepad.desktop",
                      "[Desktop Entry]\nName[de]=Mauspad\nName = Mousepad\nExec=mousepad %U\n"
                      "[Desktop Action window]\nName=New Window\n");
    writeDesktopEntry(system / "kate.desktop", "[Desktop Entry]\nName=Kate (system)\n");
    writeDesktopEntry(user / "kate.desktop", "[Desktop Entry]\nName=Kate\n");
    writeDesktopEntry(system / "weird-id.desktop",
                      "# A comment\n[Desktop Entry]\nStartupWMClass=Weird\nName=Weird Editor\n");
    writeDesktopEntry(system / "nameless.desktop", "[Desktop Entry]\nExec=nameless\n");
    writeDesktopEntry(dir.path() / "launched.desktop", "[Desktop Entry]\nName=Launched\n");
    const std::vector<std::filesystem::path> folders{user, system};

    struct Case {
        ApplicationIdentityHints hints;
        std::string name;
    };
    std::vector<Case> cases{
        {{"org.xfce.mousepad", std::nullopt, "Mousepad", "mousepad", false, "mousepad"},
         "Mousepad"},
        {{std::nullopt, std::nullopt, "kate", "kate", false, "kate"}, "Kate"},
        {{std::nullopt, std::nullopt, "Weird", "weird", false, "weird-bin"}, "Weird Editor"},
        {{std::nullopt, (dir.path() / "launched.desktop").string(), "X", "x", false, "x"},
         "Launched"},
        {{std::nullopt, std::nullopt, "Nameless", "nameless", false, "nameless-bin"},
         "nameless-bin"},
        {{"../../etc/passwd", std::nullopt, "", "", false, "editor"}, "editor"},
        {{std::nullopt, std::nullopt, "", "instance", false, ""}, "instance"},
        {{std::nullopt, std::nullopt, "Murla", "murla", true, "murla"}, "Murla"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applicationNameFor(c.hints, folders), c.name) << c.hints.windowClass;
    }
    EXPECT_EQ(desktopEntryName(system / "missing.desktop"), std::nullopt);
}

} // namespace
