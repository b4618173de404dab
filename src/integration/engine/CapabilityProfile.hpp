#pragma once

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/TargetContext.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace murla {

using TextSet = std::unordered_set<Text>;

// What the focused element offers. The attribute names keep the accessibility vocabulary of the
// stored records (the desktop layer maps its own interfaces onto them). Stored as given: nothing
// is sorted or de-duplicated beyond what a set does.
struct CapabilityProfile {
    TextSet readableAttributes;
    TextSet settableAttributes;
    TextSet parameterizedAttributes;
    TextSet actions;
    bool supportsObservers = false;
    bool supportsPlainText = false;
    bool supportsAttributedText = false;
    bool supportsGeometry = false;
    bool supportsSelectionRestore = false;
    std::vector<CaptureStrategyID> captureStrategies;   // in the order given
    std::vector<MutationStrategyID> mutationStrategies; // in the order given

    bool operator==(const CapabilityProfile&) const = default;
};

// Sets are written in byte order so that the output is stable.
OrderedJson toJson(const CapabilityProfile& profile);
void fromJson(const JsonReader& reader, CapabilityProfile& profile);

OrderedJson jsonTextSet(const TextSet& texts);
TextSet requireTextSet(const JsonReader& reader, std::string_view key);

// The key of cached capability profiles. Process id and launch token stay out, so one profile
// serves every launch of one application version on one system version, surface and adapter.
struct CapabilityCacheKey {
    Text bundleIdentifier;
    Text appVersion;
    Text operatingSystemVersion;
    Text surfaceToken;
    AdapterID adapterID = AdapterID::captureOnly;

    CapabilityCacheKey() = default;
    CapabilityCacheKey(Text bundleIdentifier, Text appVersion, Text operatingSystemVersion,
                       Text surfaceToken, AdapterID adapterID);
    CapabilityCacheKey(const ProcessIdentity& target, const SurfaceSignature& surface,
                       AdapterID adapterID);

    bool operator==(const CapabilityCacheKey&) const = default;
};

OrderedJson toJson(const CapabilityCacheKey& key);
void fromJson(const JsonReader& reader, CapabilityCacheKey& key);

// Bounds of a search for the text surface in the accessibility tree; every bound at least 1.
struct SurfaceLocatorBudget {
    std::int64_t maximumNodes = 1;
    std::int64_t maximumDepth = 1;
    std::int64_t maximumDurationMilliseconds = 1;

    SurfaceLocatorBudget(std::int64_t maximumNodes, std::int64_t maximumDepth,
                         std::int64_t maximumDurationMilliseconds);

    // Every bound inclusive.
    bool accepts(std::int64_t nodes, std::int64_t depth, std::int64_t elapsedMilliseconds) const;

    bool operator==(const SurfaceLocatorBudget&) const = default;
};

} // namespace murla

template <> struct std::hash<murla::CapabilityCacheKey> {
    std::size_t operator()(const murla::CapabilityCacheKey& key) const noexcept;
};
