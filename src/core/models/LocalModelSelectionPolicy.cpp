/*
 * Narrows the installed records down to one model for a role and explains the outcome. Records of
 * other roles drop out first, then those the registry blocks, and only then is the preferred id
 * looked up. If that gives no usable model, the rest is split by memory fit and the fitting ones
 * are ranked. The work runs on pointers into the caller's list, which must stay unchanged during
 * the call; the decision holds its own copy of the chosen record.
 */
#include "core/models/LocalModelSelectionPolicy.hpp"

#include "base/Unicode.hpp"
#include "core/models/BuiltInModelRegistry.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace murla {
namespace {

// Ordering that agrees with Text's canonical equality: compare the NFC forms by code point.
bool textLess(const Text& a, const Text& b) {
    // Identical strings are equal in any form, so the two normalisations can be skipped.
    if (a.str() == b.str()) {
        return false;
    }
    return unicode::nfc(a.view()) < unicode::nfc(b.view());
}

// Keeps the rank beside its record so that the catalogue is asked once per record, not at every
// comparison of the sort.
struct RankedCandidate {
    const LocalModelRecord* record;
    std::int64_t selectionRank;
};

std::int64_t memoryNeedForRanking(const LocalModelRecord& record) {
    // An unknown need sorts after every stated one.
    return record.ramRequiredMB.value_or(std::numeric_limits<std::int64_t>::max());
}

// Stable: candidates that tie on every key keep their input order.
std::vector<const LocalModelRecord*> ranked(const std::vector<const LocalModelRecord*>& records) {
    std::vector<RankedCandidate> candidates;
    candidates.reserve(records.size());
    for (const LocalModelRecord* record : records) {
        candidates.push_back({record, LocalModelEvaluationCatalog::profile(*record).selectionRank});
    }
    // Keys in order: higher rank, smaller memory need, later download, then id. Of ranks 50, 50
    // and 70 with needs 4096, 2048 and 8192, the third record comes first, then the second, then
    // the first. Each key decides only when the two sides differ, which keeps the ordering strict
    // as the sort requires.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RankedCandidate& a, const RankedCandidate& b) {
                         if (a.selectionRank != b.selectionRank) {
                             return a.selectionRank > b.selectionRank;
                         }
                         const std::int64_t needA = memoryNeedForRanking(*a.record);
                         const std::int64_t needB = memoryNeedForRanking(*b.record);
                         if (needA != needB) {
                             return needA < needB;
                         }
                         if (a.record->downloadedAt != b.record->downloadedAt) {
                             return a.record->downloadedAt > b.record->downloadedAt;
                         }
                         return textLess(a.record->id, b.record->id);
                     });
    std::vector<const LocalModelRecord*> order;
    order.reserve(candidates.size());
    for (const RankedCandidate& candidate : candidates) {
        order.push_back(candidate.record);
    }
    return order;
}

} // namespace

bool LocalModelSelectionPolicy::fits(const LocalModelRecord& record,
                                     std::optional<std::uint64_t> physicalMemoryBytes) const {
    if (!physicalMemoryBytes || !record.ramRequiredMB || *record.ramRequiredMB < 1) {
        return true;
    }
    // The shift divides by 1048576 and drops the remainder; the result stays below 2^44, so the
    // cast to a signed number keeps its value.
    const auto machineMB = static_cast<std::int64_t>(*physicalMemoryBytes >> 20);
    const std::int64_t need = *record.ramRequiredMB;
    // A need so large that need + margin leaves the 64-bit range can never fit.
    if (memorySafetyMarginMB > 0 &&
        need > std::numeric_limits<std::int64_t>::max() - memorySafetyMarginMB) {
        return false;
    }
    // Equality is enough: 8192 MB holds a need of 7680 with the 512 margin, while 7681 does not
    // fit.
    return machineMB >= need + memorySafetyMarginMB;
}

LocalModelSelectionDecision
LocalModelSelectionPolicy::rewriteDecision(const std::vector<LocalModelRecord>& records,
                                           std::optional<std::string_view> preferredID,
                                           std::optional<std::uint64_t> physicalMemoryBytes) const {
    return decision(records, LocalModelRole::rewrite, preferredID, physicalMemoryBytes);
}

LocalModelSelectionDecision LocalModelSelectionPolicy::transcriptionDecision(
    const std::vector<LocalModelRecord>& records, std::optional<std::string_view> preferredID,
    std::optional<std::uint64_t> physicalMemoryBytes) const {
    return decision(records, LocalModelRole::transcribe, preferredID, physicalMemoryBytes);
}

