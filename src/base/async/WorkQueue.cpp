#include "base/async/WorkQueue.hpp"

namespace murla::detail {

bool WorkQueue::push(Work work) {
    // Notified under the lock: once it is released the work may run, the task waiting for it end
    // and its owner destroy the queue while this thread, a stranger to the queue, still uses it.
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    ready_.push_back(std::move(work));
    changed_.notify_one();
    return true;
}

std::uint64_t WorkQueue::pushAt(TimePoint due, Work work) {
    // Under the lock, as in push().
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return 0;
    }
    const std::uint64_t id = nextId_++;
    delayed_.emplace(std::make_pair(due, id), std::move(work));
    delayedIndex_.emplace(id, due);
    // Every waiting worker re-computes how long to sleep; one of them may now wake earlier.
    changed_.notify_all();
    return id;
}

bool WorkQueue::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = delayedIndex_.find(id);
    if (found == delayedIndex_.end()) {
        return false;
    }
    delayed_.erase(std::make_pair(found->second, id));
    delayedIndex_.erase(found);
    return true;
}

void WorkQueue::promoteDue(TimePoint now) {
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        auto node = delayed_.extract(delayed_.begin());
        delayedIndex_.erase(node.key().second);
        ready_.push_back(std::move(node.mapped()));
    }
}

Executor::Work WorkQueue::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        promoteDue(Executor::Clock::now());
        if (!ready_.empty()) {
            Work work = std::move(ready_.front());
            ready_.pop_front();
            ++running_;
            return work;
        }
        if (stopping_) {
            if (running_ == 0) {
                closed_ = true;
                changed_.notify_all();
                return {};
            }
            changed_.wait(lock);
        } else if (delayed_.empty()) {
            changed_.wait(lock);
        } else {
            // A copy: cancel() may free the item while this thread waits.
            const TimePoint due = delayed_.begin()->first.first;
            changed_.wait_until(lock, due);
        }
    }
}

void WorkQueue::finished() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

void WorkQueue::runWorker() {
    while (Work work = next()) {
        work();
        // Whatever the work captured dies before the queue may close.
        work = nullptr;
        finished();
    }
}

void WorkQueue::stop() {
    std::map<std::pair<TimePoint, std::uint64_t>, Work> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(delayed_);
        delayedIndex_.clear();
    }
    changed_.notify_all();
    // `dropped` dies here, outside the lock: destroying work may run arbitrary destructors.
}

} // namespace murla::detail
