// Accepting a rewrite: the gate, the preflight, the verified paste into the target under an 8 s
// time-out, and what each outcome of the paste leaves behind. Then the review surface's queries
// and commands (flipping one change, Copy, Reject, Dismiss) and the applied-change receipt with
// its undo, which no flow creates but which stand complete.

#include "app/state/flows/RewriteReviewFlow.hpp"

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

bool RewriteReviewFlow::canApplyRewritePreview() const {
    if (review_.acceptedRewritePreviewApplyInFlight) {
        return false;
    }
    if (state_.loopState.value().kind() != EditLoopState::Kind::preview) {
        return false;
    }
    if (!review_.rewritePreviewSessionID ||
        !isRewritePreviewSessionCurrent(*review_.rewritePreviewSessionID)) {
        return false;
    }
    if (state_.rewritePreviewCopyOnly.value()) {
        return false;
    }
    const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                          ? review_.selectedTextTargetApp
                                                          : state_.previousApplication();
    if (!target || !state_.services.isRewritePreviewTargetLive ||
        !state_.services.isRewritePreviewTargetLive(*target)) {
        return false;
    }
    const std::optional<SelectionApplyContext>& context = state_.selectedTextApplyContext.value();
    if (!context) {
        return false;
    }
    if (!allowsAutomaticApply(state_.integrationSupportLevel.value())) {
        return false;
    }
    if (context->targetProcessID && *context->targetProcessID != target->pid) {
        return false;
    }
    return !state_.proposedText.value().empty() &&
           state_.proposedText.value() != state_.selectedText.value();
}

std::optional<AcceptedRewritePreviewReceiptCandidate>
RewriteReviewFlow::captureAcceptedRewritePreviewReceiptCandidate(const Uuid& sessionID) const {
    const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                          ? review_.selectedTextTargetApp
                                                          : state_.previousApplication();
    if (review_.rewritePreviewSessionID != sessionID || state_.rewritePreviewCopyOnly.value() ||
        !target || state_.proposedText.value().empty()) {
        return std::nullopt;
    }
    AcceptedRewritePreviewReceiptCandidate candidate;
    candidate.id = Uuid::random();
    candidate.sessionID = sessionID;
    candidate.targetApp = *target;
    candidate.targetProcessID = target->pid;
    if (!review_.selectedTextTargetAppName.empty()) {
        candidate.targetAppName = review_.selectedTextTargetAppName;
    } else if (!state_.previousAppName.value().empty()) {
        candidate.targetAppName = state_.previousAppName.value();
    } else if (!target->name.empty()) {
        candidate.targetAppName = target->name;
    } else {
        candidate.targetAppName = "Target app";
    }
    candidate.acceptedText = state_.proposedText.value();
    candidate.capturedAt = state_.services.currentDate();
    return candidate;
}

void RewriteReviewFlow::applyPreview() {
    if (review_.acceptedRewritePreviewApplyInFlight ||
        state_.loopState.value().kind() != EditLoopState::Kind::preview) {
        return;
    }
    std::optional<AcceptedRewritePreviewReceiptCandidate> candidate;
    if (canApplyRewritePreview() && review_.rewritePreviewSessionID &&
        state_.selectedTextApplyContext.value()) {
        candidate = captureAcceptedRewritePreviewReceiptCandidate(*review_.rewritePreviewSessionID);
    }
    if (!candidate) {
        reportAcceptedRewritePreviewPreflightFailure();
        return;
    }
    auto token = std::make_shared<PasteCancellationToken>();
    AcceptedRewritePreviewApplyRequest request;
    request.receiptCandidate = *candidate;
    request.selectionContext = *state_.selectedTextApplyContext.value();
    request.allowCopyFallback = state_.allowsClipboardFallback(candidate->targetApp);
    request.cancellationToken = token;

    const std::optional<Uuid> sessionID = review_.rewritePreviewSessionID;
    review_.acceptedRewritePreviewApplyInFlight = true;
    review_.acceptedRewritePreviewReceiptCandidate = candidate;
    review_.acceptedRewritePreviewPasteCancellation = token;
    scheduleAcceptedRewritePreviewApplyTimeout(sessionID, token);
    state_.recordStyleLabExample(StyleLabExampleOutcome::accepted);
    state_.loopState.set(EditLoopState::applying());
    state_.rewritePreviewKeyboardFocus.set(std::nullopt);
    state_.pendingUndo.set(std::nullopt);
    state_.appliedRewriteReceipt.set(std::nullopt);
    state_.appliedRewriteUndoExpired.set(false);
    if (state_.services.hideRewritePreviewPanelForApply) {
        state_.services.hideRewritePreviewPanelForApply();
    }

    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        state_.selectedTextMetadata.value(), RichSelectionExecutionStage::apply);
    if (review_.richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        state_.recordLocalProcessing("rewrite_preview.rich_selection_execution",
                                     decision.telemetrySummary());
    }

    if (!state_.services.rewritePreviewApplySender) {
        // No way to write into other applications was installed: the time-out ends the apply.
        return;
    }
    Task<PasteOutcome> paste = state_.services.rewritePreviewApplySender(std::move(request));
    spawn(state_.mainThread(), awaitAcceptedRewritePreviewApply(
                                   state_.weak_from_this(), std::move(paste), sessionID, token));
}

