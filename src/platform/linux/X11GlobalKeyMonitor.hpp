#pragma once

// Escape typed into any application, observed through XInput2 raw key events on the root window:
// nothing is grabbed, so the focused application still gets every key. Each watch has its own
// connection and thread; only presses of the Escape key leave it, as one call on the main thread.

#include "base/async/Executor.hpp"
#include "platform/GlobalKeyMonitor.hpp"

namespace murla {

class X11GlobalKeyMonitor final : public GlobalKeyMonitor {
public:
    // Handlers run on `main`, which must outlive every watch.
    explicit X11GlobalKeyMonitor(MainThread& main) : main_(main) {}

    // Null without a display or without XInput 2 on it.
    std::unique_ptr<Watch> watchEscape(std::function<void()> onEscape) override;

private:
    MainThread& main_;
};

} // namespace murla
