/*
 * Freezes the place where a dictation started and later writes the finished text there, or returns
 * a reason for holding it back. Capture reads the focused field into a target. Insertion then
 * compares process ids, settles the focus hand-off and passes on a paste request whose callback
 * observes the field again and consults the decision table just before the write. The paste's
 * outcome is translated into an insertion outcome at the end. Reads that belong together share one
 * accessibility visit, and the coroutine sends its own blocking reads to the blocking executor.
 */
#include "app/delivery/DictationInsertionTarget.hpp"

#include "app/delivery/SensitiveContentGuard.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "base/async/RunBlocking.hpp"

#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace murla {

namespace {

constexpr std::string_view kUnnamedTargetApp = "target app";

// Folds an empty string into none, so a blank attribute adds no part such as "window-title:" to
// the document identity.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

// Capture and observation both use this, so an application without an id is none on both sides of
// the comparison.
std::optional<std::string> bundleIdentifierOf(const RunningApplication& application) {
    if (application.applicationId.empty()) {
        return std::nullopt;
    }
    return application.applicationId;
}

// The process of the element that has the keyboard focus anywhere on the desktop.
std::optional<std::int32_t> systemWideFocusedProcessID(Accessibility& accessibility) {
    // No focused element and an unreadable process id both give none, so the caller cannot tell
    // the two apart.
    const std::optional<AccessibleElement> focused = accessibility.systemFocusedElement();
    if (!focused) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = accessibility.processId(*focused);
    if (!pid) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*pid);
}

// The facts a hand-off deferral was decided on, for the line that ends the dictation: which
// process was in front and which held the focused element, beside the target and this program.
std::string handoffDetail(const DictationFocusHandoffObservation& observation) {
    const auto pid = [](const std::optional<std::int32_t>& id) {
        return id ? std::to_string(*id) : std::string("none");
    };
    // With target 410 in front, no readable focus and own process 77, this gives
    // "frontmost_pid=410 focused_pid=none target_pid=410 own_pid=77 launcher_key=0".
    return "frontmost_pid=" + pid(observation.frontmostProcessID) +
           " focused_pid=" + pid(observation.focusedProcessID) +
           " target_pid=" + std::to_string(observation.targetProcessID) +
           " own_pid=" + std::to_string(observation.ownProcessID) +
           " launcher_key=" + (observation.launcherWindowIsKey ? "1" : "0");
}

// What the focus hand-off decides on, read off the main thread.
struct HandoffFacts {
    std::optional<std::int32_t> frontmostProcessID;
    std::optional<std::int32_t> focusedProcessID;
};

// Takes its parameters by value because a coroutine moves them into its frame, where they survive
// each suspension; a reference could dangle once the caller returns.
Task<DictationInsertionOutcome>
runInsert(DictationInsertionTarget target, std::string text,
          std::shared_ptr<const DictationInsertionContext> context) {
    // Nothing to write: the field keeps what it has, the clipboard is not touched.
    if (text.empty()) {
        co_return DictationInsertionOutcome::deferred(DictationDeferReason::fieldChanged);
    }
    // Refers into the context that the frame's shared pointer keeps alive; the pointer must not be
    // null.
    const DictationInsertionContext& ports = *context;

    // Capturing by reference is sound because the coroutine awaits the result, so its frame
    // outlives the read.
    auto readHandoffFacts = [&ports] {
        HandoffFacts facts;
        if (const auto front = ports.workspace.frontmostApplication()) {
            facts.frontmostProcessID = static_cast<std::int32_t>(front->pid);
        }
        facts.focusedProcessID = systemWideFocusedProcessID(ports.accessibility);
        return facts;
    };
    const HandoffFacts facts = co_await runBlocking(ports.blocking, readHandoffFacts);

    const std::int32_t ownProcessID = static_cast<std::int32_t>(ports.workspace.ownPid());
    DictationFocusHandoffObservation observation;
    observation.frontmostProcessID = facts.frontmostProcessID;
    observation.focusedProcessID = facts.focusedProcessID;
    observation.targetProcessID = target.identity.processID;
    observation.ownProcessID = ownProcessID;
    // Asked after the blocking read, so the answer is the more recent of the facts. A missing
    // callback counts as no launcher window having the focus.
    observation.launcherWindowIsKey = ports.launcherWindowIsKey && ports.launcherWindowIsKey();
    switch (DictationFocusHandoffPolicy::decision(observation)) {
    case DictationFocusHandoffDecision::deferInsertion:
        co_return DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged,
                                                      handoffDetail(observation));
    case DictationFocusHandoffDecision::hideLauncherWindowThenProceed:
        // The window may have changed while the facts were read.
        if (!ports.hideLauncherWindow || !ports.hideLauncherWindow()) {
            // A missing callback defers just like a failed hide. The added "launcher_hidden=0"
            // tells this deferral from the one the policy itself decides above.
            co_return DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged,
                                                          handoffDetail(observation) +
                                                              " launcher_hidden=0");
        }
        break;
    case DictationFocusHandoffDecision::proceed:
        break;
    }

    PasteRequest request;
    request.text = std::move(text);
    request.target = target.app;
    // The destination copies the captured element, range and text, so the paste is held to the
    // place of the press and not to whatever has the focus now.
    request.selectionContext = target.destination();
    request.requiresSelectionContext = true;
    // A deferred dictation is offered in Murla's own window, never left on the clipboard.
    request.allowCopyFallback = false;
    // With target 410 and own process 77 the set is {77, 410}; no third process is named as
    // permitted.
    request.permittedActivationProcessIDs = std::set<pid_t>{
        static_cast<pid_t>(target.identity.processID), static_cast<pid_t>(ownProcessID)};
    request.reactivateWhileWaiting = false;
    // The paste runs this beside its own blocking reads, so the check sees the target as it is
    // once it is back in front.
    request.validateImmediatelyBeforeMutation = [target, context] {
        return target.pasteValidationFailure(
            DeliveryPorts{context->accessibility, context->workspace});
    };

    // From here on the text belongs to the request, and the result comes only from the paste's
    // outcome.
    Task<PasteOutcome> pasting = ports.paste(std::move(request));
    const PasteOutcome pasted = co_await std::move(pasting);
    co_return DictationInsertionTarget::outcomeOf(pasted);
}

} // namespace

