// The command the program offers when it cannot open the accessibility settings turns the
// desktop's accessibility on: run as the user would type it, the AT-SPI bus then says it is
// enabled, which is what GTK and Qt applications follow.

#include "ui/shell/AccessibilitySettingsOpener.hpp"

#include "support/desktop/DesktopTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace murla::e2e {
namespace {

using namespace std::chrono_literals;
using test::eventually;

std::string output(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return text;
    }
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
        text += chunk.data();
    }
    return text;
}

bool accessibilityEnabled() {
    return output("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                  "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null")
               .find("true") != std::string::npos;
}

TEST(AccessibilityCommandE2eTest, TheOfferedCommandTurnsTheDesktopsAccessibilityOn) {
    const std::string key = "org.gnome.desktop.interface toolkit-accessibility";
    const std::string before = output("gsettings get " + key);
    ASSERT_EQ(std::system(("gsettings set " + key + " false").c_str()), 0);
    ASSERT_TRUE(eventually([] { return !accessibilityEnabled(); }, 10s))
        << "the bus still says enabled with the key off";

    EXPECT_EQ(std::system(kTurnOnAccessibilityCommand), 0);
    EXPECT_TRUE(eventually(accessibilityEnabled, 10s));

    const std::string restore = before.find("true") != std::string::npos ? "true" : "false";
    EXPECT_EQ(std::system(("gsettings set " + key + " " + restore).c_str()), 0);
}

} // namespace
} // namespace murla::e2e
