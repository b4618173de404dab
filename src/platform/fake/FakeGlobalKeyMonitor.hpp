#pragma once

// Escape presses made by the test, delivered to every live watch.

#include "platform/GlobalKeyMonitor.hpp"

#include <map>

namespace murla {

class FakeGlobalKeyMonitor final : public GlobalKeyMonitor {
public:
    // Runs every live watch's handler; false when nothing watches.
    bool pressEscape();
    int activeWatches() const { return static_cast<int>(handlers_->size()); }
    int watchesStarted() const { return started_; }

    std::unique_ptr<Watch> watchEscape(std::function<void()> onEscape) override;

private:
    using Handlers = std::map<int, std::function<void()>>;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    int nextId_ = 1;
    int started_ = 0;
};

} // namespace murla
