#pragma once

// Which installed model the application uses for a role. Release-policy blocks and models that do
// not fit in the machine's memory are set aside, the user's chosen model wins when it is usable,
// and otherwise the best-ranked remaining model is taken. Every outcome, "nothing usable"
// included, is a decision with a sentence that explains it; the policy never fails.

#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace murla {

struct LocalModelSelectionPolicy {
    // Megabytes (1,048,576 bytes) that must stay free beyond a model's stated need.
    std::int64_t memorySafetyMarginMB = 512;

    LocalModelSelectionPolicy() = default;
    explicit LocalModelSelectionPolicy(std::int64_t memorySafetyMarginMB)
        : memorySafetyMarginMB(memorySafetyMarginMB) {}

    // An empty preferred id counts as none. Without a memory figure every model fits.
    LocalModelSelectionDecision
    rewriteDecision(const std::vector<LocalModelRecord>& records,
                    std::optional<std::string_view> preferredID,
                    std::optional<std::uint64_t> physicalMemoryBytes) const;
    LocalModelSelectionDecision
    transcriptionDecision(const std::vector<LocalModelRecord>& records,
                          std::optional<std::string_view> preferredID,
                          std::optional<std::uint64_t> physicalMemoryBytes) const;

    // Whether the record leaves the safety margin free on a machine with this much memory; a
    // record without a positive memory need always fits.
    bool fits(const LocalModelRecord& record,
              std::optional<std::uint64_t> physicalMemoryBytes) const;

    bool operator==(const LocalModelSelectionPolicy&) const = default;

private:
    LocalModelSelectionDecision decision(const std::vector<LocalModelRecord>& records,
                                         std::string_view role,
                                         std::optional<std::string_view> preferredID,
                                         std::optional<std::uint64_t> physicalMemoryBytes) const;
};

// Record choosers over a list the caller already holds, with the standard margin and no memory
// figure (so nothing is ever too large for them).
namespace LocalModelSelection {
std::optional<LocalModelRecord> rewriteRecord(const std::vector<LocalModelRecord>& records,
                                              std::optional<std::string_view> preferredID);
std::optional<LocalModelRecord> transcriptionRecord(const std::vector<LocalModelRecord>& records,
                                                    std::optional<std::string_view> preferredID);
} // namespace LocalModelSelection

} // namespace murla
