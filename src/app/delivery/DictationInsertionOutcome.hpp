#pragma once

// How an attempt to insert a finished dictation where it started ended: inserted, perhaps
// inserted (the write could not be confirmed, so it is not repeated), or held back for Paste and
// Copy with the reason.

#include "core/delivery/DictationInsertionDecision.hpp"

#include <optional>

namespace murla {

using DictationInsertionDeferReason = DictationDeferReason;

struct DictationInsertionOutcome {
    enum class Kind { deferred, confirmed, indeterminate };

    Kind kind = Kind::deferred;
    // Set exactly for a deferral.
    std::optional<DictationInsertionDeferReason> deferReason;

    static DictationInsertionOutcome confirmed() { return {Kind::confirmed, std::nullopt}; }
    static DictationInsertionOutcome indeterminate() { return {Kind::indeterminate, std::nullopt}; }
    static DictationInsertionOutcome deferred(DictationInsertionDeferReason reason) {
        return {Kind::deferred, reason};
    }

    bool operator==(const DictationInsertionOutcome&) const = default;
};

} // namespace murla
