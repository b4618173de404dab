#pragma once

// Watches for the Escape key typed into any application, without taking the keyboard from it,
// so the review panel can be dismissed while the target keeps the focus. It reports Escape and
// nothing else: no other key ever leaves the monitor.

#include <functional>
#include <memory>

namespace murla {

class GlobalKeyMonitor {
public:
    // Stops watching when destroyed.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~GlobalKeyMonitor() = default;

    // Starts watching; `onEscape` runs on the main thread for each Escape press. Null when the
    // desktop cannot be watched (the panel still takes Escape while it has the keyboard). Does
    // not block: the backend watches on a thread of its own.
    virtual std::unique_ptr<Watch> watchEscape(std::function<void()> onEscape) = 0;
};

} // namespace murla
