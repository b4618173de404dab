/*
 * Measures the longest time between two beats, less the time the thread was ready but had no
 * processor. Each beat stores the readings that the next one subtracts; after a rest or reset, a
 * beat only stores them.
 */
#include "base/async/FreezeDetector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace murla {

std::chrono::nanoseconds FreezeDetector::threadProcessorWait() {
    // "<ns on a processor> <ns waiting on a run queue> <time slices>"
    const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::chrono::nanoseconds(0);
    }
    char text[96] = {};
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0) {
        return std::chrono::nanoseconds(0);
    }
    char* end = nullptr;
    (void)std::strtoull(text, &end, 10);
    // Parsing resumes where the first number ended: "500 120 7" gives 120.
    const unsigned long long waited = std::strtoull(end, nullptr, 10);
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waited));
}

void FreezeDetector::beat() {
    const auto now = clock_.monotonicNow();
    const auto waited = processorWait_ ? processorWait_() : std::chrono::nanoseconds(0);
    if (!resting_) {
        // Beats 3000 ms apart whose wait count grew by 400 ms give 2600 ms. The max stops a count
        // that fell back to zero from lengthening the gap.
        const auto gap = (now - last_) - std::max(waited - lastWait_, std::chrono::nanoseconds(0));
        longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(gap));
    }
    resting_ = false;
    last_ = now;
    lastWait_ = waited;
}

void FreezeDetector::reset() {
    resting_ = true;
    longest_ = std::chrono::milliseconds(0);
}

std::string FreezeDetector::describe(std::chrono::milliseconds gap) {
    return "longest main-thread gap " + std::to_string(gap.count()) + " ms";
}

} // namespace murla
