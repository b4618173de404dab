#include "base/async/TaskHandle.hpp"

#include <mutex>
#include <unordered_map>

namespace murla {

namespace {

struct Unfinished {
    std::mutex mutex;
    std::unordered_map<detail::HandleStateBase*, const Executor*> byState;
};

Unfinished& unfinished() {
    // Never destroyed: tasks may finish on pool threads while statics go away at exit.
    static auto* registry = new Unfinished();
    return *registry;
}

} // namespace

namespace detail {

void registerUnfinished(HandleStateBase* state, const Executor* executor) {
    Unfinished& registry = unfinished();
    std::lock_guard lock(registry.mutex);
    registry.byState.emplace(state, executor);
}

void unregisterUnfinished(HandleStateBase* state) {
    Unfinished& registry = unfinished();
    std::lock_guard lock(registry.mutex);
    registry.byState.erase(state);
}

} // namespace detail

std::size_t cancelUnfinishedTasks(const Executor& executor) {
    // Stopping runs the tasks' stop callbacks, which may post or finish a task: not under the lock.
    std::vector<std::stop_source> sources;
    {
        Unfinished& registry = unfinished();
        std::lock_guard lock(registry.mutex);
        for (const auto& [state, owner] : registry.byState) {
            if (owner == &executor) {
                sources.push_back(state->stopSource);
            }
        }
    }
    for (std::stop_source& source : sources) {
        source.request_stop();
    }
    return sources.size();
}

std::size_t unfinishedTaskCount(const Executor& executor) {
    Unfinished& registry = unfinished();
    std::lock_guard lock(registry.mutex);
    std::size_t count = 0;
    for (const auto& [state, owner] : registry.byState) {
        count += owner == &executor ? 1 : 0;
    }
    return count;
}

} // namespace murla
