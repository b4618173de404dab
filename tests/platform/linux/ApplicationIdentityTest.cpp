#include "platform/linux/ApplicationIdentity.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

TEST(ApplicationIdentity, DesktopFileIdFirstThenLowerCasedWindowClass) {
    struct Case {
        ApplicationIdentityHints hints;
        std::string id;
    };
    const Case cases[] = {
        {{"org.gnome.TextEditor", "/usr/share/applications/x.desktop", "Gnome-text-editor", "a"},
         "org.gnome.TextEditor"},
        {{std::nullopt, "/usr/share/applications/org.kde.kate.desktop", "kate", "kate"},
         "org.kde.kate"},
        {{"", std::nullopt, "Firefox-esr", "Navigator"}, "firefox-esr"},
        {{std::nullopt, "/weird/no-suffix", "", "murla_qt_target"}, "murla_qt_target"},
        {{std::nullopt, std::nullopt, "", ""}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applicationIdFor(c.hints), c.id);
    }
}

} // namespace
