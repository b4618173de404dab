#pragma once

// What the Local Models pane's lists show, from the download manager's values: the installed
// models and the downloadable ones of a role in display order, and a download's progress.

#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace murla::local_model_lists {

// The role's installed records. Writing models ("rewrite") by descending selection rank (an
// unrated model ranks 50); equal ranks and speech models keep the manager's order.
std::vector<LocalModelRecord> installedRecords(const std::vector<LocalModelRecord>& records,
                                               std::string_view role);
// The role's registry entries that have no installed record with the same id (whatever its
// version), in the same order as installedRecords.
std::vector<ModelRegistryEntry> availableEntries(const std::vector<ModelRegistryEntry>& entries,
                                                 const std::vector<LocalModelRecord>& records,
                                                 std::string_view role);

// completed / total when a total of at least 1 is known, clamped to 0…1; else 0.
double progressFraction(const LocalModelTransferProgress& progress);
// The completed size, and " of " the total whenever a total is known (also 0).
std::string progressText(const LocalModelTransferProgress& progress);

} // namespace murla::local_model_lists
