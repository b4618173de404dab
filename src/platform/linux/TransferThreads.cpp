/*
 * Runs each posted item on a new thread and keeps its handle by thread id until it is joined. A
 * thread files its own id as its last step, and a later post joins it.
 */
#include "platform/linux/TransferThreads.hpp"

namespace murla {

TransferThreads::~TransferThreads() {
    std::map<std::thread::id, std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(running_);
    }
    // Joined without the mutex, because a running thread still needs it to file its id and would
    // otherwise never end.
    for (auto& [id, thread] : running) {
        thread.join();
    }
}

void TransferThreads::post(Work work) {
    postAfter(Duration::zero(), std::move(work));
}

void TransferThreads::postAfter(Duration delay, Work work) {
    std::unique_lock lock(mutex_);
    reapFinished(lock);
    std::thread thread([this, delay, work = std::move(work)] {
        if (delay > Duration::zero()) {
            std::this_thread::sleep_for(delay);
        }
        work();
        std::lock_guard done(mutex_);
        finished_.push_back(std::this_thread::get_id());
    });
    // The lock is still held and the new thread needs it to file its id, so even work that ends at
    // once finds its handle in the map.
    const auto id = thread.get_id();
    running_.emplace(id, std::move(thread));
}

void TransferThreads::reapFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    for (const auto& id : finished_) {
        if (auto it = running_.find(id); it != running_.end()) {
            done.push_back(std::move(it->second));
            running_.erase(it);
        }
    }
    finished_.clear();
    lock.unlock();
    // They have finished their work; joining only waits for the thread to return.
    for (auto& thread : done) {
        thread.join();
    }
    lock.lock();
}

} // namespace murla
