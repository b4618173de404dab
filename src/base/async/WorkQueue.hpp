#pragma once

// The queue behind ThreadPool and SerialQueue: ready work in posting order plus delayed work by
// due time, handed to worker threads that block in next().
//
// Stopping drops the delayed work and lets the workers finish: they keep taking ready work (also
// work posted by the work they run) until none is left and none is running, then next() ends.
// Anything posted after that is dropped.

#include "base/async/Executor.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace murla::detail {

class WorkQueue {
public:
    using Work = Executor::Work;
    using TimePoint = Executor::TimePoint;

    // False when the queue has closed and the work was dropped.
    bool push(Work work);
    // An id for cancel, or 0 when the queue is stopping and the work was dropped.
    std::uint64_t pushAt(TimePoint due, Work work);
    // Removes delayed work that has not been handed out yet; true when it was removed.
    bool cancel(std::uint64_t id);

    // Blocks until work is ready and hands it out; an empty Work means the queue has closed.
    // A worker calls finished() after running each item it got.
    Work next();
    void finished();
    // The loop of one worker thread: runs work until the queue closes.
    void runWorker();

    void stop();

private:
    // Moves every delayed item that is due to the ready queue. Needs the lock.
    void promoteDue(TimePoint now);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> ready_;
    std::map<std::pair<TimePoint, std::uint64_t>, Work> delayed_;
    std::unordered_map<std::uint64_t, TimePoint> delayedIndex_;
    std::uint64_t nextId_ = 1;
    int running_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
};

} // namespace murla::detail
