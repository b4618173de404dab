// Accepting a rewrite: the gate, the preflight, the verified paste into the target under an 8 s
// time-out, and what each outcome of the paste leaves behind. Then the review surface's queries
// and commands (flipping one change, Copy, Reject, Dismiss) and the applied-change receipt with
// its undo, which no flow creates but which stand complete.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/review/DiffPreviewScale.hpp"
#include "app/rewrite/AcceptedRewritePreviewApplyRequest.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/Enum.hpp"
#include "base/async/RunBlocking.hpp"

#include <chrono>

namespace murla {

namespace {

// Handed to the one-shot scheduler at each accept. When it runs out first, the attempt is
// cancelled and the preview comes back.
constexpr double kApplyTimeoutSeconds = 8.0;
// Used by the failed preflight and for each refusal that has no text of its own.
constexpr std::string_view kRestoreFailedStatus =
    "Could not safely restore the original selection. Use Copy, then paste manually.";

using state_flow::secondsDuration;

// A change refused before anything was written says what it would have lost.
std::string applyFailureStatus(SelectionApplyFailureReason reason) {
    switch (reason) {
    case SelectionApplyFailureReason::changeLosesObject:
        return "Not applied: this change would remove or move an image, a field, a link or "
               "another object in the text. Use Copy, then paste manually.";
    case SelectionApplyFailureReason::changeCrossesLineBreak:
        return "Not applied: this change spans a line or paragraph break, which writing it "
               "would lose. Use Copy, then paste manually.";
    case SelectionApplyFailureReason::changeCrossesFormatting:
        return "Not applied: this change spans text with different formatting (bold, italic, "
               "a link or another font), which writing it would lose. Use Copy, then paste "
               "manually.";
    // Covers the remaining reasons, and any added to the enum later, with the shared text.
    default:
        return std::string(kRestoreFailedStatus);
    }
}

// Takes its arguments by value because the coroutine outlives the call that starts it. The write
// function's answer is dropped, as the status has been shown by then.
Task<void> writeClipboardText(Executor& pool, std::function<bool(const std::string&)> write,
                              std::string text) {
    auto work = [write, text] { (void)write(text); };
    try {
        co_await runBlocking(pool, work);
    } catch (const std::exception&) {
        // A clipboard owner that does not answer leaves the clipboard as it was; the status
        // already went out, and there is nothing more the user could do about it here.
    }
}

} // namespace

// ---- The gate and the accept ------------------------------------------------------------------

bool RewriteReviewFlow::canApplyRewritePreview() const {
    // The tests that follow are ordered so that each one may rely on those before it: the target
    // is known before its pid is compared, and the context is known before its process is read.
    if (review_.acceptedRewritePreviewApplyInFlight) {
        return false;
    }
    if (ports_.review.loopState.value().kind() != EditLoopState::Kind::preview) {
        return false;
    }
    if (!review_.rewritePreviewSessionID ||
        !isRewritePreviewSessionCurrent(*review_.rewritePreviewSessionID)) {
        return false;
    }
    // A copy-only preview has no target it may write to, whatever the other values say.
    if (ports_.review.copyOnly.value()) {
        return false;
    }
    // The application recorded with the selection comes first; the previous application stands in
    // when none was recorded.
    const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                          ? review_.selectedTextTargetApp
                                                          : ports_.previousApplication();
    // Without an installed liveness check the target counts as gone, so the gate stays closed.
    if (!target || !ports_.services.isRewritePreviewTargetLive ||
        !ports_.services.isRewritePreviewTargetLive(*target)) {
        return false;
    }
    const std::optional<SelectionApplyContext>& context =
        ports_.capture.selectedTextApplyContext.value();
    if (!context) {
        return false;
    }
    if (!allowsAutomaticApply(ports_.integration.supportLevel.value())) {
        return false;
    }
    // A context that names no process is let through. One that does must match: a selection taken
    // in process 410 is not written to process 512.
    if (context->targetProcessID && *context->targetProcessID != target->pid) {
        return false;
    }
    // An empty proposal would delete the selection and an unchanged one would write nothing new,
    // so neither can be accepted.
    return !ports_.review.proposedText.value().empty() &&
           ports_.review.proposedText.value() != ports_.capture.selectedText.value();
}

// Freezes the target and the text at the moment of accepting. The outcome handlers later work from
// this copy, so a change of the previous application during the paste does not redirect them.
std::optional<AcceptedRewritePreviewReceiptCandidate>
RewriteReviewFlow::captureAcceptedRewritePreviewReceiptCandidate(const Uuid& sessionID) const {
    const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                          ? review_.selectedTextTargetApp
                                                          : ports_.previousApplication();
    // Repeats part of the gate because `target` is dereferenced below and the function must hold
    // without its caller's tests.
    if (review_.rewritePreviewSessionID != sessionID || ports_.review.copyOnly.value() || !target ||
        ports_.review.proposedText.value().empty()) {
        return std::nullopt;
    }
    AcceptedRewritePreviewReceiptCandidate candidate;
    candidate.id = Uuid::random();
    candidate.sessionID = sessionID;
    candidate.targetApp = *target;
    candidate.targetProcessID = target->pid;
    // Takes the first name that is not empty: the one recorded with the selection, the previous
    // application's, the target's own, then a fixed text. The name is therefore never blank in a
    // sentence such as "Paste was sent to ...".
    if (!review_.selectedTextTargetAppName.empty()) {
        candidate.targetAppName = review_.selectedTextTargetAppName;
    } else if (!ports_.settings.previousAppName.value().empty()) {
        candidate.targetAppName = ports_.settings.previousAppName.value();
    } else if (!target->name.empty()) {
        candidate.targetAppName = target->name;
    } else {
        candidate.targetAppName = "Target app";
    }
    candidate.acceptedText = ports_.review.proposedText.value();
    candidate.capturedAt = ports_.context.currentDate();
    return candidate;
}

// Gate, snapshot and request come first and change nothing. After that the attempt is marked as in
// flight, its timer is started, the published state moves to applying, and the paste is handed to
// the sender last.
void RewriteReviewFlow::applyPreview() {
    // A second accept during a running one is ignored without a message. A preview that merely
    // fails the gate goes on to the preflight report.
    if (review_.acceptedRewritePreviewApplyInFlight ||
        ports_.review.loopState.value().kind() != EditLoopState::Kind::preview) {
        return;
    }
    std::optional<AcceptedRewritePreviewReceiptCandidate> candidate;
    // The gate refuses while an apply is in flight, so it has to be asked before the flag is set
    // below.
    if (canApplyRewritePreview() && review_.rewritePreviewSessionID &&
        ports_.capture.selectedTextApplyContext.value()) {
        candidate = captureAcceptedRewritePreviewReceiptCandidate(*review_.rewritePreviewSessionID);
    }
    if (!candidate) {
        reportAcceptedRewritePreviewPreflightFailure();
        return;
    }
    // One token for each attempt. The request, the timer, the awaiting coroutine and `review_`
    // share it, which lets any of them be matched to this attempt.
    auto token = std::make_shared<PasteCancellationToken>();
    AcceptedRewritePreviewApplyRequest request;
    request.receiptCandidate = *candidate;
    request.selectionContext = *ports_.capture.selectedTextApplyContext.value();
    request.allowCopyFallback = ports_.allowsClipboardFallback(candidate->targetApp);
    request.cancellationToken = token;

    // Session id and token together name the attempt. The timer and the coroutine carry copies and
    // compare them with `review_` when they come back.
    const std::optional<Uuid> sessionID = review_.rewritePreviewSessionID;
    review_.acceptedRewritePreviewApplyInFlight = true;
    review_.acceptedRewritePreviewReceiptCandidate = candidate;
    review_.acceptedRewritePreviewPasteCancellation = token;
    // Started before the sender is called, so the time allowed includes the sender's own start.
    scheduleAcceptedRewritePreviewApplyTimeout(sessionID, token);
    ports_.recordStyleLabExample(StyleLabExampleOutcome::accepted);
    ports_.review.loopState.set(EditLoopState::applying());
    ports_.review.keyboardFocus.set(std::nullopt);
    // An undo offer or receipt from an earlier apply would speak of the wrong change once this one
    // runs.
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.applied.appliedUndoExpired.set(false);
    // Hidden before the paste is sent. The time-out and an unavailable paste bring the panel back
    // through showRewritePreviewPanelForReview.
    if (ports_.services.hideRewritePreviewPanelForApply) {
        ports_.services.hideRewritePreviewPanelForApply();
    }

    // Serves the activity log alone: whatever the decision says, the apply goes on. It is recorded
    // when diagnostics are on and the selection held rich text, an embedded object or a private
    // format.
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        ports_.capture.selectedTextMetadata.value(), RichSelectionExecutionStage::apply);
    if (review_.richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        ports_.context.recordLocalProcessing("rewrite_preview.rich_selection_execution",
                                             decision.telemetrySummary());
    }

