#pragma once

// How long the main thread went without turning. The event loop beats on a short timer; the
// longest gap between two beats is the longest the interface stayed frozen (less one timer
// interval). The program reports it once at quit, and the desktop and end-to-end suites fail a case
// whose gap shows a freeze.

#include "base/Clock.hpp"

#include <chrono>
#include <string>

namespace murla {

class FreezeDetector {
public:
    explicit FreezeDetector(const Clock& clock) : clock_(clock) {}

    // One turn of the main thread. The first beat, and the first after rest(), start the
    // measurement; each later one closes a gap.
    void beat();
    // The main thread stops turning on purpose (it waits for its owner, a test, to call it again):
    // the time until the next beat is no gap.
    void rest() { resting_ = true; }
    // Forgets every gap so far; the next beat starts afresh.
    void reset();

    std::chrono::milliseconds longestGap() const { return longest_; }

    // "longest main-thread gap N ms", the line the program writes at quit.
    static std::string describe(std::chrono::milliseconds gap);

private:
    const Clock& clock_;
    std::chrono::steady_clock::time_point last_{};
    bool resting_ = true;
    std::chrono::milliseconds longest_{0};
};

// Longer than this, a gap is a freeze that a person notices, not a slow turn.
inline constexpr std::chrono::milliseconds kFreezeGap{2000};

} // namespace murla
