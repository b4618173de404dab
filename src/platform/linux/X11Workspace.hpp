#pragma once

// The workspace of an X11 desktop (EWMH). The frontmost application is the owner of
// _NET_ACTIVE_WINDOW: its _NET_WM_PID, WM_CLASS and _NET_WM_NAME. Changes are followed through
// PropertyNotify on the root window, not by polling; an application that was in front is watched
// for its exit with a pidfd. Queries are short round trips (well under 10 ms); none waits for
// another application.
//
// The session around it: the desktop switch is _NET_CURRENT_DESKTOP; screens going to sleep is
// the X screen saver turning on; system sleep is logind's PrepareForSleep and a lock is logind's
// Lock of our session or the desktop screen saver's ActiveChanged. Without a system bus or logind
// those two come only from the session bus.

#include "base/async/Executor.hpp"
#include "platform/Workspace.hpp"
#include "platform/linux/X11EventLoop.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace murla {

class X11Workspace final : public Workspace {
public:
    // Signals are emitted on `main`, which must outlive the workspace. Throws
    // DesktopUnavailableError.
    explicit X11Workspace(MainThread& main);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> lastReportedFrontmost() override;
    bool isTerminated(pid_t pid) override;
    bool activate(pid_t pid) override;
    pid_t ownPid() const override;
    std::string ownApplicationId() const override;
    std::uint64_t physicalMemoryBytes() const override;

    Signal<RunningApplication>& applicationActivated() override { return activated_; }
    Signal<RunningApplication>& applicationTerminated() override { return terminated_; }
    Signal<>& activeDesktopChanged() override { return desktopChanged_; }
    Signal<>& screensDidSleep() override { return screensSleep_; }
    Signal<>& systemWillSleep() override { return systemSleep_; }
    Signal<>& sessionLocked() override { return locked_; }

private:
    void handleEvent(XEvent& event);
    void noticeFrontmost();
    void watchExit(const RunningApplication& application);
    // Runs on the main thread while this workspace lives.
    void onMain(std::function<void()> work);

    MainThread& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::mutex queryMutex_;
    std::unique_ptr<X11Connection> query_;
    std::unique_ptr<X11EventLoop> events_;
    // Loop thread: pidfds of applications that were in front.
    std::map<pid_t, int> exitWatches_;
    // Written by the loop thread at each change of the active window, read by any.
    std::mutex reportedMutex_;
    std::optional<RunningApplication> reported_;
    int screenSaverEventBase_ = -1;
    struct BusWatch;
    std::vector<std::unique_ptr<BusWatch>> buses_;
    void watchSessionBuses();
    // Main thread.
    std::optional<pid_t> lastActivated_;
    Signal<RunningApplication> activated_;
    Signal<RunningApplication> terminated_;
    Signal<> desktopChanged_;
    Signal<> screensSleep_;
    Signal<> systemSleep_;
    Signal<> locked_;
};

// The application owning the active window, read on `connection`.
std::optional<RunningApplication> readFrontmostApplication(X11Connection& connection);
// The launch time of a process from /proc; absent when it cannot be read.
std::optional<std::chrono::system_clock::time_point> processLaunchTime(pid_t pid);
// Whether a process has ended (gone, or a zombie waiting to be reaped).
bool processHasEnded(pid_t pid);

} // namespace murla
