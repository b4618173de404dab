/*
 * Turns raw pasteboard type identifiers into classified flavours and collects them in a sorted
 * inventory with one flavour per identifier. An identifier is normalised, then classified, then
 * paired with its settled capability; raw lists and JSON both take this path through make(). The
 * inventory derives its capability labels and representation kinds from the flavours on each call,
 * so nothing is cached that could go stale. Classification compares exact bytes and therefore
 * relies on normalisation having run first.
 */
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"

#include "base/Json.hpp"
#include "base/Strings.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace murla {

namespace {

using Capability = SelectionPasteboardFlavorCapability;

struct ExactIdentifiers {
    // Entries must be lower case with single inner spaces, because they are compared with
    // normalised identifiers. "NSStringPboardType" matches only through its lower-cased form.
    std::initializer_list<std::string_view> identifiers;
    Capability capability;
};

// Whole-identifier matches, tried before any prefix or substring rule so that the well-known
// vendor identifiers among them keep their meaning.
const std::initializer_list<ExactIdentifiers> kExactIdentifiers{
    {{"public.utf8-plain-text", "public.utf16-plain-text", "public.utf16-external-plain-text",
      "public.plain-text", "public.text", "com.apple.traditional-mac-plain-text",
      "nsstringpboardtype", "string"},
     Capability::plainText},
    {{"public.html", "apple html pasteboard type"}, Capability::html},
    {{"public.rtf", "nsrtfpboardtype", "next rtf pasteboard type"}, Capability::rtf},
    {{"public.rtfd", "com.apple.flat-rtfd", "nsrtfdpboardtype", "next rtfd pasteboard type"},
     Capability::rtfd},
    {{"com.apple.cocoa.pasteboard.attributed-string"}, Capability::attributedText},
    {{"com.apple.webarchive"}, Capability::webArchive},
    {{"public.url", "nsurlpboardtype"}, Capability::url},
    {{"public.file-url", "nsfilenamespboardtype"}, Capability::fileURL},
    {{"public.png", "public.jpeg", "public.jpg", "public.tiff", "public.gif", "public.heic",
      "public.image"},
     Capability::image},
    {{"com.adobe.pdf", "public.pdf"}, Capability::pdf},
};

// Substring rules, in order: "rtfd" must be tried before "rtf".
const std::initializer_list<std::pair<std::string_view, Capability>> kTellingSubstrings{
    {"html", Capability::html},
    {"rtfd", Capability::rtfd},
    {"rtf", Capability::rtf},
    {"attributed", Capability::attributedText},
};

// "public.html" given once as unknown and once as html keeps html, since "html" sorts before
// "unknown". As "app_private" sorts before all other raw values, a private entry wins over any
// repeat.
std::vector<SelectionPasteboardFlavor>
normalizedFlavors(std::vector<SelectionPasteboardFlavor> flavors) {
    // Of several flavours with one identifier, the one whose capability sorts first survives.
    std::stable_sort(flavors.begin(), flavors.end());
    std::vector<SelectionPasteboardFlavor> kept;
    for (auto& flavor : flavors) {
        // Sorting has put equal identifiers side by side, so looking at the last kept flavour is
        // enough.
        if (kept.empty() || kept.back().typeIdentifier != flavor.typeIdentifier) {
            kept.push_back(std::move(flavor));
        }
    }
    return kept;
}

// An absent count stays absent, meaning not known, while a negative one such as -3 becomes a known
// 0.
std::optional<std::int64_t> clampedCount(std::optional<std::int64_t> count) {
    if (count && *count < 0) {
        return 0;
    }
    return count;
}

} // namespace

std::optional<SelectionRepresentationKind> representationKind(Capability capability) {
    using K = SelectionRepresentationKind;
    // With no default case, compilers can warn when a new capability is added without a decision
    // here.
    switch (capability) {
    case Capability::plainText:
        return K::plainText;
    case Capability::attributedText:
        return K::attributedText;
    // A web archive counts as HTML and RTFD as RTF, so the finer distinction survives only in the
    // capability labels.
    case Capability::html:
    case Capability::webArchive:
        return K::html;
    case Capability::rtf:
    case Capability::rtfd:
        return K::rtf;
    case Capability::url:
    case Capability::fileURL:
    case Capability::image:
    case Capability::pdf:
    case Capability::appPrivate:
    case Capability::unknown:
        return std::nullopt;
    }
    // Reached only by a value outside the named enumerators.
    return std::nullopt;
}

