#pragma once

// The answer of GET "/v1/runtime-manifest": the oldest and latest application versions, disabled
// features, notices and update-feed channels. Versions, severities and links are the server's
// text; nothing here interprets them.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

struct RuntimeNotice {
    Text id;
    Text message;
    std::optional<Text> severity{};
    std::optional<Text> url{};

    bool operator==(const RuntimeNotice&) const = default;
};

struct RuntimeManifestResponse {
    std::int64_t schemaVersion = 0;
    Text minSupportedAppVersion;
    Text latestAppVersion;
    std::vector<Text> disabledFeatures;
    std::vector<RuntimeNotice> notices;
    std::vector<Text> appcastChannels;

    bool operator==(const RuntimeManifestResponse&) const = default;
};

OrderedJson toJson(const RuntimeNotice& notice);
void fromJson(const JsonReader& reader, RuntimeNotice& notice);
OrderedJson toJson(const RuntimeManifestResponse& manifest);
void fromJson(const JsonReader& reader, RuntimeManifestResponse& manifest);

} // namespace murla
