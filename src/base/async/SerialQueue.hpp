#pragma once

// SerialQueue: one worker thread that runs work items one at a time, in order, for an object
// that must never be entered concurrently (the local model session pool owns one).
//
// async() queues work; asyncAfter() queues it once a delay has passed and returns a
// ScheduledWork that can cancel it until it starts; sync() runs work on the queue and waits for
// its value or exception. sync() from the queue's own thread would wait for itself forever, so it
// is refused with std::logic_error; on the main thread it waits behind whatever the queue is
// busy with, so it is checked there as file work is (base/FileWorkCheck.hpp). isCurrent() tells
// whether the caller runs on the queue.
//
// It is an Executor too, so tasks can run on it and hop to it. Destroying the queue runs the work
// already queued, drops delayed work that is not due, and joins the thread; sync() after that
// throws.

#include "base/FileWorkCheck.hpp"
#include "base/async/Executor.hpp"

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace murla {

namespace detail {
class WorkQueue;
}

// A delayed item of a SerialQueue. Copies refer to the same item.
class ScheduledWork {
public:
    ScheduledWork() = default;
    // Removes the item if it has not started yet; true when it was removed and so will never run.
    bool cancel();

private:
    friend class SerialQueue;
    ScheduledWork(std::weak_ptr<detail::WorkQueue> queue, std::uint64_t id)
        : queue_(std::move(queue)), id_(id) {}

    std::weak_ptr<detail::WorkQueue> queue_;
    std::uint64_t id_ = 0;
};

class SerialQueue final : public Executor {
public:
    // `label` names the thread (first 15 bytes), which shows in debuggers and crash reports.
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(Work work);
    ScheduledWork asyncAfter(Duration delay, Work work);

    template <class F> std::invoke_result_t<F&> sync(F&& fn) {
        using Result = std::invoke_result_t<F&>;
        checkFileWorkOffMainThread("SerialQueue::sync");
        if (isCurrent()) {
            throw std::logic_error("SerialQueue::sync called on its own queue \"" + label_ + "\"");
        }
        auto job =
            std::make_shared<std::packaged_task<Result()>>([&fn]() -> Result { return fn(); });
        std::future<Result> done = job->get_future();
        if (!enqueue([job] { (*job)(); })) {
            throw std::logic_error("SerialQueue::sync on the stopped queue \"" + label_ + "\"");
        }
        // A job dropped unrun breaks its promise, so this never waits forever.
        return done.get();
    }

    bool isCurrent() const;

    void post(Work work) override { async(std::move(work)); }
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;

private:
    bool enqueue(Work work);

    std::string label_;
    std::shared_ptr<detail::WorkQueue> queue_;
    std::thread worker_;
};

} // namespace murla