Task<void> RewriteReviewFlow::awaitAcceptedRewritePreviewApply(
    std::weak_ptr<MurlaAppState> weakState, Task<PasteOutcome> paste, std::optional<Uuid> sessionID,
    std::shared_ptr<PasteCancellationToken> token) {
    std::optional<PasteOutcome> outcome;
    try {
        outcome.emplace(co_await std::move(paste));
    } catch (const CancellationError&) {
        // A cancelled apply reports nothing: whatever cancelled it has ended it already.
        co_return;
    }
    if (auto state = weakState.lock()) {
        state->rewriteReview_->handleAcceptedRewritePreviewApplyOutcome(*outcome, sessionID, token);
    }
}

void RewriteReviewFlow::reportAcceptedRewritePreviewPreflightFailure() {
    SelectionApplyFailureReason reason = SelectionApplyFailureReason::selectionContextMissing;
    if (review_.rewritePreviewSessionID &&
        isRewritePreviewSessionCurrent(*review_.rewritePreviewSessionID)) {
        const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                              ? review_.selectedTextTargetApp
                                                              : state_.previousApplication();
        const std::optional<SelectionApplyContext>& context =
            state_.selectedTextApplyContext.value();
        if (state_.rewritePreviewCopyOnly.value() || !target ||
            !state_.services.isRewritePreviewTargetLive ||
            !state_.services.isRewritePreviewTargetLive(*target)) {
            reason = SelectionApplyFailureReason::targetUnavailable;
        } else if (!context) {
            reason = SelectionApplyFailureReason::selectionContextMissing;
        } else if (context->targetProcessID && *context->targetProcessID != target->pid) {
            reason = SelectionApplyFailureReason::targetMismatch;
        }
    }
    const std::string raw(rawValue(reason));
    state_.recordLocalProcessing("selection.apply.failed." + raw,
                                 "Accepted preview apply preflight failed: " + raw);
    state_.logInsertionEnding("apply", InsertionEnding::failedBecause(raw));
    state_.integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::selectionChanged);
    state_.showStatus(std::string(kRestoreFailedStatus));
    showRewritePreviewPanelForReview();
}

// ---- Time-out and outcomes ----------------------------------------------------------------------

void RewriteReviewFlow::scheduleAcceptedRewritePreviewApplyTimeout(
    const std::optional<Uuid>& sessionID, std::shared_ptr<PasteCancellationToken> token) {
    if (!state_.services.scheduleRewritePreviewOneShot) {
        return;
    }
    const std::weak_ptr<MurlaAppState> weakSelf = state_.weak_from_this();
    state_.services.scheduleRewritePreviewOneShot(kApplyTimeoutSeconds, [weakSelf, sessionID,
                                                                         token] {
        if (auto self = weakSelf.lock()) {
            self->rewriteReview_->expireAcceptedRewritePreviewApplyIfStillCurrent(sessionID, token);
        }
    });
}

