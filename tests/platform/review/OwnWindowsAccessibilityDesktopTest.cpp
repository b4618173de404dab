// The accessibility backend beside windows of this very process, as the program's review panel
// and popover are: what they announce is never where dictated or rewritten text goes.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "support/desktop/DesktopTarget.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <atspi/atspi.h>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

std::optional<pid_t> noFrontmost() {
    return std::nullopt;
}

// Runs the Qt event loop until `done`: this process answers the calls made about its own
// windows only while it does.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8000ms) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        runMainThreadWork([] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
    }
    return done();
}

// `work`, made on a thread of its own while the Qt event loop runs here.
bool offMain(const std::function<bool()>& work) {
    std::atomic<bool> finished = false;
    bool result = false;
    std::thread worker([&] {
        result = work();
        finished = true;
    });
    runUntil([&] { return finished.load(); }, 30s);
    worker.join();
    return result;
}

// Every focus gained on the bus, heard by a listener of libatspi's own beside the backend's. Both
// are called in the same dispatch, so once this one has heard an announcement the backend has
// handled it as well.
class FocusAnnouncements {
public:
    FocusAnnouncements() {
        atspiThread().call([this] {
            listener_ = atspi_event_listener_new(&FocusAnnouncements::onEvent, this, nullptr);
            atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
        });
    }
    ~FocusAnnouncements() {
        atspiThread().call([this] {
            atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
            g_object_unref(listener_);
            const std::lock_guard lock(mutex_);
            for (AtspiAccessible* source : sources_) {
                g_object_unref(source);
            }
        });
    }
    FocusAnnouncements(const FocusAnnouncements&) = delete;
    FocusAnnouncements& operator=(const FocusAnnouncements&) = delete;

    // Whether an element of this process named `name` has gained the focus. Asks this process,
    // so it is called off the main thread.
    bool heardFromThisProcess(const std::string& name) {
        return atspiThread().call([&] {
            const std::lock_guard lock(mutex_);
            for (AtspiAccessible* source : sources_) {
                if (atspi_accessible_get_process_id(source, nullptr) !=
                    static_cast<guint>(::getpid())) {
                    continue;
                }
                gchar* sourceName = atspi_accessible_get_name(source, nullptr);
                const bool named = sourceName != nullptr && name == sourceName;
                g_free(sourceName);
                if (named) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    static void onEvent(AtspiEvent* event, void* data) {
        auto& self = *static_cast<FocusAnnouncements*>(data);
        if (event->source != nullptr && event->detail1 != 0) {
            const std::lock_guard lock(self.mutex_);
            self.sources_.push_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_ = nullptr;
    std::mutex mutex_;
    std::vector<AtspiAccessible*> sources_;
};

TEST(OwnWindowsAccessibility, AFieldOfThisProcessIsNeverTheAnnouncedFocus) {
    requireTestDesktop();
    ASSERT_NE(QApplication::instance(), nullptr);
    ManualExecutor main;
    X11Workspace workspace(main);
    // With no active window to go by, only announcements answer.
    AtspiAccessibility accessibility(noFrontmost);
    FocusAnnouncements heard;
    const auto isOurs = [&](const std::optional<AccessibleElement>& element) {
        return element && accessibility.processId(*element) == ::getpid();
    };

    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Own windows target");
    target->focus("view");
    ASSERT_TRUE(runUntil([&] {
        return offMain([&] {
            const auto focused = accessibility.systemFocusedElement();
            return focused && accessibility.processId(*focused) == target->pid();
        });
    })) << "the target's field was never announced";

    QWidget window;
    window.setWindowTitle("Own window");
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    first->setAccessibleName("First own field");
    auto* second = new QLineEdit(&window);
    second->setAccessibleName("Second own field");
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.windowHandle()->isExposed(); }));
    std::thread([&] { workspace.activate(::getpid()); }).join();
    first->setFocus();
    ASSERT_TRUE(runUntil([&] { return window.isActiveWindow() && first->hasFocus(); }))
        << "the window manager did not give this window the keyboard";
    ASSERT_TRUE(runUntil([&] {
        return offMain([&] { return heard.heardFromThisProcess("First own field"); });
    })) << "the first field's focus was never announced; this test shows nothing here";

    // The first announcement of an application comes before the backend knows it is this
    // process; it is let go once that is known.
    EXPECT_TRUE(runUntil([&] {
        return offMain([&] { return !isOurs(accessibility.systemFocusedElement()); });
    })) << "this process's own field stays the announced focus";

    // From then on, this process's announcements are not taken at all.
    second->setFocus();
    ASSERT_TRUE(runUntil(
        [&] { return offMain([&] { return heard.heardFromThisProcess("Second own field"); }); }));
    EXPECT_FALSE(offMain([&] { return isOurs(accessibility.systemFocusedElement()); }))
        << "this process's own field was taken as the announced focus";
}

} // namespace
