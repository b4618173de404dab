/*
 * Aborts a build with assertions on when file work that can block is started on the marked main
 * thread while a MainThreadEventLoop object is alive.
 */
#include "base/FileWorkCheck.hpp"

#include "base/MainThreadMark.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace murla {

namespace {

// A count, not a flag: with two loop objects alive, destroying one leaves the check on until the
// other goes too.
std::atomic<int> runningLoops{0};

} // namespace

MainThreadEventLoop::MainThreadEventLoop() noexcept {
    runningLoops.fetch_add(1);
}

MainThreadEventLoop::~MainThreadEventLoop() {
    runningLoops.fetch_sub(1);
}

void checkFileWorkOffMainThread(std::string_view call) noexcept {
#ifdef NDEBUG
    (void)call;
#else
    if (runningLoops.load() > 0 && onMarkedMainThread()) {
        std::fprintf(stderr, "murla: %.*s can block and was called on the main thread\n",
                     static_cast<int>(call.size()), call.data());
        std::fflush(stderr);
        std::abort();
    }
#endif
}

} // namespace murla
