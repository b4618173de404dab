// Accepting a rewrite: the gate, the preflight, the verified paste into the target under an 8 s
// time-out, and what each outcome of the paste leaves behind. Then the review surface's queries
// and commands (flipping one change, Copy, Reject, Dismiss) and the applied-change receipt with
// its undo, which no flow creates but which stand complete.

#include "app/review/DiffPreviewScale.hpp"
#include "app/rewrite/AcceptedRewritePreviewApplyRequest.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/Enum.hpp"
#include "base/async/RunBlocking.hpp"

#include <chrono>

namespace murla {

namespace {

constexpr double kApplyTimeoutSeconds = 8.0;
constexpr std::string_view kRestoreFailedStatus =
    "Could not safely restore the original selection. Use Copy, then paste manually.";

using state_flow::secondsDuration;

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

bool MurlaAppState::canApplyRewritePreview() const {
    if (acceptedRewritePreviewApplyInFlight) {
        return false;
    }
    if (loopState.value().kind() != EditLoopState::Kind::preview) {
        return false;
    }
    if (!rewritePreviewSessionID || !isRewritePreviewSessionCurrent(*rewritePreviewSessionID)) {
        return false;
    }
    if (rewritePreviewCopyOnly.value()) {
        return false;
    }
    const std::optional<RunningApplication>& target =
        selectedTextTargetApp ? selectedTextTargetApp : previousApp;
    if (!target || !services.isRewritePreviewTargetLive ||
        !services.isRewritePreviewTargetLive(*target)) {
        return false;
    }
    const std::optional<SelectionApplyContext>& context = selectedTextApplyContext.value();
    if (!context) {
        return false;
    }
    if (!allowsAutomaticApply(integrationSupportLevel.value())) {
        return false;
    }
    if (context->targetProcessID && *context->targetProcessID != target->pid) {
        return false;
    }
    return !proposedText.value().empty() && proposedText.value() != selectedText.value();
}

std::optional<AcceptedRewritePreviewReceiptCandidate>
MurlaAppState::captureAcceptedRewritePreviewReceiptCandidate(const Uuid& sessionID) const {
    const std::optional<RunningApplication>& target =
        selectedTextTargetApp ? selectedTextTargetApp : previousApp;
    if (rewritePreviewSessionID != sessionID || rewritePreviewCopyOnly.value() || !target ||
        proposedText.value().empty()) {
        return std::nullopt;
    }
    AcceptedRewritePreviewReceiptCandidate candidate;
    candidate.id = Uuid::random();
    candidate.sessionID = sessionID;
    candidate.targetApp = *target;
    candidate.targetProcessID = target->pid;
    if (!selectedTextTargetAppName.empty()) {
        candidate.targetAppName = selectedTextTargetAppName;
    } else if (!previousAppName.value().empty()) {
        candidate.targetAppName = previousAppName.value();
    } else if (!target->name.empty()) {
        candidate.targetAppName = target->name;
    } else {
        candidate.targetAppName = "Target app";
    }
    candidate.acceptedText = proposedText.value();
    candidate.capturedAt = services.currentDate();
    return candidate;
}

void MurlaAppState::applyPreview() {
    if (acceptedRewritePreviewApplyInFlight ||
        loopState.value().kind() != EditLoopState::Kind::preview) {
        return;
    }
    std::optional<AcceptedRewritePreviewReceiptCandidate> candidate;
    if (canApplyRewritePreview() && rewritePreviewSessionID && selectedTextApplyContext.value()) {
        candidate = captureAcceptedRewritePreviewReceiptCandidate(*rewritePreviewSessionID);
    }
    if (!candidate) {
        reportAcceptedRewritePreviewPreflightFailure();
        return;
    }
    auto token = std::make_shared<PasteCancellationToken>();
    AcceptedRewritePreviewApplyRequest request;
    request.receiptCandidate = *candidate;
    request.selectionContext = *selectedTextApplyContext.value();
    request.allowCopyFallback = allowsClipboardFallback(candidate->targetApp);
    request.cancellationToken = token;

    const std::optional<Uuid> sessionID = rewritePreviewSessionID;
    acceptedRewritePreviewApplyInFlight = true;
    acceptedRewritePreviewReceiptCandidate = candidate;
    acceptedRewritePreviewPasteCancellation = token;
    scheduleAcceptedRewritePreviewApplyTimeout(sessionID, token);
    recordStyleLabExample(StyleLabExampleOutcome::accepted);
    loopState.set(EditLoopState::applying());
    rewritePreviewKeyboardFocus.set(std::nullopt);
    pendingUndo.set(std::nullopt);
    appliedRewriteReceipt.set(std::nullopt);
    appliedRewriteUndoExpired.set(false);
    if (services.hideRewritePreviewPanelForApply) {
        services.hideRewritePreviewPanelForApply();
    }

    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        selectedTextMetadata.value(), RichSelectionExecutionStage::apply);
    if (richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        recordLocalProcessing("rewrite_preview.rich_selection_execution",
                              decision.telemetrySummary());
    }