void RewriteReviewFlow::expireAcceptedRewritePreviewApplyIfStillCurrent(
    const std::optional<Uuid>& sessionID, const std::shared_ptr<PasteCancellationToken>& token) {
    // The timer belongs to one attempt: a retry of the same preview has its own token and its
    // own timer, so an earlier attempt's timer must not cut the retry short.
    if (!review_.acceptedRewritePreviewApplyInFlight ||
        state_.loopState.value().kind() != EditLoopState::Kind::applying ||
        review_.rewritePreviewSessionID != sessionID ||
        review_.acceptedRewritePreviewPasteCancellation != token) {
        return;
    }
    if (review_.acceptedRewritePreviewPasteCancellation) {
        review_.acceptedRewritePreviewPasteCancellation->cancel();
        review_.acceptedRewritePreviewPasteCancellation.reset();
    }
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    state_.pendingUndo.set(std::nullopt);
    state_.recordLocalProcessing("selection.apply.timeout",
                                 "Apply callback did not complete before timeout");
    state_.logInsertionEnding("apply", InsertionEnding::failedBecause("timed_out"));
    state_.integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::mutationTimedOut);
    state_.loopState.set(EditLoopState::preview());
    state_.showStatus("Apply timed out. Use Copy, then paste manually.");
    showRewritePreviewPanelForReview();
}

bool RewriteReviewFlow::isAcceptedRewritePreviewApplyCurrent(
    const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) const {
    const std::optional<Uuid> candidateSession =
        review_.acceptedRewritePreviewReceiptCandidate
            ? std::optional<Uuid>(review_.acceptedRewritePreviewReceiptCandidate->sessionID)
            : std::nullopt;
    return review_.acceptedRewritePreviewApplyInFlight &&
           state_.loopState.value().kind() == EditLoopState::Kind::applying &&
           review_.rewritePreviewSessionID == sessionID && candidateSession == sessionID && token &&
           review_.acceptedRewritePreviewPasteCancellation == token && !token->isCancelled();
}

void RewriteReviewFlow::handleAcceptedRewritePreviewApplyOutcome(
    const PasteOutcome& outcome, const std::optional<Uuid>& sessionID,
    const std::shared_ptr<PasteCancellationToken>& token) {
    if (!isAcceptedRewritePreviewApplyCurrent(sessionID, token)) {
        return;
    }
    review_.acceptedRewritePreviewPasteCancellation.reset();
    state_.logInsertionEnding("apply", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    case PasteOutcome::Kind::accessibilityValueReplaced:
        state_.integrationLastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.accessibility_value_write_confirmed",
            "Selection value replaced through Accessibility");
        return;
    case PasteOutcome::Kind::pasteShortcutSent:
        state_.integrationLastDiagnosticCode.set(std::nullopt);
        finishVerifiedAcceptedRewritePreviewApply(
            "selection.apply.paste_shortcut_confirmed",
            "Paste shortcut result confirmed through Accessibility read-back");
        return;
    case PasteOutcome::Kind::pasteShortcutUnverified: {
        state_.integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        const std::string failure(rawValue(
            outcome.verificationFailure.value_or(PasteShortcutVerificationFailure::unavailable)));
        finishUnverifiedAcceptedRewritePreviewPaste(
            "Paste shortcut sent, but target read-back was " + failure);
        return;
    }
    case PasteOutcome::Kind::accessibilityValueReplacementIndeterminate: {
        state_.integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::verificationFailed);
        const std::optional<RunningApplication> target =
            review_.acceptedRewritePreviewReceiptCandidate
                ? std::optional<RunningApplication>(
                      review_.acceptedRewritePreviewReceiptCandidate->targetApp)
                : std::nullopt;
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        review_.acceptedRewritePreviewSuppressCaptureUntil =
            state_.services.currentDate() +
            secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
        state_.recordLocalProcessing(
            "selection.apply.failed.accessibility_value_write_indeterminate",
            "Accessibility value write could not be confirmed; paste fallback "
            "suppressed");
        state_.pendingUndo.set(std::nullopt);
        preserveUnverifiedRewritePreview(
            target, "The edit may have been applied. Check the target before copying this result.");
        return;
    }
    case PasteOutcome::Kind::pasteUnavailable: {
        const SelectionApplyFailureReason reason =
            outcome.reason.value_or(SelectionApplyFailureReason::targetUnavailable);
        state_.integrationLastDiagnosticCode.set(
            reason == SelectionApplyFailureReason::targetUnavailable
                ? IntegrationDiagnosticCode::targetUnavailable
                : IntegrationDiagnosticCode::selectionChanged);
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        const std::string raw(rawValue(reason));
        state_.recordLocalProcessing("selection.apply.failed." + raw, "Paste unavailable: " + raw);
        state_.pendingUndo.set(std::nullopt);
        state_.loopState.set(EditLoopState::preview());
        state_.showStatus(std::string(kRestoreFailedStatus));
        showRewritePreviewPanelForReview();
        return;
    }
    case PasteOutcome::Kind::copiedFallback:
        state_.integrationLastDiagnosticCode.set(IntegrationDiagnosticCode::mutationNotVerifiable);
        review_.acceptedRewritePreviewApplyInFlight = false;
        review_.acceptedRewritePreviewReceiptCandidate.reset();
        state_.recordLocalProcessing("selection.apply", "Copied fallback");
        state_.pendingUndo.set(std::nullopt);
        state_.showStatus("Copied to clipboard for manual paste.");
        resetPreview(true);
        return;
    }
}

