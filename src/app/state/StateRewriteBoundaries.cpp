// What the desktop's events do to an open rewrite review: another application in front keeps the
// result for Copy only; sleep, a locked session or another desktop end the review, and so does
// the target application quitting.

#include "app/state/MurlaAppState.hpp"

namespace murla {

bool MurlaAppState::isRewriteReviewOpen() const {
    return rewritePreviewSessionID.has_value() || acceptedRewritePreviewApplyInFlight ||
           appliedRewriteReceipt.value().has_value();
}

std::optional<pid_t> MurlaAppState::rewriteReviewTargetProcessID() const {
    if (acceptedRewritePreviewReceiptCandidate) {
        return acceptedRewritePreviewReceiptCandidate->targetProcessID;
    }
    if (appliedRewriteReceipt.value()) {
        return appliedRewriteReceipt.value()->targetProcessID;
    }
    if (!rewritePreviewCopyOnly.value() && selectedTextTargetApp) {
        return selectedTextTargetApp->pid;
    }
    if (previousApp) {
        return previousApp->pid;
    }
    return std::nullopt;
}

void MurlaAppState::handleRewritePreviewActivationBoundary(const RunningApplication& application) {
    if (!isRewriteReviewOpen()) {
        return;
    }
    const auto target = rewriteReviewTargetProcessID();
    if (!target || application.pid == *target) {
        return;
    }
    preserveRewritePreviewForCopy("Selection context changed. Your result remains available to copy.");
}

void MurlaAppState::handleRewritePreviewPrivacyBoundary() {
    if (isRewriteReviewOpen()) {
        invalidateRewritePreviewContext(
            "Selection context changed. Run Murla again to rewrite this text.");
    }
}

void MurlaAppState::handleRewritePreviewTerminationBoundary(const RunningApplication& application) {
    if (!isRewriteReviewOpen() ||
        (rewritePreviewCopyOnly.value() && !appliedRewriteReceipt.value())) {
        return;
    }
    const auto target = rewriteReviewTargetProcessID();
    if (target && *target == application.pid) {
        invalidateRewritePreviewContext("Target app closed. Run Murla again after selecting text.");
    }
}

void MurlaAppState::preserveRewritePreviewForCopy(const std::string& status) {
    rewritePreviewCopyOnly.set(true);
    showStatus(status);
}

void MurlaAppState::invalidateRewritePreviewContext(const std::string& status) {
    rewritePreviewSessionID.reset();
    acceptedRewritePreviewApplyInFlight = false;
    acceptedRewritePreviewReceiptCandidate.reset();
    appliedRewriteReceipt.set(std::nullopt);
    rewritePreviewCopyOnly.set(false);
    proposedText.set(std::string());
    diffTokens.set({});
    diffHunks.set({});
    rejectedDiffHunkIDs.set({});
    loopState.set(EditLoopState::idle());
    showStatus(status);
}

} // namespace murla