    if (!ports_.services.rewritePreviewApplySender) {
        // No way to write into other applications was installed: the time-out ends the apply.
        return;
    }
    // `request` is moved from here and must not be read afterwards. `token` is a separate shared
    // pointer and remains usable.
    Task<PasteOutcome> paste = ports_.services.rewritePreviewApplySender(std::move(request));
    spawn(ports_.context.mainThread,
          awaitAcceptedRewritePreviewApply(FlowGuard<RewriteReviewFlow>(*this), std::move(paste),
                                           sessionID, token));
}

// Carries the result of the paste back to the flow. The guard is asked after the wait, because the
// flow may have been destroyed meanwhile, and the handler then checks whether the attempt is still
// current.
Task<void> RewriteReviewFlow::awaitAcceptedRewritePreviewApply(
    FlowGuard<RewriteReviewFlow> guard, Task<PasteOutcome> paste, std::optional<Uuid> sessionID,
    std::shared_ptr<PasteCancellationToken> token) {
    std::optional<PasteOutcome> outcome;
    try {
        outcome.emplace(co_await std::move(paste));
    } catch (const CancellationError&) {
        // A cancelled apply reports nothing: whatever cancelled it has ended it already.
        co_return;
    }
    if (auto flow = guard.alive()) {
        flow->handleAcceptedRewritePreviewApplyOutcome(*outcome, sessionID, token);
    }
}

