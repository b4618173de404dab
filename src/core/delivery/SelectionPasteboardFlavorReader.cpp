/*
 * Reads the type identifiers off a pasteboard item by item, then, as a separate step that works on
 * plain lists alone, folds them into one inventory.
 */
#include "core/delivery/SelectionPasteboardFlavorReader.hpp"

namespace murla {

std::vector<std::vector<std::string>>
SelectionPasteboardFlavorReader::itemTypeIdentifiers(Pasteboard& pasteboard) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : pasteboard.items()) {
        // The entry is added before the representations are read, so an item without any still
        // gets an empty list and is counted.
        auto& types = out.emplace_back();
        for (const auto& representation : item.representations) {
            types.push_back(representation.type);
        }
    }
    return out;
}

std::optional<SelectionPasteboardFlavorInventory> SelectionPasteboardFlavorReader::inventory(
    const std::vector<std::vector<std::string>>& itemTypeIdentifiers) {
    std::vector<std::string> flattened;
    for (const auto& item : itemTypeIdentifiers) {
        flattened.insert(flattened.end(), item.begin(), item.end());
    }
    // Flattening loses the item bounds, so the count comes from the outer list: {{"a", "b"}, {}}
    // gives a count of 2 and the identifiers a, b.
    auto inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
        static_cast<std::int64_t>(itemTypeIdentifiers.size()), flattened);
    // The item count alone says nothing about the selection's content.
    if (inventory.flavors.empty()) {
        return std::nullopt;
    }
    return inventory;
}

} // namespace murla