// Plain text merged with html, web_archive and pdf gives html and plain_text: the two HTML sources
// fold into one and the PDF adds nothing.
std::vector<SelectionRepresentationKind>
mergedRepresentationKinds(std::vector<SelectionRepresentationKind> kinds,
                          const std::vector<Capability>& capabilities) {
    for (const auto capability : capabilities) {
        if (const auto kind = representationKind(capability)) {
            kinds.push_back(*kind);
        }
    }
    return sortedUniqueByRawValue(std::move(kinds));
}

// The list may be in any order, and an empty one gives false.
bool hasAppPrivateCapability(const std::vector<Capability>& capabilities) {
    return std::find(capabilities.begin(), capabilities.end(), Capability::appPrivate) !=
           capabilities.end();
}

std::optional<std::string>
SelectionPasteboardFlavor::normalizedTypeIdentifier(std::string_view identifier) {
    // Trimming comes first so that an identifier of nothing but blanks is recognised as empty. "
    // Apple HTML  pasteboard type " ends up as "apple html pasteboard type", which the exact table
    // knows.
    const std::string trimmed = unicode::trim(identifier);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return unicode::collapseWhiteSpace(unicode::toLower(trimmed));
}

// The first rule that matches decides. Unnormalised input falls through: "Public.HTML" matches no
// table entry, no prefix and no substring, so it would come out as unknown.
Capability SelectionPasteboardFlavor::classify(std::string_view identifier) {
    for (const auto& exact : kExactIdentifiers) {
        if (std::find(exact.identifiers.begin(), exact.identifiers.end(), identifier) !=
            exact.identifiers.end()) {
            return exact.capability;
        }
    }
    // This must stay ahead of the substring rules: "com.example.html" is private although it
    // contains "html". Vendor names with a public meaning, such as "com.adobe.pdf", have already
    // returned above.
    if (identifier.starts_with("com.") || identifier.starts_with("dyn.")) {
        return Capability::appPrivate;
    }
    // The table order settles identifiers with several matches, so one containing both "html" and
    // "rtf" is html.
    for (const auto& [needle, capability] : kTellingSubstrings) {
        if (identifier.find(needle) != std::string_view::npos) {
            return capability;
        }
    }
    return Capability::unknown;
}

std::optional<SelectionPasteboardFlavor>
SelectionPasteboardFlavor::make(std::string_view typeIdentifier,
                                std::optional<Capability> givenCapability) {
    auto normalized = normalizedTypeIdentifier(typeIdentifier);
    if (!normalized) {
        return std::nullopt;
    }
    // The identifier is classified even when a capability is given, because only this shows
    // whether it is private. "com.example.notes" claimed as html stays app_private, while
    // "public.data" claimed as pdf becomes pdf.
    const Capability inferred = classify(*normalized);
    // A private flavour stays private whatever a caller claims it delivers.
    const Capability settled =
        inferred == Capability::appPrivate ? inferred : givenCapability.value_or(inferred);
    return SelectionPasteboardFlavor{std::move(*normalized), settled};
}

// Both fields take part, as in operator==, so two flavours are equivalent in this order only when
// they are equal.
bool operator<(const SelectionPasteboardFlavor& a, const SelectionPasteboardFlavor& b) {
    if (a.typeIdentifier != b.typeIdentifier) {
        return a.typeIdentifier < b.typeIdentifier;
    }
    return rawValueLess(a.capability, b.capability);
}

OrderedJson toJson(const SelectionPasteboardFlavor& flavor) {
    OrderedJson json = OrderedJson::object();
    // The identifier itself is written here, unlike in the inventory's summary.
    json["typeIdentifier"] = flavor.typeIdentifier;
    json["capability"] = jsonEnum(flavor.capability);
    return json;
}

void fromJson(const JsonReader& reader, SelectionPasteboardFlavor& flavor) {
    // A missing identifier is treated like a blank one, so both end in the same error below.
    const std::string identifier = reader.optionalString("typeIdentifier").value_or("");
    std::optional<Capability> given;
    if (const auto raw = reader.optionalString("capability")) {
        given = parseEnum<Capability>(*raw);
    }
    auto made = SelectionPasteboardFlavor::make(identifier, given);
    if (!made) {
        // At the root the reader's path is empty, and joining would leave a leading dot.
        const std::string path =
            reader.path().empty() ? "typeIdentifier" : reader.path() + ".typeIdentifier";
        throw DecodingError(path, "Selection pasteboard flavor type identifier cannot be empty.");
    }
    flavor = std::move(*made);
}

