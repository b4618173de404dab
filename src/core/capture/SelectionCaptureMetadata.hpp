#pragma once

#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"
#include "core/vocabulary/ProtectedSpan.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

// What one selection capture saw besides the text itself. The constructor normalises what it is
// given, so every record holds: a count of at least 0; distinct kinds in raw-value order that
// include the embedded-object kind when the flag is set and every kind of the inventory; spans
// sorted, without empty or repeated spans; and an inventory only when it knows something.
struct SelectionCaptureMetadata {
    std::int64_t plainTextCharacterCount = 0;
    bool containsEmbeddedObjectPlaceholder = false;
    std::vector<SelectionRepresentationKind> representationKinds;
    std::vector<ProtectedSpan> protectedSpans;
    std::optional<SelectionPasteboardFlavorInventory> pasteboardFlavorInventory;

    SelectionCaptureMetadata() = default;
    SelectionCaptureMetadata(
        std::int64_t plainTextCharacterCount, bool containsEmbeddedObjectPlaceholder,
        std::vector<SelectionRepresentationKind> representationKinds,
        std::vector<ProtectedSpan> protectedSpans = {},
        std::optional<SelectionPasteboardFlavorInventory> pasteboardFlavorInventory = std::nullopt);

    bool operator==(const SelectionCaptureMetadata&) const = default;
};

} // namespace murla
