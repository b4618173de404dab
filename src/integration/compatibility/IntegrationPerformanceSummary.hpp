#pragma once

#include <cstdint>
#include <vector>

namespace murla {

// The 50th, 95th and 99th percentiles of timing samples, by nearest rank (always one of the
// samples, never an interpolation); all three are 0 without samples.
struct IntegrationPerformanceSummary {
    std::int64_t p50 = 0;
    std::int64_t p95 = 0;
    std::int64_t p99 = 0;

    IntegrationPerformanceSummary() = default;
    explicit IntegrationPerformanceSummary(std::vector<std::int64_t> samples);

    bool operator==(const IntegrationPerformanceSummary&) const = default;
};

} // namespace murla
