#pragma once

// sleepFor / sleepUntil: suspend the running task on its executor's clock.
//
//     co_await sleepFor(std::chrono::seconds(30));
//
// The clock is the executor's, so a task on a ManualExecutor sleeps in virtual time. A sleep is a
// cancellation point: it throws CancellationError at once when the task is already cancelled,
// and ends early with it when the task is cancelled while asleep. Only usable inside a Task.

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"

#include <optional>

namespace murla {

namespace detail {

class SleepAwaiter {
public:
    SleepAwaiter(std::optional<Executor::Duration> delay, Executor::TimePoint until)
        : delay_(delay), until_(until) {}
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }

    template <TaskPromiseType Promise> bool await_suspend(std::coroutine_handle<Promise> handle) {
        const TaskContext& context = handle.promise().context;
        if (context.executor == nullptr) {
            throw std::logic_error("sleep outside a running task");
        }
        if (context.stopToken.stop_requested()) {
            cancelledEarly_ = true;
            return false;
        }
        Executor& executor = *context.executor;
        const Executor::Duration delay = delay_ ? *delay_ : until_ - executor.now();
        auto resumption = std::make_shared<Resumption>(handle, executor);
        resumption_ = resumption;
        // From here on the task may be resumed (and this awaiter destroyed) by either party:
        // only locals are used below.
        onCancel_.emplace(context.stopToken, CancelResumption{resumption});
        executor.postAfter(delay, [resumption] {
            if (resumption->tryClaim(Resumption::kCompleted)) {
                resumeCoroutine(resumption->handle());
            }
        });
        return true;
    }

    void await_resume() const {
        if (cancelledEarly_ || resumption_->outcome() == Resumption::kCancelled) {
            throw CancellationError();
        }
    }

private:
    std::optional<Executor::Duration> delay_;
    Executor::TimePoint until_;
    bool cancelledEarly_ = false;
    std::shared_ptr<Resumption> resumption_;
    std::optional<std::stop_callback<CancelResumption>> onCancel_;
};

class Sleep {
public:
    Sleep(std::optional<Executor::Duration> delay, Executor::TimePoint until)
        : delay_(delay), until_(until) {}
    SleepAwaiter operator co_await() const { return SleepAwaiter(delay_, until_); }

private:
    std::optional<Executor::Duration> delay_;
    Executor::TimePoint until_;
};

} // namespace detail

template <class Rep, class Period>
detail::Sleep sleepFor(std::chrono::duration<Rep, Period> delay) {
    return detail::Sleep(std::chrono::duration_cast<Executor::Duration>(delay), {});
}

// `time` is on the executor's clock (Executor::now()).
inline detail::Sleep sleepUntil(Executor::TimePoint time) {
    return detail::Sleep(std::nullopt, time);
}

} // namespace murla
