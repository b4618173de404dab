#include "base/async/FreezeDetector.hpp"

namespace murla {

void FreezeDetector::beat() {
    const auto now = clock_.monotonicNow();
    if (!resting_) {
        longest_ =
            std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
    }
    resting_ = false;
    last_ = now;
}

void FreezeDetector::reset() {
    resting_ = true;
    longest_ = std::chrono::milliseconds(0);
}

std::string FreezeDetector::describe(std::chrono::milliseconds gap) {
    return "longest main-thread gap " + std::to_string(gap.count()) + " ms";
}

} // namespace murla
