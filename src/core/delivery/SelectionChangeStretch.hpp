#pragma once

// The one stretch of a selection that an accepted rewrite changes, and whether it can be written
// alone without taking anything else of the document with it.
//
// Only the words the rewrite changed are written: from the first kept change to the last, the
// rest of the selection never touched. The stretch may not reach across what a plain-text write
// would flatten or delete: an object character (an image, a field, a link or paragraph the
// application holds as an object), a line break of a document, a change of formatting run or a
// link's edge. A rewrite that drops, moves or adds an object character is refused too. Pure.

#include "base/UTF16TextRange.hpp"
#include "core/delivery/SelectionApplyVocabulary.hpp"
#include "platform/Accessibility.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct SelectionChangeStretch {
    // Within the selection, in UTF-16 code units from its start.
    UTF16TextRange range;
    // The selection's own characters over the stretch, and what replaces them.
    std::string originalText;
    std::string replacementText;

    bool operator==(const SelectionChangeStretch&) const = default;
};

struct SelectionChangeStretchPlan {
    // Set when the rewrite can be written; the whole selection when it changes everywhere.
    std::optional<SelectionChangeStretch> stretch;
    // Set when it cannot: nothing may be written then.
    std::optional<SelectionApplyFailureReason> refusal;

    bool operator==(const SelectionChangeStretchPlan&) const = default;
};

namespace SelectionChangeStretchPlanner {

// `original` is the selection as captured, `revised` the text the user accepted, `selection`
// where the selection lies in its element and `structure` what the element showed over it (absent
// where the element could not tell: only the characters then mark the boundaries).
SelectionChangeStretchPlan plan(std::string_view original, std::string_view revised,
                                UTF16TextRange selection,
                                const std::optional<AccessibleTextStructure>& structure);

} // namespace SelectionChangeStretchPlanner

} // namespace murla
