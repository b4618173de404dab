#include "core/capture/SelectionCaptureMetadata.hpp"

#include <algorithm>
#include <utility>

namespace murla {

namespace {

// Overlapping spans are all kept: only empty and exactly repeated ones go.
std::vector<ProtectedSpan> normalizedProtectedSpans(std::vector<ProtectedSpan> spans) {
    std::erase_if(spans, [](const ProtectedSpan& span) { return span.isEmpty(); });
    // The order compares every field, so repeats end up side by side.
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    return spans;
}

} // namespace

SelectionCaptureMetadata::SelectionCaptureMetadata(
    std::int64_t characterCount, bool embeddedObject,
    std::vector<SelectionRepresentationKind> kinds, std::vector<ProtectedSpan> spans,
    std::optional<SelectionPasteboardFlavorInventory> inventory)
    : plainTextCharacterCount(std::max<std::int64_t>(characterCount, 0)),
      containsEmbeddedObjectPlaceholder(embeddedObject),
      protectedSpans(normalizedProtectedSpans(std::move(spans))) {
    if (inventory) {
        // Re-running the inventory's own constructor clamps and sorts a hand-assigned one.
        SelectionPasteboardFlavorInventory normalized(inventory->itemCount,
                                                      std::move(inventory->flavors));
        if (!normalized.isEmpty()) {
            pasteboardFlavorInventory = std::move(normalized);
        }
    }
    if (containsEmbeddedObjectPlaceholder) {
        kinds.push_back(SelectionRepresentationKind::embeddedObjectPlaceholder);
    }
    if (pasteboardFlavorInventory) {
        for (const auto kind : pasteboardFlavorInventory->representationKinds()) {
            kinds.push_back(kind);
        }
    }
    representationKinds = sortedUniqueByRawValue(std::move(kinds));
}

} // namespace murla
