#pragma once

// The format-neutral model of a captured selection: blocks of styled runs, where a run may carry
// a link or stand for a protected inline object that an edit must leave exactly as it was.
//
// Texts and ids compare under Unicode canonical equivalence (Text). Every field may be assigned
// freely; JSON reading stores what it reads without clamping or validating, and validated() is
// the gate a document passes before anything edits it.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murla {

enum class RichContentClass { plainText, attributedText, rtf, rtfd, html, webArchive, appPrivate };

template <> struct EnumTable<RichContentClass> {
    static constexpr std::array entries{
        EnumEntry{RichContentClass::plainText, "plain_text"},
        EnumEntry{RichContentClass::attributedText, "attributed_text"},
        EnumEntry{RichContentClass::rtf, "rtf"},
        EnumEntry{RichContentClass::rtfd, "rtfd"},
        EnumEntry{RichContentClass::html, "html"},
        EnumEntry{RichContentClass::webArchive, "web_archive"},
        EnumEntry{RichContentClass::appPrivate, "app_private"},
    };
};

enum class RichBlockKind { paragraph, heading, listItem, quote, code };

template <> struct EnumTable<RichBlockKind> {
    static constexpr std::array entries{
        EnumEntry{RichBlockKind::paragraph, "paragraph"},
        EnumEntry{RichBlockKind::heading, "heading"},
        EnumEntry{RichBlockKind::listItem, "list_item"},
        EnumEntry{RichBlockKind::quote, "quote"},
        EnumEntry{RichBlockKind::code, "code"},
    };
};

enum class ProtectedObjectKind {
    attachment,
    mention,
    channel,
    smartChip,
    date,
    customEmoji,
    unknownPrivate,
};

template <> struct EnumTable<ProtectedObjectKind> {
    static constexpr std::array entries{
        EnumEntry{ProtectedObjectKind::attachment, "attachment"},
        EnumEntry{ProtectedObjectKind::mention, "mention"},
        EnumEntry{ProtectedObjectKind::channel, "channel"},
        EnumEntry{ProtectedObjectKind::smartChip, "smart_chip"},
        EnumEntry{ProtectedObjectKind::date, "date"},
        EnumEntry{ProtectedObjectKind::customEmoji, "custom_emoji"},
        EnumEntry{ProtectedObjectKind::unknownPrivate, "unknown_private"},
    };
};

struct RichRunStyle {
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool struckThrough = false;
    bool monospace = false;
    std::optional<Text> fontFamily;

    bool operator==(const RichRunStyle&) const = default;
};

struct ProtectedObject {
    Text id;
    ProtectedObjectKind kind = ProtectedObjectKind::attachment;
    Text signature; // only ever compared for equality
    std::optional<Text> destination;

    bool operator==(const ProtectedObject&) const = default;
};

struct RichTextRun {
    Text id;
    Text text;
    RichRunStyle style;
    std::optional<Text> linkDestination;
    std::optional<ProtectedObject> protectedObject;
    bool editable = true;

    RichTextRun() = default;
    // A run made with a protected object is never editable, whatever `editable` says.
    RichTextRun(Text id, Text text, RichRunStyle style, std::optional<Text> linkDestination,
                std::optional<ProtectedObject> protectedObject, bool editable);

    bool operator==(const RichTextRun&) const = default;
};

struct RichBlock {
    Text id;
    RichBlockKind kind = RichBlockKind::paragraph;
    std::optional<std::int64_t> listDepth; // required (and >= 0) on list items only
    std::optional<Text> listMarker;
    std::vector<RichTextRun> runs;
    bool endsWithSoftBreak = false;

    bool operator==(const RichBlock&) const = default;
};

// Run id -> link destination.
using RichLinkMap = std::unordered_map<Text, Text>;

class RichSelectionDocument;

// What an edit must preserve of a document.
struct RichStructuralInvariant {
    std::vector<Text> blockIDs;
    std::vector<RichBlockKind> blockKinds;
    std::vector<ProtectedObject> protectedObjects;
    RichLinkMap linkDestinations;

    // True when `document` preserves this invariant. Without structural edits the block ids and
    // kinds must be the same in order; always, the protected objects in order and the link map
    // must be the same. A document in which two linked runs share an id never passes: its links
    // cannot be told apart.
    bool validate(const RichSelectionDocument& document, bool allowStructuralEdits) const;

    bool operator==(const RichStructuralInvariant&) const = default;
};

class RichSelectionDocument {
public:
    std::vector<RichBlock> blocks;
    RichContentClass sourceContentClass = RichContentClass::plainText;
    std::vector<Text> sourceFlavorIdentifiers;
    double captureConfidence = 0;

    RichSelectionDocument() = default;
    // Clamps the confidence to [0, 1]; not-a-number becomes 0.
    RichSelectionDocument(std::vector<RichBlock> blocks, RichContentClass sourceContentClass,
                          std::vector<Text> sourceFlavorIdentifiers, double captureConfidence);

    // One paragraph per line (split at every U+000A, empty lines kept), ids "block-<i>" and
    // "block-<i>-run-0".
    static RichSelectionDocument plainText(std::string_view text);

    // Run texts joined within a block, blocks joined with line feeds.
    std::string plainText() const;
    std::vector<ProtectedObject> protectedObjects() const;
    // The first destination wins when two linked runs share an id (an invalid document).
    RichLinkMap linkDestinations() const;
    RichStructuralInvariant structuralInvariant() const;

    // This document unchanged, or RichDocumentError (duplicateIdentifier, invalidListMetadata,
    // editableProtectedObject) for the first fault in that order.
    const RichSelectionDocument& validated() const;

    bool operator==(const RichSelectionDocument&) const = default;
};

OrderedJson toJson(const RichRunStyle& style);
void fromJson(const JsonReader& reader, RichRunStyle& style);
OrderedJson toJson(const ProtectedObject& object);
void fromJson(const JsonReader& reader, ProtectedObject& object);
OrderedJson toJson(const RichTextRun& run);
void fromJson(const JsonReader& reader, RichTextRun& run);
OrderedJson toJson(const RichBlock& block);
void fromJson(const JsonReader& reader, RichBlock& block);
OrderedJson toJson(const RichSelectionDocument& document);
void fromJson(const JsonReader& reader, RichSelectionDocument& document);

// The link map as a JSON object, keys in byte order so the output is stable.
OrderedJson toJson(const RichLinkMap& links);
void fromJson(const JsonReader& reader, RichLinkMap& links);

} // namespace murla

template <> struct std::hash<murla::ProtectedObject> {
    std::size_t operator()(const murla::ProtectedObject& object) const noexcept;
};