void RewriteReviewFlow::finishVerifiedAcceptedRewritePreviewApply(const std::string& kind,
                                                                  const std::string& summary) {
    if (!review_.acceptedRewritePreviewReceiptCandidate ||
        review_.acceptedRewritePreviewReceiptCandidate->sessionID !=
            review_.rewritePreviewSessionID) {
        return;
    }
    const Timestamp now = state_.services.currentDate();
    retireEditorIntegrationSession(review_.rewritePreviewSessionID);
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewSuppressCaptureUntil =
        now + secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    review_.acceptedRewritePreviewPasteCancellation.reset();
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    state_.recordLocalProcessing(kind, summary);
    state_.pendingUndo.set(std::nullopt);
    clearReviewedSelection();
    state_.statusMessage.set(std::string());
    state_.appliedRewriteReceipt.set(std::nullopt);
    state_.appliedRewriteUndoExpired.set(false);
    state_.rewritePreviewKeyboardFocus.set(std::nullopt);
    state_.loopState.set(EditLoopState::idle());
}

void RewriteReviewFlow::finishUnverifiedAcceptedRewritePreviewPaste(const std::string& summary) {
    if (!review_.acceptedRewritePreviewReceiptCandidate ||
        review_.acceptedRewritePreviewReceiptCandidate->sessionID !=
            review_.rewritePreviewSessionID) {
        return;
    }
    const AcceptedRewritePreviewReceiptCandidate candidate =
        *review_.acceptedRewritePreviewReceiptCandidate;
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewSuppressCaptureUntil =
        state_.services.currentDate() +
        secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    review_.acceptedRewritePreviewPasteCancellation.reset();
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    state_.pendingUndo.set(std::nullopt);
    state_.recordLocalProcessing("selection.apply.failed.paste_result_unverified", summary);
    preserveUnverifiedRewritePreview(candidate.targetApp,
                                     "Paste was sent to " + candidate.targetAppName +
                                         ", but Murla could not confirm the change. Check the "
                                         "target before copying this result.");
}

void RewriteReviewFlow::preserveUnverifiedRewritePreview(
    const std::optional<RunningApplication>& targetApp, const std::string& status) {
    review_.selectedTextTargetApp = targetApp;
    state_.rewritePreviewCopyOnly.set(!targetApp.has_value());
    state_.selectedTextApplyContext.set(std::nullopt);
    state_.pendingUndo.set(std::nullopt);
    state_.appliedRewriteReceipt.set(std::nullopt);
    state_.integrationSupportLevel.set(IntegrationSupportLevel::copyOnly);
    state_.integrationMutationStrategy.set(MutationStrategyID::copyOnly);
    state_.loopState.set(EditLoopState::preview());
    state_.showStatus(status);
}

