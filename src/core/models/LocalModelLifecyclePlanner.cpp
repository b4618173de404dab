/*
 * Compares installed models with the registry list and derives a status, a message and, where the
 * two differ, the entry to update to. The inventory calls item() once per record and adds up the
 * sizes; its counts are worked out from the finished items on each call, so they follow any change
 * to the list. The release policy is asked first and overrides both the comparison and the
 * selection.
 */
#include "core/models/LocalModelLifecyclePlanner.hpp"

#include "base/Unicode.hpp"
#include "core/models/BuiltInModelRegistry.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace murla {
namespace {

std::int64_t countStatus(const std::vector<LocalModelLifecycleItem>& items,
                         LocalModelLifecycleStatus status) {
    return std::count_if(items.begin(), items.end(), [&](const LocalModelLifecycleItem& item) {
        return item.status == status;
    });
}

// A blocked model is never reported as in use, even when it is still the stored selection.
bool isActive(const LocalModelRecord& record, std::optional<std::string_view> selectedRewriteID,
              std::optional<std::string_view> selectedTranscriptionID) {
    if (BuiltInModelRegistry::isBlocked(record)) {
        return false;
    }
    if (record.role == LocalModelRole::rewrite) {
        return selectedRewriteID && record.id == *selectedRewriteID;
    }
    if (record.role == LocalModelRole::transcribe) {
        return selectedTranscriptionID && record.id == *selectedTranscriptionID;
    }
    return false;
}

// Version, size and memory need must be equal, while the checksum is compared without regard to
// case, so "AB12" matches "ab12". A record without a memory figure does not match an entry that
// has one, and so reads as an update.
bool matchesInstalledFile(const ModelRegistryEntry& entry, const LocalModelRecord& record) {
    return entry.version == record.version &&
           unicode::toLower(entry.sha256.view()) == unicode::toLower(record.sha256.view()) &&
           entry.sizeBytes == record.sizeBytes && entry.ramRequiredMB == record.ramRequiredMB;
}

} // namespace

// Counts items that carry an update entry, not those with a certain status; item() sets the two
// together.
std::int64_t LocalModelLifecycleInventory::updateCount() const {
    return std::count_if(items.begin(), items.end(),
                         [](const LocalModelLifecycleItem& item) { return item.canUpdate(); });
}

std::int64_t LocalModelLifecycleInventory::importedCount() const {
    return countStatus(items, LocalModelLifecycleStatus::imported);
}

std::int64_t LocalModelLifecycleInventory::policyBlockedCount() const {
    return countStatus(items, LocalModelLifecycleStatus::policyBlocked);
}

LocalModelLifecycleItem LocalModelLifecyclePlanner::item(
    const LocalModelRecord& record, const std::vector<ModelRegistryEntry>& registryEntries,
    std::optional<std::string_view> selectedRewriteModelID,
    std::optional<std::string_view> selectedTranscriptionModelID) const {
    LocalModelLifecycleItem result;
    result.record = record;

    // Returning here leaves updateEntry empty and isActive false, so a blocked model is never
    // offered an update even when the registry still lists it.
    if (BuiltInModelRegistry::isBlocked(record)) {
        result.status = LocalModelLifecycleStatus::policyBlocked;
        result.message = "Disabled by Murla's release policy. Remove this model and choose an "
                         "approved artifact.";
        return result;
    }

    result.isActive = isActive(record, selectedRewriteModelID, selectedTranscriptionModelID);
    // The role must match as well as the id: an entry with the same id under another role leaves
    // the model imported. With several matches the first in the list wins, so the order of the
    // entries matters.
    const auto entry = std::find_if(
        registryEntries.begin(), registryEntries.end(), [&](const ModelRegistryEntry& candidate) {
            return candidate.id == record.id && candidate.role == record.role;
        });
    if (entry == registryEntries.end()) {
        result.status = LocalModelLifecycleStatus::imported;
        result.message = "Imported or unmanaged model. Murla will not auto-update it.";
    } else if (matchesInstalledFile(*entry, record)) {
        result.status = LocalModelLifecycleStatus::current;
        result.message = "Current installed version.";
    } else {
        // A changed digest under an unchanged version still reads as an update ("1 -> 1").
        result.status = LocalModelLifecycleStatus::updateAvailable;
        result.updateEntry = *entry;
        result.message =
            "Update available: " + record.version.str() + " -> " + entry->version.str() + ".";
    }
    return result;
}

LocalModelLifecycleInventory LocalModelLifecyclePlanner::inventory(
    const std::vector<LocalModelRecord>& installedRecords,
    const std::vector<ModelRegistryEntry>& registryEntries,
    std::optional<std::string_view> selectedRewriteModelID,
    std::optional<std::string_view> selectedTranscriptionModelID) const {
    LocalModelLifecycleInventory result;
    result.items.reserve(installedRecords.size());
    for (const LocalModelRecord& record : installedRecords) {
        result.items.push_back(
            item(record, registryEntries, selectedRewriteModelID, selectedTranscriptionModelID));
        // A negative size would shrink the total, so it counts as 0: sizes 100, -5 and 50 add up
        // to 150. It also keeps the check below sound, which subtracts the total from the maximum
        // and so never forms a sum that overflows.
        const std::int64_t size = std::max<std::int64_t>(record.sizeBytes, 0);
        // Saturate rather than wrap: real model files never come near the limit.
        result.totalSizeBytes =
            size > std::numeric_limits<std::int64_t>::max() - result.totalSizeBytes
                ? std::numeric_limits<std::int64_t>::max()
                : result.totalSizeBytes + size;
    }
    return result;
}

} // namespace murla
