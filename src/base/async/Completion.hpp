#pragma once

// awaitCompletion: suspend a task until a callback-style operation calls back once.
//
//     PasteOutcome outcome = co_await awaitCompletion<PasteOutcome>(startPaste);
//
// `start` is called while the task is suspended with a `resume` function; the operation calls
// `resume(value)` exactly once, from any thread, and the task continues on its own executor with
// that value. Calling `resume` a second time is a programming error: it ends the process. The
// wait does not end on cancellation: the operation must call back, whatever happens to the task
// (the task's next guard sees the cancellation). When `start` throws, the co_await throws it and
// a later call of `resume` does nothing.
//
// As with runBlocking, name a `start` closure that owns captured values and pass the name.

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"

#include <atomic>
#include <coroutine>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace murla {

namespace detail {

template <class T> class CompletionAwaiter {
public:
    using Resume = std::function<void(T)>;
    using Start = std::function<void(Resume)>;

    explicit CompletionAwaiter(Start start)
        : start_(std::move(start)), shared_(std::make_shared<Shared>()) {}

    bool await_ready() const noexcept { return false; }

    template <TaskPromiseType Promise> void await_suspend(std::coroutine_handle<Promise> handle) {
        Executor* executor = handle.promise().context.executor;
        if (executor == nullptr) {
            throw std::logic_error("awaitCompletion outside a running task");
        }
        shared_->handle = handle;
        shared_->executor = executor;
        Resume resume = [shared = shared_](T value) {
            if (shared->called.exchange(true, std::memory_order_acq_rel)) {
                if (shared->startFailed.load(std::memory_order_acquire)) {
                    return;
                }
                // A second completion would resume a task that has moved on.
                std::abort();
            }
            shared->value.emplace(std::move(value));
            shared->executor->post([shared] { resumeCoroutine(shared->handle); });
        };
        try {
            start_(std::move(resume));
        } catch (...) {
            shared_->startFailed.store(true, std::memory_order_release);
            if (shared_->called.exchange(true, std::memory_order_acq_rel)) {
                // The operation called back before it threw: its resumption is already on its
                // way, and the task must not be resumed twice.
                std::abort();
            }
            throw;
        }
    }

    T await_resume() { return std::move(*shared_->value); }

private:
    struct Shared {
        std::coroutine_handle<> handle;
        Executor* executor = nullptr;
        std::atomic<bool> called{false};
        std::atomic<bool> startFailed{false};
        std::optional<T> value;
    };

    Start start_;
    std::shared_ptr<Shared> shared_;
};

} // namespace detail

template <class T>
detail::CompletionAwaiter<T> awaitCompletion(typename detail::CompletionAwaiter<T>::Start start) {
    return detail::CompletionAwaiter<T>(std::move(start));
}

} // namespace murla