// ---- Receipt and undo ---------------------------------------------------------------------------

bool RewriteReviewFlow::canUndoAppliedRewrite() const {
    const std::optional<AppliedRewriteReceipt>& receipt = state_.appliedRewriteReceipt.value();
    if (!receipt || state_.appliedRewriteUndoExpired.value() ||
        !(state_.services.currentDate() < receipt->undoExpiresAt)) {
        return false;
    }
    if (!state_.services.isRewritePreviewTargetLive ||
        !state_.services.isRewritePreviewTargetLive(receipt->targetApp)) {
        return false;
    }
    return receipt->targetApp.pid == receipt->targetProcessID;
}

void RewriteReviewFlow::performAppliedRewriteUndo() {
    const std::optional<AppliedRewriteReceipt> receipt = state_.appliedRewriteReceipt.value();
    if (!receipt) {
        return;
    }
    if (!canUndoAppliedRewrite()) {
        state_.appliedRewriteUndoExpired.set(true);
        return;
    }
    state_.appliedRewriteReceipt.set(std::nullopt);
    state_.appliedRewriteUndoExpired.set(false);
    state_.rewritePreviewKeyboardFocus.set(std::nullopt);
    state_.loopState.set(EditLoopState::idle());
    const std::weak_ptr<MurlaAppState> weakSelf = state_.weak_from_this();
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
        self->rewriteReview_->hideRewritePreviewPanel();
    };
    if (!state_.services.rewritePreviewUndoSender) {
        completion(false);
        return;
    }
    state_.services.rewritePreviewUndoSender(receipt->targetApp, completion);
}

void RewriteReviewFlow::performPendingUndo() {
    const std::optional<PendingUndo> offer = state_.pendingUndo.value();
    if (!offer) {
        return;
    }
    state_.pendingUndo.set(std::nullopt);
    // The offer's own send through the paste controller, not the replaceable review sender; its
    // expiry plays no part here.
    const std::weak_ptr<MurlaAppState> weakSelf = state_.weak_from_this();
    MainThread* main = &state_.mainThread();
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
            self->rewriteReview_->hideRewritePreviewPanel();
            self->rewriteReview_->resetPreview(true);
        });
    };
    if (state_.services.pasteController == nullptr) {
        completion(false);
        return;
    }
    state_.services.pasteController->sendUndo(offer->targetApp, completion);
}

void RewriteReviewFlow::dismissAppliedRewriteReceipt() {
    state_.appliedRewriteReceipt.set(std::nullopt);
    state_.appliedRewriteUndoExpired.set(false);
    state_.rewritePreviewKeyboardFocus.set(std::nullopt);
    if (state_.loopState.value().kind() == EditLoopState::Kind::applied) {
        state_.loopState.set(EditLoopState::idle());
    }
    hideRewritePreviewPanel();
}

// ---- Review surface queries and commands --------------------------------------------------------

std::optional<RunningApplication> RewriteReviewFlow::rewritePreviewPanelTargetApp() const {
    if (state_.appliedRewriteReceipt.value()) {
        return state_.appliedRewriteReceipt.value()->targetApp;
    }
    if (review_.acceptedRewritePreviewApplyInFlight &&
        review_.acceptedRewritePreviewReceiptCandidate) {
        return review_.acceptedRewritePreviewReceiptCandidate->targetApp;
    }
    if (state_.rewritePreviewCopyOnly.value()) {
        return std::nullopt;
    }
    return review_.selectedTextTargetApp ? review_.selectedTextTargetApp
                                         : state_.previousApplication();
}

