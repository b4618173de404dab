#pragma once

#include "base/Enum.hpp"

#include <array>
#include <vector>

namespace murla {

// The forms in which a captured selection exists. Lists of kinds are kept in raw-value order
// (attributed_text, embedded_object_placeholder, html, plain_text, rtf, unknown), never in
// declaration order: use rawValueLess / sortedUniqueByRawValue, not the built-in `<`.
enum class SelectionRepresentationKind {
    plainText,
    attributedText,
    html,
    rtf,
    embeddedObjectPlaceholder,
    unknown,
};

template <> struct EnumTable<SelectionRepresentationKind> {
    static constexpr std::array entries{
        EnumEntry{SelectionRepresentationKind::plainText, "plain_text"},
        EnumEntry{SelectionRepresentationKind::attributedText, "attributed_text"},
        EnumEntry{SelectionRepresentationKind::html, "html"},
        EnumEntry{SelectionRepresentationKind::rtf, "rtf"},
        EnumEntry{SelectionRepresentationKind::embeddedObjectPlaceholder,
                  "embedded_object_placeholder"},
        EnumEntry{SelectionRepresentationKind::unknown, "unknown"},
    };
};

// Two different notions of "rich", kept apart on purpose:
// - any representation beyond the text itself: every kind but plain text and the embedded-object
//   placeholder, so an unknown representation counts. This guards whether a rich payload may be
//   read at all.
bool hasNonPlainRepresentation(const std::vector<SelectionRepresentationKind>& kinds);
// - formatting that a format-preserving edit could keep: attributed text, HTML or RTF only.
bool hasFormattedRepresentation(const std::vector<SelectionRepresentationKind>& kinds);
bool hasEmbeddedObjectRepresentation(const std::vector<SelectionRepresentationKind>& kinds);

} // namespace murla
