#include "core/capture/SelectionPasteboardFlavorInventory.hpp"

#include <algorithm>
#include <utility>

namespace murla {

std::optional<SelectionRepresentationKind>
representationKind(SelectionPasteboardFlavorCapability capability) {
    using C = SelectionPasteboardFlavorCapability;
    using K = SelectionRepresentationKind;
    switch (capability) {
    case C::plainText:
        return K::plainText;
    case C::attributedText:
        return K::attributedText;
    case C::html:
    case C::webArchive:
        return K::html;
    case C::rtf:
    case C::rtfd:
        return K::rtf;
    case C::url:
    case C::fileURL:
    case C::image:
    case C::pdf:
    case C::appPrivate:
    case C::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

bool operator<(const SelectionPasteboardFlavor& a, const SelectionPasteboardFlavor& b) {
    if (a.typeIdentifier != b.typeIdentifier) {
        return a.typeIdentifier < b.typeIdentifier;
    }
    return rawValueLess(a.capability, b.capability);
}

SelectionPasteboardFlavorInventory::SelectionPasteboardFlavorInventory(
    std::optional<std::int64_t> count, std::vector<SelectionPasteboardFlavor> givenFlavors)
    : itemCount(count) {
    if (itemCount && *itemCount < 0) {
        itemCount = 0;
    }
    // Of several flavours with one identifier, the one whose capability sorts first survives.
    std::stable_sort(givenFlavors.begin(), givenFlavors.end());
    for (auto& flavor : givenFlavors) {
        if (flavors.empty() || flavors.back().typeIdentifier != flavor.typeIdentifier) {
            flavors.push_back(std::move(flavor));
        }
    }
}

std::vector<SelectionPasteboardFlavorCapability>
SelectionPasteboardFlavorInventory::capabilityLabels() const {
    std::vector<SelectionPasteboardFlavorCapability> labels;
    for (const auto& flavor : flavors) {
        labels.push_back(flavor.capability);
    }
    return sortedUniqueByRawValue(std::move(labels));
}

std::vector<SelectionRepresentationKind>
SelectionPasteboardFlavorInventory::representationKinds() const {
    std::vector<SelectionRepresentationKind> kinds;
    for (const auto label : capabilityLabels()) {
        if (const auto kind = representationKind(label)) {
            kinds.push_back(*kind);
        }
    }
    return sortedUniqueByRawValue(std::move(kinds));
}

} // namespace murla
