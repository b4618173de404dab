#pragma once

// The application in front: the last other application the user worked in, asked of the desktop
// at start and at every hot key and followed through the desktop's activation events, which also
// carry the session's boundaries (sleep, a lock, another desktop, an application quitting) to an
// open review. Each application found in front at start or activated later has its focused
// field learnt at once, before a hot key's grab can hide it.
//
// The state object owns one. It is handed, in its Ports, the executors, the desktop, this
// program's own application id, the name it publishes and one function value per boundary it
// reports to the review; what it keeps of its own is the application last in front, the count of
// recorded activations and its subscriptions to the desktop's events.

#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// Whether `application` is this program itself (its popover and panel take the focus too, and are
// never a target): its id is the one this program goes by. An application without an id is
// another one.
bool isOwnApplication(const RunningApplication& application, const std::string& ownApplicationId);

class FrontmostApplication final : public std::enable_shared_from_this<FrontmostApplication> {
public:
    // What the tracker reads and writes of the state object.
    struct Ports {
        // The desktop's events are handled here, on a later turn.
        Executor& mainThread;
        // Every question to the desktop hops here (an X round trip).
        Executor& blocking;
        Workspace& workspace;
        // How this program's own windows name their application.
        std::string ownApplicationId;
        // The previous application's name as the windows show it.
        Published<std::string>& previousAppName;
        // The boundaries an open review reacts to: another application activated (judged before
        // the activation is recorded), the session leaving the user (sleep, a lock, another
        // desktop), an application quitting.
        std::function<void(const RunningApplication& application)> activationBoundary;
        std::function<void()> privacyBoundary;
        std::function<void(const RunningApplication& application)> terminationBoundary;
        // Learns where the keyboard focus sits in an application that came to the front (at
        // start, and at each activation), while no key grab hides it yet; run on the blocking
        // executor, never for this program. Optional.
        std::function<void(const RunningApplication& application)> learnFocus;
    };

    static std::shared_ptr<FrontmostApplication> make(Ports ports);
    FrontmostApplication(const FrontmostApplication&) = delete;
    FrontmostApplication& operator=(const FrontmostApplication&) = delete;

    // Records the application in front now (asked off the main thread, on a later turn), then
    // follows the desktop's application and session events for the life of the object. Called
    // once, as construction's last step.
    void startTracking();
    void observe();
    // Records the application in front unless an activation was recorded while it was asked.
    Task<void> read();
    // The application a hot key addresses: the one whose window the window manager names active
    // once the key went down, recorded as the previous application; while one of this program's
    // own windows is in front, the previous application. The answer is the desktop's own, asked
    // after the press, so news of an activation that arrives meanwhile (it describes a moment
    // before the press) does not replace it. A window manager naming no window at all is taken
    // for a switch between two windows still under way, and asked again for a moment.
    Task<std::optional<RunningApplication>> readAtPress();
    // The same, with `readFront` run on the blocking pool right after the window manager's
    // answer when that names another application than this one, which is then the application
    // answered: the press's application and what is read of it in one trip to the pool.
    // `frontRead` says whether `readFront` ran; it did not when no window was named at first
    // or this program's own window is in front.
    struct AtPress {
        std::optional<RunningApplication> application;
        bool frontRead = false;
    };
    Task<AtPress> readAtPress(std::function<void(const RunningApplication&)> readFront);
    // Another application than this one becomes the previous application.
    void record(const RunningApplication& application);
    // Hands an application that came to the front to the `learnFocus` port, on the blocking
    // executor; this program's own windows are left out.
    void learnFocusOf(const RunningApplication& application);

    // The last other application in front; none before the first answer.
    const std::optional<RunningApplication>& previousApplication() const { return previousApp_; }

private:
    friend struct MurlaAppStateTestAccess;

    explicit FrontmostApplication(Ports ports) : ports_(std::move(ports)) {}

    Ports ports_;
    std::optional<RunningApplication> previousApp_;
    // Counts recorded activations, so a slower read of the front application never overrides one.
    std::uint64_t activations_ = 0;
    // The application activations, and the context boundaries (sleep, screen sleep, lock, desktop
    // switch, an application quitting).
    std::optional<Subscription> activationObserver_;
    std::vector<Subscription> contextBoundaryObservers_;
};

} // namespace murla
