/*
 * Keeps Escape handlers in a map shared with the watches: watchEscape() stores a handler under a
 * fresh id and returns a watch whose destruction erases that entry, and pressEscape() calls what
 * is stored.
 */
#include "platform/fake/FakeGlobalKeyMonitor.hpp"

#include <vector>

namespace murla {

namespace {

class FakeWatch final : public GlobalKeyMonitor::Watch {
public:
    FakeWatch(std::weak_ptr<std::map<int, std::function<void()>>> handlers, int id)
        : handlers_(std::move(handlers)), id_(id) {}
    ~FakeWatch() override {
        // Held weakly, so a watch that outlives the monitor finds nothing to erase.
        if (auto handlers = handlers_.lock()) {
            handlers->erase(id_);
        }
    }

private:
    std::weak_ptr<std::map<int, std::function<void()>>> handlers_;
    int id_;
};

} // namespace

bool FakeGlobalKeyMonitor::pressEscape() {
    std::vector<std::function<void()>> handlers;
    for (const auto& [id, handler] : *handlers_) {
        // Copied before the first call, since a handler that destroys its own watch erases from
        // this map.
        handlers.push_back(handler);
    }
    for (const auto& handler : handlers) {
        handler();
    }
    return !handlers.empty();
}

std::unique_ptr<GlobalKeyMonitor::Watch>
FakeGlobalKeyMonitor::watchEscape(std::function<void()> onEscape) {
    const int id = nextId_++;
    ++started_;
    (*handlers_)[id] = std::move(onEscape);
    return std::make_unique<FakeWatch>(handlers_, id);
}

} // namespace murla