// Goes through the gate's tests again to find a reason for the log. The first value also stands
// when the session is not current, or when the refusal came from the support level or from the
// proposed text.
void RewriteReviewFlow::reportAcceptedRewritePreviewPreflightFailure() {
    SelectionApplyFailureReason reason = SelectionApplyFailureReason::selectionContextMissing;
    if (review_.rewritePreviewSessionID &&
        isRewritePreviewSessionCurrent(*review_.rewritePreviewSessionID)) {
        const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                              ? review_.selectedTextTargetApp
                                                              : ports_.previousApplication();
        const std::optional<SelectionApplyContext>& context =
            ports_.capture.selectedTextApplyContext.value();
        // Copy-only, a missing target and a target that is no longer live all report
        // targetUnavailable. `!target` is tested before the liveness call dereferences it.
        if (ports_.review.copyOnly.value() || !target ||
            !ports_.services.isRewritePreviewTargetLive ||
            !ports_.services.isRewritePreviewTargetLive(*target)) {
            reason = SelectionApplyFailureReason::targetUnavailable;
        } else if (!context) {
            reason = SelectionApplyFailureReason::selectionContextMissing;
        } else if (context->targetProcessID && *context->targetProcessID != target->pid) {
            reason = SelectionApplyFailureReason::targetMismatch;
        }
    }
    const std::string raw(rawValue(reason));
    ports_.context.recordLocalProcessing("selection.apply.failed." + raw,
                                         "Accepted preview apply preflight failed: " + raw);
    ports_.context.logInsertionEnding("apply", InsertionEnding::failedBecause(raw));
    // The log carries the exact reason, while the published diagnostic code and the status are the
    // same for each of them.
    ports_.integration.lastDiagnosticCode.set(IntegrationDiagnosticCode::selectionChanged);
    ports_.context.showStatus(std::string(kRestoreFailedStatus));
    // Called from applyPreview the loop state is still preview, so nothing has to be restored
    // before the panel is shown again.
    showRewritePreviewPanelForReview();
}

// ---- Time-out and outcomes ----------------------------------------------------------------------

void RewriteReviewFlow::scheduleAcceptedRewritePreviewApplyTimeout(
    const std::optional<Uuid>& sessionID, std::shared_ptr<PasteCancellationToken> token) {
    // Without a scheduler no time-out is started for this attempt.
    if (!ports_.services.scheduleRewritePreviewOneShot) {
        return;
    }
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // Session id and token are captured by value because the callback runs long after this call
    // has returned. The guard keeps it from touching a flow that no longer exists.
    ports_.services.scheduleRewritePreviewOneShot(kApplyTimeoutSeconds, [guard, sessionID, token] {
        if (auto flow = guard.alive()) {
            flow->expireAcceptedRewritePreviewApplyIfStillCurrent(sessionID, token);
        }
    });
}

