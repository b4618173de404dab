#pragma once

#include "base/Enum.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// What one pasteboard flavour can deliver. Like the representation kinds, lists of capabilities
// are ordered by raw value ("app_private" first), not by declaration order.
enum class SelectionPasteboardFlavorCapability {
    plainText,
    attributedText,
    html,
    rtf,
    rtfd,
    webArchive,
    url,
    fileURL,
    image,
    pdf,
    appPrivate,
    unknown,
};

template <> struct EnumTable<SelectionPasteboardFlavorCapability> {
    static constexpr std::array entries{
        EnumEntry{SelectionPasteboardFlavorCapability::plainText, "plain_text"},
        EnumEntry{SelectionPasteboardFlavorCapability::attributedText, "attributed_text"},
        EnumEntry{SelectionPasteboardFlavorCapability::html, "html"},
        EnumEntry{SelectionPasteboardFlavorCapability::rtf, "rtf"},
        EnumEntry{SelectionPasteboardFlavorCapability::rtfd, "rtfd"},
        EnumEntry{SelectionPasteboardFlavorCapability::webArchive, "web_archive"},
        EnumEntry{SelectionPasteboardFlavorCapability::url, "url"},
        EnumEntry{SelectionPasteboardFlavorCapability::fileURL, "file_url"},
        EnumEntry{SelectionPasteboardFlavorCapability::image, "image"},
        EnumEntry{SelectionPasteboardFlavorCapability::pdf, "pdf"},
        EnumEntry{SelectionPasteboardFlavorCapability::appPrivate, "app_private"},
        EnumEntry{SelectionPasteboardFlavorCapability::unknown, "unknown"},
    };
};

// The representation a capability amounts to; none for links, files, images, PDFs, private and
// unknown flavours.
std::optional<SelectionRepresentationKind>
representationKind(SelectionPasteboardFlavorCapability capability);

// One flavour of a pasteboard item: a normalised type identifier and what it delivers.
struct SelectionPasteboardFlavor {
    std::string typeIdentifier;
    SelectionPasteboardFlavorCapability capability = SelectionPasteboardFlavorCapability::unknown;

    bool operator==(const SelectionPasteboardFlavor&) const = default;
};

// By identifier (byte order), then by the capability's raw value.
bool operator<(const SelectionPasteboardFlavor& a, const SelectionPasteboardFlavor& b);

// The flavours one captured selection offered. Every constructed inventory keeps its invariants:
// the item count is absent or at least 0, and the flavours are sorted with one flavour per
// identifier.
struct SelectionPasteboardFlavorInventory {
    std::optional<std::int64_t> itemCount;
    std::vector<SelectionPasteboardFlavor> flavors;

    SelectionPasteboardFlavorInventory() = default;
    SelectionPasteboardFlavorInventory(std::optional<std::int64_t> itemCount,
                                       std::vector<SelectionPasteboardFlavor> flavors);

    // Distinct capabilities of the flavours, in raw-value order.
    std::vector<SelectionPasteboardFlavorCapability> capabilityLabels() const;
    // Distinct representation kinds those capabilities amount to, in raw-value order.
    std::vector<SelectionRepresentationKind> representationKinds() const;
    // Nothing is known: no item count and no flavours. A count of 0 still counts as known.
    bool isEmpty() const { return !itemCount && flavors.empty(); }

    bool operator==(const SelectionPasteboardFlavorInventory&) const = default;
};

} // namespace murla
