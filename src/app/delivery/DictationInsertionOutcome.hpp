#pragma once

// How an attempt to insert a finished dictation where it started ended: inserted, perhaps
// inserted (the write could not be confirmed, so it is not repeated), or held back for Paste and
// Copy with the reason.

#include "core/delivery/DictationInsertionDecision.hpp"

#include <optional>
#include <string>

namespace murla {

using DictationInsertionDeferReason = DictationDeferReason;

struct DictationInsertionOutcome {
    enum class Kind { deferred, confirmed, indeterminate };

    Kind kind = Kind::deferred;
    // Set exactly for a deferral.
    std::optional<DictationInsertionDeferReason> deferReason;
    // What a deferral was decided on, for the log line that ends the dictation: codes and
    // numbers ("frontmost_pid=…"), never the text. Empty when there is nothing to add.
    std::string detail;

    static DictationInsertionOutcome confirmed() { return {Kind::confirmed, std::nullopt, {}}; }
    static DictationInsertionOutcome indeterminate() {
        return {Kind::indeterminate, std::nullopt, {}};
    }
    static DictationInsertionOutcome deferred(DictationInsertionDeferReason reason,
                                              std::string detail = {}) {
        return {Kind::deferred, reason, std::move(detail)};
    }

    // The same ending: the detail only tells the log what it was decided on.
    bool operator==(const DictationInsertionOutcome& other) const {
        return kind == other.kind && deferReason == other.deferReason;
    }
};

} // namespace murla
