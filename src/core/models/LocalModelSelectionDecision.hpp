#pragma once

// The model chosen for one role, how it was chosen and why, with the models that were passed
// over. The selection policy makes these; the download manager, onboarding, settings and the
// offline readiness summaries read them.

#include "base/Enum.hpp"
#include "base/Text.hpp"
#include "core/models/LocalModelEvaluationCatalog.hpp"
#include "core/models/LocalModelRecord.hpp"

#include <array>
#include <optional>
#include <vector>

namespace murla {

enum class LocalModelSelectionSource {
    preferred,      // the model the user selected
    recommended,    // the best-ranked installed model with a catalogue profile
    firstAvailable, // the best installed model when none of them is rated
    unavailable,    // nothing could be chosen
};

template <> struct EnumTable<LocalModelSelectionSource> {
    static constexpr std::array entries{
        EnumEntry{LocalModelSelectionSource::preferred, "preferred"},
        EnumEntry{LocalModelSelectionSource::recommended, "recommended"},
        EnumEntry{LocalModelSelectionSource::firstAvailable, "firstAvailable"},
        EnumEntry{LocalModelSelectionSource::unavailable, "unavailable"},
    };
};

struct LocalModelSelectionDecision {
    Text role;
    std::optional<LocalModelRecord> record; // absent exactly when the source is unavailable
    LocalModelSelectionSource source = LocalModelSelectionSource::unavailable;
    Text reason; // one sentence for the user
    // The user's model when it is installed but needs more memory than the machine has.
    std::optional<Text> blockedPreferredID;
    // Installed models of the role that are too large for the machine, in input order.
    std::vector<Text> blockedModelIDs;
    // Installed models of the role that the release policy blocks, sorted.
    std::vector<Text> policyBlockedModelIDs;
    std::optional<LocalModelEvaluationProfile> profile; // of the chosen model

    bool hasModel() const { return record.has_value(); }

    bool operator==(const LocalModelSelectionDecision&) const = default;
};

} // namespace murla