    if (!services.rewritePreviewApplySender) {
        // No way to write into other applications was installed: the time-out ends the apply.
        return;
    }
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    services.rewritePreviewApplySender(
        std::move(request), [weakSelf, sessionID, token](PasteOutcome outcome) {
            if (auto self = weakSelf.lock()) {
                self->handleAcceptedRewritePreviewApplyOutcome(outcome, sessionID, token);
            }
        });
}

void MurlaAppState::reportAcceptedRewritePreviewPreflightFailure() {
    SelectionApplyFailureReason reason = SelectionApplyFailureReason::selectionContextMissing;
    if (rewritePreviewSessionID && isRewritePreviewSessionCurrent(*rewritePreviewSessionID)) {
        const std::optional<RunningApplication>& target =
            selectedTextTargetApp ? selectedTextTargetApp : previousApp;
        const std::optional<SelectionApplyContext>& context = selectedTextApplyContext.value();
        if (rewritePreviewCopyOnly.value() || !target || !services.isRewritePreviewTargetLive ||
            !services.isRewritePreviewTargetLive(*target)) {
            reason = SelectionApplyFailureReason::targetUnavailable;
        } else if (!context) {
            reason = SelectionApplyFailureReason::selectionContextMissing;
        } else if (context->targetProcessID && *context->targetProcessID != target->pid) {
            reason = SelectionApplyFailureReason::targetMismatch;
        }
    }
    const std::string raw(rawValue(reason));
    recordLocalProcessing("selection.apply.failed." + raw,
                          "Accepted preview apply preflight failed: " + raw);
    logInsertionEnding("apply", InsertionEnding::failedBecause(raw));
    integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::selectionChanged);
    showStatus(std::string(kRestoreFailedStatus));
    showRewritePreviewPanelForReview();
}

// ---- Time-out and outcomes ----------------------------------------------------------------------

void MurlaAppState::scheduleAcceptedRewritePreviewApplyTimeout(
    const std::optional<Uuid>& sessionID, std::shared_ptr<PasteCancellationToken> token) {
    if (!services.scheduleRewritePreviewOneShot) {
        return;
    }
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    services.scheduleRewritePreviewOneShot(kApplyTimeoutSeconds, [weakSelf, sessionID, token] {
        if (auto self = weakSelf.lock()) {
            self->expireAcceptedRewritePreviewApplyIfStillCurrent(sessionID, token);
        }
    });
}

