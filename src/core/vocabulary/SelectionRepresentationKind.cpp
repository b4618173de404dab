/*
 * Answers yes-or-no questions about a list of kinds by scanning it, so order and duplicates do not
 * matter and an empty list gives false.
 */
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <algorithm>

namespace murla {

bool hasNonPlainRepresentation(const std::vector<SelectionRepresentationKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](SelectionRepresentationKind kind) {
        return kind != SelectionRepresentationKind::plainText &&
               kind != SelectionRepresentationKind::embeddedObjectPlaceholder;
    });
}

// An allow-list, unlike the exclusion test above: for {plainText, unknown} this returns false
// while hasNonPlainRepresentation returns true. A newly added kind stays unformatted until it is
// named here.
bool hasFormattedRepresentation(const std::vector<SelectionRepresentationKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](SelectionRepresentationKind kind) {
        return kind == SelectionRepresentationKind::attributedText ||
               kind == SelectionRepresentationKind::html ||
               kind == SelectionRepresentationKind::rtf;
    });
}

bool hasEmbeddedObjectRepresentation(const std::vector<SelectionRepresentationKind>& kinds) {
    return std::find(kinds.begin(), kinds.end(),
                     SelectionRepresentationKind::embeddedObjectPlaceholder) != kinds.end();
}

} // namespace murla
