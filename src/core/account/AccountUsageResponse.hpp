#pragma once

// The answer of "/v1/account/usage": the current quota window with its allowances, what has been
// used and what is left. Each part is taken as the server sends it; nothing relates the limits,
// totals and remaining quotas to each other.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/vocabulary/CloudAuthDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace murla {

// The server's texts, neither parsed nor validated.
struct AccountUsagePeriod {
    Text start;
    Text end;

    bool operator==(const AccountUsagePeriod&) const = default;
};

struct AccountUsageLimits {
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t styleRefinementMessages = 0;

    bool operator==(const AccountUsageLimits&) const = default;
};

struct AccountUsageTotals {
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t cloudVoicePolishUnits = 0;
    std::int64_t styleRefinementMessages = 0;

    bool operator==(const AccountUsageTotals&) const = default;
};

struct AccountUsageResponse {
    Text userID;
    std::optional<CloudAuthDescriptor> auth{};
    AccountUsagePeriod period{};
    CloudEntitlementSnapshot entitlements{};
    std::optional<CloudOperationalCapabilities> operationalCapabilities{};
    AccountUsageLimits limits{};
    AccountUsageTotals usage{};
    CloudQuotaSnapshot remaining{};

    bool operator==(const AccountUsageResponse&) const = default;
};

// "12 text units and 1 voice minutes left.": the remaining voice seconds in whole minutes,
// truncated toward zero.
std::string cloudUsageDetail(const AccountUsageResponse& usage);

OrderedJson toJson(const AccountUsagePeriod& period);
void fromJson(const JsonReader& reader, AccountUsagePeriod& period);
OrderedJson toJson(const AccountUsageLimits& limits);
void fromJson(const JsonReader& reader, AccountUsageLimits& limits);
OrderedJson toJson(const AccountUsageTotals& totals);
void fromJson(const JsonReader& reader, AccountUsageTotals& totals);
OrderedJson toJson(const AccountUsageResponse& usage);
void fromJson(const JsonReader& reader, AccountUsageResponse& usage);

} // namespace murla
