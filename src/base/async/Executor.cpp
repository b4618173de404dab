/*
 * Runs posted work either on a test's thread in virtual time or on a set of worker threads in real
 * time. ManualExecutor keeps ready items in a queue and delayed ones in a map sorted by due time;
 * its advancing methods drain the queue, then promote one delayed item at a time and move the
 * clock to it. ThreadPool hands its work to a WorkQueue that it shares with its workers.
 */
#include "base/async/Executor.hpp"

#include <pthread.h>

#include "base/Clock.hpp"
#include "base/async/WorkQueue.hpp"

namespace murla {

// ---- ManualExecutor -----------------------------------------------------------------------------

ManualExecutor::ManualExecutor(ManualClock* clock)
    : clock_(clock), owner_(std::this_thread::get_id()) {}

void ManualExecutor::moveTo(TimePoint time) {
    // Virtual time never goes back: with now_ at 10, a request for 7 changes nothing.
    if (time <= now_) {
        return;
    }
    if (clock_ != nullptr) {
        clock_->advance(time - now_);
    }
    now_ = time;
}

ManualExecutor::~ManualExecutor() {
    // Work still queued is dropped; take it out first so its destructors run without the lock.
    std::deque<Work> ready;
    std::map<std::pair<TimePoint, std::uint64_t>, Work> delayed;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
}

void ManualExecutor::post(Work work) {
    // Notified under the lock: the waiter may be the executor's owner, free to destroy it (and
    // the condition variable) as soon as it sees the work, while a worker thread is still here.
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
    posted_.notify_all();
}

void ManualExecutor::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    std::lock_guard lock(mutex_);
    // The sequence number keeps keys unique, so two items due at the same time are both kept and
    // come out in posting order.
    delayed_.emplace(std::make_pair(now_ + delay, nextSequence_++), std::move(work));
}

Executor::TimePoint ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

bool ManualExecutor::runOne() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) {
            return false;
        }
        work = std::move(ready_.front());
        ready_.pop_front();
    }
    // Called with the lock released, because work may post to this executor and the mutex is not
    // recursive.
    work();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    while (runOne()) {
        ++count;
    }
    return count;
}

bool ManualExecutor::promoteDelayed(TimePoint limit) {
    std::lock_guard lock(mutex_);
    if (delayed_.empty() || delayed_.begin()->first.first > limit) {
        return false;
    }
    auto node = delayed_.extract(delayed_.begin());
    // Time moves before the item becomes ready, so the work finds now() at its due time or later.
    moveTo(node.key().first);
    ready_.push_back(std::move(node.mapped()));
    return true;
}

std::size_t ManualExecutor::advanceTo(TimePoint time) {
    std::size_t count = runUntilIdle();
    // One item at a time, so that newly scheduled work keeps its place: on the way to 10 with
    // items due at 3 and 8, the one at 3 can add another due at 5, which runs before 8.
    while (promoteDelayed(time)) {
        count += runUntilIdle();
    }
    std::lock_guard lock(mutex_);
    moveTo(time);
    return count;
}

std::size_t ManualExecutor::advanceBy(Duration by) {
    return advanceTo(now() + by);
}

std::size_t ManualExecutor::runAll() {
    std::size_t count = runUntilIdle();
    while (promoteDelayed(TimePoint::max())) {
        count += runUntilIdle();
    }
    return count;
}

void ManualExecutor::runUntil(const std::function<bool()>& done) {
    for (;;) {
        runUntilIdle();
        if (done()) {
            return;
        }
        std::unique_lock lock(mutex_);
        // The predicate is tested under the lock, so a post made since runUntilIdle() returned is
        // not missed. Delayed items do not end this wait.
        posted_.wait(lock, [this] { return !ready_.empty(); });
    }
}

std::size_t ManualExecutor::readyCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

std::size_t ManualExecutor::delayedCount() const {
    std::lock_guard lock(mutex_);
    return delayed_.size();
}

// ---- ThreadPool ---------------------------------------------------------------------------------

ThreadPool::ThreadPool(std::size_t threadCount, const char* name)
    : queue_(std::make_shared<detail::WorkQueue>()) {
    // With no workers, posted work would never run.
    if (threadCount == 0) {
        threadCount = 1;
    }
    workers_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        workers_.emplace_back([queue = queue_] { queue->runWorker(); });
        pthread_setname_np(workers_.back().native_handle(), name);
    }
}

ThreadPool::~ThreadPool() {
    queue_->stop();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::post(Work work) {
    queue_->push(std::move(work));
}

void ThreadPool::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    queue_->pushAt(now() + delay, std::move(work));
}

Executor::TimePoint ThreadPool::now() const {
    return Clock::now();
}

bool ThreadPool::isWorkerThread() const {
    const auto self = std::this_thread::get_id();
    for (const auto& worker : workers_) {
        if (worker.get_id() == self) {
            return true;
        }
    }
    return false;
}

} // namespace murla
