#pragma once

// The answer of "/v1/cloud/session": which cloud features the account may use, whether each can
// run at the moment, what is left of the metered quotas and whom the server takes the caller to
// be. Held in memory only; the quota and entitlement records are shared with the usage document.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/CloudAuthDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace murla {

// Keyed by the raw values of EntitlementKind.
struct CloudEntitlementSnapshot {
    bool cloudText = false;
    bool cloudVoice = false;
    bool cloudVoicePolish = false;
    bool styleRefinementCloud = false;

    bool operator==(const CloudEntitlementSnapshot&) const = default;
};

struct CloudOperationalCapability {
    bool available = false;
    std::optional<Text> reason{}; // the server's free text

    bool operator==(const CloudOperationalCapability&) const = default;
};

struct CloudOperationalCapabilities {
    std::optional<CloudOperationalCapability> cloudText{};
    std::optional<CloudOperationalCapability> cloudVoice{};
    std::optional<CloudOperationalCapability> cloudVoicePolish{};
    std::optional<CloudOperationalCapability> styleRefinementCloud{};

    bool operator==(const CloudOperationalCapabilities&) const = default;
};

// Taken as sent: zero and negative values are kept.
struct CloudQuotaSnapshot {
    std::int64_t cloudEditUnitsRemaining = 0;
    std::int64_t cloudVoiceSecondsRemaining = 0;
    std::int64_t styleRefinementMessagesRemaining = 0;

    bool operator==(const CloudQuotaSnapshot&) const = default;
};

struct CloudSessionResponse {
    Text userID;
    std::optional<CloudAuthDescriptor> auth{};
    // The four entitlement flags stand at the top level here, not nested.
    bool cloudText = false;
    bool cloudVoice = false;
    bool cloudVoicePolish = false;
    bool styleRefinementCloud = false;
    std::optional<CloudOperationalCapabilities> operationalCapabilities{};
    CloudQuotaSnapshot quotas{};

    bool operator==(const CloudSessionResponse&) const = default;
};

// The activity summary of a session refresh: "Enabled: text, voice, style" with the features that
// are on, in that order, or "No cloud entitlements". Voice polish is never listed.
std::string cloudSessionSummary(const CloudSessionResponse& session);

OrderedJson toJson(const CloudEntitlementSnapshot& snapshot);
void fromJson(const JsonReader& reader, CloudEntitlementSnapshot& snapshot);
OrderedJson toJson(const CloudOperationalCapability& capability);
void fromJson(const JsonReader& reader, CloudOperationalCapability& capability);
OrderedJson toJson(const CloudOperationalCapabilities& capabilities);
void fromJson(const JsonReader& reader, CloudOperationalCapabilities& capabilities);
OrderedJson toJson(const CloudQuotaSnapshot& quotas);
void fromJson(const JsonReader& reader, CloudQuotaSnapshot& quotas);
OrderedJson toJson(const CloudSessionResponse& session);
void fromJson(const JsonReader& reader, CloudSessionResponse& session);

} // namespace murla
