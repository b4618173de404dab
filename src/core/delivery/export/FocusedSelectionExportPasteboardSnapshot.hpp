#pragma once

// The private pasteboard as one export session sees it: its change count and the type
// identifiers of its items, before and after the target's Copy command.

#include "platform/Pasteboard.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace murla {

struct FocusedSelectionExportPasteboardSnapshot {
    std::int64_t changeCount = 0;
    // One entry per item in pasteboard order, each its types as the pasteboard reports them.
    std::vector<std::vector<std::string>> itemTypeIdentifiers;

    // Reads the pasteboard: blocks as long as its changeCount() and items() do (a named
    // pasteboard never blocks).
    static FocusedSelectionExportPasteboardSnapshot of(Pasteboard& pasteboard);

    bool operator==(const FocusedSelectionExportPasteboardSnapshot&) const = default;
};

// The shape of the private pasteboard before the export, kept to put it back afterwards: the
// item types only, never their content. Identifiers are trimmed; blank ones, and items left
// without any, are dropped; the order of items and of types stays.
struct FocusedSelectionExportPasteboardMetadataBackup {
    std::int64_t changeCount = 0;
    std::vector<std::vector<std::string>> itemTypeIdentifiers;

    FocusedSelectionExportPasteboardMetadataBackup(
        std::int64_t changeCount, const std::vector<std::vector<std::string>>& itemTypeIdentifiers);

    static std::vector<std::vector<std::string>>
    normalized(const std::vector<std::vector<std::string>>& itemTypeIdentifiers);

    bool operator==(const FocusedSelectionExportPasteboardMetadataBackup&) const = default;
};

} // namespace murla