void MurlaAppState::expireAcceptedRewritePreviewApplyIfStillCurrent(
    const std::optional<Uuid>& sessionID, const std::shared_ptr<PasteCancellationToken>& token) {
    // The timer belongs to one attempt: a retry of the same preview has its own token and its
    // own timer, so an earlier attempt's timer must not cut the retry short.
    if (!acceptedRewritePreviewApplyInFlight ||
        loopState.value().kind() != EditLoopState::Kind::applying ||
        rewritePreviewSessionID != sessionID || acceptedRewritePreviewPasteCancellation != token) {
        return;
    }
    if (acceptedRewritePreviewPasteCancellation) {
        acceptedRewritePreviewPasteCancellation->cancel();
        acceptedRewritePreviewPasteCancellation.reset();
    }
    acceptedRewritePreviewApplyInFlight = false;
    acceptedRewritePreviewReceiptCandidate.reset();
    pendingUndo.set(std::nullopt);
    recordLocalProcessing("selection.apply.timeout",
                          "Apply callback did not complete before timeout");
    logInsertionEnding("apply", InsertionEnding::failedBecause("timed_out"));
    integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::mutationTimedOut);
    loopState.set(EditLoopState::preview());
    showStatus("Apply timed out. Use Copy, then paste manually.");
    showRewritePreviewPanelForReview();
}

bool MurlaAppState::isAcceptedRewritePreviewApplyCurrent(
    const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) const {
    const std::optional<Uuid> candidateSession =
        acceptedRewritePreviewReceiptCandidate
            ? std::optional<Uuid>(acceptedRewritePreviewReceiptCandidate->sessionID)
            : std::nullopt;
    return acceptedRewritePreviewApplyInFlight &&
           loopState.value().kind() == EditLoopState::Kind::applying &&
           rewritePreviewSessionID == sessionID && candidateSession == sessionID && token &&
           acceptedRewritePreviewPasteCancellation == token && !token->isCancelled();
}

void MurlaAppState::handleAcceptedRewritePreviewApplyOutcome(
    const PasteOutcome& outcome, const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) {
    if (!isAcceptedRewritePreviewApplyCurrent(sessionID, token)) {
        return;
    }
    acceptedRewritePreviewPasteCancellation.reset();
    logInsertionEnding("apply", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    case PasteOutcome::Kind::accessibilityValueReplaced:
        integrationLastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.accessibility_value_write_confirmed",
            "Selection value replaced through Accessibility");
        return;
    case PasteOutcome::Kind::pasteShortcutSent:
        integrationLastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.paste_shortcut_confirmed",
            "Paste shortcut result confirmed through Accessibility read-back");
        return;
    case PasteOutcome::Kind::pasteShortcutUnverified: {
        integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        const std::string failure(rawValue(
            outcome.verificationFailure.value_or(PasteShortcutVerificationFailure::unavailable)));
        finishUnverifiedAcceptedRewritePreviewPaste(
            "Paste shortcut sent, but target read-back was " + failure);
        return;
    }
    case PasteOutcome::Kind::accessibilityValueReplacementIndeterminate: {
        integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        const std::optional<RunningApplication> target =
            acceptedRewritePreviewReceiptCandidate
                ? std::optional<RunningApplication>(
                      acceptedRewritePreviewReceiptCandidate->targetApp)
                : std::nullopt;
        acceptedRewritePreviewApplyInFlight = false;
        acceptedRewritePreviewReceiptCandidate.reset();
        acceptedRewritePreviewSuppressCaptureUntil =
            services.currentDate() +
            secondsDuration(acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
        recordLocalProcessing("selection.apply.failed.accessibility_value_write_indeterminate",
                              "Accessibility value write could not be confirmed; paste fallback "
                              "suppressed");
        pendingUndo.set(std::nullopt);
        preserveUnverifiedRewritePreview(
            target, "The edit may have been applied. Check the target before copying this result.");
        return;
    }
    case PasteOutcome::Kind::pasteUnavailable: {
        const SelectionApplyFailureReason reason =
            outcome.reason.value_or(SelectionApplyFailureReason::targetUnavailable);
        integrationLastDiagnosticCode.set(reason == SelectionApplyFailureReason::targetUnavailable
                                              ? IntegrationDiagnosticCode::targetUnavailable
                                              : IntegrationDiagnosticCode::selectionChanged);
        acceptedRewritePreviewApplyInFlight = false;
        acceptedRewritePreviewReceiptCandidate.reset();
        const std::string raw(rawValue(reason));
        recordLocalProcessing("selection.apply.failed." + raw, "Paste unavailable: " + raw);
        pendingUndo.set(std::nullopt);
        loopState.set(EditLoopState::preview());
        showStatus(std::string(kRestoreFailedStatus));
        showRewritePreviewPanelForReview();
        return;
    }
    case PasteOutcome::Kind::copiedFallback:
        integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::mutationNotVerifiable);
        acceptedRewritePreviewApplyInFlight = false;
        acceptedRewritePreviewReceiptCandidate.reset();
        recordLocalProcessing("selection.apply", "Copied fallback");
        pendingUndo.set(std::nullopt);
        showStatus("Copied to clipboard for manual paste.");
        resetPreview(true);
        return;
    }
}

