#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The given kinds together with the kinds the capabilities amount to: distinct, in raw-value
// order.
std::vector<SelectionRepresentationKind>
mergedRepresentationKinds(std::vector<SelectionRepresentationKind> kinds,
                          const std::vector<SelectionPasteboardFlavorCapability>& capabilities);

bool hasAppPrivateCapability(const std::vector<SelectionPasteboardFlavorCapability>& capabilities);

// One flavour of a pasteboard item: a normalised type identifier and what it delivers.
struct SelectionPasteboardFlavor {
    std::string typeIdentifier;
    SelectionPasteboardFlavorCapability capability = SelectionPasteboardFlavorCapability::unknown;

    // Trimmed, lower-cased, inner white-space runs folded to one space; nothing when blank.
    static std::optional<std::string> normalizedTypeIdentifier(std::string_view identifier);
    // Classifies an already normalised identifier: exact names first, then vendor prefixes
    // ("com.", "dyn.": private to their application), then telling substrings.
    static SelectionPasteboardFlavorCapability classify(std::string_view normalizedIdentifier);
    // The flavour of a raw identifier, or nothing when it is blank. A given capability replaces
    // the inferred one, except that a private identifier always stays private.
    static std::optional<SelectionPasteboardFlavor>
    make(std::string_view typeIdentifier,
         std::optional<SelectionPasteboardFlavorCapability> capability = std::nullopt);

    bool operator==(const SelectionPasteboardFlavor&) const = default;
};

// By identifier (byte order), then by the capability's raw value.
bool operator<(const SelectionPasteboardFlavor& a, const SelectionPasteboardFlavor& b);

// Both keys are written. Reading settles the capability like make(): a blank identifier fails,
// an unknown or missing capability is inferred from the identifier.
OrderedJson toJson(const SelectionPasteboardFlavor& flavor);
void fromJson(const JsonReader& reader, SelectionPasteboardFlavor& flavor);

// The flavours one captured selection offered. Every constructed or decoded inventory keeps its
// invariants: the item count is absent or at least 0, and the flavours are sorted with one
// flavour per identifier.
struct SelectionPasteboardFlavorInventory {
    std::optional<std::int64_t> itemCount;
    std::vector<SelectionPasteboardFlavor> flavors;

    SelectionPasteboardFlavorInventory() = default;
    // Keeps the given capabilities; only the order and repeats are settled.
    SelectionPasteboardFlavorInventory(std::optional<std::int64_t> itemCount,
                                       std::vector<SelectionPasteboardFlavor> flavors);
    // From the raw type identifiers of all items in item order; blank identifiers are dropped.
    static SelectionPasteboardFlavorInventory
    fromTypeIdentifiers(std::optional<std::int64_t> itemCount,
                        const std::vector<std::string>& typeIdentifiers);

    // Distinct capabilities of the flavours, in raw-value order.
    std::vector<SelectionPasteboardFlavorCapability> capabilityLabels() const;
    // Distinct representation kinds those capabilities amount to, in raw-value order.
    std::vector<SelectionRepresentationKind> representationKinds() const;
    bool containsAppPrivateFlavor() const { return hasAppPrivateCapability(capabilityLabels()); }
    // Nothing is known: no item count and no flavours. A count of 0 still counts as known.
    bool isEmpty() const { return !itemCount && flavors.empty(); }
    // "pasteboard items: 1; pasteboard flavors: 3; pasteboard capabilities: html,plain_text,rtf";
    // empty when nothing is known. Counts and capability names only, never identifiers.
    std::string summary() const;

    bool operator==(const SelectionPasteboardFlavorInventory&) const = default;
};

// "itemCount" only when known, "flavors" always. Reading is lenient: it fails only on a value
// that is not an object; an unreadable count is absent, an unreadable list is empty, and a
// flavour that fails to read is dropped.
OrderedJson toJson(const SelectionPasteboardFlavorInventory& inventory);
void fromJson(const JsonReader& reader, SelectionPasteboardFlavorInventory& inventory);

} // namespace murla
