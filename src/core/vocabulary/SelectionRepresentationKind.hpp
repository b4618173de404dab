#pragma once

#include "base/Enum.hpp"

#include <array>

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

} // namespace murla