void RewriteReviewFlow::expireAcceptedRewritePreviewApplyIfStillCurrent(
    const std::optional<Uuid>& sessionID, const std::shared_ptr<PasteCancellationToken>& token) {
    // The timer belongs to one attempt: a retry of the same preview has its own token and its
    // own timer, so an earlier attempt's timer must not cut the retry short.
    if (!review_.acceptedRewritePreviewApplyInFlight ||
        ports_.review.loopState.value().kind() != EditLoopState::Kind::applying ||
        review_.rewritePreviewSessionID != sessionID ||
        review_.acceptedRewritePreviewPasteCancellation != token) {
        return;
    }
    if (review_.acceptedRewritePreviewPasteCancellation) {
        // The request holds the same token, so the sender can see the cancellation. If the paste
        // answers after 9 s, isAcceptedRewritePreviewApplyCurrent refuses the attempt and the late
        // outcome changes nothing.
        review_.acceptedRewritePreviewPasteCancellation->cancel();
        review_.acceptedRewritePreviewPasteCancellation.reset();
    }
    // Cleared before the state returns to preview, since canApplyRewritePreview refuses while it
    // is set and the user may want to accept again.
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.context.recordLocalProcessing("selection.apply.timeout",
                                         "Apply callback did not complete before timeout");
    ports_.context.logInsertionEnding("apply", InsertionEnding::failedBecause("timed_out"));
    ports_.integration.lastDiagnosticCode.set(IntegrationDiagnosticCode::mutationTimedOut);
    // The selection context is left in place, so the same preview can be tried again if the gate
    // still allows it.
    ports_.review.loopState.set(EditLoopState::preview());
    ports_.context.showStatus("Apply timed out. Use Copy, then paste manually.");
    showRewritePreviewPanelForReview();
}

// Tells whether an outcome belongs to the attempt now in flight. After a time-out and a retry the
// session id is the same, but `review_` holds the second token, so the first attempt's answer is
// refused.
bool RewriteReviewFlow::isAcceptedRewritePreviewApplyCurrent(
    const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) const {
    // Stays optional so that a missing candidate compares unequal to a real session id.
    const std::optional<Uuid> candidateSession =
        review_.acceptedRewritePreviewReceiptCandidate
            ? std::optional<Uuid>(review_.acceptedRewritePreviewReceiptCandidate->sessionID)
            : std::nullopt;
    // The test that `token` is set matters: a null token would otherwise equal a stored pointer
    // that has already been reset.
    return review_.acceptedRewritePreviewApplyInFlight &&
           ports_.review.loopState.value().kind() == EditLoopState::Kind::applying &&
           review_.rewritePreviewSessionID == sessionID && candidateSession == sessionID && token &&
           review_.acceptedRewritePreviewPasteCancellation == token && !token->isCancelled();
}

