#pragma once

// How long the main thread went without turning. The event loop beats on a short timer; the
// longest gap between two beats is the longest the interface stayed frozen (less one timer
// interval). The program reports it once at quit, and the desktop and end-to-end suites fail a case
// whose gap shows a freeze.
//
// A gap counts the time the thread ran or was blocked, not the time it was ready to run while the
// machine gave its processors to other programs: a busy machine slows every program alike, and a
// freeze is what this program's own main thread does.

#include "base/Clock.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace murla {

class FreezeDetector {
public:
    // The time the calling thread has spent so far ready to run but waiting for a processor.
    using ProcessorWait = std::function<std::chrono::nanoseconds()>;

    // The kernel's count for the calling thread; zero where it keeps none.
    static std::chrono::nanoseconds threadProcessorWait();

    // beat() is called on one thread only, whose processor wait `processorWait` reads.
    explicit FreezeDetector(const Clock& clock, ProcessorWait processorWait = threadProcessorWait)
        : clock_(clock), processorWait_(std::move(processorWait)) {}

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
    ProcessorWait processorWait_;
    std::chrono::steady_clock::time_point last_{};
    std::chrono::nanoseconds lastWait_{0};
    bool resting_ = true;
    std::chrono::milliseconds longest_{0};
};

// Longer than this, a gap is a freeze that a person notices, not a slow turn.
inline constexpr std::chrono::milliseconds kFreezeGap{2000};

} // namespace murla
