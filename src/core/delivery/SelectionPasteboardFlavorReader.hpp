#pragma once

// Turns a pasteboard, or the type identifiers of its items, into the flavour inventory of a
// captured selection.

#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "platform/Pasteboard.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

struct SelectionPasteboardFlavorReader {
    // One inner list per item, its types in the item's order. Reads the pasteboard: blocks as
    // long as the pasteboard's items() does.
    static std::vector<std::vector<std::string>> itemTypeIdentifiers(Pasteboard& pasteboard);
    // None when no identifier is left once blank ones are dropped.
    static std::optional<SelectionPasteboardFlavorInventory>
    inventory(const std::vector<std::vector<std::string>>& itemTypeIdentifiers);
};

} // namespace murla
