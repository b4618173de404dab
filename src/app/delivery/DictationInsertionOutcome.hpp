#pragma once

// How an attempt to insert a finished dictation where it started ended: inserted, perhaps
// inserted (the write could not be confirmed, so it is not repeated), or held back for Paste and
// Copy with the reason.

#include "base/Enum.hpp"

#include <array>
#include <optional>

namespace murla {

enum class DictationInsertionDeferReason {
    noTargetApp,
    targetAppTerminated,
    appChanged,
    focusChanged,
    fieldChanged,
    caretChanged,
    documentChanged,
    sensitiveField,
};

template <> struct EnumTable<DictationInsertionDeferReason> {
    static constexpr std::array entries{
        EnumEntry{DictationInsertionDeferReason::noTargetApp, "no_target_app"},
        EnumEntry{DictationInsertionDeferReason::targetAppTerminated, "target_app_terminated"},
        EnumEntry{DictationInsertionDeferReason::appChanged, "app_changed"},
        EnumEntry{DictationInsertionDeferReason::focusChanged, "focus_changed"},
        EnumEntry{DictationInsertionDeferReason::fieldChanged, "field_changed"},
        EnumEntry{DictationInsertionDeferReason::caretChanged, "caret_changed"},
        EnumEntry{DictationInsertionDeferReason::documentChanged, "document_changed"},
        EnumEntry{DictationInsertionDeferReason::sensitiveField, "sensitive_field"},
    };
};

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
