#pragma once

// Which text model is resident in the session pool, and what making another one resident means.

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "core/models/LocalModelRecord.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace murla {

// Same id with another version, checksum or file location is another model.
struct LocalResidentTextModelKey {
    std::string modelID;
    std::string version;
    std::string sha256;
    // The model file's path with "." and ".." components resolved.
    std::string filePath;

    static LocalResidentTextModelKey of(const LocalModelRecord& model,
                                        const std::filesystem::path& file);

    bool operator==(const LocalResidentTextModelKey&) const = default;
};

enum class LocalResidentTextModelTransition { load, reuse, reload };

template <> struct EnumTable<LocalResidentTextModelTransition> {
    static constexpr std::array entries{
        EnumEntry{LocalResidentTextModelTransition::load, "load"},
        EnumEntry{LocalResidentTextModelTransition::reuse, "reuse"},
        EnumEntry{LocalResidentTextModelTransition::reload, "reload"},
    };
};

struct LocalResidentTextModelSlot {
    // What is resident or being made resident.
    std::optional<LocalResidentTextModelKey> currentKey;
    // The last load or use.
    std::optional<Timestamp> lastUsedAt;

    // The transition to `key` (judged before it is recorded); records the key and the time.
    LocalResidentTextModelTransition prepare(const LocalResidentTextModelKey& key, Timestamp now);
    LocalResidentTextModelTransition transitionTo(const LocalResidentTextModelKey& key) const;

    bool operator==(const LocalResidentTextModelSlot&) const = default;
};

} // namespace murla
