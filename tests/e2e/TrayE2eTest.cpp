// The program in a real system tray: trayer hosts the icon, a click on it opens the popover and
// a right click its menu, and the popover's Paste puts the last dictation into the window the
// user left for it.

#include "e2e/E2eCase.hpp"
#include "e2e/TrayHost.hpp"
#include "e2e/UserClipboard.hpp"
#include "e2e/X11Windows.hpp"

#include "platform/linux/AtspiAccessibility.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <atspi/atspi.h>

#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

using test::eventually;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

Accessible retained(AtspiAccessible* object) {
    return Accessible(static_cast<AtspiAccessible*>(g_object_ref(object)));
}

std::string nameOf(AtspiAccessible* object) {
    gchar* name = atspi_accessible_get_name(object, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

bool canBePressed(AtspiAccessible* object) {
    std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
           atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
}

// The window an object sits in: its topmost ancestor below the application.
Accessible windowAround(AtspiAccessible* object) {
    Accessible window = retained(object);
    for (int depth = 0; depth < 64; ++depth) {
        Accessible parent(atspi_accessible_get_parent(window.get(), nullptr));
        if (!parent || atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
            break;
        }
        window = std::move(parent);
    }
    return window;
}

Accessible buttonBelow(AtspiAccessible* object, const std::string& name, int depth) {
    if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
        nameOf(object) == name && canBePressed(object)) {
        return retained(object);
    }
    const gint count = depth > 0 ? atspi_accessible_get_child_count(object, nullptr) : 0;
    for (gint i = 0; i < count && i < 200; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child) {
            if (Accessible found = buttonBelow(child.get(), name, depth - 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// What a program shows over the accessibility bus, reached as a screen reader reaches it. A popup
// is no child of its application there (Qt leaves popups out of the application's children, as it
// does menus), so the popover's controls are found from the objects the program announces while
// the popover shows.
class Announcements {
public:
    Announcements() {
        atspiThread().call([this] {
            listener_ = atspi_event_listener_new(&Announcements::onEvent, this, nullptr);
            for (const char* event : kEvents) {
                atspi_event_listener_register(listener_, event, nullptr);
            }
        });
    }
    ~Announcements() {
        atspiThread().call([this] {
            for (const char* event : kEvents) {
                atspi_event_listener_deregister(listener_, event, nullptr);
            }
            g_object_unref(listener_);
            const std::lock_guard lock(mutex_);
            sources_.clear();
        });
    }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // Presses the showing button named `name` in a window of `pid` that has announced itself,
    // with the action a screen reader uses; false when there is no such button yet.
    bool pressButton(pid_t pid, const std::string& name) {
        return atspiThread().call([&] {
            for (const Accessible& window : windowsOf(pid)) {
                atspi_accessible_clear_cache(window.get());
                if (Accessible button = buttonBelow(window.get(), name, 16)) {
                    return press(button.get());
                }
            }
            return false;
        });
    }

    // Whether `pid` announced an object whose name held `fragment` as it showed or was renamed
    // (read when the announcement came: a status line does not stay).
    bool heardName(pid_t pid, const std::string& fragment) {
        const std::lock_guard lock(mutex_);
        return std::ranges::any_of(heard_, [&](const Heard& one) {
            return one.pid == pid && one.name.find(fragment) != std::string::npos;
        });
    }

    // For a failure message: what `pid` announced, in order.
    std::string describeHeard(pid_t pid) {
        const std::lock_guard lock(mutex_);
        std::ostringstream text;
        for (const Heard& one : heard_) {
            if (one.pid == pid) {
                text << one.type << "(" << one.detail1 << ") " << one.role << " \"" << one.name
                     << "\"; ";
            }
        }
        return text.str();
    }

    // For a failure message: the windows of `pid` heard of, with their names.
    std::string describe(pid_t pid) {
        return atspiThread().call([&] {
            std::ostringstream text;
            for (const Accessible& window : windowsOf(pid)) {
                gchar* role = atspi_accessible_get_role_name(window.get(), nullptr);
                text << (role != nullptr ? role : "?") << " \"" << nameOf(window.get())
                     << "\" with " << atspi_accessible_get_child_count(window.get(), nullptr)
                     << " children; ";
                g_free(role);
            }
            return text.str();
        });
    }

private:
    static constexpr std::array kEvents{"object:state-changed:showing",
                                        "object:state-changed:focused", "window:activate",
                                        "object:property-change:accessible-name"};

    // One announcement as it was heard.
    struct Heard {
        pid_t pid = 0;
        std::string type;
        int detail1 = 0;
        std::string role;
        std::string name;
    };

    static void onEvent(AtspiEvent* event, void* data) {
        auto& self = *static_cast<Announcements*>(data);
        if (event->source != nullptr) {
            Heard heard;
            heard.pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr));
            heard.type = event->type != nullptr ? event->type : "";
            heard.detail1 = event->detail1;
            gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
            heard.role = role != nullptr ? role : "";
            g_free(role);
            heard.name = nameOf(event->source);
            const std::lock_guard lock(self.mutex_);
            self.sources_.push_back(retained(event->source));
            self.heard_.push_back(std::move(heard));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // On the accessibility thread.
    std::vector<Accessible> windowsOf(pid_t pid) {
        std::vector<Accessible> sources;
        {
            const std::lock_guard lock(mutex_);
            for (const Accessible& source : sources_) {
                sources.push_back(retained(source.get()));
            }
        }
        std::vector<Accessible> windows;
        for (const Accessible& source : sources) {
            if (static_cast<pid_t>(atspi_accessible_get_process_id(source.get(), nullptr)) != pid) {
                continue;
            }
            Accessible window = windowAround(source.get());
            const bool known = std::ranges::any_of(
                windows, [&](const Accessible& other) { return other.get() == window.get(); });
            if (!known) {
                windows.push_back(std::move(window));
            }
        }
        return windows;
    }

    static bool press(AtspiAccessible* button) {
        std::unique_ptr<AtspiAction, Unref> action(atspi_accessible_get_action_iface(button));
        if (!action) {
            return false;
        }
        const gint count = atspi_action_get_n_actions(action.get(), nullptr);
        gint chosen = count > 0 ? 0 : -1;
        for (gint i = 0; i < count; ++i) {
            gchar* actionName = atspi_action_get_action_name(action.get(), i, nullptr);
            const std::string named = actionName != nullptr ? actionName : "";
            g_free(actionName);
            if (named == "press" || named == "Press" || named == "click") {
                chosen = i;
                break;
            }
        }
        return chosen >= 0 && atspi_action_do_action(action.get(), chosen, nullptr);
    }

    AtspiEventListener* listener_ = nullptr;
    std::mutex mutex_;
    std::vector<Accessible> sources_;
    std::vector<Heard> heard_;
};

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

    // The text lands where the dictation began, as after a stop typed anywhere else.
    EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 60s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program->standardError();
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
