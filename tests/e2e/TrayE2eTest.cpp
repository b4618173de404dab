// The program in a real system tray: trayer hosts the icon, a click on it opens the popover and
// a right click its menu, and the popover's Paste puts the last dictation into the window the
// user left for it.

#include "e2e/Announcements.hpp"
#include "e2e/E2eCase.hpp"
#include "e2e/TrayHost.hpp"
#include "e2e/UserClipboard.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

using test::eventually;

class TrayE2eTest : public E2eCase {
protected:
    // A tray host, the program started beside it, and its icon there.
    std::optional<ProcessWindow> startInTray(MurlaProcess*& program, bool installModel = true) {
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
        seedLocalDictation(installModel);
        program = &startReady();
        std::optional<ProcessWindow> icon;
        if (!eventually([&] { return (icon = trayIconOf(program->pid())).has_value(); }, 30s)) {
            ADD_FAILURE() << "no icon in the tray; the program said:\n" << program->standardError();
        }
        return icon;
    }

    // Opens the popover from the icon, presses its Paste and returns the line that says how the
    // paste ended, or nothing.
    std::optional<std::string> pasteFromPopover(const ProcessWindow& icon,
                                                Announcements& announced) {
        const pid_t pid = program_->pid();
        clickAt(icon.x + icon.width / 2, icon.y + icon.height / 2);
        if (!eventually([&] { return popoverIsOpen(pid); }, 15s)) {
            ADD_FAILURE() << "the click opened nothing; the program said:\n"
                          << program_->standardError();
            return std::nullopt;
        }
        const std::size_t from = program_->lineCount();
        if (!eventually([&] { return announced.pressButton(pid, "Paste"); }, 15s)) {
            ADD_FAILURE() << "no Paste button to press; heard of: " << announced.describe(pid);
            return std::nullopt;
        }
        // The popover steps aside so that the window behind it takes the paste.
        EXPECT_TRUE(eventually([&] { return !popoverIsOpen(pid); }, 10s));
        const auto ended =
            program_->waitForLineFrom(from, {"[lifecycle]", "dictation_paste ended"}, 30s);
        if (!ended) {
            ADD_FAILURE() << "the paste never ended; the program said:\n"
                          << program_->standardError();
            return std::nullopt;
        }
        return ended->text;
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

    // The stop typed into the popover closes it, as losing the keyboard does, and the text lands
    // where the dictation began, as after a stop typed anywhere else.
    EXPECT_TRUE(eventually([&] { return !popoverIsOpen(program->pid()); }, 30s))
        << "the popover stayed open after the stop";
    EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 60s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program->standardError();
}

// A screen reader follows the popover as it follows any window it is taken to: the window
// becomes active, then one of its controls has the keyboard. Qt says neither of a popup by
// itself.
TEST_F(TrayE2eTest, OpeningThePopoverAnnouncesAnActiveWindowAndItsFocusedControl) {
    Announcements announced;
    MurlaProcess* program = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(program);
    ASSERT_TRUE(icon);
    const pid_t pid = program->pid();

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "first opening" : "second opening");
        const std::size_t before = announced.heard(pid).size();
        // A click right after the popover closed is taken for the click that closed it: the
        // icon is clicked again until the popover shows.
        ASSERT_TRUE(eventually(
            [&] {
                clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
                return eventually([&] { return popoverIsOpen(pid); }, 5s);
            },
            30s))
            << program->standardError();
        const auto activatedThenFocused = [&] {
            const auto heard = announced.heard(pid);
            bool activated = false;
            for (std::size_t i = before; i < heard.size(); ++i) {
                if (heard[i].type == "window:activate" && heard[i].role == "frame" &&
                    heard[i].name == "Murla") {
                    activated = true;
                } else if (activated && heard[i].type == "object:state-changed:focused" &&
                           heard[i].detail1 == 1 && heard[i].role == "push button") {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(eventually(activatedThenFocused, 15s))
            << "heard: " << announced.describeHeard(pid);
        // Closing it is heard as the window no longer being the active one.
        const std::size_t open = announced.heard(pid).size();
        test::TestKeyboard().chord({}, XK_Escape);
        ASSERT_TRUE(eventually([&] { return !popoverIsOpen(pid); }, 10s));
        EXPECT_TRUE(eventually(
            [&] {
                const auto heard = announced.heard(pid);
                return std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(open), heard.end(),
                                   [](const Announcements::Heard& one) {
                                       return one.type == "window:deactivate" &&
                                              one.name == "Murla";
                                   });
            },
            15s))
            << "heard: " << announced.describeHeard(pid);
        for (std::size_t i = open; i < announced.heard(pid).size(); ++i) {
            EXPECT_NE(announced.heard(pid)[i].type, "window:activate")
                << "activated as it closed; heard: " << announced.describeHeard(pid);
        }
    }
}

// A first run offline: no speech model could be downloaded. Dictate starts nothing, and says so
// twice: a line on standard error naming the reason, and the popover's status line the message.
TEST_F(TrayE2eTest, DictateWithoutASpeechModelSaysWhyInItsLineAndInThePopover) {
    Announcements announced;
    MurlaProcess* program = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(program, false);
    ASSERT_TRUE(icon);
    const pid_t pid = program->pid();

    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(eventually([&] { return popoverIsOpen(pid); }, 15s)) << program->standardError();
    pressHotKey(XK_d);
    const auto refused = program->waitForLineWith(
        {"[lifecycle]", "local_dictation refused reason=no_speech_model"}, 30s);
    ASSERT_TRUE(refused) << "the press left no line; the program said:\n"
                         << program->standardError();
    EXPECT_TRUE(eventually(
        [&] { return announced.heardName(pid, "download a Whisper transcription model"); }, 15s))
        << "the popover's status line never said why; heard: " << announced.describeHeard(pid);
    EXPECT_TRUE(popoverIsOpen(pid));
    EXPECT_TRUE(saveScreenshot(std::filesystem::path(MURLA_E2E_SCREENSHOTS) /
                               "tray-popover-refused-dictation.png"));
    for (const std::string& line : program->lines()) {
        EXPECT_EQ(line.find("stage=recording_started"), std::string::npos) << line;
    }
}

// The last dictation, pasted from the popover into the window the user was in: read back there
// and reported as inserted in a Qt and a GTK field; into a field that takes no text, never
// claimed, and the user's clipboard is back after each.
TEST_F(TrayE2eTest, ThePopoversPasteWritesIntoTheWindowLeftForItAndClaimsOnlyWhatItReadBack) {
    Announcements announced;
    MurlaProcess* program = nullptr;
    const std::optional<ProcessWindow> icon = startInTray(program);
    ASSERT_TRUE(icon);

    // A dictation into a view that takes no text lands nowhere; its result waits in the popover.
    auto readOnly = test::DesktopTarget::launch(test::DesktopTarget::Toolkit::gtk, "Read-only");
    readOnly->setText("Read only.", "readonly");
    readOnly->focus("readonly");
    readOnly->select(10, 10, "readonly");
    pressHotKey(XK_d);
    ASSERT_TRUE(program->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
        << program->standardError();
    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    pressHotKey(XK_d);
    const auto dictated = program->waitForLineWith({"[lifecycle]", "local_dictation ended"}, 60s);
    ASSERT_TRUE(dictated) << program->standardError();
    EXPECT_EQ(dictated->find("outcome=inserted"), std::string::npos) << *dictated;
    EXPECT_EQ(readOnly->text("readonly"), "Read only.");
    UserClipboard clipboard;

    struct Case {
        test::DesktopTarget::Toolkit toolkit;
        const char* title;
    };
    for (const Case& c : {Case{test::DesktopTarget::Toolkit::qt, "Qt paste target"},
                          Case{test::DesktopTarget::Toolkit::gtk, "GTK paste target"}}) {
        SCOPED_TRACE(c.title);
        auto target = test::DesktopTarget::launch(c.toolkit, c.title);
        target->setText("Note: ", "view");
        target->focus("view");
        target->select(6, 6, "view");

        const auto ended = pasteFromPopover(*icon, announced);
        ASSERT_TRUE(ended);
        EXPECT_NE(ended->find("outcome=inserted"), std::string::npos) << *ended;
        EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 10s))
            << "the field reads \"" << target->text("view") << "\"\n"
            << program->standardError();
    }

