// What a screen reader hears Murla's own screens as, read from the accessibility bus: the settings
// and welcome windows are frames under their titles, and the popover's mode picker is a group
// named "Processing" of two radio buttons, the chosen one checked.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/onboarding/OnboardingFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/SettingsView.hpp"

#include <QApplication>
#include <QWidget>

#include <atspi/atspi.h>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/AtspiAccessibility.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

struct RolesUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using RolesRef = std::unique_ptr<AtspiAccessible, RolesUnref>;

// One object as the bus describes it.
struct Described {
    std::string role;
    std::string name;
    bool checked = false;

    bool operator==(const Described&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Described& object) {
    return stream << object.role << " \"" << object.name << "\""
                  << (object.checked ? " checked" : "");
}

// On the accessibility thread.
Described describedOnBus(AtspiAccessible* object) {
    Described result;
    gchar* role = atspi_accessible_get_role_name(object, nullptr);
    result.role = role != nullptr ? role : "";
    g_free(role);
    gchar* name = atspi_accessible_get_name(object, nullptr);
    result.name = name != nullptr ? name : "";
    g_free(name);
    std::unique_ptr<AtspiStateSet, RolesUnref> states(atspi_accessible_get_state_set(object));
    result.checked = states && atspi_state_set_contains(states.get(), ATSPI_STATE_CHECKED);
    return result;
}

// On the accessibility thread: the first object named `name` at or below `object`.
RolesRef namedBelow(AtspiAccessible* object, const std::string& name, int depth) {
    if (describedOnBus(object).name == name) {
        return RolesRef(static_cast<AtspiAccessible*>(g_object_ref(object)));
    }
    const gint count = depth > 0 ? atspi_accessible_get_child_count(object, nullptr) : 0;
    for (gint i = 0; i < count && i < 200; ++i) {
        RolesRef child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child) {
            if (RolesRef found = namedBelow(child.get(), name, depth - 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Runs Qt's event loop here while `work` runs on a thread of its own: this process answers the
// bus's questions about its own windows only while its event loop runs.
template <class Work> auto whileAnswering(Work work) -> decltype(work()) {
    std::atomic<bool> finished = false;
    std::optional<decltype(work())> result;
    std::thread worker([&] {
        result = work();
        finished = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!finished && std::chrono::steady_clock::now() < giveUp) {
        test::runMainThreadWork([] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
    }
    worker.join();
    return *result;
}

// Every window of this process that announced its activation, as the bus named it then.
class ActivatedWindows {
public:
    ActivatedWindows() {
        atspiThread().call([this] {
            listener_ = atspi_event_listener_new(&ActivatedWindows::onEvent, this, nullptr);
            atspi_event_listener_register(listener_, "window:activate", nullptr);
        });
    }
    ~ActivatedWindows() {
        atspiThread().call([this] {
            atspi_event_listener_deregister(listener_, "window:activate", nullptr);
            g_object_unref(listener_);
            const std::lock_guard lock(mutex_);
            sources_.clear();
        });
    }
    ActivatedWindows(const ActivatedWindows&) = delete;
    ActivatedWindows& operator=(const ActivatedWindows&) = delete;

    // The windows of this process heard activated so far. Asks this process, so called off the
    // main thread.
    std::vector<Described> heard() {
        return atspiThread().call([this] {
            std::vector<Described> windows;
            const std::lock_guard lock(mutex_);
            for (const RolesRef& source : sources_) {
                if (atspi_accessible_get_process_id(source.get(), nullptr) ==
                    static_cast<guint>(::getpid())) {
                    windows.push_back(describedOnBus(source.get()));
                }
            }
            return windows;
        });
    }

    // What the bus says of the object named `group` inside the activated window named `window`,
    // then of those named `names` inside that object, in that order; none when there is no such
    // window or object yet. Called off the main thread.
    std::optional<std::vector<Described>> inside(const std::string& window,
                                                 const std::string& group,
                                                 const std::vector<std::string>& names) {
        return atspiThread().call([&]() -> std::optional<std::vector<Described>> {
            const std::lock_guard lock(mutex_);
            for (const RolesRef& source : sources_) {
                if (atspi_accessible_get_process_id(source.get(), nullptr) !=
                        static_cast<guint>(::getpid()) ||
                    describedOnBus(source.get()).name != window) {
                    continue;
                }
                atspi_accessible_clear_cache(source.get());
                RolesRef container = namedBelow(source.get(), group, 16);
                if (!container) {
                    return std::nullopt;
                }
                std::vector<Described> found{describedOnBus(container.get())};
                for (const std::string& name : names) {
                    RolesRef object = namedBelow(container.get(), name, 4);
                    if (!object) {
                        return std::nullopt;
                    }
                    found.push_back(describedOnBus(object.get()));
                }
                return found;
            }
            return std::nullopt;
        });
    }

private:
    static void onEvent(AtspiEvent* event, void* data) {
        auto& self = *static_cast<ActivatedWindows*>(data);
        if (event->source != nullptr) {
            const std::lock_guard lock(self.mutex_);
            self.sources_.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_ = nullptr;
    std::mutex mutex_;
    std::vector<RolesRef> sources_;
};

class ScreenRolesDesktopTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void SetUp() override {
        test::requireTestDesktop();
        ASSERT_NE(QApplication::instance(), nullptr);
        make();
    }

    // Runs the state's work and Qt's events until the bus has heard `window` activated; says
    // what it heard instead when `report`.
    bool heardActivated(const Described& window, std::chrono::milliseconds timeout = 15s,
                        bool report = true) {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            settle();
            const auto heard = whileAnswering([this] { return activated.heard(); });
            for (const Described& one : heard) {
                if (one == window) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                for (const Described& one : heard) {
                    if (report) {
                        ADD_FAILURE() << "heard activated: " << one;
                    }
                }
                return false;
            }
        }
    }

    ActivatedWindows activated;
};

TEST_F(ScreenRolesDesktopTest, TheSettingsWindowIsAFrameUnderItsTitle) {
    ManualExecutor presenterThread;
    ui::QtSettingsWindowSystem windows;
    ui::SettingsWindowHost host(ui::SettingsEnvironment{
        .appState = nullptr,
        .hotkeys = nullptr,
        .diagnosticStore = nullptr,
        .presenter = SettingsWindowPresenter::make(windows, presenterThread),
        .refreshAuthConfig = {},
        .refreshAccountOverview = {},
        .beep = [] {},
        .saveFileChooser = nullptr,
        .localModels = nullptr,
        .updater = nullptr,
        .accountDataActions = {},
        .makeSignInCard = {},
    });
    host.showOrCreate()->activateWindow();
    EXPECT_TRUE(heardActivated({"frame", "Murla Settings", false}));
}

TEST_F(ScreenRolesDesktopTest, TheWelcomeWindowIsAFrameUnderItsTitle) {
    makeLocalModels();
    ui::OnboardingWindowPresenter::present(*state, *localModels);
    QWidget* window = ui::OnboardingWindowPresenter::window();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    EXPECT_TRUE(heardActivated({"frame", "Welcome to Murla", false}));
    window->close();
    settle();
    QApplication::processEvents();
}

TEST_F(ScreenRolesDesktopTest, TheModePickerIsAGroupOfTwoRadioButtonsTheChosenOneChecked) {
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    GlobalHotkeyManager hotkeys(standardDefaults, hotKeys, main, blocking, logger);
    state->onboardingCompletedAt.set(clock.now());
    auto popover = std::make_unique<ui::PopoverWindow>(
        new ui::ContentView(state, hotkeys, ui::ContentViewOperations{}));
    // Qt learns from the bus that someone listens for activations a moment after the listener
    // came: an opening before that is told to nobody, so the popover opens again until heard.
    bool heard = false;
    for (int opening = 0; opening < 8 && !heard; ++opening) {
        popover->showAt(QRect(600, 0, 24, 24));
        heard = heardActivated({"frame", "Murla", false}, 2s, false);
        if (!heard) {
            popover->hide();
        }
    }
    ASSERT_TRUE(heard) << "the popover's opening was never heard";

    const auto read = [&] {
        settle();
        return whileAnswering([&] {
            return activated.inside("Murla", "Processing", {"Local", "Cloud"});
        });
    };
    auto local = read();
    ASSERT_TRUE(local) << "no mode picker in the popover";
    EXPECT_EQ(*local, (std::vector<Described>{{"panel", "Processing", false},
                                              {"radio button", "Local", true},
                                              {"radio button", "Cloud", false}}));

    state->activeMode.set(ProcessingMode::cloud);
    auto cloud = read();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(*cloud, (std::vector<Described>{{"panel", "Processing", false},
                                              {"radio button", "Local", false},
                                              {"radio button", "Cloud", true}}));
    popover->hide();
    settle();
}

} // namespace
} // namespace murla
