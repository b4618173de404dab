#pragma once

// Executors run work items; tasks run on them.
//
// Executor: the interface every place that can run a task implements. `post` queues work to run
// soon, `postAfter` once a delay has passed on the executor's own clock (`now`). Every method is
// safe to call from any thread; work runs on the executor's thread(s), never inside `post`. An
// executor must outlive the tasks that run on it and the work posted to it.
//
// MainThread: the executor of the application's main thread, which owns the state object and the
// controllers. The Qt event loop implements it in the app; ManualExecutor stands in for it in
// tests.
//
// ManualExecutor: a single-threaded executor driven by the test. Work runs only inside its run
// methods, in the order it was posted; delayed work runs when the test moves the virtual clock,
// in due order (posting order breaks ties). Hours of virtual time pass in microseconds. Given a
// ManualClock, it moves that clock by the same amounts, so dates read by a flow agree with its
// sleeps.
//
// ThreadPool: a fixed set of worker threads for blocking work (files, inference, child
// processes). Destroying it runs the work already due, drops delayed work that is not, and joins.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace murla {

class ManualClock;

class Executor {
public:
    using Work = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimePoint = Clock::time_point;

    virtual ~Executor() = default;

    virtual void post(Work work) = 0;
    // A delay of zero or less behaves like post.
    virtual void postAfter(Duration delay, Work work) = 0;
    // The clock that postAfter and the sleeps of tasks running here measure against.
    virtual TimePoint now() const = 0;
};

class MainThread : public Executor {
public:
    // True when called on the thread that runs this executor's work.
    virtual bool isCurrent() const = 0;
};

class ManualExecutor final : public MainThread {
public:
    // The thread that creates the executor counts as its thread (see isCurrent). `clock`, when
    // given, must outlive the executor.
    explicit ManualExecutor(ManualClock* clock = nullptr);
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;
    bool isCurrent() const override;

    // Runs work until nothing is ready, including work posted meanwhile. Virtual time stays.
    // Returns how many items ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward, stopping at each delayed item on the way to run it and
    // everything it makes ready. Ends at exactly now() + by.
    std::size_t advanceBy(Duration by);
    std::size_t advanceTo(TimePoint time);
    // Runs everything, moving virtual time to each delayed item in turn, until no work and no
    // delayed work is left. Work that keeps rescheduling itself never ends: use advanceBy there.
    std::size_t runAll();
    // Runs ready work until `done` holds. When nothing is ready it blocks until another thread
    // posts (the way back from a blocking hop); virtual time never moves here.
    void runUntil(const std::function<bool()>& done);

    std::size_t readyCount() const;
    std::size_t delayedCount() const;

private:
    bool runOne();
    // Moves the earliest delayed item due at or before `limit` to the ready queue.
    bool promoteDelayed(TimePoint limit);
    // Moves virtual time (and the clock) forward to `time`. Needs the lock.
    void moveTo(TimePoint time);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> ready_;
    std::map<std::pair<TimePoint, std::uint64_t>, Work> delayed_;
    std::uint64_t nextSequence_ = 0;
    TimePoint now_{};
    ManualClock* clock_;
    std::thread::id owner_;
};

namespace detail {
class WorkQueue;
}

class ThreadPool final : public Executor {
public:
    // The workers carry `name` (at most 15 characters) in the process's thread list.
    explicit ThreadPool(std::size_t threadCount, const char* name = "murla-pool");
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;
    // True on one of this pool's worker threads.
    bool isWorkerThread() const;

private:
    std::shared_ptr<detail::WorkQueue> queue_;
    std::vector<std::thread> workers_;
};

} // namespace murla