void MurlaAppState::finishVerifiedAcceptedRewritePreviewApply(const std::string& kind,
                                                              const std::string& summary) {
    if (!acceptedRewritePreviewReceiptCandidate ||
        acceptedRewritePreviewReceiptCandidate->sessionID != rewritePreviewSessionID) {
        return;
    }
    const Timestamp now = services.currentDate();
    retireEditorIntegrationSession(rewritePreviewSessionID);
    acceptedRewritePreviewApplyInFlight = false;
    acceptedRewritePreviewSuppressCaptureUntil =
        now + secondsDuration(acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    acceptedRewritePreviewPasteCancellation.reset();
    acceptedRewritePreviewReceiptCandidate.reset();
    recordLocalProcessing(kind, summary);
    pendingUndo.set(std::nullopt);
    selectedText.set(std::string());
    selectedTextMetadata.set(std::nullopt);
    selectedTextApplyContext.set(std::nullopt);
    rewritePreviewSelectionAnchor.set(std::nullopt);
    selectedTextTargetApp.reset();
    selectedTextTargetAppName.clear();
    rewritePreviewSessionID.reset();
    proposedText.set(std::string());
    rewritePreviewModelDescription.set(std::string());
    diffTokens.set({});
    diffHunks.set({});
    rejectedDiffHunkIDs.set({});
    statusMessage.set(std::string());
    appliedRewriteReceipt.set(std::nullopt);
    appliedRewriteUndoExpired.set(false);
    rewritePreviewKeyboardFocus.set(std::nullopt);
    loopState.set(EditLoopState::idle());
}

void MurlaAppState::finishUnverifiedAcceptedRewritePreviewPaste(const std::string& summary) {
    if (!acceptedRewritePreviewReceiptCandidate ||
        acceptedRewritePreviewReceiptCandidate->sessionID != rewritePreviewSessionID) {
        return;
    }
    const AcceptedRewritePreviewReceiptCandidate candidate =
        *acceptedRewritePreviewReceiptCandidate;
    acceptedRewritePreviewApplyInFlight = false;
    acceptedRewritePreviewSuppressCaptureUntil =
        services.currentDate() +
        secondsDuration(acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    acceptedRewritePreviewPasteCancellation.reset();
    acceptedRewritePreviewReceiptCandidate.reset();
    pendingUndo.set(std::nullopt);
    recordLocalProcessing("selection.apply.failed.paste_result_unverified", summary);
    preserveUnverifiedRewritePreview(candidate.targetApp,
                                     "Paste was sent to " + candidate.targetAppName +
                                         ", but Murla could not confirm the change. Check the "
                                         "target before copying this result.");
}

void MurlaAppState::preserveUnverifiedRewritePreview(
    const std::optional<RunningApplication>& targetApp, const std::string& status) {
    selectedTextTargetApp = targetApp;
    rewritePreviewCopyOnly.set(!targetApp.has_value());
    selectedTextApplyContext.set(std::nullopt);
    pendingUndo.set(std::nullopt);
    appliedRewriteReceipt.set(std::nullopt);
    integrationSupportLevel.set(IntegrationSupportLevel::copyOnly);
    integrationMutationStrategy.set(MutationStrategyID::copyOnly);
    loopState.set(EditLoopState::preview());
    showStatus(status);
}

// ---- Receipt and undo ---------------------------------------------------------------------------

bool MurlaAppState::canUndoAppliedRewrite() const {
    const std::optional<AppliedRewriteReceipt>& receipt = appliedRewriteReceipt.value();
    if (!receipt || appliedRewriteUndoExpired.value() ||
        !(services.currentDate() < receipt->undoExpiresAt)) {
        return false;
    }
    if (!services.isRewritePreviewTargetLive ||
        !services.isRewritePreviewTargetLive(receipt->targetApp)) {
        return false;
    }
    return receipt->targetApp.pid == receipt->targetProcessID;
}

void MurlaAppState::performAppliedRewriteUndo() {
    const std::optional<AppliedRewriteReceipt> receipt = appliedRewriteReceipt.value();
    if (!receipt) {
        return;
    }
    if (!canUndoAppliedRewrite()) {
        appliedRewriteUndoExpired.set(true);
        return;
    }
    appliedRewriteReceipt.set(std::nullopt);
    appliedRewriteUndoExpired.set(false);
    rewritePreviewKeyboardFocus.set(std::nullopt);
    loopState.set(EditLoopState::idle());
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    auto completion = [weakSelf, name = receipt->targetAppName](bool sent) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->recordLocalProcessing("selection.undo",
                                    sent ? "Undo shortcut sent for applied rewrite"
                                         : "Undo shortcut unavailable for applied rewrite");
        self->showStatus(sent ? "Undo sent to " + name + "."
                              : "Undo unavailable. Use " + name + "'s Edit > Undo if needed.");
        self->hideRewritePreviewPanel();
    };
    if (!services.rewritePreviewUndoSender) {
        completion(false);
        return;
    }
    services.rewritePreviewUndoSender(receipt->targetApp, completion);
}

void MurlaAppState::performPendingUndo() {
    const std::optional<PendingUndo> offer = pendingUndo.value();
    if (!offer) {
        return;
    }
    pendingUndo.set(std::nullopt);
    // The offer's own send through the paste controller, not the replaceable review sender; its
    // expiry plays no part here.
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    MainThread* main = &mainThread_;
    auto completion = [weakSelf, main, name = offer->appName](bool sent) {
        main->post([weakSelf, name, sent] {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            self->recordLocalProcessing("selection.undo",
                                        sent ? "Undo shortcut sent" : "Undo shortcut unavailable");
            self->showStatus(sent ? "Undo sent to " + name + "."
                                  : "Undo unavailable. Use " + name + "'s Edit > Undo if needed.");
            self->hideRewritePreviewPanel();
            self->resetPreview(true);
        });
    };
    if (services.pasteController == nullptr) {
        completion(false);
        return;
    }
    services.pasteController->sendUndo(offer->targetApp, completion);
}

void MurlaAppState::dismissAppliedRewriteReceipt() {
    appliedRewriteReceipt.set(std::nullopt);
    appliedRewriteUndoExpired.set(false);
    rewritePreviewKeyboardFocus.set(std::nullopt);
    if (loopState.value().kind() == EditLoopState::Kind::applied) {
        loopState.set(EditLoopState::idle());
    }
    hideRewritePreviewPanel();
}

// ---- Review surface queries and commands --------------------------------------------------------

std::optional<RunningApplication> MurlaAppState::rewritePreviewPanelTargetApp() const {
    if (appliedRewriteReceipt.value()) {
        return appliedRewriteReceipt.value()->targetApp;
    }
    if (acceptedRewritePreviewApplyInFlight && acceptedRewritePreviewReceiptCandidate) {
        return acceptedRewritePreviewReceiptCandidate->targetApp;
    }
    if (rewritePreviewCopyOnly.value()) {
        return std::nullopt;
    }
    return selectedTextTargetApp ? selectedTextTargetApp : previousApp;
}

std::optional<RewritePreviewKeyboardPhase> MurlaAppState::rewritePreviewKeyboardPhase() const {
    switch (loopState.value().kind()) {
    case EditLoopState::Kind::preview:
        return RewritePreviewKeyboardPhase::review();
    case EditLoopState::Kind::applying:
        return RewritePreviewKeyboardPhase::applying();
    case EditLoopState::Kind::applied:
        if (appliedRewriteReceipt.value()) {
            return RewritePreviewKeyboardPhase::receipt(canUndoAppliedRewrite());
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

RewritePreviewFocusPlan MurlaAppState::rewritePreviewFocusPlan() const {
    switch (loopState.value().kind()) {
    case EditLoopState::Kind::applied:
        return RewritePreviewFocusPlan::applied(canUndoAppliedRewrite());
    case EditLoopState::Kind::preview: {
        std::vector<int> changed;
        for (const DiffHunk& hunk : diffHunks.value()) {
            if (hunk.isChanged()) {
                changed.push_back(hunk.id);
            }
        }
        const DiffPreviewDisplayStyle style = rewritePreviewDisplayStyle(
            lastWritingActionKind.value(), selectedText.value(), diffHunks.value());
        return RewritePreviewFocusPlan::review(changed, style, !changed.empty(),
                                               canApplyRewritePreview());
    }
    default:
        return {};
    }
}

void MurlaAppState::prepareRewritePreviewKeyboardFocus() {
    const RewritePreviewFocusPlan plan = rewritePreviewFocusPlan();
    const std::optional<RewritePreviewFocusTarget> focus = rewritePreviewKeyboardFocus.value();
    if (focus && plan.contains(*focus)) {
        return;
    }
    rewritePreviewKeyboardFocus.set(
        plan.targets.empty() ? std::nullopt
                             : std::optional<RewritePreviewFocusTarget>(plan.targets.front()));
}

void MurlaAppState::toggleDiffHunk(const DiffHunk& hunk) {
    if (!hunk.isChanged()) {
        return;
    }
    std::set<int> rejected = rejectedDiffHunkIDs.value();
    if (!rejected.erase(hunk.id)) {
        rejected.insert(hunk.id);
    }
    rejectedDiffHunkIDs.set(rejected);
    proposedText.set(DiffEngine::revisedText(diffHunks.value(), rejected));
    diffTokens.set(DiffEngine::diffWords(selectedText.value(), proposedText.value()));
    if (services.refreshRewritePreviewPanel) {
        services.refreshRewritePreviewPanel();
    }
}

void MurlaAppState::toggleDiffHunk(int id) {
    const std::vector<DiffHunk> hunks = diffHunks.value();
    for (const DiffHunk& hunk : hunks) {
        if (hunk.id == id && hunk.isChanged()) {
            toggleDiffHunk(hunk);
            rewritePreviewKeyboardFocus.set(RewritePreviewFocusTarget::hunk(id));
            return;
        }
    }
}

bool MurlaAppState::copyRewritePreviewText() {
    std::string text;
    const EditLoopState::Kind kind = loopState.value().kind();
    if (kind == EditLoopState::Kind::applied && appliedRewriteReceipt.value()) {
        text = appliedRewriteReceipt.value()->acceptedText;
    } else if (kind == EditLoopState::Kind::preview) {
        text = proposedText.value();
    } else {
        return false;
    }
    if (text.empty()) {
        return false;
    }
    // The clipboard blocks on its owner: written off the main thread, never restored later.
    if (services.writeClipboardString) {
        spawn(mainThread_,
              writeClipboardText(blockingExecutor_, services.writeClipboardString, text));
    }
    showStatus(kind == EditLoopState::Kind::applied ? "Applied text copied."
                                                    : "Accepted text copied.");
    return true;
}

void MurlaAppState::rejectPreview() {
    recordStyleLabExample(StyleLabExampleOutcome::rejected);
    cancelAcceptedRewritePreviewApplyForDismissal("Preview rejected during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
    showStatus("Rejected.");
}

void MurlaAppState::dismissPreview() {
    recordStyleLabExample(StyleLabExampleOutcome::dismissed);
    cancelAcceptedRewritePreviewApplyForDismissal("Preview dismissed during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
}

} // namespace murla
