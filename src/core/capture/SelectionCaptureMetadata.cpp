/*
 * Settles what one selection capture found into a record whose fields agree with each other, then
 * renders that record as a log line or as JSON. The plain-text factory and the decoder both end in
 * the five-argument constructor, the single place where counts are clamped, spans cleaned and
 * kinds merged. Kinds depend on the embedded-object flag and on the inventory, so those two are
 * settled first. The fields stay public and nothing recomputes them after a later assignment.
 */
#include "core/capture/SelectionCaptureMetadata.hpp"

#include "base/Json.hpp"
#include "base/Strings.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace murla {

namespace {

constexpr char32_t kObjectReplacementScalar = U'\uFFFC';

// Overlapping spans are all kept: only empty and exactly repeated ones go.
std::vector<ProtectedSpan> normalizedProtectedSpans(std::vector<ProtectedSpan> spans) {
    // An empty span covers no text, so it protects nothing and would only inflate the counts in
    // the log line.
    std::erase_if(spans, [](const ProtectedSpan& span) { return span.isEmpty(); });
    // The order compares every field, so repeats end up side by side.
    std::sort(spans.begin(), spans.end());
    // std::unique drops only neighbouring repeats, which is why the sort has to come first.
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    return spans;
}

// "email_address=1,url=2": per kind in declaration order, kinds without spans left out.
std::string protectedSpanSummary(const std::vector<ProtectedSpan>& spans) {
    // Only kinds that occur get an entry, so the lookup below also decides which kinds are
    // printed.
    std::map<ProtectedSpanKind, int> counts;
    for (const auto& span : spans) {
        ++counts[span.kind];
    }
    std::vector<std::string> entries;
    for (const auto kind : allCases<ProtectedSpanKind>()) {
        if (const auto it = counts.find(kind); it != counts.end()) {
            entries.push_back(std::string(rawValue(kind)) + "=" + std::to_string(it->second));
        }
    }
    return join(entries, ",");
}

} // namespace

// A negative count becomes 0, so -5 is stored as 0.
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
        // An inventory that knows nothing is stored as none, so the two forms of "no information"
        // compare equal and write the same JSON. A known count of 0 is enough to keep it.
        if (!normalized.isEmpty()) {
            pasteboardFlavorInventory = std::move(normalized);
        }
    }
    // The flag adds its kind, but the reverse does not hold: the kind in the given list leaves the
    // flag as passed. A kind listed twice is folded by the merge below.
    if (containsEmbeddedObjectPlaceholder) {
        kinds.push_back(SelectionRepresentationKind::embeddedObjectPlaceholder);
    }
    // This reads the settled member, not the parameter, whose flavours have already been moved
    // out.
    representationKinds = mergedRepresentationKinds(
        std::move(kinds), pasteboardFlavorInventory
                              ? pasteboardFlavorInventory->capabilityLabels()
                              : std::vector<SelectionPasteboardFlavorCapability>{});
}

// The count is in graphemes, not bytes or code points: "e" followed by a combining acute accent is
// one character but three UTF-8 bytes. Spans are taken as given and are not checked against the
// text.
SelectionCaptureMetadata SelectionCaptureMetadata::fromPlainText(
    std::string_view plainText, std::vector<ProtectedSpan> spans,
    std::vector<SelectionRepresentationKind> kinds,
    std::optional<SelectionPasteboardFlavorInventory> inventory) {
    return {static_cast<std::int64_t>(unicode::graphemeCount(plainText)),
            textContainsEmbeddedObjectPlaceholder(plainText), std::move(kinds), std::move(spans),
            std::move(inventory)};
}

bool SelectionCaptureMetadata::textContainsEmbeddedObjectPlaceholder(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        // Decoding scalar by scalar finds a placeholder even inside a larger grapheme, and
        // nextScalar moves the index forward. Empty text never enters the loop and gives false.
        if (unicode::nextScalar(text, index) == kObjectReplacementScalar) {
            return true;
        }
    }
    return false;
}