LocalModelSelectionDecision
LocalModelSelectionPolicy::decision(const std::vector<LocalModelRecord>& records,
                                    std::string_view role,
                                    std::optional<std::string_view> preferredID,
                                    std::optional<std::uint64_t> physicalMemoryBytes) const {
    // An owned string, since the sentences below are joined with +, which a string_view does not
    // offer here.
    const std::string r(role);

    std::vector<const LocalModelRecord*> available;
    std::vector<Text> policyBlockedIDs;
    for (const LocalModelRecord& record : records) {
        if (record.role != role) {
            continue;
        }
        // Blocked records never reach the available list, so a preferred id that names one is not
        // found below and is treated like a model that is not installed.
        if (BuiltInModelRegistry::isBlocked(record)) {
            policyBlockedIDs.push_back(record.id);
        } else {
            available.push_back(&record);
        }
    }
    std::stable_sort(policyBlockedIDs.begin(), policyBlockedIDs.end(), textLess);

    LocalModelSelectionDecision result;
    result.role = Text(role);
    result.source = LocalModelSelectionSource::unavailable;

    // Covers both an empty role and one whose models are all blocked; the blocked ids tell the two
    // apart.
    if (available.empty()) {
        result.reason = policyBlockedIDs.empty()
                            ? "No installed " + r + " model."
                            : "Installed " + r + " models are blocked by release policy.";
        result.policyBlockedModelIDs = std::move(policyBlockedIDs);
        return result;
    }

    std::optional<Text> blockedPreferredID;
    if (preferredID && !preferredID->empty()) {
        // Searches before any ranking, so a usable preferred model wins even over one with a
        // higher rank. If several records share the id, the first in the list is taken.
        const auto preferred =
            std::find_if(available.begin(), available.end(), [&](const LocalModelRecord* record) {
                return record->id == *preferredID;
            });
        if (preferred != available.end()) {
            if (fits(**preferred, physicalMemoryBytes)) {
                // The user's own choice stands alone: nothing else was passed over.
                result.record = **preferred;
                result.source = LocalModelSelectionSource::preferred;
                result.reason = "Using the selected " + r + " model.";
                result.profile = LocalModelEvaluationCatalog::profile(**preferred);
                return result;
            }
            // Set only for a model that is installed, allowed and too large. A preferred id that
            // matches nothing leaves it empty, and the choice goes on as if no preference had been
            // given.
            blockedPreferredID = Text(*preferredID);
        }
    }

    std::vector<const LocalModelRecord*> fitting;
    std::vector<Text> tooLargeIDs;
    for (const LocalModelRecord* record : available) {
        if (fits(*record, physicalMemoryBytes)) {
            fitting.push_back(record);
        } else {
            tooLargeIDs.push_back(record->id);
        }
    }

    // Filled in before the test for an empty list, so that a decision without a model still names
    // what was set aside. The preferred model that did not fit appears in blockedModelIDs as well.
    result.blockedPreferredID = std::move(blockedPreferredID);
    result.blockedModelIDs = std::move(tooLargeIDs);
    result.policyBlockedModelIDs = std::move(policyBlockedIDs);

    if (fitting.empty()) {
        result.reason = "Installed " + r + " models need more memory than this computer reports.";
        return result;
    }

    // The list is not empty here, which front() requires. The reference stays valid after the
    // ranked vector is gone, because it refers to the caller's record and not to the vector's
    // element.
    const LocalModelRecord& chosen = *ranked(fitting).front();
    LocalModelEvaluationProfile profile = LocalModelEvaluationCatalog::profile(chosen);
    result.source = profile.isKnownProfile ? LocalModelSelectionSource::recommended
                                           : LocalModelSelectionSource::firstAvailable;
    // The skipped preference is explained first, whatever the source: the user picked another
    // model and must learn why it is not in use. The source still says whether the replacement has
    // a known profile.
    if (result.blockedPreferredID) {
        result.reason =
            "Selected " + r + " model was skipped by memory policy; using the best installed fit.";
    } else if (result.source == LocalModelSelectionSource::recommended) {
        result.reason =
            "Using Murla's highest-ranked installed " + r + " model that fits this computer.";
    } else {
        result.reason = "Using the first installed imported " + r +
                        " model because no rated profile is installed.";
    }
    result.record = chosen;
    result.profile = std::move(profile);
    return result;
}

namespace LocalModelSelection {

std::optional<LocalModelRecord> rewriteRecord(const std::vector<LocalModelRecord>& records,
                                              std::optional<std::string_view> preferredID) {
    // Without a memory figure no record is too large, so the result is empty only when the role
    // has no record that the registry lets through.
    return LocalModelSelectionPolicy{}.rewriteDecision(records, preferredID, std::nullopt).record;
}

std::optional<LocalModelRecord> transcriptionRecord(const std::vector<LocalModelRecord>& records,
                                                    std::optional<std::string_view> preferredID) {
    // Only the record is handed on; a caller that needs the reason or the blocked ids has to ask
    // the policy itself.
    return LocalModelSelectionPolicy{}
        .transcriptionDecision(records, preferredID, std::nullopt)
        .record;
}

} // namespace LocalModelSelection

} // namespace murla