// Nothing is reclassified or normalised here, so "Public.HTML" and "public.html" would remain two
// flavours. Callers with raw identifiers go through make() first.
SelectionPasteboardFlavorInventory::SelectionPasteboardFlavorInventory(
    std::optional<std::int64_t> count, std::vector<SelectionPasteboardFlavor> givenFlavors)
    : itemCount(clampedCount(count)), flavors(normalizedFlavors(std::move(givenFlavors))) {}

// Two items that both offer "public.html" give one flavour; the item count is the caller's and is
// not derived from the list.
SelectionPasteboardFlavorInventory SelectionPasteboardFlavorInventory::fromTypeIdentifiers(
    std::optional<std::int64_t> itemCount, const std::vector<std::string>& typeIdentifiers) {
    std::vector<SelectionPasteboardFlavor> flavors;
    for (const auto& identifier : typeIdentifiers) {
        if (auto flavor = SelectionPasteboardFlavor::make(identifier)) {
            flavors.push_back(std::move(*flavor));
        }
    }
    return {itemCount, std::move(flavors)};
}

std::vector<Capability> SelectionPasteboardFlavorInventory::capabilityLabels() const {
    std::vector<Capability> labels;
    for (const auto& flavor : flavors) {
        labels.push_back(flavor.capability);
    }
    // Different flavours often share a capability: "public.png" and "public.tiff" give a single
    // image label.
    return sortedUniqueByRawValue(std::move(labels));
}

std::vector<SelectionRepresentationKind>
SelectionPasteboardFlavorInventory::representationKinds() const {
    return mergedRepresentationKinds({}, capabilityLabels());
}

// The flavour number counts identifiers, not capabilities, so PNG plus TIFF reads "pasteboard
// flavors: 2; pasteboard capabilities: image".
std::string SelectionPasteboardFlavorInventory::summary() const {
    std::vector<std::string> parts;
    if (itemCount) {
        parts.push_back("pasteboard items: " + std::to_string(*itemCount));
    }
    if (!flavors.empty()) {
        parts.push_back("pasteboard flavors: " + std::to_string(flavors.size()));
        std::vector<std::string_view> labels;
        for (const auto label : capabilityLabels()) {
            labels.push_back(rawValue(label));
        }
        parts.push_back("pasteboard capabilities: " + join(labels, ","));
    }
    return join(parts, "; ");
}

OrderedJson toJson(const SelectionPasteboardFlavorInventory& inventory) {
    OrderedJson json = OrderedJson::object();
    // A count of 0 is written, which keeps "no items" apart from "not known" when read back.
    if (inventory.itemCount) {
        json["itemCount"] = *inventory.itemCount;
    }
    OrderedJson flavors = OrderedJson::array();
    for (const auto& flavor : inventory.flavors) {
        flavors.push_back(toJson(flavor));
    }
    json["flavors"] = std::move(flavors);
    return json;
}

void fromJson(const JsonReader& reader, SelectionPasteboardFlavorInventory& inventory) {
    // This check stands outside the try blocks, so its error reaches the caller.
    reader.expectObject();
    std::optional<std::int64_t> itemCount;
    try {
        itemCount = reader.optionalInt64("itemCount");
    } catch (const DecodingError&) {
        // An unreadable count is simply not known.
    }
    std::vector<SelectionPasteboardFlavor> flavors;
    const auto list = reader.find("flavors");
    // Checking the type first makes a null or wrongly typed list count as empty instead of
    // failing.
    if (list && list->value().is_array()) {
        for (const auto& element : list->asArray()) {
            try {
                flavors.push_back(element.as<SelectionPasteboardFlavor>());
            } catch (const DecodingError&) {
                // One unreadable flavour must not cost the others.
            }
        }
    }
    // The constructor clamps and sorts again, so stored data that is out of order or holds repeats
    // still yields a valid inventory.
    inventory = SelectionPasteboardFlavorInventory(itemCount, std::move(flavors));
}

} // namespace murla