std::optional<RewritePreviewKeyboardPhase> RewriteReviewFlow::rewritePreviewKeyboardPhase() const {
    switch (state_.loopState.value().kind()) {
    case EditLoopState::Kind::preview:
        return RewritePreviewKeyboardPhase::review();
    case EditLoopState::Kind::applying:
        return RewritePreviewKeyboardPhase::applying();
    case EditLoopState::Kind::applied:
        if (state_.appliedRewriteReceipt.value()) {
            return RewritePreviewKeyboardPhase::receipt(canUndoAppliedRewrite());
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

RewritePreviewFocusPlan RewriteReviewFlow::rewritePreviewFocusPlan() const {
    switch (state_.loopState.value().kind()) {
    case EditLoopState::Kind::applied:
        return RewritePreviewFocusPlan::applied(canUndoAppliedRewrite());
    case EditLoopState::Kind::preview: {
        std::vector<int> changed;
        for (const DiffHunk& hunk : state_.diffHunks.value()) {
            if (hunk.isChanged()) {
                changed.push_back(hunk.id);
            }
        }
        const DiffPreviewDisplayStyle style =
            rewritePreviewDisplayStyle(state_.lastWritingActionKind.value(),
                                       state_.selectedText.value(), state_.diffHunks.value());
        return RewritePreviewFocusPlan::review(changed, style, !changed.empty(),
                                               canApplyRewritePreview());
    }
    default:
        return {};
    }
}

void RewriteReviewFlow::prepareRewritePreviewKeyboardFocus() {
    const RewritePreviewFocusPlan plan = rewritePreviewFocusPlan();
    const std::optional<RewritePreviewFocusTarget> focus =
        state_.rewritePreviewKeyboardFocus.value();
    if (focus && plan.contains(*focus)) {
        return;
    }
    state_.rewritePreviewKeyboardFocus.set(
        plan.targets.empty() ? std::nullopt
                             : std::optional<RewritePreviewFocusTarget>(plan.targets.front()));
}

void RewriteReviewFlow::toggleDiffHunk(const DiffHunk& hunk) {
    if (!hunk.isChanged()) {
        return;
    }
    std::set<int> rejected = state_.rejectedDiffHunkIDs.value();
    if (!rejected.erase(hunk.id)) {
        rejected.insert(hunk.id);
    }
    state_.rejectedDiffHunkIDs.set(rejected);
    state_.proposedText.set(DiffEngine::revisedText(state_.diffHunks.value(), rejected));
    state_.diffTokens.set(
        DiffEngine::diffWords(state_.selectedText.value(), state_.proposedText.value()));
    if (state_.services.refreshRewritePreviewPanel) {
        state_.services.refreshRewritePreviewPanel();
    }
}

void RewriteReviewFlow::toggleDiffHunk(int id) {
    const std::vector<DiffHunk> hunks = state_.diffHunks.value();
    for (const DiffHunk& hunk : hunks) {
        if (hunk.id == id && hunk.isChanged()) {
            toggleDiffHunk(hunk);
            state_.rewritePreviewKeyboardFocus.set(RewritePreviewFocusTarget::hunk(id));
            return;
        }
    }
}

bool RewriteReviewFlow::copyRewritePreviewText() {
    std::string text;
    const EditLoopState::Kind kind = state_.loopState.value().kind();
    if (kind == EditLoopState::Kind::applied && state_.appliedRewriteReceipt.value()) {
        text = state_.appliedRewriteReceipt.value()->acceptedText;
    } else if (kind == EditLoopState::Kind::preview) {
        text = state_.proposedText.value();
    } else {
        return false;
    }
    if (text.empty()) {
        return false;
    }
    // The clipboard blocks on its owner: written off the main thread, never restored later.
    if (state_.services.writeClipboardString) {
        spawn(state_.mainThread(), writeClipboardText(state_.blockingExecutor(),
                                                      state_.services.writeClipboardString, text));
    }
    state_.showStatus(kind == EditLoopState::Kind::applied ? "Applied text copied."
                                                           : "Accepted text copied.");
    return true;
}

void RewriteReviewFlow::rejectPreview() {
    state_.recordStyleLabExample(StyleLabExampleOutcome::rejected);
    cancelAcceptedRewritePreviewApplyForDismissal("Preview rejected during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
    state_.showStatus("Rejected.");
}

void RewriteReviewFlow::dismissPreview() {
    state_.recordStyleLabExample(StyleLabExampleOutcome::dismissed);
    cancelAcceptedRewritePreviewApplyForDismissal("Preview dismissed during accepted apply");
    hideRewritePreviewPanel();
    resetPreview(false);
}

} // namespace murla
