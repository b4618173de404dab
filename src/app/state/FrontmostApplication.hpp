#pragma once

// The application in front: the last other application the user worked in, asked of the desktop
// at start and at every hot key and followed through the desktop's activation events, which also
// carry the session's boundaries (sleep, a lock, another desktop, an application quitting) to an
// open review. Its members are defined in StateFrontmost.cpp; it keeps its fields in the state
// object's internals and works on them as the state object's friend.

#include "base/async/Task.hpp"
#include "platform/Workspace.hpp"

#include <functional>
#include <optional>

namespace murla {

class MurlaAppState;

class FrontmostApplication {
public:
    // Records the application in front now (asked off the main thread), then follows the
    // desktop's application and session events for the life of the object. Called once, as
    // construction's last step.
    static void startTracking(MurlaAppState& state);
    static void observe(MurlaAppState& state);
    // Records the application in front unless an activation was recorded while it was asked.
    static Task<void> read(MurlaAppState& state);
    // The application a hot key addresses: the one whose window the window manager names active
    // once the key went down, recorded as the previous application; while one of this program's
    // own windows is in front, the previous application. The answer is the desktop's own, asked
    // after the press, so news of an activation that arrives meanwhile (it describes a moment
    // before the press) does not replace it. A window manager naming no window at all is taken
    // for a switch between two windows still under way, and asked again for a moment.
    static Task<std::optional<RunningApplication>> readAtPress(MurlaAppState& state);
    // The same, with `readFront` run on the blocking pool right after the window manager's
    // answer when that names another application than this one, which is then the application
    // answered: the press's application and what is read of it in one trip to the pool.
    // `frontRead` says whether `readFront` ran; it did not when no window was named at first
    // or this program's own window is in front.
    struct AtPress {
        std::optional<RunningApplication> application;
        bool frontRead = false;
    };
    static Task<AtPress> readAtPress(MurlaAppState& state,
                                     std::function<void(const RunningApplication&)> readFront);
    // Another application than this one becomes the previous application.
    static void record(MurlaAppState& state, const RunningApplication& application);
};

} // namespace murla