// A caret travels as a range of length 0 with empty text: a caret at unit 12 becomes location 12,
// length 0.
SelectionApplyContext DictationInsertionTarget::destination() const {
    SelectionApplyContext selection;
    selection.targetProcessID = static_cast<pid_t>(identity.processID);
    selection.focusedElement = focusedElement;
    selection.selectedRange =
        UTF16TextRange(identity.selectedRange.location, identity.selectedRange.length);
    selection.originalText = originalText;
    selection.mode = SelectionApplyMode::exactDestination;
    return selection;
}

std::optional<DictationTextRange>
DictationInsertionTarget::selectedRange(Accessibility& accessibility,
                                        const AccessibleElement& element) {
    const std::optional<UTF16TextRange> range = accessibility.selectedRange(element);
    // Length 0 passes, since a caret is a valid place to insert; a location of -1 is treated as
    // unreadable.
    if (!range || range->location < 0 || range->length < 0) {
        return std::nullopt;
    }
    return DictationTextRange{range->location, range->length};
}

std::optional<std::string>
DictationInsertionTarget::documentIdentity(Accessibility& accessibility,
                                           const AccessibleElement& element) {
    // Each part carries a label for its source, so a document and a title that both read "notes"
    // give different parts. The order of the reads is fixed, because capture and observation must
    // build the same list for an unchanged window.
    std::vector<std::string> parts;
    if (auto document = nonEmpty(accessibility.stringAttribute(element, ax::document))) {
        parts.push_back("document:" + *document);
    }
    if (const auto window = accessibility.window(element)) {
        if (auto document = nonEmpty(accessibility.stringAttribute(*window, ax::document))) {
            parts.push_back("window-document:" + *document);
        }
        if (auto id = nonEmpty(accessibility.stringAttribute(*window, ax::identifier))) {
            parts.push_back("window-id:" + *id);
        }
        // The title is part of the identity, so a window retitled between capture and paste yields
        // a different list of parts.
        if (auto title = nonEmpty(accessibility.stringAttribute(*window, ax::title))) {
            parts.push_back("window-title:" + *title);
        }
    }
    return DictationInsertionTargetIdentity::documentIdentityOf(parts);
}

std::optional<DictationInsertionTarget>
DictationInsertionTarget::capture(DeliveryPorts ports,
                                  const std::optional<RunningApplication>& targetApp,
                                  ReadOnlyElement readOnly) {
    // A dozen and more reads of one field at the press: one visit to the accessibility layer.
    std::optional<DictationInsertionTarget> captured;
    // The result is returned straight after this call, which relies on the visit having run the
    // lambda by then.
    ports.accessibility.inOneVisit([&] { captured = readTarget(ports, targetApp, readOnly); });
    return captured;
}

