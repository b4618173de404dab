#pragma once

// Software updates: whether a check for updates can start now, and the check the user asks for.
//
// Threads: main thread only. Nothing here blocks; a check runs in the background and reports
// through the updater's own interface, not through this port.

#include "base/Published.hpp"

#include <functional>

namespace murla {

class Updater {
public:
    virtual ~Updater() = default;

    // Calls `observer` with the current answer at once when there is one, then with every new
    // answer, until the subscription ends. An updater that has not answered yet calls nothing.
    [[nodiscard]] virtual Subscription
    observeCanCheckForUpdates(std::function<void(bool canCheck)> observer) = 0;

    // Starts a check the user asked for. Does nothing while no check can start.
    virtual void checkForUpdates() = 0;
};

} // namespace murla
