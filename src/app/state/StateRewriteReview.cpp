// The selection rewrite's operations, forwarded to the flow that owns the review.

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"

namespace murla {

void MurlaAppState::startWritingActionFromHotKey(WritingActionKind action) {
    rewriteReview_->startWritingActionFromHotKey(action);
}

Task<void> MurlaAppState::captureAndRewriteSelection(WritingActionKind action,
                                                     ModelExecutionPolicy modelPolicy) {
    return rewriteReview_->captureAndRewriteSelection(action, modelPolicy);
}

Task<std::string> MurlaAppState::rewriteWithCloud(std::string protectedText,
                                                  WritingActionRequest request) {
    return rewriteReview_->rewriteWithCloud(std::move(protectedText), std::move(request));
}

void MurlaAppState::handleRewritePreviewActivationBoundary(const RunningApplication& application) {
    rewriteReview_->handleRewritePreviewActivationBoundary(application);
}

void MurlaAppState::handleRewritePreviewPrivacyBoundary() {
    rewriteReview_->handleRewritePreviewPrivacyBoundary();
}

void MurlaAppState::handleRewritePreviewTerminationBoundary(const RunningApplication& application) {
    rewriteReview_->handleRewritePreviewTerminationBoundary(application);
}

void MurlaAppState::preserveRewritePreviewForCopy(const std::string& status) {
    rewriteReview_->preserveRewritePreviewForCopy(status);
}

void MurlaAppState::invalidateRewritePreviewContext(const std::string& status) {
    rewriteReview_->invalidateRewritePreviewContext(status);
}

bool MurlaAppState::canApplyRewritePreview() const {
    return rewriteReview_->canApplyRewritePreview();
}

void MurlaAppState::applyPreview() {
    rewriteReview_->applyPreview();
}

bool MurlaAppState::canUndoAppliedRewrite() const {
    return rewriteReview_->canUndoAppliedRewrite();
}

void MurlaAppState::performAppliedRewriteUndo() {
    rewriteReview_->performAppliedRewriteUndo();
}

void MurlaAppState::performPendingUndo() {
    rewriteReview_->performPendingUndo();
}

void MurlaAppState::dismissAppliedRewriteReceipt() {
    rewriteReview_->dismissAppliedRewriteReceipt();
}

std::optional<RunningApplication> MurlaAppState::rewritePreviewPanelTargetApp() const {
    return rewriteReview_->rewritePreviewPanelTargetApp();
}

std::optional<RewritePreviewKeyboardPhase> MurlaAppState::rewritePreviewKeyboardPhase() const {
    return rewriteReview_->rewritePreviewKeyboardPhase();
}

RewritePreviewFocusPlan MurlaAppState::rewritePreviewFocusPlan() const {
    return rewriteReview_->rewritePreviewFocusPlan();
}

void MurlaAppState::prepareRewritePreviewKeyboardFocus() {
    rewriteReview_->prepareRewritePreviewKeyboardFocus();
}

void MurlaAppState::toggleDiffHunk(const DiffHunk& hunk) {
    rewriteReview_->toggleDiffHunk(hunk);
}

void MurlaAppState::toggleDiffHunk(int id) {
    rewriteReview_->toggleDiffHunk(id);
}

bool MurlaAppState::copyRewritePreviewText() {
    return rewriteReview_->copyRewritePreviewText();
}

void MurlaAppState::rejectPreview() {
    rewriteReview_->rejectPreview();
}

void MurlaAppState::dismissPreview() {
    rewriteReview_->dismissPreview();
}

const std::string& MurlaAppState::rewriteTargetAppName() const {
    return rewriteReview_->targetAppName();
}

std::string MurlaAppState::integrationSupportStatusMessage() const {
    return rewriteReview_->integrationSupportStatusMessage();
}

std::string MurlaAppState::integrationCompatibilityAppName() const {
    return rewriteReview_->integrationCompatibilityAppName();
}

std::string MurlaAppState::integrationCaptureStrategyDisplayName() const {
    return rewriteReview_->integrationCaptureStrategyDisplayName();
}

std::string MurlaAppState::integrationAdapterDisplayName() const {
    return rewriteReview_->integrationAdapterDisplayName();
}

// Records the preview just published, off the main thread; a failed write is reported in the
// activity log as "rewrite_history.write_failed". Returns at once.
void MurlaAppState::recordRewriteHistory(const std::string& outputText) {
    rewriteReview_->recordRewriteHistory(outputText);
}

} // namespace murla