void RewriteReviewFlow::handleAcceptedRewritePreviewApplyOutcome(
    const PasteOutcome& outcome, const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) {
    // An outcome of an attempt that was timed out, dismissed or replaced is dropped here, before
    // it can touch the state of a newer one.
    if (!isAcceptedRewritePreviewApplyCurrent(sessionID, token)) {
        return;
    }
    // With the stored token gone, the timer's comparison fails, so a time-out that fires later
    // leaves this finished attempt alone.
    review_.acceptedRewritePreviewPasteCancellation.reset();
    ports_.context.logInsertionEnding("apply", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    // This case and the next count as confirmed. They clear the diagnostic code and differ just in
    // what the activity log says.
    case PasteOutcome::Kind::accessibilityValueReplaced:
        ports_.integration.lastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.accessibility_value_write_confirmed",
            "Selection value replaced through Accessibility");
        return;
    case PasteOutcome::Kind::pasteShortcutSent:
        ports_.integration.lastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.paste_shortcut_confirmed",
            "Paste shortcut result confirmed through Accessibility read-back");
        return;
    case PasteOutcome::Kind::pasteShortcutUnverified: {
        ports_.integration.lastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        // A missing detail is reported as unavailable, so the log sentence is always complete.
        const std::string failure(rawValue(
            outcome.verificationFailure.value_or(PasteShortcutVerificationFailure::unavailable)));
        finishUnverifiedAcceptedRewritePreviewPaste(
            "Paste shortcut sent, but target read-back was " + failure);
        return;
    }
    // The write may or may not have reached the target. Nothing is sent again, since a second
    // write could apply the change twice; the user is asked to look first.
    case PasteOutcome::Kind::accessibilityValueReplacementIndeterminate: {
        ports_.integration.lastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        // Copied before the candidate is reset below, because the preserved preview still needs
        // the target.
        const std::optional<RunningApplication> target =
            review_.acceptedRewritePreviewReceiptCandidate
                ? std::optional<RunningApplication>(
                      review_.acceptedRewritePreviewReceiptCandidate->targetApp)
                : std::nullopt;
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        // A point in time, not a duration: the current time plus the interval. With an interval of
        // 2 s, an outcome at 12:00:00 gives 12:00:02.
        review_.acceptedRewritePreviewSuppressCaptureUntil =
            ports_.context.currentDate() +
            secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
        ports_.context.recordLocalProcessing(
            "selection.apply.failed.accessibility_value_write_indeterminate",
            "Accessibility value write could not be confirmed; paste fallback "
            "suppressed");
        ports_.applied.pendingUndo.set(std::nullopt);
        preserveUnverifiedRewritePreview(
            target, "The edit may have been applied. Check the target before copying this result.");
        return;
    }
    // Unlike the unconfirmed cases, this one sets no capture suppression and keeps the selection
    // context, so the preview may be accepted again.
    case PasteOutcome::Kind::pasteUnavailable: {
        const SelectionApplyFailureReason reason =
            outcome.reason.value_or(SelectionApplyFailureReason::targetUnavailable);
        // Two codes cover the reasons: a target that is gone, and everything else as a changed
        // selection. The log and the status use the exact reason.
        ports_.integration.lastDiagnosticCode.set(
            reason == SelectionApplyFailureReason::targetUnavailable
                ? IntegrationDiagnosticCode::targetUnavailable
                : IntegrationDiagnosticCode::selectionChanged);
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        const std::string raw(rawValue(reason));
        ports_.context.recordLocalProcessing("selection.apply.failed." + raw,
                                             "Paste unavailable: " + raw);
        ports_.applied.pendingUndo.set(std::nullopt);
        ports_.review.loopState.set(EditLoopState::preview());
        ports_.context.showStatus(applyFailureStatus(reason));
        showRewritePreviewPanelForReview();
        return;
    }
    // The text went to the clipboard instead of the target, so the user finishes by hand. The
    // preview ends here and is not offered again.
    case PasteOutcome::Kind::copiedFallback:
        ports_.integration.lastDiagnosticCode.set(IntegrationDiagnosticCode::mutationNotVerifiable);
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        ports_.context.recordLocalProcessing("selection.apply", "Copied fallback");
        ports_.applied.pendingUndo.set(std::nullopt);
        ports_.context.showStatus("Copied to clipboard for manual paste.");
        resetPreview(true);
        return;
    }
}

// Ends a confirmed apply. The change counts as done, so the reviewed selection is cleared and the
// loop returns to idle.
void RewriteReviewFlow::finishVerifiedAcceptedRewritePreviewApply(const std::string& kind,
                                                                  const std::string& summary) {
    // Does nothing without a candidate of the current session. The outcome handler has tested this
    // already; the function repeats it to hold when called by itself.
    if (!review_.acceptedRewritePreviewReceiptCandidate ||
        review_.acceptedRewritePreviewReceiptCandidate->sessionID !=
            review_.rewritePreviewSessionID) {
        return;
    }
    const Timestamp now = ports_.context.currentDate();
    retireEditorIntegrationSession(review_.rewritePreviewSessionID);
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewSuppressCaptureUntil =
        now + secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    review_.acceptedRewritePreviewPasteCancellation.reset();
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.context.recordLocalProcessing(kind, summary);
    ports_.applied.pendingUndo.set(std::nullopt);
    clearReviewedSelection();
    // Success is silent: the status is emptied, and neither a receipt nor an undo offer is left
    // behind.
    ports_.review.statusMessage.set(std::string());
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.applied.appliedUndoExpired.set(false);
    ports_.review.keyboardFocus.set(std::nullopt);
    // Set last, so whoever reacts to idle finds the receipt, the undo offer and the focus already
    // cleared.
    ports_.review.loopState.set(EditLoopState::idle());
}

