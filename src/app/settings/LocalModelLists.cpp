/*
 * Picks a role's models out of the full lists and puts them in display order, and turns a
 * transfer's byte counts into a fraction and a text. Installed and available models share one
 * sorting step, so both lists follow the same order. The inputs are never changed; each list is a
 * sorted copy.
 */
#include "app/settings/LocalModelLists.hpp"

#include "core/models/LocalModelEvaluationCatalog.hpp"

#include <algorithm>

namespace murla::local_model_lists {

namespace {

template <class Model> void sortForRole(std::vector<Model>& models, std::string_view role) {
    if (role != "rewrite") {
        return;
    }
    // Strictly greater gives descending order, and the stable sort keeps ties as they came: ranks
    // 50, 80, 50 become 80, then the first 50, then the second.
    std::stable_sort(models.begin(), models.end(), [](const Model& a, const Model& b) {
        return LocalModelEvaluationCatalog::profile(a.id.str(), a.role.str()).selectionRank >
               LocalModelEvaluationCatalog::profile(b.id.str(), b.role.str()).selectionRank;
    });
}

} // namespace

std::vector<LocalModelRecord> installedRecords(const std::vector<LocalModelRecord>& records,
                                               std::string_view role) {
    std::vector<LocalModelRecord> result;
    for (const LocalModelRecord& record : records) {
        if (record.role == role) {
            result.push_back(record);
        }
    }
    sortForRole(result, role);
    return result;
}

std::vector<ModelRegistryEntry> availableEntries(const std::vector<ModelRegistryEntry>& entries,
                                                 const std::vector<LocalModelRecord>& records,
                                                 std::string_view role) {
    std::vector<ModelRegistryEntry> result;
    for (const ModelRegistryEntry& entry : entries) {
        // Looks through the records of all roles, so an id installed under another role also hides
        // the entry.
        const bool installed =
            std::any_of(records.begin(), records.end(),
                        [&](const LocalModelRecord& r) { return r.id == entry.id; });
        if (entry.role == role && !installed) {
            result.push_back(entry);
        }
    }
    sortForRole(result, role);
    return result;
}

double progressFraction(const LocalModelTransferProgress& progress) {
    // Guards the division below against a total of zero; an unknown or negative total also reads
    // as no progress.
    if (!progress.totalBytes || *progress.totalBytes < 1) {
        return 0.0;
    }
    const double fraction =
        static_cast<double>(progress.completedBytes) / static_cast<double>(*progress.totalBytes);
    // 5 of 20 bytes gives 0.25, and 30 of 20 gives 1.0 rather than 1.5.
    return std::clamp(fraction, 0.0, 1.0);
}

std::string progressText(const LocalModelTransferProgress& progress) {
    std::string text = formatByteCountMBGB(progress.completedBytes);
    // Nothing is clamped here, so a count past the total is written as it is.
    if (progress.totalBytes) {
        text += " of " + formatByteCountMBGB(*progress.totalBytes);
    }
    return text;
}

} // namespace murla::local_model_lists
