#pragma once

// Our own judgement of each local model we know: what it is good at, where it falls short, and a
// rank that the selection policy uses to choose between installed models. Models the table does
// not name (imported files, server entries we have not rated) get an unrated profile that always
// ranks below every rated one.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murla {

struct LocalModelEvaluationProfile {
    Text modelID;
    Text role; // "rewrite" or "transcribe"
    Text qualityLabel;
    Text latencyLabel;
    Text recommendedUse;            // one sentence
    Text limitation;                // one sentence
    std::int64_t selectionRank = 0; // higher is preferred
    bool isKnownProfile = false;    // false only for the unrated fallback
    std::optional<Text> recommendationLabel;

    // quality + " - " + latency, as shown beside a model.
    std::string summary() const;

    bool operator==(const LocalModelEvaluationProfile&) const = default;
};

// Keys are the field names; "recommendationLabel" is left out when absent.
OrderedJson toJson(const LocalModelEvaluationProfile& profile);
void fromJson(const JsonReader& reader, LocalModelEvaluationProfile& profile);

namespace LocalModelEvaluationCatalog {

inline constexpr std::int64_t unratedSelectionRank = 50;

// Every rated model by id. Built once, on first use, and read-only afterwards.
const std::unordered_map<Text, LocalModelEvaluationProfile>& profiles();

// The table's profile when it rates this id under this role (both exact); otherwise the unrated
// profile for the id and role asked for.
LocalModelEvaluationProfile profile(std::string_view modelID, std::string_view role);
LocalModelEvaluationProfile profile(const ModelRegistryEntry& entry);
LocalModelEvaluationProfile profile(const LocalModelRecord& record);

} // namespace LocalModelEvaluationCatalog

} // namespace murla