// Ends an apply whose paste was sent but not confirmed. The in-flight marks are removed as after a
// success, yet the preview is kept so the text is not lost if the paste did not arrive.
void RewriteReviewFlow::finishUnverifiedAcceptedRewritePreviewPaste(const std::string& summary) {
    if (!review_.acceptedRewritePreviewReceiptCandidate ||
        review_.acceptedRewritePreviewReceiptCandidate->sessionID !=
            review_.rewritePreviewSessionID) {
        return;
    }
    // A copy, because the member is reset below while its target and name are still needed for the
    // preview and the message.
    const AcceptedRewritePreviewReceiptCandidate candidate =
        *review_.acceptedRewritePreviewReceiptCandidate;
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewSuppressCaptureUntil =
        ports_.context.currentDate() +
        secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    review_.acceptedRewritePreviewPasteCancellation.reset();
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.context.recordLocalProcessing("selection.apply.failed.paste_result_unverified", summary);
    preserveUnverifiedRewritePreview(candidate.targetApp,
                                     "Paste was sent to " + candidate.targetAppName +
                                         ", but Murla could not confirm the change. Check the "
                                         "target before copying this result.");
}

// Keeps the text readable and copyable but blocks another accept: without a selection context
// canApplyRewritePreview returns false. That prevents a second write of a change that may already
// be in the target.
void RewriteReviewFlow::preserveUnverifiedRewritePreview(
    const std::optional<RunningApplication>& targetApp, const std::string& status) {
    review_.selectedTextTargetApp = targetApp;
    // Copy-only is set when no target is known. With one it stays false, so
    // rewritePreviewPanelTargetApp still finds the application.
    ports_.review.copyOnly.set(!targetApp.has_value());
    ports_.capture.selectedTextApplyContext.set(std::nullopt);
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.integration.supportLevel.set(IntegrationSupportLevel::copyOnly);
    ports_.integration.mutationStrategy.set(MutationStrategyID::copyOnly);
    ports_.review.loopState.set(EditLoopState::preview());
    ports_.context.showStatus(status);
}

// ---- Receipt and undo ---------------------------------------------------------------------------

bool RewriteReviewFlow::canUndoAppliedRewrite() const {
    const std::optional<AppliedRewriteReceipt>& receipt = ports_.applied.appliedReceipt.value();
    // The flag or the clock can end the undo, whichever comes first. The comparison is strict: at
    // exactly `undoExpiresAt` it is over.
    if (!receipt || ports_.applied.appliedUndoExpired.value() ||
        !(ports_.context.currentDate() < receipt->undoExpiresAt)) {
        return false;
    }
    // Undo is a command to the target application, so one that is gone, or that cannot be checked,
    // gets none.
    if (!ports_.services.isRewritePreviewTargetLive ||
        !ports_.services.isRewritePreviewTargetLive(receipt->targetApp)) {
        return false;
    }
    return receipt->targetApp.pid == receipt->targetProcessID;
}

void RewriteReviewFlow::performAppliedRewriteUndo() {
    // A copy, since the published receipt is cleared before the target and its name are used.
    const std::optional<AppliedRewriteReceipt> receipt = ports_.applied.appliedReceipt.value();
    if (!receipt) {
        return;
    }
    if (!canUndoAppliedRewrite()) {
        // Whatever made the undo impossible, it is marked as expired. The receipt itself stays
        // until it is dismissed.
        ports_.applied.appliedUndoExpired.set(true);
        return;
    }
    // Withdrawn before the shortcut is sent, so a second call finds no receipt and does not undo
    // twice.
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.applied.appliedUndoExpired.set(false);
    ports_.review.keyboardFocus.set(std::nullopt);
    ports_.review.loopState.set(EditLoopState::idle());
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // Holds the name by value and the flow through the guard, because the answer may come after
    // this function has returned or the flow has gone.
    auto completion = [guard, name = receipt->targetAppName](bool sent) {
        auto flow = guard.alive();
        if (!flow) {
            return;
        }
        flow->ports_.context.recordLocalProcessing(
            "selection.undo", sent ? "Undo shortcut sent for applied rewrite"
                                   : "Undo shortcut unavailable for applied rewrite");
        flow->ports_.context.showStatus(sent ? "Undo sent to " + name + "."
                                             : "Undo unavailable. Use " + name +
                                                   "'s Edit > Undo if needed.");
        flow->hideRewritePreviewPanel();
    };
    if (!ports_.services.rewritePreviewUndoSender) {
        // A missing sender goes through the same completion, so the log entry, the status and the
        // hidden panel are the same as for a failed send.
        completion(false);
        return;
    }
    ports_.services.rewritePreviewUndoSender(receipt->targetApp, completion);
}