// Works without building a record. Plain text plus an inventory holding only "public.html" gives
// html and plain_text; no findings at all give an empty list.
std::vector<SelectionRepresentationKind> SelectionCaptureMetadata::representationKindsFor(
    bool hasPlainText, bool hasAttributedText, bool embeddedObject,
    const std::optional<SelectionPasteboardFlavorInventory>& inventory) {
    std::vector<SelectionRepresentationKind> kinds;
    if (hasPlainText) {
        kinds.push_back(SelectionRepresentationKind::plainText);
    }
    if (hasAttributedText) {
        kinds.push_back(SelectionRepresentationKind::attributedText);
    }
    if (embeddedObject) {
        kinds.push_back(SelectionRepresentationKind::embeddedObjectPlaceholder);
    }
    return mergedRepresentationKinds(
        std::move(kinds), inventory ? inventory->capabilityLabels()
                                    : std::vector<SelectionPasteboardFlavorCapability>{});
}

// The character count is always present, so a default record reads "0 characters"; the other parts
// appear only when they have something to say.
std::string SelectionCaptureMetadata::summary() const {
    std::vector<std::string> parts{std::to_string(plainTextCharacterCount) + " characters"};
    if (!representationKinds.empty()) {
        std::vector<std::string_view> names;
        for (const auto kind : representationKinds) {
            names.push_back(rawValue(kind));
        }
        parts.push_back("formats: " + join(names, ","));
    }
    if (containsEmbeddedObjectPlaceholder) {
        parts.emplace_back("embedded object placeholder");
    }
    if (!protectedSpans.empty()) {
        parts.push_back("protected spans: " + protectedSpanSummary(protectedSpans));
    }
    if (pasteboardFlavorInventory) {
        // An empty inventory can still be assigned to the public field by hand; skipping its empty
        // summary avoids a dangling "; " at the end.
        if (auto inventorySummary = pasteboardFlavorInventory->summary();
            !inventorySummary.empty()) {
            parts.push_back(std::move(inventorySummary));
        }
    }
    return join(parts, "; ");
}

OrderedJson toJson(const SelectionCaptureMetadata& metadata) {
    OrderedJson json = OrderedJson::object();
    json["plainTextCharacterCount"] = metadata.plainTextCharacterCount;
    json["containsEmbeddedObjectPlaceholder"] = metadata.containsEmbeddedObjectPlaceholder;
    OrderedJson kinds = OrderedJson::array();
    for (const auto kind : metadata.representationKinds) {
        kinds.push_back(jsonEnum(kind));
    }
    json["representationKinds"] = std::move(kinds);
    OrderedJson spans = OrderedJson::array();
    for (const auto& span : metadata.protectedSpans) {
        spans.push_back(toJson(span));
    }
    json["protectedSpans"] = std::move(spans);
    // The key is left out when there is no inventory, while empty kinds and spans are still
    // written as empty arrays.
    if (metadata.pasteboardFlavorInventory) {
        json["pasteboardFlavorInventory"] = toJson(*metadata.pasteboardFlavorInventory);
    }
    return json;
}

void fromJson(const JsonReader& reader, SelectionCaptureMetadata& metadata) {
    // All values are read before the assignment, so a decoding error leaves the target unchanged.
    // Going through the constructor also repairs stored data that breaks the record's rules, such
    // as a set flag without its kind.
    metadata = SelectionCaptureMetadata(
        reader.optionalInt64("plainTextCharacterCount").value_or(0),
        reader.optionalBool("containsEmbeddedObjectPlaceholder").value_or(false),
        reader
            .optionalArray<SelectionRepresentationKind>(
                "representationKinds",
                [](const JsonReader& element) {
                    return element.asEnum<SelectionRepresentationKind>();
                })
            .value_or(std::vector<SelectionRepresentationKind>{}),
        reader.optionalArray<ProtectedSpan>("protectedSpans")
            .value_or(std::vector<ProtectedSpan>{}),
        reader.optional<SelectionPasteboardFlavorInventory>("pasteboardFlavorInventory"));
}

} // namespace murla