std::optional<DictationInsertionTarget>
DictationInsertionTarget::readTarget(DeliveryPorts ports,
                                     const std::optional<RunningApplication>& targetApp,
                                     ReadOnlyElement readOnly) {
    // Runs the checks from the application down to the field and gives up at the first that fails.
    // The target is filled in only after all of them pass, so a caller never gets a partly read
    // one.
    try {
        Accessibility& accessibility = ports.accessibility;
        if (!accessibility.isTrusted(false)) {
            return std::nullopt;
        }
        if (!targetApp || ports.workspace.isTerminated(targetApp->pid)) {
            return std::nullopt;
        }
        const std::optional<AccessibleElement> element =
            accessibility.focusedElement(targetApp->pid);
        if (!element) {
            return std::nullopt;
        }
        const std::optional<pid_t> elementPid = accessibility.processId(*element);
        // The captured process id later stands for the element too, so an element owned by another
        // process is refused even though the application reported it as focused.
        if (!elementPid || *elementPid != targetApp->pid) {
            return std::nullopt;
        }
        // An element that says it takes no text (a terminal's screen, a read-only view) gets no
        // dictation, whether or not the application still shows it focused at the press: the
        // text waits in Murla for Paste.
        if (readOnly == ReadOnlyElement::noTarget &&
            accessibility.booleanAttribute(*element, ax::editable) == false) {
            // Only an explicit false ends here; an attribute that could not be read does not equal
            // false, and capture goes on.
            return std::nullopt;
        }
        const std::optional<DictationTextRange> range = selectedRange(accessibility, *element);
        if (!range) {
            return std::nullopt;
        }
        std::optional<std::string> document = documentIdentity(accessibility, *element);
        if (!document) {
            return std::nullopt;
        }
        std::string originalText;
        if (range->length != 0) {
            // Must come before the read: a refusal is thrown, which leaves the selected text
            // unread.
            SensitiveContentGuard::preflightSelectionRead(accessibility, targetApp, *element);
            std::optional<std::string> selected =
                accessibility.stringAttribute(*element, ax::selectedText);
            // The range counts UTF-16 units, not bytes: "naïve" is 6 bytes in UTF-8 but 5 units,
            // so it matches a range of length 5. A mismatch means that text and range do not
            // describe the same selection.
            if (!selected ||
                static_cast<std::int64_t>(unicode::utf16Length(*selected)) != range->length) {
                return std::nullopt;
            }
            originalText = std::move(*selected);
        }
        // Runs for a caret as well, which skips the preflight above; the last argument tells the
        // guard whether there is a selection.
        SensitiveContentGuard::validate(accessibility, targetApp, *element, range->length != 0);

        DictationInsertionTarget target;
        target.app = *targetApp;
        target.appName = targetApp->name.empty() ? std::string(kUnnamedTargetApp) : targetApp->name;
        target.identity.processID = static_cast<std::int32_t>(targetApp->pid);
        target.identity.bundleIdentifier = bundleIdentifierOf(*targetApp);
        // A random label made for this capture, not something read from the field. Observation
        // hands it back when the same element is focused, so two captures of one field carry
        // different labels.
        target.identity.fieldIdentity = Uuid::random().lowercaseString();
        target.identity.selectedRange = *range;
        target.identity.documentIdentity = std::move(document);
        target.focusedElement = *element;
        target.originalText = std::move(originalText);
        return target;
    } catch (const std::exception&) {
        // A refusal of the sensitive-content guard: no target, the text waits in Murla.
        return std::nullopt;
    }
}

DictationInsertionTargetObservation
DictationInsertionTarget::currentObservation(DeliveryPorts ports) const {
    DictationInsertionTargetObservation observation;
    ports.accessibility.inOneVisit([&] { observation = observe(ports); });
    return observation;
}

DictationInsertionTargetObservation DictationInsertionTarget::observe(DeliveryPorts ports) const {
    DictationInsertionTargetObservation observation;
    observation.targetExists = true;
    // A terminated application is not asked anything more. The captured ids are filled in, so
    // termination is what sets this observation apart.
    if (ports.workspace.isTerminated(app.pid)) {
        observation.targetTerminated = true;
        observation.processID = identity.processID;
        observation.bundleIdentifier = identity.bundleIdentifier;
        return observation;
    }
    Accessibility& accessibility = ports.accessibility;
    const std::optional<RunningApplication> front = ports.workspace.frontmostApplication();
    observation.targetIsFrontmost = front && front->pid == app.pid;
    if (front) {
        // The application id comes from the frontmost application, while the process id below
        // comes from the focused element; the two can name different applications.
        observation.bundleIdentifier = bundleIdentifierOf(*front);
    }
    const std::optional<AccessibleElement> focused = accessibility.systemFocusedElement();
    // Without a focused element the process, field, range and document stay unset, and the
    // decision table judges what is left.
    if (!focused) {
        return observation;
    }
    if (const auto pid = accessibility.processId(*focused)) {
        observation.processID = static_cast<std::int32_t>(*pid);
    }
    // Element equality decides whether it is the same field; otherwise the field identity stays
    // unset.
    if (*focused == focusedElement) {
        observation.fieldIdentity = identity.fieldIdentity;
    }
    // Range and document are read from the element focused now, even when it is not the captured
    // one.
    observation.selectedRange = selectedRange(accessibility, *focused);
    observation.documentIdentity = documentIdentity(accessibility, *focused);
    return observation;
}

