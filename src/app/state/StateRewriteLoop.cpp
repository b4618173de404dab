// The writing-action loop's review: whether a continuation still belongs to the review on screen,
// publishing a rebuilt preview with its status line, the rich-selection decision of each stage,
// and the review panel's show and hide.

#include "app/state/MurlaAppState.hpp"

namespace murla {

// Takes the ID a continuation started with. It fails once another review has replaced that ID,
// when no review has an ID yet, or when the selected text has been cleared, even if the ID still
// matches.
bool MurlaAppState::isRewritePreviewSessionCurrent(const Uuid& sessionID) const {
    return rewritePreviewSessionID == sessionID && !selectedText.value().empty();
}

void MurlaAppState::hideRewritePreviewPanel() {
    if (services.hideRewritePreviewPanelForApply) {
        services.hideRewritePreviewPanelForApply();
    }
}

void MurlaAppState::showRewritePreviewPanelForReview() {
    if (services.showRewritePreviewPanel) {
        services.showRewritePreviewPanel(*this);
    }
}

// One request builder for all stages: the caller supplies the metadata and the stage, while the
// owner approvals and rollback evidence come from the stored rollout decision.
RichSelectionExecutionDecision MurlaAppState::rewritePreviewRichSelectionExecutionDecision(
    const std::optional<SelectionCaptureMetadata>& metadata,
    RichSelectionExecutionStage stage) const {
    bool hostAppAuthorized = false;
    // In a copy-only review the host app is not even looked up, so the request goes out with
    // hostAppAuthorized false whatever the app would have been granted.
    if (!rewritePreviewCopyOnly.value()) {
        // The app the selection was taken from wins; previousApp stands in only when no target is
        // recorded.
        const std::optional<RunningApplication>& host =
            selectedTextTargetApp ? selectedTextTargetApp : previousApp;
        hostAppAuthorized = focusedSelectionExportAuthorization(host) ==
                            FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget;
    }
    RichSelectionExecutionRequest request;
    request.metadata = metadata;
    request.stage = stage;
    request.ownerApprovedLiveRead = richSelectionExecutionRolloutDecision.ownerApprovedLiveRead;
    request.ownerApprovedFormatPreservingApply =
        richSelectionExecutionRolloutDecision.ownerApprovedFormatPreservingApply;
    request.hostAppAuthorized = hostAppAuthorized;
    request.rollbackEvidenceAvailable =
        richSelectionExecutionRolloutDecision.rollbackEvidenceAvailable;
    return RichSelectionExecutionPolicy{}.decision(request);
}

std::string
MurlaAppState::rewritePreviewStatusMessage(const RewritePreviewPreviewStateAssemblyResult& result,
                                           const std::string& previewText) const {
    // Judged on the text and not on the outcome: translating "OK" into "OK" gives this message in
    // place of the assembled one.
    if (lastWritingActionKind.value() == WritingActionKind::translate &&
        previewText == selectedText.value()) {
        return "Translation returned unchanged.";
    }
    return result.statusMessage.str();
}

void MurlaAppState::applyRewritePreviewState(const RewritePreviewPreviewStateAssemblyResult& result,
                                             std::optional<pid_t> frontmostProcessID) {
    // Without a proposal nothing is touched: the earlier text, hunks, loop state and status all
    // stay.
    if (result.outcome == RewritePreviewPreviewStateAssemblyOutcome::noApply ||
        !result.previewText) {
        return;
    }
    const std::string previewText = result.previewText->str();
    // Must come before the decision and the panel check below, as both read rewritePreviewCopyOnly
    // and so see any change made to it here. A review without a session ID skips the foreground
    // test.
    if (rewritePreviewSessionID &&
        !isRewritePreviewTargetForegroundForDisplay(frontmostProcessID)) {
        preserveRewritePreviewForCopy("Result ready. Use Copy, then paste manually.");
    }
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        selectedTextMetadata.value(), RichSelectionExecutionStage::preview);
    // A selection with none of the three rich traits leaves no diagnostic entry, even with
    // diagnostics on.
    if (richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        recordLocalProcessing("rewrite_preview.rich_selection_execution",
                              decision.telemetrySummary());
    }

    proposedText.set(previewText);
    recordRewriteHistory(previewText);
    diffTokens.set(result.diffTokens);
    diffHunks.set(result.diffHunks);
    // The rejections refer to hunks just replaced; a rejected 2 left from the old list would mark
    // hunk 2 of the new one.
    rejectedDiffHunkIDs.set({});
    // Set after the text and hunks, so whoever reads the state as preview finds the new proposal
    // already in place.
    loopState.set(EditLoopState::preview());
    recordStyleLabExample(StyleLabExampleOutcome::preview);

    // The first match wins. With no apply context, "teh" turned into "the" gets the copy advice;
    // "the" returned as "the" needs no paste, so it falls through to the decision's message or the
    // ordinary one.
    if (!selectedTextApplyContext.value() && !selectedText.value().empty() &&
        selectedText.value() != previewText) {
        showStatus(
            "This app does not expose a safe selection range. Use Copy, then paste manually.");
    } else if (auto message = decision.userStatusMessage()) {
        showStatus(*message);
    } else {
        showStatus(rewritePreviewStatusMessage(result, previewText));
    }
    if (!rewritePreviewCopyOnly.value()) {
        showRewritePreviewPanelForReview();
    }
}

} // namespace murla
