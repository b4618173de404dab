#pragma once

#include "core/capture/SelectionCaptureMetadata.hpp"

#include <string>
#include <vector>

namespace murla::test {

// A capture of a 12-character selection with the given kinds and, when identifiers are given, a
// one-item pasteboard inventory of them.
inline SelectionCaptureMetadata metadataWith(std::vector<SelectionRepresentationKind> kinds,
                                             std::vector<std::string> identifiers = {},
                                             bool embeddedObject = false) {
    std::optional<SelectionPasteboardFlavorInventory> inventory;
    if (!identifiers.empty()) {
        inventory = SelectionPasteboardFlavorInventory::fromTypeIdentifiers(1, identifiers);
    }
    return SelectionCaptureMetadata(12, embeddedObject, std::move(kinds), {}, inventory);
}

} // namespace murla::test
