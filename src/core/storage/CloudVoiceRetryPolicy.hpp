#pragma once

// Jittered exponential back-off between automatic attempts of a cloud dictation: the base doubles
// from the initial delay up to the maximum, and the jitter moves it between 80 % and 120 %, never
// above the maximum.

#include <cstdint>

namespace murla {

class CloudVoiceRetryPolicy {
public:
    // At least one attempt; the maximum delay is never below the initial one.
    CloudVoiceRetryPolicy(std::int64_t maximumAttempts, std::uint64_t initialDelayNanoseconds,
                          std::uint64_t maximumDelayNanoseconds);

    // What the application uses: 5 attempts, 0.5 s doubling up to 30 s.
    static CloudVoiceRetryPolicy standard() { return {5, 500'000'000, 30'000'000'000}; }

    std::int64_t maximumAttempts() const { return maximumAttempts_; }
    std::uint64_t initialDelayNanoseconds() const { return initialDelayNanoseconds_; }
    std::uint64_t maximumDelayNanoseconds() const { return maximumDelayNanoseconds_; }

    // `attempt` is the zero-based number of the attempt that just failed.
    bool shouldRetry(std::int64_t attempt, bool isRetryable) const;
    // `jitterUnit` is clamped to 0...1 (NaN counts as 0).
    std::uint64_t delayNanoseconds(std::int64_t attempt, double jitterUnit) const;
    // The delay raised to a server's Retry-After (itself capped at the maximum), then capped.
    std::uint64_t delayHonouringRetryAfter(std::uint64_t delayNanoseconds,
                                           double retryAfterSeconds) const;

    bool operator==(const CloudVoiceRetryPolicy&) const = default;

private:
    std::int64_t maximumAttempts_;
    std::uint64_t initialDelayNanoseconds_;
    std::uint64_t maximumDelayNanoseconds_;
};

} // namespace murla
