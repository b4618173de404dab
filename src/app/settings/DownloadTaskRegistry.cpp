/*
 * Wraps each operation in a coroutine whose handle sits in a map under its key. The wrapper awaits
 * the operation, keeps whatever it threw, takes its own entry out of the map and then calls the
 * completion. A number handed out at each start ties a wrapper to its entry, so one that was
 * replaced cannot remove its successor.
 */
#include "app/settings/DownloadTaskRegistry.hpp"

#include <utility>

namespace murla {

// The constructor is private, out of std::make_shared's reach, and start() needs shared ownership
// for weak_from_this().
std::shared_ptr<DownloadTaskRegistry> DownloadTaskRegistry::make(Executor& mainThread) {
    return std::shared_ptr<DownloadTaskRegistry>(new DownloadTaskRegistry(mainThread));
}

void DownloadTaskRegistry::start(const std::string& key, Task<void> operation,
                                 Completion completion) {
    if (auto existing = tasks_.find(key); existing != tasks_.end()) {
        existing->second.handle.cancel();
    }
    const std::uint64_t id = ++nextID_;
    // spawn() only queues the task, so the entry is in place before it can finish.
    TaskHandle<void> handle = spawn(
        mainThread_, run(weak_from_this(), key, id, std::move(operation), std::move(completion)));
    tasks_.insert_or_assign(key, Entry{id, std::move(handle)});
}

bool DownloadTaskRegistry::cancel(const std::vector<std::string>& keys) {
    bool cancelled = false;
    for (const std::string& key : keys) {
        if (auto entry = tasks_.find(key); entry != tasks_.end()) {
            entry->second.handle.cancel();
            cancelled = true;
        }
    }
    return cancelled;
}

void DownloadTaskRegistry::cancelAll() {
    for (auto& [key, entry] : tasks_) {
        entry.handle.cancel();
    }
    // Cancelled runs may still end after this; finished() then finds no entry, or one with a newer
    // id, and erases nothing.
    tasks_.clear();
}

std::vector<std::string> DownloadTaskRegistry::keys() const {
    std::vector<std::string> out;
    out.reserve(tasks_.size());
    for (const auto& [key, entry] : tasks_) {
        out.push_back(key);
    }
    return out;
}

Task<void> DownloadTaskRegistry::run(std::weak_ptr<DownloadTaskRegistry> registry, std::string key,
                                     std::uint64_t id, Task<void> operation,
                                     Completion completion) {
    std::exception_ptr error;
    try {
        co_await std::move(operation);
    } catch (...) {
        error = std::current_exception();
    }
    // Untracked before the completion runs, so a completion that looks at the registry no longer
    // finds this run, and may start the same key again.
    if (auto self = registry.lock()) {
        self->finished(key, id);
    }
    if (completion) {
        completion(error);
    }
}

void DownloadTaskRegistry::finished(const std::string& key, std::uint64_t id) {
    // If run 1 was replaced by run 2 under the same key, the late finished(key, 1) sees id 2 and
    // leaves it.
    if (auto entry = tasks_.find(key); entry != tasks_.end() && entry->second.id == id) {
        tasks_.erase(entry);
    }
}

} // namespace murla
