/*
 * Decides whether a failed attempt is followed by another and how many nanoseconds to wait before
 * it. The doubling is done in integers, jitter and Retry-After in doubles, and one helper brings
 * both back under the maximum. The policy holds only its limits; the caller counts attempts and
 * supplies the jitter.
 */
#include "core/storage/CloudVoiceRetryPolicy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murla {

namespace {

// Drops the fraction; values at or past the cap (which a double cannot always hold exactly) give
// the cap, negative ones 0.
std::uint64_t cappedNanoseconds(double value, std::uint64_t cap) {
    // The negated comparison also catches NaN, which, like a negative value, must not reach the
    // unsigned cast.
    if (!(value > 0)) {
        return 0;
    }
    if (value >= static_cast<double>(cap)) {
        return cap;
    }
    return static_cast<std::uint64_t>(value);
}

} // namespace

CloudVoiceRetryPolicy::CloudVoiceRetryPolicy(std::int64_t maximumAttempts,
                                             std::uint64_t initialDelayNanoseconds,
                                             std::uint64_t maximumDelayNanoseconds)
    : maximumAttempts_(std::max<std::int64_t>(maximumAttempts, 1)),
      initialDelayNanoseconds_(initialDelayNanoseconds),
      maximumDelayNanoseconds_(std::max(maximumDelayNanoseconds, initialDelayNanoseconds)) {}

bool CloudVoiceRetryPolicy::shouldRetry(std::int64_t attempt, bool isRetryable) const {
    // With 5 attempts, failures 0 to 3 may be retried and failure 4 is final.
    return isRetryable && attempt < maximumAttempts_ - 1;
}

std::uint64_t CloudVoiceRetryPolicy::delayNanoseconds(std::int64_t attempt,
                                                      double jitterUnit) const {
    const int exponent = static_cast<int>(std::clamp<std::int64_t>(attempt, 0, 62));
    const std::uint64_t factor = std::uint64_t{1} << exponent;
    std::uint64_t base = maximumDelayNanoseconds_;
    // Dividing first avoids a product that wraps; if it would, base stays at the maximum. With the
    // standard policy, attempt 3 gives 0.5 s * 8 = 4 s, and attempt 6 gives 32 s, cut to 30 s.
    if (initialDelayNanoseconds_ <= std::numeric_limits<std::uint64_t>::max() / factor) {
        base = std::min(initialDelayNanoseconds_ * factor, maximumDelayNanoseconds_);
    }
    const double jitter = std::isnan(jitterUnit) ? 0.0 : std::clamp(jitterUnit, 0.0, 1.0);
    // A 4 s base spreads over 3.2 to 4.8 s, but a 30 s base only over 24 to 30 s because of the
    // cap.
    return cappedNanoseconds((jitter * 0.4 + 0.8) * static_cast<double>(base),
                             maximumDelayNanoseconds_);
}

std::uint64_t CloudVoiceRetryPolicy::delayHonouringRetryAfter(std::uint64_t delayNanoseconds,
                                                              double retryAfterSeconds) const {
    const double requested = std::isnan(retryAfterSeconds) ? 0.0 : retryAfterSeconds * 1e9;
    const std::uint64_t floor = cappedNanoseconds(requested, maximumDelayNanoseconds_);
    return std::min(std::max(delayNanoseconds, floor), maximumDelayNanoseconds_);
}

} // namespace murla
