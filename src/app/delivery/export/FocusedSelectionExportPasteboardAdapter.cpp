/*
 * Rewrites a pasteboard from type names alone, clearing it before the new items are written.
 */
#include "app/delivery/export/FocusedSelectionExportPasteboardAdapter.hpp"

#include "core/delivery/export/FocusedSelectionExportPasteboardSnapshot.hpp"

namespace murla {

std::int64_t FocusedSelectionExportPasteboardAdapter::replaceMetadataOnlyContents(
    const std::vector<std::vector<std::string>>& itemTypeIdentifiers) {
    const auto shapes =
        FocusedSelectionExportPasteboardMetadataBackup::normalized(itemTypeIdentifiers);
    pasteboard->clear();
    std::vector<PasteboardItem> items;
    // An item with two types becomes one item with two empty representations, in the same order.
    for (const auto& types : shapes) {
        PasteboardItem item;
        for (const auto& type : types) {
            item.representations.push_back({type, std::string()});
        }
        items.push_back(std::move(item));
    }
    // With no shapes to rebuild, the pasteboard stays as clear() left it.
    if (!items.empty()) {
        pasteboard->writeItems(items);
    }
    return pasteboard->changeCount();
}

} // namespace murla
