#pragma once

#include "base/JsonFwd.hpp"
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "core/vocabulary/ProtectedSpan.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// What one selection capture saw besides the text itself. Every constructor and the decoder
// normalise what they are given, so every record holds: a count of at least 0; distinct kinds in
// raw-value order that include the embedded-object kind when the flag is set and every kind of
// the inventory; spans sorted, without empty or repeated spans; and an inventory only when it
// knows something.
struct SelectionCaptureMetadata {
    std::int64_t plainTextCharacterCount = 0; // user-perceived characters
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

    // The record of a captured text: its characters and embedded objects are read from the text
    // itself. The protected spans come from the caller's classification of the same text (the
    // rewrite engine's classifier, which sits above the capture records).
    static SelectionCaptureMetadata
    fromPlainText(std::string_view plainText, std::vector<ProtectedSpan> protectedSpans,
                  std::vector<SelectionRepresentationKind> representationKinds,
                  std::optional<SelectionPasteboardFlavorInventory> pasteboardFlavorInventory);

    // Whether the text holds an object replacement character (U+FFFC), also one that a mark
    // joins to a following character.
    static bool textContainsEmbeddedObjectPlaceholder(std::string_view text);
    // The kinds a capture's findings amount to, in raw-value order; the inventory is taken as
    // it is, even when empty.
    static std::vector<SelectionRepresentationKind>
    representationKindsFor(bool hasPlainText, bool hasAttributedText,
                           bool containsEmbeddedObjectPlaceholder,
                           const std::optional<SelectionPasteboardFlavorInventory>& inventory);

    // One line for the activity log, e.g. "57 characters; formats: html,plain_text; protected
    // spans: email_address=1,url=1; pasteboard items: 1; …". Counts and names only.
    std::string summary() const;

    bool operator==(const SelectionCaptureMetadata&) const = default;
};

// Every key is optional when reading (missing or null: 0, false, empty, empty, none); a value of
// the wrong type fails, the inventory is read leniently, and the result is normalised again.
OrderedJson toJson(const SelectionCaptureMetadata& metadata);
void fromJson(const JsonReader& reader, SelectionCaptureMetadata& metadata);

} // namespace murla
