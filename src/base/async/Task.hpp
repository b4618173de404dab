#pragma once

// Task<T>: a lazy coroutine that produces a T or an exception.
//
//     Task<int> answer() { co_return 42; }
//     Task<void> flow() { int value = co_await answer(); ... }
//
// Nothing runs until the task is awaited (`co_await std::move(task)` or directly on the call) or
// started with spawn() (TaskHandle.hpp). An awaited task is a child: it runs on its parent's
// executor, shares its parent's cancellation, and its exception comes out of the co_await. The
// Task object owns the coroutine; destroying a task that never ran destroys it unrun.
//
// Cancellation is cooperative. A task learns of it by calling isCancelled() or
// checkCancellation() (which throws CancellationError), and at every suspension of the runtime:
// sleeps end early with CancellationError, a blocking hop hands it to the work as a
// std::stop_token, awaiting a TaskHandle stops waiting. After every co_await a flow re-checks its
// own guards; cancellation is one of them.
//
// A task always resumes on the executor it runs on: after a hop to a pool, after a sleep, after
// awaiting work that finished elsewhere.
//
// Compiler caveat (g++ 12): a temporary aggregate (a record built with braces, a lambda) that is
// created inside a co_await expression is destroyed twice. Build it in a named local first:
//     SaveRequest request{...};
//     co_await store.save(std::move(request));   // not: co_await store.save(SaveRequest{...});
// Temporaries of classes with constructors (std::string, std::vector, Task) are not affected.

