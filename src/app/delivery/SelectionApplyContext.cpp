/*
 * Decides whether a captured selection can still be written to, writes text over it through
 * accessibility, and judges from read-backs whether the text landed. Resolution yields a context
 * that is ready, one whose selection must be restored first, or a failure reason; a value write
 * then needs a selection that has been verified. A write that cannot be confirmed at once hands
 * back a pending record, which later observations compare with the live element without writing
 * again. For a keyboard paste, the expected value is computed before the keys are sent and
 * compared with the field afterwards. Ranges and lengths are in UTF-16 units throughout.
 */
#include "app/delivery/SelectionApplyContext.hpp"

#include "base/Unicode.hpp"
#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include <vector>

namespace murla {

namespace {

using Observation = SelectionValueReplacementObservation;

// Limit handed to the candidate builder by both the value write and the paste check. Without a
// candidate there is no expected whole value to compare with.
constexpr std::int64_t kMaximumVerifiedValueLength = 1'000'000;

// Accessibility ranges count UTF-16 units while the strings here are UTF-8, so byte sizes must not
// be mixed in: "naïve" with a composed ï is 6 bytes but has length 5.
std::int64_t textLength(std::string_view text) {
    return static_cast<std::int64_t>(unicode::utf16Length(text));
}

// A failed read never matches, not even against empty expected text. Canonical equality accepts a
// composed "é" for a decomposed one, so equal texts can still differ in UTF-16 length; ranges are
// compared separately.
bool sameText(const std::optional<std::string>& read, std::string_view expected) {
    return read && unicode::canonicallyEqual(*read, expected);
}

// The facts one element shows of its selection.
struct SelectionFacts {
    // An absent field means the read gave nothing, which the checks keep apart from selected text
    // that was read and is empty.
    std::optional<pid_t> pid;
    std::optional<std::string> selectedText;
    std::optional<UTF16TextRange> range;
};

SelectionFacts readSelection(Accessibility& accessibility, const AccessibleElement& element) {
    return {accessibility.processId(element),
            accessibility.stringAttribute(element, ax::selectedText),
            accessibility.selectedRange(element)};
}

// A null handle counts as no focus, so callers need to test only the optional before comparing
// elements.
std::optional<AccessibleElement> currentFocus(Accessibility& accessibility) {
    auto focused = accessibility.systemFocusedElement();
    if (focused && focused->isNull()) {
        return std::nullopt;
    }
    return focused;
}

} // namespace

namespace {

// Holds a reference, so it must not outlive the context it checks.
struct ContextChecks {
    const SelectionApplyContext& context;

    // With an empty original in exact-destination mode the place is a bare caret, and an element
    // that reports no selected text is as good as one that reports an empty one. Otherwise the
    // text must be read and must match.
    bool selectedTextMatches(const std::optional<std::string>& selected) const {
        if (context.mode == SelectionApplyMode::restorableSelection ||
            !context.originalText.empty()) {
            return sameText(selected, context.originalText);
        }
        return !selected || selected->empty();
    }

    // Checks the record against itself, not against the element. A restorable selection needs at
    // least one unit, while an exact destination may be a caret of length 0. "naïve" recorded with
    // length 6 is rejected, because its text measures 5.
    bool recordedRangeWellFormed() const {
        const auto minimumLength = context.mode == SelectionApplyMode::restorableSelection ? 1 : 0;
        return context.selectedRange.location >= 0 &&
               context.selectedRange.length >= minimumLength &&
               textLength(context.originalText) == context.selectedRange.length;
    }

    // With a target process: the application given, that very process, still running, and the
    // element inside it.
    bool processCheck(DeliveryPorts ports,
                      const std::optional<RunningApplication>& application) const {
        if (!context.targetProcessID) {
            return true;
        }
        const pid_t target = *context.targetProcessID;
        return application && application->pid == target && !ports.workspace.isTerminated(target) &&
               ports.accessibility.processId(context.focusedElement) == target;
    }

