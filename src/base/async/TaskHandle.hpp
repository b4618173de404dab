#pragma once

// TaskHandle<T>: a task that has been started on an executor with spawn().
//
//     TaskHandle<Session> refresh = spawn(mainThread, refreshSession());
//     Session session = co_await refresh;   // any number of tasks may await the same handle
//
// The task runs once however many callers await it: a second caller joins the first (single
// flight). Each awaiting caller gets a copy of the value, or the task's exception. A caller that
// is cancelled while waiting stops waiting with CancellationError; the task itself goes on for
// the others. cancel() cancels the task itself; a task cancelled before its executor started it
// never runs and ends with CancellationError.
//
// A spawned task is not a child of the task that spawned it: it has its own cancellation, and
// dropping every handle neither cancels nor stops it (fire and forget).
//
// Quitting: a task still suspended when its executor stops turning would keep its frame, and
// everything the frame holds, for ever. cancelUnfinishedTasks(executor) cancels every spawned
// task of that executor that has not finished, so that each unwinds at its suspension point once
// the executor runs the resumption; unfinishedTaskCount(executor) says how many are still left.
//
// withDeadline(task, limit): races the task against a timer on the caller's executor. When the
// work finishes first, its value or exception is the result. When the timer fires first the work
// is cancelled and waited for, and only then DeadlineExceededError is thrown, so nothing of the
// loser still runs when the caller continues. Cancelling the caller cancels the work.

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace murla {

class DeadlineExceededError : public std::exception {
public:
    const char* what() const noexcept override {
        return "The operation did not finish before its deadline.";
    }
};

template <class T> class TaskHandle;

namespace detail {

class HandleStateBase;

// The spawned tasks that have not finished, by executor. A state is registered by spawn and
// leaves when it finishes.
void registerUnfinished(HandleStateBase* state, const Executor* executor);
void unregisterUnfinished(HandleStateBase* state);

class HandleStateBase {
public:
    std::stop_source stopSource;

    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Registers a waiter to fire when the task finishes; false (nothing registered) when it has
    // finished already.
    bool addWaiter(std::shared_ptr<Resumption> waiter) {
        std::lock_guard lock(mutex_);
        if (done_) {
            return false;
        }
        waiters_.push_back(std::move(waiter));
        return true;
    }
    void waitBlocking() const {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }
    void fail(std::exception_ptr error) {
        finish([&] { error_ = std::move(error); });
    }

protected:
    template <class Store> void finish(Store&& store) {
        std::vector<std::shared_ptr<Resumption>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) {
                return;
            }
            store();
            done_ = true;
            waiters.swap(waiters_);
        }
        unregisterUnfinished(this);
        finished_.notify_all();
        for (const auto& waiter : waiters) {
            waiter->fire(Resumption::kCompleted);
        }
    }
    void requireDone() const {
        if (!done_) {
            throw std::logic_error("the task has not finished");
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    bool done_ = false;
    std::exception_ptr error_;
    std::vector<std::shared_ptr<Resumption>> waiters_;
};

template <class T> class HandleState final : public HandleStateBase {
public:
    template <class U> void succeed(U&& value) {
        finish([&] { value_.emplace(std::forward<U>(value)); });
    }
    T result() const {
        std::lock_guard lock(mutex_);
        requireDone();
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }
    T takeResult() {
        std::lock_guard lock(mutex_);
        requireDone();
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <> class HandleState<void> final : public HandleStateBase {
public:
    void succeed() {
        finish([] {});
    }
    void result() const {
        std::lock_guard lock(mutex_);
        requireDone();
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    void takeResult() { result(); }
};

// The coroutine that runs a spawned task and publishes its outcome. It frees itself at the end.
class DriverPromise;
struct Driver {
    using promise_type = DriverPromise;
    std::coroutine_handle<DriverPromise> handle;
};

class DriverPromise final : public PromiseBase {
public:
    Driver get_return_object() noexcept {
        return {std::coroutine_handle<DriverPromise>::from_promise(*this)};
    }
    InitialAwaiter initial_suspend() noexcept { return {this}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The driver catches everything its task throws.
    void unhandled_exception() noexcept { std::terminate(); }
};

template <class T> Driver drive(std::shared_ptr<HandleState<T>> state, Task<T> task) {
    if (state->stopSource.stop_requested()) {
        state->fail(std::make_exception_ptr(CancellationError()));
        co_return;
    }
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->succeed();
        } else {
            T value = co_await std::move(task);
            state->succeed(std::move(value));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

// Owns a driver until its executor starts it. An executor that drops the start (destroyed with
// work queued) frees the coroutine and ends the handle with CancellationError instead of leaving
// its waiters hanging.
class UnstartedDriver {
public:
    UnstartedDriver(std::coroutine_handle<> handle, std::shared_ptr<HandleStateBase> state)
        : handle_(handle), state_(std::move(state)) {}
    UnstartedDriver(const UnstartedDriver&) = delete;
    UnstartedDriver& operator=(const UnstartedDriver&) = delete;
    ~UnstartedDriver() {
        if (handle_) {
            handle_.destroy();
            state_->fail(std::make_exception_ptr(CancellationError()));
        }
    }
    void start() {
        state_.reset();
        resumeCoroutine(std::exchange(handle_, {}));
    }

private:
    std::coroutine_handle<> handle_;
    std::shared_ptr<HandleStateBase> state_;
};

// Waits for a handle's task to finish. With a deadline, also ends when the deadline passes
// (await_resume() then answers true); without one it ignores the waiter's cancellation, for
// waiting out a loser that has been cancelled.
class FinishAwaiter {
public:
    FinishAwaiter(std::shared_ptr<HandleStateBase> state,
                  std::optional<Executor::Duration> deadline)
        : state_(std::move(state)), deadline_(deadline) {}

    bool await_ready() const { return state_->isDone(); }

    template <TaskPromiseType Promise> bool await_suspend(std::coroutine_handle<Promise> handle) {
        Executor& executor = *handle.promise().context.executor;
        auto resumption = std::make_shared<Resumption>(handle, executor);
        resumption_ = resumption;
        auto state = state_;
        if (deadline_) {
            executor.postAfter(*deadline_, [resumption] {
                if (resumption->tryClaim(Resumption::kDeadline)) {
                    resumeCoroutine(resumption->handle());
                }
            });
        }
        if (!state->addWaiter(resumption)) {
            // Finished meanwhile: go on at once, unless the deadline already claimed the resume.
            return !resumption->tryClaim(Resumption::kCompleted);
        }
        return true;
    }

    bool await_resume() const {
        return resumption_ && resumption_->outcome() == Resumption::kDeadline;
    }

private:
    std::shared_ptr<HandleStateBase> state_;
    std::optional<Executor::Duration> deadline_;
    std::shared_ptr<Resumption> resumption_;
};

template <class T> class HandleAwaiter {
public:
    explicit HandleAwaiter(std::shared_ptr<HandleState<T>> state) : state_(std::move(state)) {}
    HandleAwaiter(const HandleAwaiter&) = delete;
    HandleAwaiter& operator=(const HandleAwaiter&) = delete;

    bool await_ready() const { return state_->isDone(); }

    template <TaskPromiseType Promise> bool await_suspend(std::coroutine_handle<Promise> handle) {
        const TaskContext& context = handle.promise().context;
        auto resumption = std::make_shared<Resumption>(handle, *context.executor);
        resumption_ = resumption;
        auto state = state_;
        // Either registration may resume the task at once (on another thread): only locals
        // from here on.
        onCancel_.emplace(context.stopToken, CancelResumption{resumption});
        if (!state->addWaiter(resumption)) {
            return !resumption->tryClaim(Resumption::kCompleted);
        }
        return true;
    }

    T await_resume() {
        if (resumption_ && resumption_->outcome() == Resumption::kCancelled) {
            throw CancellationError();
        }
        return state_->result();
    }

private:
    std::shared_ptr<HandleState<T>> state_;
    std::shared_ptr<Resumption> resumption_;
    std::optional<std::stop_callback<CancelResumption>> onCancel_;
};

struct HandleAccess {
    template <class T>
    static const std::shared_ptr<HandleState<T>>& state(const TaskHandle<T>& handle) {
        return handle.state_;
    }
};

} // namespace detail

template <class T> class TaskHandle {
public:
    // An empty handle, for members that get a task later.
    TaskHandle() = default;

    bool valid() const noexcept { return static_cast<bool>(state_); }
    // Asks the task to stop; it ends at its next cancellation point.
    void cancel() const { state_->stopSource.request_stop(); }
    bool isCancelled() const { return state_->stopSource.stop_requested(); }
    bool isDone() const { return state_->isDone(); }
    // The outcome of a finished task: a copy of its value, or its exception rethrown. Throws
    // std::logic_error while the task still runs.
    T result() const { return state_->result(); }
    // Blocks this thread until the task has finished, then result(). For threads outside every
    // executor (tests with real threads, shutdown); on the task's own executor thread it would
    // wait forever.
    T wait() const {
        state_->waitBlocking();
        return state_->result();
    }

    detail::HandleAwaiter<T> operator co_await() const { return detail::HandleAwaiter<T>(state_); }

private:
    template <class U> friend TaskHandle<U> spawn(Executor& executor, Task<U> task);
    friend struct detail::HandleAccess;

    explicit TaskHandle(std::shared_ptr<detail::HandleState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::HandleState<T>> state_;
};

// Starts `task` on `executor` (it begins when the executor next runs work) and returns its handle.
template <class T> TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::HandleState<T>>();
    detail::registerUnfinished(state.get(), &executor);
    detail::Driver driver = detail::drive<T>(state, std::move(task));
    driver.handle.promise().context = {&executor, state->stopSource.get_token()};
    auto unstarted = std::make_shared<detail::UnstartedDriver>(driver.handle, state);
    executor.post([unstarted] { unstarted->start(); });
    return TaskHandle<T>(std::move(state));
}

// Cancels every spawned task of `executor` that has not finished; returns how many were asked.
std::size_t cancelUnfinishedTasks(const Executor& executor);
std::size_t unfinishedTaskCount(const Executor& executor);

namespace detail {

template <class T> Task<T> raceDeadline(Task<T> work, Executor::Duration limit) {
    Executor* executor = currentExecutor();
    TaskHandle<T> handle = spawn(*executor, std::move(work));
    // The work is a task of its own (so that it can lose without taking the caller down), but
    // the caller's cancellation still reaches it.
    std::stop_callback forwardCancellation(currentStopToken(), [handle] { handle.cancel(); });
    const auto& state = HandleAccess::state(handle);
    const bool deadlineFirst = co_await FinishAwaiter(state, limit);
    if (deadlineFirst) {
        handle.cancel();
        co_await FinishAwaiter(state, std::nullopt);
        throw DeadlineExceededError();
    }
    co_return state->takeResult();
}

} // namespace detail

template <class T, class Rep, class Period>
Task<T> withDeadline(Task<T> work, std::chrono::duration<Rep, Period> limit) {
    return detail::raceDeadline(std::move(work),
                                std::chrono::duration_cast<Executor::Duration>(limit));
}

} // namespace murla