#include "base/async/Executor.hpp"

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace murla {

// Thrown by checkCancellation() and by the suspension points of a cancelled task.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

// True when the task running on this thread has been cancelled. Also answers inside the work of
// runBlocking. Outside any task it is false.
bool isCancelled() noexcept;
// Throws CancellationError when isCancelled().
void checkCancellation();
// The executor of the task running on this thread, or nullptr outside a task.
Executor* currentExecutor() noexcept;
// The cancellation token of the task running on this thread (a token that never stops outside).
std::stop_token currentStopToken() noexcept;

template <class T = void> class Task;

namespace detail {

// What a running task carries along to its children and hops.
struct TaskContext {
    Executor* executor = nullptr;
    std::stop_token stopToken;
};

// The context of the coroutine that runs on this thread right now. Set whenever one of our
// coroutines resumes; restored when control comes back from a resume.
inline thread_local const TaskContext* currentTaskContext = nullptr;

inline void resumeCoroutine(std::coroutine_handle<> handle) {
    const TaskContext* saved = currentTaskContext;
    handle.resume();
    currentTaskContext = saved;
}

// One suspension that several parties race to end (work finished, timer fired, cancellation).
// The first claim wins and decides the outcome; later ones do nothing. fire() resumes the
// coroutine through its executor, never inline, so a canceller on another thread never runs the
// task's code itself.
class Resumption : public std::enable_shared_from_this<Resumption> {
public:
    enum Outcome { kNone, kCompleted, kCancelled, kDeadline };

    Resumption(std::coroutine_handle<> handle, Executor& executor)
        : handle_(handle), executor_(executor) {}

    bool tryClaim(Outcome outcome) {
        if (claimed_.exchange(true, std::memory_order_acq_rel)) {
            return false;
        }
        outcome_ = outcome;
        return true;
    }
    bool fire(Outcome outcome) {
        if (!tryClaim(outcome)) {
            return false;
        }
        executor_.post([self = shared_from_this()] { resumeCoroutine(self->handle_); });
        return true;
    }
    // Read by the resumed coroutine only.
    Outcome outcome() const { return outcome_; }
    std::coroutine_handle<> handle() const { return handle_; }

private:
    std::coroutine_handle<> handle_;
    Executor& executor_;
    std::atomic<bool> claimed_{false};
    Outcome outcome_ = kNone;
};

struct CancelResumption {
    std::shared_ptr<Resumption> resumption;
    void operator()() const noexcept { resumption->fire(Resumption::kCancelled); }
};

// Wraps every awaiter met inside a task so that the task's context is current again when the
// task resumes, whoever resumed it.
template <class Inner> class ContextAwaiter {
public:
    template <class Make>
    ContextAwaiter(const TaskContext& context, Make&& make)
        : context_(&context), inner_(std::forward<Make>(make)()) {}

    bool await_ready() { return inner_.await_ready(); }
    template <class Promise> decltype(auto) await_suspend(std::coroutine_handle<Promise> handle) {
        return inner_.await_suspend(handle);
    }
    decltype(auto) await_resume() {
        currentTaskContext = context_;
        return inner_.await_resume();
    }

private:
    const TaskContext* context_;
    Inner inner_;
};

template <class A>
concept HasMemberCoAwait = requires(A&& a) {
    std::forward<A>(a).operator co_await();
};

class PromiseBase {
public:
    TaskContext context;

    template <class Awaitable> auto await_transform(Awaitable&& awaitable) {
        if constexpr (HasMemberCoAwait<Awaitable>) {
            using Inner = decltype(std::forward<Awaitable>(awaitable).operator co_await());
            return ContextAwaiter<Inner>(context, [&]() -> Inner {
                return std::forward<Awaitable>(awaitable).operator co_await();
            });
        } else {
            using Inner = std::remove_cvref_t<Awaitable>;
            return ContextAwaiter<Inner>(
                context, [&]() -> Inner { return std::forward<Awaitable>(awaitable); });
        }
    }
};

template <class Promise>
concept TaskPromiseType = std::derived_from<Promise, PromiseBase>;

struct InitialAwaiter {
    PromiseBase* promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { currentTaskContext = &promise->context; }
};

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) const noexcept {
        if (auto continuation = handle.promise().continuation) {
            return continuation;
        }
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class T> class TaskPromiseResult : public PromiseBase {
public:
    template <class U>
    requires std::convertible_to<U&&, T>
    void return_value(U&& value) { result_.template emplace<1>(std::forward<U>(value)); }
    void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }
    T takeResult() {
        if (result_.index() == 2) {
            std::rethrow_exception(std::get<2>(result_));
        }
        return std::move(std::get<1>(result_));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <> class TaskPromiseResult<void> : public PromiseBase {
public:
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error_ = std::current_exception(); }
    void takeResult() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
};

template <class T> class TaskPromise final : public TaskPromiseResult<T> {
public:
    std::coroutine_handle<> continuation;

    Task<T> get_return_object() noexcept;
    InitialAwaiter initial_suspend() noexcept { return {this}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T> class TaskAwaiter {
public:
    explicit TaskAwaiter(std::coroutine_handle<TaskPromise<T>> child) : child_(child) {}

    bool await_ready() const noexcept { return !child_; }
    template <TaskPromiseType Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
        child_.promise().context = parent.promise().context;
        child_.promise().continuation = parent;
        return child_;
    }
    T await_resume() {
        if (!child_) {
            throw std::logic_error("awaited an empty Task");
        }
        return child_.promise().takeResult();
    }

private:
    std::coroutine_handle<TaskPromise<T>> child_;
};

} // namespace detail

template <class T> class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() noexcept = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // A task is awaited once, as an rvalue: `co_await std::move(task)`.
    detail::TaskAwaiter<T> operator co_await() && noexcept {
        return detail::TaskAwaiter<T>(handle_);
    }

    bool valid() const noexcept { return static_cast<bool>(handle_); }

private:
    friend class detail::TaskPromise<T>;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    void reset() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

template <class T> Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline bool isCancelled() noexcept {
    const auto* context = detail::currentTaskContext;
    return context != nullptr && context->stopToken.stop_requested();
}

inline void checkCancellation() {
    if (isCancelled()) {
        throw CancellationError();
    }
}

inline Executor* currentExecutor() noexcept {
    const auto* context = detail::currentTaskContext;
    return context != nullptr ? context->executor : nullptr;
}

inline std::stop_token currentStopToken() noexcept {
    const auto* context = detail::currentTaskContext;
    return context != nullptr ? context->stopToken : std::stop_token();
}

} // namespace murla
