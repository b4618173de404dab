/*
 * Decides whether the caller is on the main thread and, in builds with assertions, aborts the
 * process when it is. When `main` is given, the running task's executor decides first and the OS
 * thread second; the marked thread comes last.
 */
#include "base/async/BlockingCheck.hpp"

#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"

#include <cstdio>
#include <cstdlib>

namespace murla {

bool wouldBlockMainThread(const MainThread* main) noexcept {
    if (main != nullptr) {
        // Inside work that runBlocking posted, the executor is the blocking one whatever the
        // OS thread.
        if (const Executor* executor = currentExecutor()) {
            return executor == main;
        }
        if (main->isCurrent()) {
            return true;
        }
    }
    // Also reached with a `main` given, when no task is running and the thread is not its own.
    return onMarkedMainThread();
}

void checkMayBlock(std::string_view method, const MainThread* main) noexcept {
#ifdef NDEBUG
    (void)method;
    (void)main;
#else
    if (wouldBlockMainThread(main)) {
        std::fprintf(stderr, "murla: %.*s can block and was called on the main thread\n",
                     static_cast<int>(method.size()), method.data());
        std::fflush(stderr);
        std::abort();
    }
#endif
}

void BlockingCallCheck::check(std::string_view method) const noexcept {
    if (const MainThread* main = main_.load()) {
        checkMayBlock(method, main);
    }
}

} // namespace murla
