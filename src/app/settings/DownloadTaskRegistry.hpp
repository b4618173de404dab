#pragma once

// The model downloads a settings window started, by key (a model id, "starter-pack",
// "update-all"), so that closing the window cancels them and its buttons know what it runs.
//
// Starting a task under a key cancels the one held there and takes its place. A finishing task
// takes its key out only while the key still holds that same task: a cancelled run that ends late
// never untracks its successor (which closing the window must still cancel). Tasks hold the
// registry weakly; each task's completion step runs whatever becomes of the registry or the
// window, after a cancellation too. Main thread only.

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murla {

class DownloadTaskRegistry : public std::enable_shared_from_this<DownloadTaskRegistry> {
public:
    // Called on the main thread once the operation has ended: none on success, else its error
    // (CancellationError after a cancel).
    using Completion = std::function<void(std::exception_ptr error)>;

    // `mainThread` runs the tasks and must outlive them.
    static std::shared_ptr<DownloadTaskRegistry> make(Executor& mainThread);

    // Cancels the task under `key`, if any, and starts `operation` there.
    void start(const std::string& key, Task<void> operation, Completion completion = nullptr);
    // Cancels the tasks under these keys; true when there was one to cancel. They stay
    // registered until they end.
    bool cancel(const std::vector<std::string>& keys);
    // Cancels every task (in key order) and forgets them all.
    void cancelAll();

    bool contains(const std::string& key) const { return tasks_.contains(key); }
    bool empty() const { return tasks_.empty(); }
    std::vector<std::string> keys() const;

private:
    struct Entry {
        std::uint64_t id = 0;
        TaskHandle<void> handle;
    };

    explicit DownloadTaskRegistry(Executor& mainThread) : mainThread_(mainThread) {}
    static Task<void> run(std::weak_ptr<DownloadTaskRegistry> registry, std::string key,
                          std::uint64_t id, Task<void> operation, Completion completion);
    void finished(const std::string& key, std::uint64_t id);

    Executor& mainThread_;
    std::map<std::string, Entry> tasks_;
    std::uint64_t nextID_ = 0;
};

} // namespace murla
