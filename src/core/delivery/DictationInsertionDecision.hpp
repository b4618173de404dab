#pragma once

// Whether a finished dictation may still go where it started: the comparable facts of the captured
// target, what is focused now, the ordered rules that compare them, the reason codes, and the
// focus hand-off before the text is pasted. Pure.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/delivery/SelectionApplyVocabulary.hpp"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// UTF-16 units as accessibility reports them.
struct DictationTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const DictationTextRange&) const = default;
};

// {"location": …, "length": …}; both keys are required when reading.
OrderedJson toJson(const DictationTextRange& range);
void fromJson(const JsonReader& reader, DictationTextRange& range);

struct DictationInsertionTargetIdentity {
    std::int32_t processID = 0;
    std::optional<std::string> bundleIdentifier;
    // A fresh lower-case UUID per capture, handed out again only for the captured element.
    std::string fieldIdentity;
    DictationTextRange selectedRange;
    std::optional<std::string> documentIdentity;

    bool operator==(const DictationInsertionTargetIdentity&) const = default;

    // SHA-256 (lower-case hex) of "murla.dictation-document.v1", NUL, and the parts joined by NUL;
    // none without parts.
    static std::optional<std::string> documentIdentityOf(const std::vector<std::string>& parts);
};

// What is focused now.
struct DictationInsertionTargetObservation {
    bool targetExists = false;
    bool targetTerminated = false;
    bool targetIsFrontmost = false;
    std::optional<std::int32_t> processID;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> fieldIdentity;
    std::optional<DictationTextRange> selectedRange;
    std::optional<std::string> documentIdentity;

    bool operator==(const DictationInsertionTargetObservation&) const = default;
};

enum class DictationDeferReason {
    noTargetApp,
    targetAppTerminated,
    appChanged,
    focusChanged,
    fieldChanged,
    caretChanged,
    documentChanged,
    sensitiveField,
};

template <> struct EnumTable<DictationDeferReason> {
    using R = DictationDeferReason;
    static constexpr std::array entries{
        EnumEntry{R::noTargetApp, "no_target_app"},
        EnumEntry{R::targetAppTerminated, "target_app_terminated"},
        EnumEntry{R::appChanged, "app_changed"},
        EnumEntry{R::focusChanged, "focus_changed"},
        EnumEntry{R::fieldChanged, "field_changed"},
        EnumEntry{R::caretChanged, "caret_changed"},
        EnumEntry{R::documentChanged, "document_changed"},
        EnumEntry{R::sensitiveField, "sensitive_field"},
    };
};

struct DictationInsertionDecision {
    using DeferReason = DictationDeferReason;

    bool shouldInsert = false;
    std::optional<DeferReason> deferReason; // always present on a deferral

    static DictationInsertionDecision insert() { return {true, std::nullopt}; }
    static DictationInsertionDecision deferred(DeferReason reason) { return {false, reason}; }

    // The first rule that applies defers with its reason; exact text comparisons. Never
    // sensitiveField.
    static DictationInsertionDecision
    evaluate(const std::optional<DictationInsertionTargetIdentity>& expected,
             const DictationInsertionTargetObservation& observed);

    // The apply failure a deferral is reported as when the verified paste asks at the last
    // moment.
    static SelectionApplyFailureReason failureReason(DeferReason reason);

    bool operator==(const DictationInsertionDecision&) const = default;
};

struct DictationFocusHandoffObservation {
    std::optional<std::int32_t> frontmostProcessID;
    std::optional<std::int32_t> focusedProcessID;
    std::int32_t targetProcessID = 0;
    std::int32_t ownProcessID = 0;
    bool launcherWindowIsKey = false;
};

enum class DictationFocusHandoffDecision { proceed, hideLauncherWindowThenProceed, deferInsertion };

struct DictationFocusHandoffPolicy {
    static DictationFocusHandoffDecision
    decision(const DictationFocusHandoffObservation& observation);
};

} // namespace murla
