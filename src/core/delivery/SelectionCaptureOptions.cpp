/*
 * Reads the provenance from whichever alternative the variant holds; None, which a
 * default-constructed source holds, carries no provenance and gives nullopt.
 */
#include "core/delivery/SelectionCaptureOptions.hpp"

namespace murla {

std::optional<SelectionPasteboardFlavorSourceProvenance>
SelectionPasteboardFlavorSource::provenance() const {
    if (const auto* identifiers = std::get_if<ItemTypeIdentifiers>(&value)) {
        return identifiers->provenance;
    }
    if (const auto* pasteboard = std::get_if<FromPasteboard>(&value)) {
        return pasteboard->provenance;
    }
    return std::nullopt;
}

} // namespace murla
