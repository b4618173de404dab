#pragma once

// runBlocking: hop to another executor (usually a ThreadPool) for blocking work, then come back.
//
//     std::string text = co_await runBlocking(pool, [&] { return readWholeFile(path); });
//     co_await runBlocking(pool, [&](std::stop_token stop) { decode(samples, stop); });
//
// `fn` runs on `pool`; the task resumes on the executor it came from with fn's value or
// exception. `fn` may take the task's std::stop_token to notice cancellation while it works;
// isCancelled()/checkCancellation() answer inside it too. A task that is already cancelled does
// not start the work (CancellationError). Once started, the work is always waited for, and its
// own outcome is what the co_await gives: work that finished despite a cancellation keeps its
// result, so the caller's next guard decides what to do with it.
//
// g++ 12 destroys a temporary closure (or any aggregate) twice when it is created inside a
// co_await expression. A closure that owns captured values (a std::string, a shared_ptr) must
// therefore be a named local; it is used in place, not copied. A temporary closure is accepted
// only when it owns nothing (captures by reference or of plain values), and anything else is
// refused at compile time.

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"

#include <functional>
#include <optional>

namespace murla {

namespace detail {

template <class F> auto invokeBlocking(F& fn, const std::stop_token& stop) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        return std::invoke(fn, stop);
    } else {
        return std::invoke(fn);
    }
}

template <class F>
using BlockingResult =
    decltype(invokeBlocking(std::declval<F&>(), std::declval<std::stop_token>()));

template <class F> class BlockingAwaiter {
public:
    // A reference result is handed back as a copy: the referee may not outlive the hop.
    using Result = std::remove_cvref_t<BlockingResult<F>>;

    BlockingAwaiter(Executor& pool, F&& fn) : pool_(&pool), fn_(std::forward<F>(fn)) {}

    bool await_ready() const noexcept { return false; }

    template <TaskPromiseType Promise> bool await_suspend(std::coroutine_handle<Promise> handle) {
        const TaskContext& context = handle.promise().context;
        if (context.executor == nullptr) {
            throw std::logic_error("runBlocking outside a running task");
        }
        if (context.stopToken.stop_requested()) {
            cancelledBeforeStart_ = true;
            return false;
        }
        pool_->post(
            [this, handle, origin = context.executor, stop = context.stopToken, pool = pool_] {
                TaskContext workContext{pool, stop};
                const TaskContext* saved = currentTaskContext;
                currentTaskContext = &workContext;
                try {
                    if constexpr (std::is_void_v<Result>) {
                        invokeBlocking(fn_, stop);
                    } else {
                        result_.emplace(invokeBlocking(fn_, stop));
                    }
                } catch (...) {
                    error_ = std::current_exception();
                }
                currentTaskContext = saved;
                // The awaiter is not touched after this: the task may resume at once.
                origin->post([handle] { resumeCoroutine(handle); });
            });
        return true;
    }

    Result await_resume() {
        if (cancelledBeforeStart_) {
            throw CancellationError();
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*result_);
        }
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    Executor* pool_;
    F fn_;
    bool cancelledBeforeStart_ = false;
    std::optional<Stored> result_;
    std::exception_ptr error_;
};

} // namespace detail

template <class F> detail::BlockingAwaiter<F> runBlocking(Executor& pool, F&& fn) {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<F>,
                  "runBlocking: name a closure that owns captured values and pass the name "
                  "(g++ 12 destroys such a temporary twice inside co_await)");
    return detail::BlockingAwaiter<F>(pool, std::forward<F>(fn));
}

} // namespace murla