    // Back in the view that takes no text: Ctrl+V is sent, nothing lands, and the read-back that
    // shows the view unchanged is what the program says.
    readOnly->focus("readonly");
    readOnly->select(10, 10, "readonly");
    const auto ended = pasteFromPopover(*icon, announced);
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("outcome=unverified reason=unchanged"), std::string::npos) << *ended;
    EXPECT_EQ(readOnly->text("readonly"), "Read only.");
    // The text went through the clipboard for that Ctrl+V; the user's comes back once the
    // paste's restore delay has passed, every type as it was.
    EXPECT_TRUE(eventually([&] { return clipboard.isAsTheUserLeftIt(); }, 30s))
        << "before: " << describe(clipboard.original()) << "\nnow: " << describe(clipboard.now());
}

// At a login the panel often starts after the programs it hosts: an XEmbed tray that comes once
// the program has found none still gets the icon, and a click on it works there.
TEST_F(TrayE2eTest, AnXEmbedTrayThatStartsAfterTheProgramGetsItsIcon) {
    ASSERT_EQ(::access(kTrayHost, X_OK), 0) << "trayer missing: run scripts/bootstrap";
    ASSERT_FALSE(systemTrayIsPresent());
    seedLocalDictation();
    MurlaProcess& program = startReady();
    ASSERT_TRUE(program.waitForLineWith({"[lifecycle]", "no system tray"}, 30s))
        << program.standardError();

    TrayHost late;
    ASSERT_GT(late.pid(), 0) << "trayer did not start";
    ASSERT_TRUE(eventually(systemTrayIsPresent, 15s)) << "trayer did not take the tray";
    std::optional<ProcessWindow> icon;
    ASSERT_TRUE(eventually([&] { return (icon = trayIconOf(program.pid())).has_value(); }, 30s))
        << "no icon in the tray; the program said:\n"
        << program.standardError();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "system tray appeared (xembed): the icon is shown there"}, 15s))
        << program.standardError();

    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    EXPECT_TRUE(eventually([&] { return popoverIsOpen(program.pid()); }, 15s))
        << "the click opened nothing; the program said:\n"
        << program.standardError();
}

