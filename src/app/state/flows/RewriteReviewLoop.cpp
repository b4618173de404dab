// The writing-action loop's review: whether a continuation still belongs to the review on screen,
// publishing a rebuilt preview with its status line, the rich-selection decision of each stage,
// and the review panel's show and hide.

#include "app/state/flows/RewriteReviewFlow.hpp"

namespace murla {

std::shared_ptr<RewriteReviewFlow> RewriteReviewFlow::make(Ports ports) {
    return std::shared_ptr<RewriteReviewFlow>(new RewriteReviewFlow(std::move(ports)));
}

// An unset session id never equals `sessionID`, so a continuation that finishes after the review
// was cleared is rejected, as is one whose selected text has since become empty.
bool RewriteReviewFlow::isRewritePreviewSessionCurrent(const Uuid& sessionID) const {
    return review_.rewritePreviewSessionID == sessionID &&
           !ports_.capture.selectedText.value().empty();
}

void RewriteReviewFlow::hideRewritePreviewPanel() {
    // The hook is optional; when it is unset, hiding does nothing.
    if (ports_.services.hideRewritePreviewPanelForApply) {
        ports_.services.hideRewritePreviewPanelForApply();
    }
}

void RewriteReviewFlow::showRewritePreviewPanelForReview() {
    ports_.showReviewPanel();
}

RichSelectionExecutionDecision RewriteReviewFlow::rewritePreviewRichSelectionExecutionDecision(
    const std::optional<SelectionCaptureMetadata>& metadata,
    RichSelectionExecutionStage stage) const {
    bool hostAppAuthorized = false;
    // Copy-only reviews skip the authorization query and keep `hostAppAuthorized` false. Otherwise
    // the recorded target application is asked about first, and the previous application stands in
    // when no target was recorded.
    if (!ports_.review.copyOnly.value()) {
        const std::optional<RunningApplication>& host = review_.selectedTextTargetApp
                                                            ? review_.selectedTextTargetApp
                                                            : ports_.previousApplication();
        hostAppAuthorized = ports_.focusedSelectionExportAuthorization(host) ==
                            FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget;
    }
    RichSelectionExecutionRequest request;
    request.metadata = metadata;
    request.stage = stage;
    request.ownerApprovedLiveRead =
        review_.richSelectionExecutionRolloutDecision.ownerApprovedLiveRead;
    request.ownerApprovedFormatPreservingApply =
        review_.richSelectionExecutionRolloutDecision.ownerApprovedFormatPreservingApply;
    request.hostAppAuthorized = hostAppAuthorized;
    request.rollbackEvidenceAvailable =
        review_.richSelectionExecutionRolloutDecision.rollbackEvidenceAvailable;
    return RichSelectionExecutionPolicy{}.decision(request);
}

std::string RewriteReviewFlow::rewritePreviewStatusMessage(
    const RewritePreviewPreviewStateAssemblyResult& result, const std::string& previewText) const {
    // Only an exact match with the selection counts as unchanged; a difference of one space falls
    // through to the assembled status message.
    if (ports_.capture.lastAction.value() == WritingActionKind::translate &&
        previewText == ports_.capture.selectedText.value()) {
        return "Translation returned unchanged.";
    }
    return result.statusMessage.str();
}

void RewriteReviewFlow::applyRewritePreviewState(
    const RewritePreviewPreviewStateAssemblyResult& result,
    std::optional<pid_t> frontmostProcessID) {
    // Nothing is published and no history entry is made when the result is not to be applied or
    // carries no text; the earlier preview stays as it was.
    if (result.outcome == RewritePreviewPreviewStateAssemblyOutcome::noApply ||
        !result.previewText) {
        return;
    }
    const std::string previewText = result.previewText->str();
    // This has to come before the decision and the panel check below, since both read `copyOnly`
    // and must see the state this call leaves behind.
    if (review_.rewritePreviewSessionID &&
        !isRewritePreviewTargetForegroundForDisplay(frontmostProcessID)) {
        preserveRewritePreviewForCopy("Result ready. Use Copy, then paste manually.");
    }
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        ports_.capture.selectedTextMetadata.value(), RichSelectionExecutionStage::preview);
    // Telemetry is written only with diagnostics enabled and when the selection had at least one
    // rich trait; plain text leaves no record.
    if (review_.richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        ports_.context.recordLocalProcessing("rewrite_preview.rich_selection_execution",
                                             decision.telemetrySummary());
    }

    ports_.review.proposedText.set(previewText);
    // Every publication queues a new entry with its own random id, so publishing the same text
    // twice queues two.
    recordRewriteHistory(previewText);
    ports_.review.diffTokens.set(result.diffTokens);
    ports_.review.diffHunks.set(result.diffHunks);
    // Rejected ids refer to hunks of the diff they were chosen in, so a new set of hunks starts
    // with none rejected.
    ports_.review.rejectedDiffHunkIDs.set({});
    ports_.review.loopState.set(EditLoopState::preview());
    ports_.recordStyleLabExample(StyleLabExampleOutcome::preview);

    // One status is shown, in order of priority: manual paste, the rich-selection message, then
    // the general result. Without an apply context, "teh" rewritten to "the" gives the manual
    // paste message; if the preview equals the selection there is nothing to paste, and the later
    // branches choose.
    if (!ports_.capture.selectedTextApplyContext.value() &&
        !ports_.capture.selectedText.value().empty() &&
        ports_.capture.selectedText.value() != previewText) {
        ports_.context.showStatus(
            "This app does not expose a safe selection range. Use Copy, then paste manually.");
    } else if (auto message = decision.userStatusMessage()) {
        ports_.context.showStatus(*message);
    } else {
        ports_.context.showStatus(rewritePreviewStatusMessage(result, previewText));
    }
    // A copy-only review still gets its text, diff and status published above; only showing the
    // panel is skipped.
    if (!ports_.review.copyOnly.value()) {
        showRewritePreviewPanelForReview();
    }
}

} // namespace murla
