// The writing-action loop's review: whether a continuation still belongs to the review on screen,
// publishing a rebuilt preview with its status line, the rich-selection decision of each stage,
// and the review panel's show and hide.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/state/MurlaAppState.hpp"

namespace murla {

bool RewriteReviewFlow::isRewritePreviewSessionCurrent(const Uuid& sessionID) const {
    return review_.rewritePreviewSessionID == sessionID && !state_.selectedText.value().empty();
}

void RewriteReviewFlow::hideRewritePreviewPanel() {
    if (state_.services.hideRewritePreviewPanelForApply) {
        state_.services.hideRewritePreviewPanelForApply();
    }
}

void RewriteReviewFlow::showRewritePreviewPanelForReview() {
    if (state_.services.showRewritePreviewPanel) {
        state_.services.showRewritePreviewPanel(state_);
    }
}

RichSelectionExecutionDecision RewriteReviewFlow::rewritePreviewRichSelectionExecutionDecision(
    const std::optional<SelectionCaptureMetadata>& metadata,
    RichSelectionExecutionStage stage) const {
    bool hostAppAuthorized = false;
    if (!state_.rewritePreviewCopyOnly.value()) {
        const std::optional<RunningApplication>& host = review_.selectedTextTargetApp
                                                            ? review_.selectedTextTargetApp
                                                            : state_.previousApplication();
        hostAppAuthorized = state_.focusedSelectionExportAuthorization(host) ==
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
    if (state_.lastWritingActionKind.value() == WritingActionKind::translate &&
        previewText == state_.selectedText.value()) {
        return "Translation returned unchanged.";
    }
    return result.statusMessage.str();
}

void RewriteReviewFlow::applyRewritePreviewState(
    const RewritePreviewPreviewStateAssemblyResult& result,
    std::optional<pid_t> frontmostProcessID) {
    if (result.outcome == RewritePreviewPreviewStateAssemblyOutcome::noApply ||
        !result.previewText) {
        return;
    }
    const std::string previewText = result.previewText->str();
    if (review_.rewritePreviewSessionID &&
        !isRewritePreviewTargetForegroundForDisplay(frontmostProcessID)) {
        preserveRewritePreviewForCopy("Result ready. Use Copy, then paste manually.");
    }
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        state_.selectedTextMetadata.value(), RichSelectionExecutionStage::preview);
    if (review_.richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        state_.recordLocalProcessing("rewrite_preview.rich_selection_execution",
                                     decision.telemetrySummary());
    }

    state_.proposedText.set(previewText);
    recordRewriteHistory(previewText);
    state_.diffTokens.set(result.diffTokens);
    state_.diffHunks.set(result.diffHunks);
    state_.rejectedDiffHunkIDs.set({});
    state_.loopState.set(EditLoopState::preview());
    state_.recordStyleLabExample(StyleLabExampleOutcome::preview);

    if (!state_.selectedTextApplyContext.value() && !state_.selectedText.value().empty() &&
        state_.selectedText.value() != previewText) {
        state_.showStatus(
            "This app does not expose a safe selection range. Use Copy, then paste manually.");
    } else if (auto message = decision.userStatusMessage()) {
        state_.showStatus(*message);
    } else {
        state_.showStatus(rewritePreviewStatusMessage(result, previewText));
    }
    if (!state_.rewritePreviewCopyOnly.value()) {
        showRewritePreviewPanelForReview();
    }
}

} // namespace murla
