#pragma once

// The running applications and the session around them: which application is in front,
// bringing one forward, and the events that end a review or a dictation (another application
// activated, one quit, the desktop switched, the screen or the system went to sleep, the session
// was locked).

#include "base/Signal.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace murla {

struct RunningApplication {
    pid_t pid = 0;
    // The id used wherever an application is named in settings and allow lists: its desktop-file
    // id when known, else its lower-cased window class. Empty when the desktop names none.
    std::string applicationId;
    std::string name;
    std::optional<std::chrono::system_clock::time_point> launchTime;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // The application owning the active window; absent when no window is active. Blocks for a few
    // X server round trips (milliseconds; as long as the server takes).
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The application owning the active window as the desktop last reported it (the workspace
    // follows its changes of the active window for the activation signal), without asking;
    // absent when no window was active then, or when nothing was reported or followed (here). A
    // change the desktop has not reported yet is not in it. Never blocks.
    virtual std::optional<RunningApplication> lastReportedFrontmost() { return std::nullopt; }
    // Never blocks (reads this machine's process table).
    virtual bool isTerminated(pid_t pid) = 0;
    // Asks the desktop to bring the application's window forward with the keyboard focus. True
    // when the request was made; whether it took effect shows in frontmostApplication(). Blocks
    // for X server round trips (milliseconds; as long as the server takes).
    virtual bool activate(pid_t pid) = 0;

    // These three never block.
    virtual pid_t ownPid() const = 0;
    virtual std::string ownApplicationId() const = 0;
    virtual std::uint64_t physicalMemoryBytes() const = 0;

    // All signals are emitted on the main thread; reaching a signal object never blocks.
    virtual Signal<RunningApplication>& applicationActivated() = 0;
    // For applications that were in front at some time since the workspace started.
    virtual Signal<RunningApplication>& applicationTerminated() = 0;
    virtual Signal<>& activeDesktopChanged() = 0;
    virtual Signal<>& screensDidSleep() = 0;
    virtual Signal<>& systemWillSleep() = 0;
    virtual Signal<>& sessionLocked() = 0;
};

} // namespace murla