    // The recorded process wins over the application passed in. With neither there is no
    // expectation, and the caller's process comparison is skipped.
    std::optional<pid_t>
    expectedProcess(const std::optional<RunningApplication>& application) const {
        if (context.targetProcessID) {
            return context.targetProcessID;
        }
        return application ? std::optional<pid_t>(application->pid) : std::nullopt;
    }
};

} // namespace

// Only reads, so it can be repeated freely. Process, selected text, range and focus must all
// agree; a selection that shows correctly in an element without the focus is still refused, since
// input would go elsewhere.
bool SelectionApplyContext::verifyRestoredSelection(
    DeliveryPorts ports, const std::optional<RunningApplication>& application) const {
    Accessibility& accessibility = ports.accessibility;
    const ContextChecks checks{*this};
    if (!accessibility.isTrusted(false)) {
        return false;
    }
    const auto expected = checks.expectedProcess(application);
    if (targetProcessID && (!application || application->pid != *targetProcessID ||
                            ports.workspace.isTerminated(*targetProcessID))) {
        return false;
    }
    // Each fact of the element is asked once: its process serves the process check and the
    // selection check alike.
    SelectionFacts own;
    own.pid = accessibility.processId(focusedElement);
    // An unreadable process id is an empty optional and differs from the recorded one, so it fails
    // here before the slower selection reads.
    if (targetProcessID && own.pid != targetProcessID) {
        return false;
    }
    own.selectedText = accessibility.stringAttribute(focusedElement, ax::selectedText);
    own.range = accessibility.selectedRange(focusedElement);
    if (!own.range || (expected && own.pid != expected) ||
        !checks.selectedTextMatches(own.selectedText) || !checks.recordedRangeWellFormed() ||
        *own.range != selectedRange) {
        return false;
    }
    // The focused element is the one just read (handles compare by the element they name), so
    // what it shows is already known.
    const auto focused = currentFocus(accessibility);
    return focused && *focused == focusedElement;
}

// Stricter than the verification about the application: one must be given and running even when no
// target process was recorded.
SelectionApplyContext::Resolution SelectionApplyContext::resolvedForApply(
    DeliveryPorts ports, const std::optional<RunningApplication>& application) const {
    using R = SelectionApplyFailureReason;
    Accessibility& accessibility = ports.accessibility;
    if (!accessibility.isTrusted(false)) {
        return Resolution::failed(R::accessibilityUnavailable);
    }
    if (!application || ports.workspace.isTerminated(application->pid)) {
        return Resolution::failed(R::targetUnavailable);
    }
    if (targetProcessID && *targetProcessID != application->pid) {
        return Resolution::failed(R::targetMismatch);
    }
    if (verifyRestoredSelection(ports, application)) {
        return Resolution::ready(*this);
    }
    const ContextChecks checks{*this};
    const pid_t expected = targetProcessID.value_or(application->pid);
    const auto focused = currentFocus(accessibility);

    // An exact destination is never moved or restored: this branch ends in a failure whichever
    // check decides it.
    if (mode == SelectionApplyMode::exactDestination) {
        // Why the exact place is gone, most telling reason first.
        if (!focused) {
            return Resolution::failed(R::focusedElementUnavailable);
        }
        if (*focused != focusedElement) {
            return Resolution::failed(R::selectionRestoreFailed);
        }
        // This is a second reading, taken after the full check failed. Even if every fact matches
        // by now, the result stays a failure, and the caller has to resolve again.
        const auto shown = readSelection(accessibility, *focused);
        if (shown.pid != expected) {
            return Resolution::failed(R::focusedElementProcessMismatch);
        }
        // Tested before the text comparison, which would report an unreadable selection as a
        // mismatch. A caret destination may lack selected text, so it passes on.
        if (!originalText.empty() && !shown.selectedText) {
            return Resolution::failed(R::selectedTextUnavailable);
        }
        if (!checks.selectedTextMatches(shown.selectedText)) {
            return Resolution::failed(R::selectedTextMismatch);
        }
        if (!shown.range) {
            return Resolution::failed(R::selectedRangeUnavailable);
        }
        const auto recordedLength = textLength(originalText);
        if (selectedRange.location < 0 || selectedRange.length < 0 ||
            recordedLength != selectedRange.length || shown.range->location < 0) {
            return Resolution::failed(R::selectedRangeMismatch);
        }
        if (*shown.range == selectedRange) {
            return Resolution::failed(recordedLength == selectedRange.length
                                          ? R::selectionRestoreFailed
                                          : R::selectedRangeMismatch);
        }
        return Resolution::failed(R::selectedRangeMismatch);
    }

    // The same selection may now show in another element (a web view rebuilt its field, say):
    // apply there rather than restoring into the old one.
    if (focused) {
        // The text alone is not enough, since the same word can occur twice. For "brown" recorded
        // at location 10, length 5, another element showing "brown" at 10 is accepted, while one
        // showing it at 12 leads to a restore. The new context carries the expected process even
        // if the old one had none.
        const auto shown = readSelection(accessibility, *focused);
        if (shown.pid == expected && sameText(shown.selectedText, originalText) &&
            checks.recordedRangeWellFormed() && shown.range && shown.range->length >= 1 &&
            *shown.range == selectedRange) {
            return Resolution::ready(
                SelectionApplyContext{expected, *focused, *shown.range, originalText,
                                      SelectionApplyMode::restorableSelection});
        }
    }
    return Resolution::needsRestore(*this);
}

// The result is the answer to the range request alone: the outcome of the focus request is dropped
// and nothing is read back here. Whether the selection really shows is for verifyRestoredSelection
// to tell.
bool SelectionApplyContext::restoreSelection(DeliveryPorts ports,
                                             const AccessibleElement& element) const {
    Accessibility& accessibility = ports.accessibility;
    if (targetProcessID && accessibility.processId(element) != targetProcessID) {
        return false;
    }
    // Focus first: some toolkits drop a selection set on an unfocused field. Inside what holds
    // its window's focus the range is set alone: LibreOffice drops a text box's selection at a
    // request for the focus of its paragraph.
    if (!accessibility.isInsideWindowFocus(element)) {
        accessibility.setFocused(element);
    }
    return accessibility.setSelectedRange(element, selectedRange);
}

// Empty text is turned away before any read, so this path cannot be used to delete a selection.
SelectionApplyContext::ReplacementAttempt SelectionApplyContext::replaceSelection(
    DeliveryPorts ports, std::string_view text,
    const std::optional<RunningApplication>& application) const {
    if (text.empty() || !verifyRestoredSelection(ports, application)) {
        return {};
    }
    return replaceVerifiedSelection(ports, text, application);
}

// Does not look at the selection again: the caller must have verified it just before, or the text
// may replace whatever is selected by then. A default attempt is returned, with nothing written,
// for applications and surfaces the policy puts paste first.
SelectionApplyContext::ReplacementAttempt SelectionApplyContext::replaceVerifiedSelection(
    DeliveryPorts ports, std::string_view text,
    const std::optional<RunningApplication>& application) const {
    if (text.empty()) {
        return {};
    }
    if (application &&
        SelectionValueReplacementTargetPolicy::isPasteFirst(application->applicationId)) {
        return {};
    }
    // The roles up to the window are read only where a surface can paste first.
    if (const auto owner = ports.accessibility.surface(focusedElement, SurfaceDepth::application);
        owner && SelectionValueReplacementTargetPolicy::mayPasteFirstBySurface(*owner)) {
        if (const auto surface = ports.accessibility.surface(focusedElement, SurfaceDepth::window);
            surface && SelectionValueReplacementTargetPolicy::isPasteFirst(*surface)) {
            return {};
        }
    }
    // An owner or surface that could not be read does not count as paste first, so the write is
    // still tried.
    return replaceSelectionByEditingValue(ports, text);
}

// Writes to the selected-text attribute rather than the whole value, so the text around the
// selection is not sent back to the application. An attempt other than the default one means that
// a write was issued.
SelectionApplyContext::ReplacementAttempt
SelectionApplyContext::replaceSelectionByEditingValue(DeliveryPorts ports,
                                                      std::string_view text) const {
    Accessibility& accessibility = ports.accessibility;
    if (!ContextChecks{*this}.recordedRangeWellFormed()) {
        return {};
    }
    // The reads before the write and those after it: one visit to the accessibility layer each.
    std::optional<std::string> before;
    bool settable = false;
    accessibility.inOneVisit([&] {
        // The old value has to be read before the write, because the expected value is built from
        // it and it cannot be recovered afterwards.
        before = accessibility.stringAttribute(focusedElement, ax::value);
        settable = accessibility.isSettable(focusedElement, ax::selectedText);
    });
    std::optional<SelectionPasteVerificationCandidate> candidate;
    if (before) {
        candidate =
            SelectionPasteVerificationCandidateBuilder{kMaximumVerifiedValueLength}.candidate(
                *before, selectedRange, originalText, text);
    }
    // Replacing "cat" at location 4 with "horse" gives original range (4, 3), replacement range
    // (4, 5) and insertion point (9, 0). The location is shared because text before the selection
    // does not move.
    const std::int64_t location = selectedRange.location;
    const std::int64_t n = textLength(text);
    const UTF16TextRange originalRange(location, textLength(originalText));
    const UTF16TextRange replacementRange(location, n);
    const UTF16TextRange insertionPoint(location + n, 0);
    if (!settable) {
        return {};
    }
    // The write's own answer is not trusted (a write that timed out may still land): the
    // read-back decides.
    accessibility.setSelectedText(focusedElement, text);

    std::optional<std::string> value;
    std::optional<std::string> atReplacement;
    std::optional<std::string> atOriginal;
    accessibility.inOneVisit([&] {
        value = accessibility.stringAttribute(focusedElement, ax::value);
        atReplacement = accessibility.stringForRange(focusedElement, replacementRange);
        atOriginal = accessibility.stringForRange(focusedElement, originalRange);
    });
    // Without a matching whole value, the replacement range alone proves little. In "cats" with
    // "cat" selected and "cats" to be written, range (0, 4) already reads "cats" before the write;
    // the original range still reading "cat" prevents a false confirmation. When old and new text
    // are equal no change can show, so finding the text in place is enough.
    const bool confirmed =
        (candidate && sameText(value, candidate->expectedValue)) ||
        (unicode::canonicallyEqual(originalText, text) && sameText(atReplacement, text)) ||
        (atOriginal && !unicode::canonicallyEqual(*atOriginal, originalText) &&
         sameText(atReplacement, text));
    if (confirmed) {
        accessibility.setSelectedRange(focusedElement, insertionPoint);
        return {ReplacementAttempt::Kind::replaced, std::nullopt};
    }
    // Keeps what a later observation needs to judge the same write. Without a candidate both whole
    // values are absent and the verdict rests on the two ranges.
    PendingValueReplacement pending{
        candidate ? std::optional(candidate->originalValue) : std::nullopt,
        candidate ? std::optional(candidate->expectedValue) : std::nullopt,
        originalText,
        std::string(text),
        originalRange,
        replacementRange,
        insertionPoint,
    };
    // Indeterminate is not failure: the text may still arrive, so writing again could insert it
    // twice.
    return {ReplacementAttempt::Kind::indeterminate, std::move(pending)};
}

// Must run before the paste keys are sent, since the value read here is taken as the original. It
// gives nothing when the focus has left the recorded element, as the paste would then land
// elsewhere.
std::optional<SelectionPasteVerificationCandidate>
SelectionApplyContext::pasteVerificationCandidate(
    DeliveryPorts ports, std::string_view replacementText,
    const std::optional<RunningApplication>& application) const {
    Accessibility& accessibility = ports.accessibility;
    if (!accessibility.isTrusted(false) || !ContextChecks{*this}.processCheck(ports, application)) {
        return std::nullopt;
    }
    const auto focused = currentFocus(accessibility);
    if (!focused || *focused != focusedElement) {
        return std::nullopt;
    }
    const auto value = accessibility.stringAttribute(*focused, ax::value);
    if (!value) {
        return std::nullopt;
    }
    return SelectionPasteVerificationCandidateBuilder{kMaximumVerifiedValueLength}.candidate(
        *value, selectedRange, originalText, replacementText);
}

SelectionPasteVerificationObservation SelectionApplyContext::observePasteVerification(
    DeliveryPorts ports, const SelectionPasteVerificationCandidate& candidate,
    const std::optional<RunningApplication>& application) const {
    using O = SelectionPasteVerificationObservation;
    Accessibility& accessibility = ports.accessibility;
    if (!accessibility.isTrusted(false) || !ContextChecks{*this}.processCheck(ports, application)) {
        return O::unavailable;
    }
    const auto focused = currentFocus(accessibility);
    if (!focused || *focused != focusedElement) {
        return O::unavailable;
    }
    const auto value = accessibility.stringAttribute(*focused, ax::value);
    if (!value) {
        return O::unavailable;
    }
    // The expected value is tested first, so a value that matches both it and the original counts
    // as verified. Only a verified paste moves the caret.
    if (candidate.isExpected(*value)) {
        accessibility.setSelectedRange(*focused, candidate.insertionPoint);
        return O::verified;
    }
    return unicode::canonicallyEqual(*value, candidate.originalValue) ? O::unchanged
                                                                      : O::conflicting;
}

// Unlike the paste check, this does not require the recorded element to have the focus. It
// inspects that element and, when different, the focused one, so a field rebuilt after the write
// can still confirm it.
SelectionValueReplacementObservation SelectionApplyContext::observeValueReplacement(
    DeliveryPorts ports, const PendingValueReplacement& pending,
    const std::optional<RunningApplication>& application) const {
    Accessibility& accessibility = ports.accessibility;
    if (!accessibility.isTrusted(false)) {
        return Observation::unavailable;
    }
    if (targetProcessID && (!application || application->pid != *targetProcessID ||
                            ports.workspace.isTerminated(*targetProcessID))) {
        return Observation::unavailable;
    }
    std::vector<AccessibleElement> candidates{focusedElement};
    if (auto focused = currentFocus(accessibility); focused && *focused != focusedElement) {
        candidates.push_back(*focused);
    }
    bool anyConflicting = false;
    bool anyUnchanged = false;
    for (const auto& element : candidates) {
        if (targetProcessID && accessibility.processId(element) != targetProcessID) {
            continue;
        }
        const auto value = accessibility.stringAttribute(element, ax::value);
        const auto atReplacement = accessibility.stringForRange(element, pending.replacementRange);
        const auto atOriginal = accessibility.stringForRange(element, pending.originalRange);
        // Stays empty when the reads settle nothing; such an element counts neither as unchanged
        // nor as conflicting.
        std::optional<Observation> verdict;
        if ((pending.expectedValue && sameText(value, *pending.expectedValue)) ||
            (unicode::canonicallyEqual(pending.originalText, pending.replacementText) &&
             sameText(atReplacement, pending.replacementText))) {
            verdict = Observation::replaced;
        } else if (sameText(atOriginal, pending.originalText)) {
            verdict = Observation::unchanged;
        } else if (sameText(atReplacement, pending.replacementText)) {
            // The original range is now known to be unreadable or to show other text. If it was
            // read, the old text is gone and the new text is in place. If not, only a whole value
            // equal to the original gives a verdict.
            if (atOriginal) {
                verdict = Observation::replaced;
            } else if (value && pending.originalValue &&
                       unicode::canonicallyEqual(*value, *pending.originalValue)) {
                verdict = Observation::unchanged;
            }
        } else if (value) {
            // Neither range shows the old or the new text. With no original value recorded,
            // nothing can prove the field unchanged, so a readable value is conflicting.
            verdict =
                pending.originalValue && unicode::canonicallyEqual(*value, *pending.originalValue)
                    ? Observation::unchanged
                    : Observation::conflicting;
        } else if (atReplacement || atOriginal) {
            verdict = Observation::conflicting;
        }
        if (verdict == Observation::replaced) {
            accessibility.setSelectedRange(element, pending.insertionPoint);
            return Observation::replaced;
        }
        anyConflicting = anyConflicting || verdict == Observation::conflicting;
        anyUnchanged = anyUnchanged || verdict == Observation::unchanged;
    }
    // A conflict in either element outweighs an unchanged one, because it shows text that neither
    // the old state nor the write explains.
    if (anyConflicting) {
        return Observation::conflicting;
    }
    return anyUnchanged ? Observation::unchanged : Observation::unavailable;
}

} // namespace murla
