#include "integration/compatibility/IntegrationPerformanceSummary.hpp"

#include <algorithm>
#include <cmath>

namespace murla {

namespace {

std::int64_t nearestRank(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const double n = static_cast<double>(sorted.size());
    // The rank in double arithmetic (0.95 × 20 is 19 exactly there), then clamped to the list.
    const double index = std::clamp(std::ceil(n * p) - 1.0, 0.0, n - 1.0);
    return sorted[static_cast<std::size_t>(index)];
}

} // namespace

IntegrationPerformanceSummary::IntegrationPerformanceSummary(std::vector<std::int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    p50 = nearestRank(samples, 0.5);
    p95 = nearestRank(samples, 0.95);
    p99 = nearestRank(samples, 0.99);
}

} // namespace murla
