/*
 * Compares the target captured when dictation began with what is observed now, and turns the first
 * difference into a deferral reason. The checks run from the application inwards to field,
 * selection and document, so the reason names the outermost mismatch. A separate table maps each
 * reason to an apply failure, and the hand-off policy judges process focus on its own, sharing no
 * state with the comparison.
 */
#include "core/delivery/DictationInsertionDecision.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"

namespace murla {

OrderedJson toJson(const DictationTextRange& range) {
    OrderedJson json = OrderedJson::object();
    json["location"] = range.location;
    json["length"] = range.length;
    return json;
}

void fromJson(const JsonReader& reader, DictationTextRange& range) {
    range.location = reader.requireInt64("location");
    range.length = reader.requireInt64("length");
}

std::optional<std::string>
DictationInsertionTargetIdentity::documentIdentityOf(const std::vector<std::string>& parts) {
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string hashed = "murla.dictation-document.v1";
    for (const auto& part : parts) {
        // The NUL keeps the borders between parts in the hash: without it {"ab", "c"} and {"a",
        // "bc"} would give the same digest.
        hashed.push_back('\0');
        hashed += part;
    }
    return crypto::sha256Hex(hashed);
}

DictationInsertionDecision DictationInsertionDecision::evaluate(
    const std::optional<DictationInsertionTargetIdentity>& expected,
    const DictationInsertionTargetObservation& observed) {
    using R = DeferReason;
    if (!expected || !observed.targetExists) {
        return deferred(R::noTargetApp);
    }
    if (observed.targetTerminated) {
        return deferred(R::targetAppTerminated);
    }
    // An unobserved process id never equals the captured one and so defers, while two absent
    // bundle identifiers count as equal.
    if (observed.processID != expected->processID ||
        observed.bundleIdentifier != expected->bundleIdentifier) {
        return deferred(R::appChanged);
    }
    if (!observed.targetIsFrontmost) {
        return deferred(R::focusChanged);
    }
    if (observed.fieldIdentity != expected->fieldIdentity) {
        return deferred(R::fieldChanged);
    }
    if (observed.selectedRange != expected->selectedRange) {
        return deferred(R::caretChanged);
    }
    // Two absent identities would compare equal, so the captured one is tested first: a target
    // whose document was never identified always defers.
    if (!expected->documentIdentity || observed.documentIdentity != expected->documentIdentity) {
        return deferred(R::documentChanged);
    }
    return insert();
}

SelectionApplyFailureReason DictationInsertionDecision::failureReason(DeferReason reason) {
    using F = SelectionApplyFailureReason;
    switch (reason) {
    case DeferReason::noTargetApp:
    case DeferReason::targetAppTerminated:
        return F::targetUnavailable;
    case DeferReason::appChanged:
        return F::targetMismatch;
    case DeferReason::focusChanged:
        return F::targetFocusLost;
    case DeferReason::fieldChanged:
        return F::selectionRestoreFailed;
    case DeferReason::caretChanged:
        return F::selectedRangeMismatch;
    case DeferReason::documentChanged:
        return F::documentMismatch;
    case DeferReason::sensitiveField:
        return F::sensitiveContentBlocked;
    }
    // Reached only by a value outside the enumerators; with no default label, the compiler can
    // still warn about an unhandled reason.
    return F::targetUnavailable;
}

DictationFocusHandoffDecision
DictationFocusHandoffPolicy::decision(const DictationFocusHandoffObservation& observation) {
    if (!observation.frontmostProcessID || !observation.focusedProcessID) {
        return DictationFocusHandoffDecision::deferInsertion;
    }
    const auto front = *observation.frontmostProcessID;
    const auto focused = *observation.focusedProcessID;
    const auto allowed = [&](std::int32_t pid) {
        return pid == observation.targetProcessID || pid == observation.ownProcessID;
    };
    // Both processes must be the target or this one; a third application holding either defers.
    if (allowed(front) && allowed(focused)) {
        if (front == observation.targetProcessID && focused == observation.targetProcessID) {
            return DictationFocusHandoffDecision::proceed;
        }
        // With target 40 and own process 7, front 7 and focused 40 hides the launcher if its
        // window is key, and defers otherwise.
        if (observation.launcherWindowIsKey &&
            (observation.ownProcessID == front || observation.ownProcessID == focused)) {
            return DictationFocusHandoffDecision::hideLauncherWindowThenProceed;
        }
    }
    return DictationFocusHandoffDecision::deferInsertion;
}

} // namespace murla