std::optional<SelectionApplyFailureReason>
DictationInsertionTarget::pasteValidationFailure(DeliveryPorts ports) const {
    std::optional<SelectionApplyFailureReason> failure;
    ports.accessibility.inOneVisit([&] { failure = validationFailure(ports); });
    return failure;
}

std::optional<SelectionApplyFailureReason>
DictationInsertionTarget::validationFailure(DeliveryPorts ports) const {
    if (!ports.accessibility.isTrusted(false)) {
        return SelectionApplyFailureReason::accessibilityUnavailable;
    }
    // The observation opens its own visit inside the one that pasteValidationFailure already
    // holds, so visits have to be able to nest.
    const DictationInsertionDecision decision =
        DictationInsertionDecision::evaluate(identity, currentObservation(ports));
    if (!decision.shouldInsert) {
        // A refusal without a reason is reported as a changed field, so it can never turn into
        // none, which would let the paste go ahead.
        return DictationInsertionDecision::failureReason(
            decision.deferReason.value_or(DictationDeferReason::fieldChanged));
    }
    try {
        // Checked again because the field may have changed since capture. The guard refuses by
        // throwing, and the catch turns that into a reason the paste can report.
        SensitiveContentGuard::validate(ports.accessibility, app, focusedElement, false);
    } catch (const std::exception&) {
        return SelectionApplyFailureReason::sensitiveContentBlocked;
    }
    return std::nullopt;
}

Task<DictationInsertionOutcome>
DictationInsertionTarget::insert(std::string text,
                                 std::shared_ptr<const DictationInsertionContext> context) const {
    // The coroutine keeps its own copy: the caller's target need not outlive the insertion.
    return runInsert(*this, std::move(text), std::move(context));
}

DictationInsertionOutcome DictationInsertionTarget::outcomeOf(const PasteOutcome& outcome) {
    using K = PasteOutcome::Kind;
    using F = SelectionApplyFailureReason;
    switch (outcome.kind) {
    case K::accessibilityValueReplaced:
    case K::pasteShortcutSent:
        return InsertionOutcome::confirmed();
    // The write may have landed in these cases, so they are not deferred; a deferral would offer
    // the text for a second paste. runInsert turns the copy fallback off for its own requests.
    case K::accessibilityValueReplacementIndeterminate:
    case K::pasteShortcutUnverified:
    case K::copiedFallback:
        return InsertionOutcome::indeterminate();
    case K::pasteUnavailable:
        break;
    }
    // A missing reason becomes selectionVerificationFailed, which has no case here and ends as
    // fieldChanged. The cases below are therefore reached only with a reason set, which the
    // dereference for "paste=" depends on.
    switch (outcome.reason.value_or(F::selectionVerificationFailed)) {
    case F::targetUnavailable:
        return InsertionOutcome::deferred(DictationDeferReason::targetAppTerminated);
    case F::targetMismatch:
        return InsertionOutcome::deferred(DictationDeferReason::appChanged);
    case F::activationTimedOut:
    case F::targetFocusLost:
        // Told apart from the hand-off's deferral, which gives the same reason.
        return InsertionOutcome::deferred(DictationDeferReason::focusChanged,
                                          "paste=" + std::string(rawValue(*outcome.reason)));
    case F::selectedRangeMismatch:
        return InsertionOutcome::deferred(DictationDeferReason::caretChanged);
    case F::documentMismatch:
        return InsertionOutcome::deferred(DictationDeferReason::documentChanged);
    case F::sensitiveContentBlocked:
        return InsertionOutcome::deferred(DictationDeferReason::sensitiveField);
    // The remaining reasons, accessibilityUnavailable among them, are reported as a changed field.
    default:
        return InsertionOutcome::deferred(DictationDeferReason::fieldChanged);
    }
}

} // namespace murla
