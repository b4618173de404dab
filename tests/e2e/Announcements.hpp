#pragma once

// What a program shows over the accessibility bus, reached as a screen reader reaches it: every
// object it announces (showing, focused, renamed, a window activated) from the moment this object
// exists, with what was read of it when the announcement came. A popup is no child of its
// application there (Qt leaves popups out of the application's children, as it does menus), so
// the popover's controls are found from the objects the program announces while it shows.

#include <atspi/atspi.h>

#include <sys/types.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murla::e2e {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, GObjectUnref>;

class Announcements {
public:
    // One announcement as it was heard.
    struct Heard {
        pid_t pid = 0;
        // "window:activate", "window:deactivate", "object:state-changed:focused", ...
        std::string type;
        // For a state change: 1 set, 0 cleared.
        int detail1 = 0;
        std::string role;
        std::string name;
    };

    Announcements();
    ~Announcements();
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // Presses the showing button named `name` in a window of `pid` that has announced itself,
    // with the action a screen reader uses; false when there is no such button yet.
    bool pressButton(pid_t pid, const std::string& name);

    // Whether `pid` announced an object whose name held `fragment` as it showed or was renamed
    // (read when the announcement came: a status line does not stay).
    bool heardName(pid_t pid, const std::string& fragment);

    // What `pid` announced so far, in order.
    std::vector<Heard> heard(pid_t pid);

    // For a failure message: what `pid` announced, in order.
    std::string describeHeard(pid_t pid);

    // For a failure message: the windows of `pid` heard of, with their names.
    std::string describe(pid_t pid);

private:
    static constexpr std::array kEvents{
        "object:state-changed:showing", "object:state-changed:focused", "window:activate",
        "window:deactivate", "object:property-change:accessible-name"};

    static void onEvent(AtspiEvent* event, void* data);
    // On the accessibility thread.
    std::vector<AccessibleRef> windowsOf(pid_t pid);

    AtspiEventListener* listener_ = nullptr;
    std::mutex mutex_;
    std::vector<AccessibleRef> sources_;
    std::vector<Heard> heard_;
};

} // namespace murla::e2e
