#pragma once

// The compatibility registry document: rule by rule, how far the editor integration may go in a
// host application. Its JSON is the signed payload, so it is read exactly as delivered.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

struct CompatibilityRule {
    Text id;
    std::optional<Text> bundleIdentifier;  // absent: every application
    std::optional<Text> minimumAppVersion; // inclusive, version text
    std::optional<Text> maximumAppVersion;
    std::optional<Text> minimumOSVersion;
    std::optional<Text> maximumOSVersion;
    std::optional<Text> surfaceCategory;
    std::optional<RichContentClass> contentClass;
    AdapterID adapterID = AdapterID::captureOnly;
    std::optional<CaptureStrategyID> captureStrategy;
    std::optional<MutationStrategyID> mutationStrategy;
    IntegrationSupportLevel maximumSupportLevel = IntegrationSupportLevel::unsupported;
    bool enabled = false; // a disabled rule holds back every target it matches
    std::int64_t rolloutPercent = 0;
    Text reasonCode;

    CompatibilityRule() = default;
    // Clamps the rollout into 0…100 (reading JSON keeps what is written; the validator judges it).
    CompatibilityRule(Text id, std::optional<Text> bundleIdentifier,
                      std::optional<Text> minimumAppVersion, std::optional<Text> maximumAppVersion,
                      std::optional<Text> minimumOSVersion, std::optional<Text> maximumOSVersion,
                      std::optional<Text> surfaceCategory,
                      std::optional<RichContentClass> contentClass, AdapterID adapterID,
                      std::optional<CaptureStrategyID> captureStrategy,
                      std::optional<MutationStrategyID> mutationStrategy,
                      IntegrationSupportLevel maximumSupportLevel, bool enabled,
                      std::int64_t rolloutPercent, Text reasonCode);

    bool operator==(const CompatibilityRule&) const = default;
};

struct CompatibilityRegistry {
    std::int64_t schemaVersion = 0;
    std::int64_t configVersion = 0;
    Timestamp issuedAt;
    Timestamp expiresAt;
    Text minimumMurlaVersion;
    std::vector<CompatibilityRule> rules; // order matters to the evaluator

    bool operator==(const CompatibilityRegistry&) const = default;
};

// Timestamps are internet date-times to the second ("Z" or an offset); a fraction fails the read.
OrderedJson toJson(const CompatibilityRule& rule);
void fromJson(const JsonReader& reader, CompatibilityRule& rule);
OrderedJson toJson(const CompatibilityRegistry& registry);
void fromJson(const JsonReader& reader, CompatibilityRegistry& registry);

} // namespace murla
