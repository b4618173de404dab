#include "base/Clock.hpp"

#include <stdexcept>

namespace murla {

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

// The monotonic reading starts at an arbitrary fixed point; only differences between readings
// mean anything, as with the real steady clock.
ManualClock::ManualClock(Timestamp start)
    : now_(start), monotonic_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

Timestamp ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::steady_clock::time_point ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

// Setting the wall time stands for the user changing the system clock: the monotonic reading
// does not follow.
void ManualClock::set(Timestamp time) {
    std::lock_guard lock(mutex_);
    now_ = time;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    if (by < std::chrono::nanoseconds::zero()) {
        throw std::invalid_argument("a monotonic clock cannot go back; use set() for wall time");
    }
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<Timestamp::duration>(by);
    monotonic_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

} // namespace murla