void RewriteReviewFlow::performPendingUndo() {
    const std::optional<PendingUndo> offer = ports_.applied.pendingUndo.value();
    if (!offer) {
        return;
    }
    // The offer is good for one use: it is withdrawn before the send, whether or not the send
    // succeeds.
    ports_.applied.pendingUndo.set(std::nullopt);
    // The offer's own send through the paste controller, not the replaceable review sender; its
    // expiry plays no part here.
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // Taken as a pointer outside the flow, because the completion needs the main thread before it
    // knows whether the flow still exists.
    MainThread* main = &ports_.context.mainThread;
    auto completion = [guard, main, name = offer->appName](bool sent) {
        // The work is posted, so the flow is looked up and changed on the main thread whichever
        // thread the controller answers on.
        main->post([guard, name, sent] {
            auto flow = guard.alive();
            if (!flow) {
                return;
            }
            flow->ports_.context.recordLocalProcessing(
                "selection.undo", sent ? "Undo shortcut sent" : "Undo shortcut unavailable");
            flow->ports_.context.showStatus(sent ? "Undo sent to " + name + "."
                                                 : "Undo unavailable. Use " + name +
                                                       "'s Edit > Undo if needed.");
            flow->hideRewritePreviewPanel();
            // The undo of a receipt stops at hiding the panel; this one resets the preview as
            // well.
            flow->resetPreview(true);
        });
    };
    if (ports_.services.pasteController == nullptr) {
        completion(false);
        return;
    }
    ports_.services.pasteController->sendUndo(offer->targetApp, completion);
}

void RewriteReviewFlow::dismissAppliedRewriteReceipt() {
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.applied.appliedUndoExpired.set(false);
    ports_.review.keyboardFocus.set(std::nullopt);
    // Other states are left alone, so dismissing an old receipt does not disturb a preview or a
    // running apply.
    if (ports_.review.loopState.value().kind() == EditLoopState::Kind::applied) {
        ports_.review.loopState.set(EditLoopState::idle());
    }
    hideRewritePreviewPanel();
}

// ---- Review surface queries and commands --------------------------------------------------------

std::optional<RunningApplication> RewriteReviewFlow::rewritePreviewPanelTargetApp() const {
    // The order decides: a receipt first, then the target of the apply in flight, then the
    // preview's own. An accept under way thus keeps its frozen target even if the previous
    // application changes.
    if (ports_.applied.appliedReceipt.value()) {
        return ports_.applied.appliedReceipt.value()->targetApp;
    }
    if (review_.acceptedRewritePreviewApplyInFlight &&
        review_.acceptedRewritePreviewReceiptCandidate) {
        return review_.acceptedRewritePreviewReceiptCandidate->targetApp;
    }
    // A copy-only preview belongs to no application, so the fallback to the previous one must not
    // be reached.
    if (ports_.review.copyOnly.value()) {
        return std::nullopt;
    }
    return review_.selectedTextTargetApp ? review_.selectedTextTargetApp
                                         : ports_.previousApplication();
}

