// Starting and stopping the real program the way a session does.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTestSupport.hpp"

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

using test::eventually;

class LaunchE2eTest : public E2eCase {};

// The files of the shared libraries a process has mapped.
std::vector<std::string> loadedLibrariesOf(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        if (const auto slash = line.find('/');
            slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            libraries.push_back(line.substr(slash));
        }
    }
    return libraries;
}

TEST_F(LaunchE2eTest, WithoutATrayItSaysSoOnceKeepsRunningAndQuitsCleanlyOnSigterm) {
    seedLocalDictation();
    MurlaProcess& program = startReady();

    ASSERT_TRUE(program.waitForLineWith({"no system tray"}, 60s)) << program.standardError();
    ASSERT_TRUE(program.running());
    // The engines' libraries come with their first use, not with the start.
    for (const std::string& library : loadedLibrariesOf(program.pid())) {
        for (const char* engine : {"libmurla_parakeet", "libllama", "libggml", "libcurl"}) {
            EXPECT_EQ(library.find(engine), std::string::npos) << library;
        }
    }
    stopCleanly();

    int trayLines = 0;
    for (const std::string& line : program.lines()) {
        trayLines += line.find("no system tray") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(trayLines, 1);
    // The installed model and the seeded settings are still where they were.
    EXPECT_TRUE(std::filesystem::exists(paths().preferencesDir()));
}

TEST_F(LaunchE2eTest, AFirstRunOpensTheWelcomeWindow) {
    // Nothing done yet: no onboarding date. Only the API is the stand-in, to stay on this machine.
    preferences().set("murla.apiBaseURL", api_->baseURL());
    MurlaProcess& program = startReady();

    std::optional<ProcessWindow> welcome;
    ASSERT_TRUE(eventually(
        [&] {
            for (const ProcessWindow& window : windowsOf(program.pid())) {
                if (window.viewable && window.title == "Welcome to Murla") {
                    welcome = window;
                    return true;
                }
            }
            return false;
        },
        60s))
        << program.standardError();
    EXPECT_TRUE(eventually(
        [&] { return !isUniform(welcome->x, welcome->y, welcome->width, welcome->height); }, 15s));
    EXPECT_TRUE(saveScreenshot(std::filesystem::path(MURLA_E2E_SCREENSHOTS) / "first-run.png"));

    // The title bar and the task switcher show Murla's icon: the mark's green face in the middle
    // of the square, not a generic one the desktop picks.
    const std::optional<QImage> icon = windowIcon(welcome->id);
    ASSERT_TRUE(icon) << "the window gives no icon";
    EXPECT_GE(icon->width(), 32);
    const QColor middle = icon->pixelColor(icon->width() / 2, icon->height() * 3 / 4);
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_GT(middle.green(), middle.red()) << middle.name().toStdString();
    EXPECT_TRUE(icon->save(QString::fromStdString(
        (std::filesystem::path(MURLA_E2E_SCREENSHOTS) / "first-run-icon.png").string())));
    stopCleanly();
}

// A Wayland session with XWayland sets both variables: the program runs on XWayland as on any X
// server, and says at start what it cannot reach there.
TEST_F(LaunchE2eTest, InAWaylandSessionWithXWaylandItRunsAndSaysItReachesX11WindowsOnly) {
    seedLocalDictation();
    MurlaProcess& program = startReady({"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"});
    const auto line = program.waitForLineWith({"[lifecycle]", "wayland session"}, 30s);
    ASSERT_TRUE(line) << program.standardError();
    EXPECT_NE(line->find("X11 (XWayland) windows only"), std::string::npos) << *line;
    EXPECT_TRUE(program.running());
    stopCleanly();
}

// Without an X display there is nothing the program can do for the user: it says why and ends
// before it writes anything.
TEST_F(LaunchE2eTest, WithoutAnX11DisplayItExplainsAndExitsWithStatusOneBeforeWritingAnything) {
    struct Session {
        const char* name;
        std::vector<std::string> environment;
        const char* message;
    };
    const std::vector<Session> sessions = {
        {"Wayland",
         {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"},
         "Murla: Murla needs an X11 display, and this Wayland session has none (no XWayland). Log "
         "in with an X11 (Xorg) session"},
        {"no display at all", {}, "Murla: No X11 display is available"},
    };
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.name);
        const auto root = root_.path() / "no-display";
        MurlaProcess program(MurlaProcess::Options{.root = root,
                                                   .environment = session.environment,
                                                   .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});

        EXPECT_EQ(program.waitForExit(60s), 1) << program.standardError();
        EXPECT_TRUE(program.waitForLineWith({session.message}, 1s)) << program.standardError();
        EXPECT_FALSE(std::filesystem::exists(root)) << "it wrote below " << root;
    }
}

} // namespace
} // namespace murla::e2e