// The same with a panel that hosts StatusNotifier icons over D-Bus: the icon registers with its
// watcher when it appears, and again with the next one when the panel starts over.
TEST_F(TrayE2eTest, AStatusNotifierHostThatStartsAfterTheProgramGetsItsIconEachTime) {
    ASSERT_FALSE(systemTrayIsPresent());
    seedLocalDictation();
    MurlaProcess& program = startReady();
    ASSERT_TRUE(program.waitForLineWith({"[lifecycle]", "no system tray"}, 30s))
        << program.standardError();

    for (int panel = 1; panel <= 2; ++panel) {
        SCOPED_TRACE("panel " + std::to_string(panel));
        const std::size_t from = program.lineCount();
        MurlaProcess watcher(
            MurlaProcess::Options{.root = root_.path() / ("panel-" + std::to_string(panel)),
                                  .environment = {},
                                  .unset = {}},
            MURLA_STATUS_NOTIFIER_WATCHER);
        ASSERT_TRUE(watcher.waitForLineWith({"ready"}, 15s)) << watcher.standardError();
        EXPECT_TRUE(watcher.waitForLineWith({"registered"}, 30s))
            << "no icon registered; the program said:\n"
            << program.standardError();
        EXPECT_TRUE(program.waitForLineFrom(
            from,
            {"[lifecycle]", "system tray appeared (status_notifier): the icon is shown there"},
            15s))
            << program.standardError();
    }
    EXPECT_TRUE(program.running());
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
