#pragma once

// One status line per installed model for the settings window: current, update available,
// imported, or blocked by the release policy; which model is selected for its role; and the
// total size on disk. The download manager updates every model whose item carries an update entry
// by downloading that entry.

#include "base/Enum.hpp"
#include "base/Text.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace murla {

enum class LocalModelLifecycleStatus {
    current,         // the list's entry matches the installed file
    updateAvailable, // the list's entry differs from the installed file
    imported,        // the list has no entry for the model
    policyBlocked,   // the release policy blocks the installed model
};

template <> struct EnumTable<LocalModelLifecycleStatus> {
    static constexpr std::array entries{
        EnumEntry{LocalModelLifecycleStatus::current, "current"},
        EnumEntry{LocalModelLifecycleStatus::updateAvailable, "updateAvailable"},
        EnumEntry{LocalModelLifecycleStatus::imported, "imported"},
        EnumEntry{LocalModelLifecycleStatus::policyBlocked, "policyBlocked"},
    };
};

struct LocalModelLifecycleItem {
    LocalModelRecord record;
    LocalModelLifecycleStatus status = LocalModelLifecycleStatus::imported;
    std::optional<ModelRegistryEntry> updateEntry; // only with updateAvailable
    bool isActive = false;                         // the selected model of its role
    Text message;                                  // one sentence for the user

    const Text& id() const { return record.id; }
    bool canUpdate() const { return updateEntry.has_value(); }
    bool canRemove() const { return true; }

    bool operator==(const LocalModelLifecycleItem&) const = default;
};

struct LocalModelLifecycleInventory {
    std::vector<LocalModelLifecycleItem> items; // one per installed record, in record order
    std::int64_t totalSizeBytes = 0;

    std::int64_t updateCount() const;
    std::int64_t importedCount() const;
    std::int64_t policyBlockedCount() const;

    bool operator==(const LocalModelLifecycleInventory&) const = default;
};

struct LocalModelLifecyclePlanner {
    // `registryEntries` is the list in use: the built-in entries merged with the verified served
    // list. Negative record sizes count as 0 in the total.
    LocalModelLifecycleInventory
    inventory(const std::vector<LocalModelRecord>& installedRecords,
              const std::vector<ModelRegistryEntry>& registryEntries,
              std::optional<std::string_view> selectedRewriteModelID,
              std::optional<std::string_view> selectedTranscriptionModelID) const;

    LocalModelLifecycleItem
    item(const LocalModelRecord& record, const std::vector<ModelRegistryEntry>& registryEntries,
         std::optional<std::string_view> selectedRewriteModelID,
         std::optional<std::string_view> selectedTranscriptionModelID) const;

    bool operator==(const LocalModelLifecyclePlanner&) const = default;
};

} // namespace murla
