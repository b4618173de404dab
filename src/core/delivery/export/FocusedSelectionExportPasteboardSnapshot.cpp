/*
 * Reads a pasteboard's change count and item types into a snapshot, and cleans such types for the
 * backup.
 */
#include "core/delivery/export/FocusedSelectionExportPasteboardSnapshot.hpp"

#include "base/Unicode.hpp"
#include "core/delivery/SelectionPasteboardFlavorReader.hpp"

namespace murla {

FocusedSelectionExportPasteboardSnapshot
FocusedSelectionExportPasteboardSnapshot::of(Pasteboard& pasteboard) {
    // The count is read before the types, so a change between the two reads leaves an older count
    // beside newer types.
    const std::int64_t changeCount = pasteboard.changeCount();
    return {changeCount, SelectionPasteboardFlavorReader::itemTypeIdentifiers(pasteboard)};
}

FocusedSelectionExportPasteboardMetadataBackup::FocusedSelectionExportPasteboardMetadataBackup(
    std::int64_t changeCount, const std::vector<std::vector<std::string>>& itemTypeIdentifiers)
    : changeCount(changeCount), itemTypeIdentifiers(normalized(itemTypeIdentifiers)) {}

std::vector<std::vector<std::string>> FocusedSelectionExportPasteboardMetadataBackup::normalized(
    const std::vector<std::vector<std::string>>& itemTypeIdentifiers) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : itemTypeIdentifiers) {
        std::vector<std::string> types;
        for (const auto& identifier : item) {
            if (auto trimmed = unicode::trim(identifier); !trimmed.empty()) {
                types.push_back(std::move(trimmed));
            }
        }
        // Dropping an item moves later ones forward, so indexes no longer match the pasteboard: {"
        // a ", ""}, {" "}, {"b"} becomes {"a"}, {"b"}.
        if (!types.empty()) {
            out.push_back(std::move(types));
        }
    }
    return out;
}

} // namespace murla