std::optional<RewritePreviewKeyboardPhase> RewriteReviewFlow::rewritePreviewKeyboardPhase() const {
    switch (ports_.review.loopState.value().kind()) {
    case EditLoopState::Kind::preview:
        return RewritePreviewKeyboardPhase::review();
    case EditLoopState::Kind::applying:
        return RewritePreviewKeyboardPhase::applying();
    case EditLoopState::Kind::applied:
        // An applied state without its receipt has nothing to show, so it gives no phase, as do
        // the states outside the review.
        if (ports_.applied.appliedReceipt.value()) {
            return RewritePreviewKeyboardPhase::receipt(canUndoAppliedRewrite());
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

RewritePreviewFocusPlan RewriteReviewFlow::rewritePreviewFocusPlan() const {
    switch (ports_.review.loopState.value().kind()) {
    case EditLoopState::Kind::applied:
        return RewritePreviewFocusPlan::applied(canUndoAppliedRewrite());
    case EditLoopState::Kind::preview: {
        // Ids of the changed hunks in their given order; unchanged ones cannot be flipped and get
        // no focus. Hunks 0 unchanged, 1 and 2 changed give {1, 2}.
        std::vector<int> changed;
        for (const DiffHunk& hunk : ports_.review.diffHunks.value()) {
            if (hunk.isChanged()) {
                changed.push_back(hunk.id);
            }
        }
        const DiffPreviewDisplayStyle style = rewritePreviewDisplayStyle(
            ports_.capture.lastAction.value(), ports_.capture.selectedText.value(),
            ports_.review.diffHunks.value());
        return RewritePreviewFocusPlan::review(changed, style, !changed.empty(),
                                               canApplyRewritePreview());
    }
    default:
        return {};
    }
}

// Keeps the focus when its target is still part of the plan. Otherwise it moves to the first
// target, or is cleared when the plan is empty.
void RewriteReviewFlow::prepareRewritePreviewKeyboardFocus() {
    const RewritePreviewFocusPlan plan = rewritePreviewFocusPlan();
    const std::optional<RewritePreviewFocusTarget> focus = ports_.review.keyboardFocus.value();
    if (focus && plan.contains(*focus)) {
        return;
    }
    ports_.review.keyboardFocus.set(
        plan.targets.empty() ? std::nullopt
                             : std::optional<RewritePreviewFocusTarget>(plan.targets.front()));
}

void RewriteReviewFlow::toggleDiffHunk(const DiffHunk& hunk) {
    if (!hunk.isChanged()) {
        return;
    }
    std::set<int> rejected = ports_.review.rejectedDiffHunkIDs.value();
    // `erase` returns how many ids it removed. With {2} rejected, flipping 2 gives an empty set
    // and accepts the change again, while flipping 5 gives {2, 5}.
    if (!rejected.erase(hunk.id)) {
        rejected.insert(hunk.id);
    }
    ports_.review.rejectedDiffHunkIDs.set(rejected);
    // Built anew from all hunks and the rejected set, not patched into the present text, so
    // flipping a change twice leads back to the same proposal.
    ports_.review.proposedText.set(
        DiffEngine::revisedText(ports_.review.diffHunks.value(), rejected));
    // Reads the proposal back from the published value, so it has to follow the line that sets it.
    ports_.review.diffTokens.set(DiffEngine::diffWords(ports_.capture.selectedText.value(),
                                                       ports_.review.proposedText.value()));
    if (ports_.services.refreshRewritePreviewPanel) {
        ports_.services.refreshRewritePreviewPanel();
    }
}

// Finds the hunk by its id, flips it and moves the focus to it, which the other overload does not
// do. An unknown id or an unchanged hunk has no effect.
void RewriteReviewFlow::toggleDiffHunk(int id) {
    // Iterates over a copy, so the hunk passed on stays valid while the flip publishes new values.
    const std::vector<DiffHunk> hunks = ports_.review.diffHunks.value();
    for (const DiffHunk& hunk : hunks) {
        if (hunk.id == id && hunk.isChanged()) {
            toggleDiffHunk(hunk);
            ports_.review.keyboardFocus.set(RewritePreviewFocusTarget::hunk(id));
            return;
        }
    }
}

// The result says that there was a text to copy, not that the clipboard took it: the write runs on
// its own and its outcome is not awaited.
bool RewriteReviewFlow::copyRewritePreviewText() {
    std::string text;
    const EditLoopState::Kind kind = ports_.review.loopState.value().kind();
    // After an apply the text comes from the receipt, since the proposal may no longer be there.
    // Any state other than applied or preview has nothing to copy.
    if (kind == EditLoopState::Kind::applied && ports_.applied.appliedReceipt.value()) {
        text = ports_.applied.appliedReceipt.value()->acceptedText;
    } else if (kind == EditLoopState::Kind::preview) {
        text = ports_.review.proposedText.value();
    } else {
        return false;
    }
    if (text.empty()) {
        return false;
    }
    // The clipboard blocks on its owner: written off the main thread, never restored later.
    if (ports_.services.writeClipboardString) {
        spawn(ports_.context.mainThread,
              writeClipboardText(ports_.context.blocking, ports_.services.writeClipboardString,
                                 text));
    }
    ports_.context.showStatus(kind == EditLoopState::Kind::applied ? "Applied text copied."
                                                                   : "Accepted text copied.");
    return true;
}

void RewriteReviewFlow::rejectPreview() {
    // Recorded before the reset, while the preview it describes still exists.
    ports_.recordStyleLabExample(StyleLabExampleOutcome::rejected);
    // An apply may still be running. It is called off before the panel and the preview go.
    cancelAcceptedRewritePreviewApplyForDismissal("Preview rejected during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
    // Shown after the reset, so the reset cannot clear it.
    ports_.context.showStatus("Rejected.");
}

// Takes the same steps as rejectPreview but records another outcome and shows no status.
void RewriteReviewFlow::dismissPreview() {
    ports_.recordStyleLabExample(StyleLabExampleOutcome::dismissed);
    cancelAcceptedRewritePreviewApplyForDismissal("Preview dismissed during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
}

} // namespace murla
