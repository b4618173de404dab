// The program in a real system tray: trayer hosts the icon, a click on it opens the popover and
// a right click its menu.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <array>
#include <optional>

extern char** environ;

namespace murla::e2e {
namespace {

using test::eventually;

constexpr const char* kTrayHost = "/usr/bin/trayer";

// A tray host along the top edge of the screen, for as long as the object lives.
class TrayHost {
public:
    TrayHost() {
        std::array<const char*, 12> argv{kTrayHost, "--edge",        "top",     "--align",
                                         "right",   "--widthtype",   "request", "--height",
                                         "32",      "--SetDockType", "true",    nullptr};
        if (::posix_spawn(&pid_, kTrayHost, nullptr, nullptr, const_cast<char**>(argv.data()),
                          environ) != 0) {
            pid_ = 0;
        }
    }
    ~TrayHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            test::reapChild(pid_);
        }
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

std::optional<ProcessWindow> trayIconOf(pid_t pid) {
    for (const ProcessWindow& window : windowsOf(pid)) {
        if (window.embedded && window.viewable && window.width > 0 && window.height > 0) {
            return window;
        }
    }
    return std::nullopt;
}

// The popover: a window of its own that bypasses the window manager and sits in no tray.
std::optional<ProcessWindow> popoverOf(pid_t pid) {
    for (const ProcessWindow& window : windowsOf(pid)) {
        if (!window.embedded && window.overrideRedirect && window.viewable && window.width > 50) {
            return window;
        }
    }
    return std::nullopt;
}

bool popoverIsOpen(pid_t pid) {
    return popoverOf(pid).has_value();
}

class TrayE2eTest : public E2eCase {
protected:
    // A tray host, the program started beside it, and its icon there.
    std::optional<ProcessWindow> startInTray(MurlaProcess*& program) {
        if (::access(kTrayHost, X_OK) != 0) {
            ADD_FAILURE() << "trayer missing: run scripts/bootstrap";
            return std::nullopt;
        }
        tray_.emplace();
        if (tray_->pid() <= 0) {
            ADD_FAILURE() << "trayer did not start";
            return std::nullopt;
        }
        if (!eventually(systemTrayIsPresent, 15s)) {
            ADD_FAILURE() << "trayer did not take the tray";
            return std::nullopt;
        }
        seedLocalDictation();
        program = &startReady();
        std::optional<ProcessWindow> icon;
        if (!eventually([&] { return (icon = trayIconOf(program->pid())).has_value(); }, 30s)) {
            ADD_FAILURE() << "no icon in the tray; the program said:\n" << program->standardError();
        }
        return icon;
    }

private:
    std::optional<TrayHost> tray_;
};

TEST_F(TrayE2eTest, TheIconSitsInTheTrayAndAClickOpensThePopover) {
    MurlaProcess* started = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(started);
    ASSERT_TRUE(icon);
    MurlaProcess& program = *started;
    for (const std::string& line : program.lines()) {
        EXPECT_EQ(line.find("no system tray"), std::string::npos) << line;
    }
    EXPECT_FALSE(popoverIsOpen(program.pid()));

    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<ProcessWindow> popover;
    ASSERT_TRUE(eventually([&] { return (popover = popoverOf(program.pid())).has_value(); }, 15s))
        << "the click opened nothing; the program said:\n"
        << program.standardError();
    // Drawn, not only mapped: the screen shows something other than the empty desktop there.
    EXPECT_TRUE(eventually(
        [&] { return !isUniform(popover->x, popover->y, popover->width, popover->height); }, 15s));
    // For a person to look at: the tray along the top, the popover below its icon.
    EXPECT_TRUE(saveScreenshot(std::filesystem::path(MURLA_E2E_SCREENSHOTS) / "tray-popover.png"));

    // The popover closes like any popup, and the program stays in the tray.
    test::TestKeyboard().chord({}, XK_Escape);
    EXPECT_TRUE(eventually([&] { return !popoverIsOpen(program.pid()); }, 10s));
    EXPECT_TRUE(trayIconOf(program.pid()).has_value());
}

TEST_F(TrayE2eTest, TheDictateHotKeyStartsAndStopsADictationWhileThePopoverIsOpen) {
    MurlaProcess* program = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(program);
    ASSERT_TRUE(icon);
    auto target = test::DesktopTarget::launch(test::DesktopTarget::Toolkit::qt, "Popover target");
    target->setText("Note: ", "view");
    target->focus("view");
    target->select(6, 6, "view");

    // The popover holds the keyboard while it shows, as any popup does.
    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(eventually([&] { return popoverIsOpen(program->pid()); }, 15s))
        << program->standardError();

    test::TestKeyboard keyboard;
    keyboard.chord({XK_Super_L, XK_Shift_L}, XK_d);
    ASSERT_TRUE(program->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
        << "the hot key did nothing while the popover showed; the program said:\n"
        << program->standardError();
    EXPECT_TRUE(popoverIsOpen(program->pid()));
    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    keyboard.chord({XK_Super_L, XK_Shift_L}, XK_d);

    // The text lands where the dictation began, as after a stop typed anywhere else.
    EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 60s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program->standardError();
}

TEST_F(TrayE2eTest, TheIconsRightClickMenuQuitsTheProgram) {
    MurlaProcess* program = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(program);
    ASSERT_TRUE(icon);

    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
    // The menu is a popup of the program's own, and the popover stays closed.
    std::optional<ProcessWindow> menu;
    ASSERT_TRUE(eventually([&] { return (menu = popoverOf(program->pid())).has_value(); }, 15s))
        << "the right click opened nothing; the program said:\n"
        << program->standardError();
    EXPECT_TRUE(
        eventually([&] { return !isUniform(menu->x, menu->y, menu->width, menu->height); }, 15s));

    // "Quit Murla" is the menu's last entry: Up from the top reaches it.
    test::TestKeyboard keyboard;
    keyboard.chord({}, XK_Up);
    keyboard.chord({}, XK_Return);
    EXPECT_EQ(program->waitForExit(30s), 0) << program->standardError();
}

} // namespace
} // namespace murla::e2e
