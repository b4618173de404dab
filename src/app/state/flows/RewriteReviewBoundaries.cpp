// What the desktop's events do to an open rewrite review, and the teardown steps they share with
// the rest of the loop: another application in front keeps the result for Copy only; sleep, a
// locked session, another desktop or the target quitting end the review.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/state/StateFlowConstants.hpp"

#include <chrono>

namespace murla {

namespace {

// Handles outside events by working out which process the review belongs to, then taking one of
// two teardown paths. The milder path drops everything tied to the target but leaves the session
// ID and proposed text in place; the full path also cancels running work and empties the review.
// Both first cancel an accepted apply that is still in flight, while its flag can still be seen.
// State is shared between review_, which holds sessions, tasks and cancellations, and the
// observable values behind ports_.
constexpr std::string_view kKeptForCopy =
    "Selection context changed. Your result remains available to copy.";

using state_flow::secondsDuration;

} // namespace

// A review counts as open from its session through an accepted apply to a remaining receipt, so
// any one of the three is enough. A result kept for copying still counts while its session ID is
// set.
bool RewriteReviewFlow::isRewriteReviewOpen() const {
    return review_.rewritePreviewSessionID.has_value() ||
           review_.acceptedRewritePreviewApplyInFlight ||
           ports_.applied.appliedReceipt.value().has_value();
}

// Sources are tried from most to least specific: the apply in progress, then the finished one,
// then the app the selection came from, then the previous application. Empty means no process can
// be matched.
std::optional<pid_t> RewriteReviewFlow::rewriteReviewTargetProcessID() const {
    if (review_.acceptedRewritePreviewReceiptCandidate) {
        return review_.acceptedRewritePreviewReceiptCandidate->targetProcessID;
    }
    if (ports_.applied.appliedReceipt.value()) {
        return ports_.applied.appliedReceipt.value()->targetProcessID;
    }
    // Once only copying is left, the review is bound to no process. Stopping here keeps the
    // previous application from being taken for the target, so later activations and terminations
    // leave the kept result alone.
    if (ports_.review.copyOnly.value()) {
        return std::nullopt;
    }
    if (review_.selectedTextTargetApp) {
        return review_.selectedTextTargetApp->pid;
    }
    if (ports_.previousApplication()) {
        return ports_.previousApplication()->pid;
    }
    return std::nullopt;
}

void RewriteReviewFlow::handleRewritePreviewActivationBoundary(
    const RunningApplication& application) {
    const std::optional<pid_t> target = rewriteReviewTargetProcessID();
    // With neither a session nor an apply in flight, only a receipt leaves something to protect.
    if (!review_.rewritePreviewSessionID && !review_.acceptedRewritePreviewApplyInFlight) {
        if (!target || !ports_.applied.appliedReceipt.value()) {
            return;
        }
    } else if (!target) {
        return;
    }
    // With a target pid of 400, activating 400 changes nothing, while an unrelated 512 passes the
    // checks below and leaves the result for copying only.
    if (application.pid == *target) {
        return;
    }
    // The ID comparison also covers another process of the same application. An empty ID is ruled
    // out first, since two empty IDs would compare equal.
    const bool ownApplication = application.pid == ports_.workspace.ownPid() ||
                                (!application.applicationId.empty() &&
                                 application.applicationId == ports_.ownApplicationID);
    if (ownApplication && ports_.services.isRewritePreviewPanelKeyWindow &&
        ports_.services.isRewritePreviewPanelKeyWindow()) {
        // The user went to the review panel itself.
        return;
    }
    if (ownApplication && review_.acceptedRewritePreviewApplyInFlight) {
        // The panel's own activation, reported after the accept that hid it: the target has not
        // changed, and cancelling here would drop the revision the user just accepted.
        return;
    }
    preserveRewritePreviewForCopy(std::string(kKeptForCopy));
}

void RewriteReviewFlow::handleRewritePreviewPrivacyBoundary() {
    if (isRewriteReviewOpen()) {
        invalidateRewritePreviewContext(
            "Selection context changed. Run Murla again to rewrite this text.");
    }
}

void RewriteReviewFlow::handleRewritePreviewTerminationBoundary(
    const RunningApplication& application) {
    // Without a review, an apply or a receipt there is nothing to end: saying "Target app closed"
    // whenever the last application in front quits would only confuse.
    if (!isRewriteReviewOpen()) {
        return;
    }
    const std::optional<pid_t> target = rewriteReviewTargetProcessID();
    if (target && *target == application.pid) {
        invalidateRewritePreviewContext("Target app closed. Run Murla again after selecting text.");
    }
}

// Does nothing unless an apply is in flight, so callers may call it unconditionally but must clear
// receipts and undo themselves for the other cases.
void RewriteReviewFlow::cancelAcceptedRewritePreviewApplyForDismissal(const std::string& summary) {
    if (!review_.acceptedRewritePreviewApplyInFlight) {
        return;
    }
    review_.acceptedRewritePreviewApplyInFlight = false;
    // Capture stays suppressed for an interval counted from the cancellation, not from the accept.
    review_.acceptedRewritePreviewSuppressCaptureUntil =
        ports_.context.currentDate() +
        secondsDuration(review_.acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    if (review_.acceptedRewritePreviewPasteCancellation) {
        review_.acceptedRewritePreviewPasteCancellation->cancel();
        review_.acceptedRewritePreviewPasteCancellation.reset();
    }
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.context.recordLocalProcessing("selection.apply.cancelled", summary);
    ports_.applied.pendingUndo.set(std::nullopt);
}

void RewriteReviewFlow::preserveRewritePreviewForCopy(const std::string& status) {
    ports_.review.copyOnly.set(true);
    cancelAcceptedRewritePreviewApplyForDismissal("Target changed; retain copyable result");
    // Repeated from the cancellation above, which returns early when no apply was in flight, as
    // when a finished apply still has its receipt.
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.applied.appliedReceipt.set(std::nullopt);
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.capture.selectedTextApplyContext.set(std::nullopt);
    ports_.capture.selectionAnchor.set(std::nullopt);
    review_.selectedTextTargetApp.reset();
    const EditLoopState::Kind kind = ports_.review.loopState.value().kind();
    // An applying or applied state no longer holds once the receipt is gone, so a result with text
    // goes back to preview. Other states, and an empty result, keep their state.
    if (!ports_.review.proposedText.value().empty() &&
        (kind == EditLoopState::Kind::applying || kind == EditLoopState::Kind::applied)) {
        ports_.review.loopState.set(EditLoopState::preview());
    }
    hideRewritePreviewPanel();
    ports_.context.showStatus(status);
}

void RewriteReviewFlow::invalidateRewritePreviewContext(const std::string& status) {
    // A press still waiting for its rewrite ends here: its review is gone.
    if (review_.unendedRewritePress) {
        endRewritePress(*review_.unendedRewritePress, "failed", "context_changed");
    }
    // Must run before resetPreview, which clears the in-flight flag; afterwards this call would
    // return early and skip both the capture suppression and the cancellation record.
    cancelAcceptedRewritePreviewApplyForDismissal(
        "Preview invalidated because its target context changed");
    hideRewritePreviewPanel();
    ports_.applied.pendingUndo.set(std::nullopt);
    resetPreview(false);
    // Shown last because resetPreview(false) empties the status message.
    ports_.context.showStatus(status);
}

// Clears only the selection and what was derived from it; copyOnly, the loop state and the receipt
// are left to resetPreview.
void RewriteReviewFlow::clearReviewedSelection() {
    ports_.capture.selectedText.set(std::string());
    ports_.capture.selectedTextMetadata.set(std::nullopt);
    ports_.capture.selectedTextApplyContext.set(std::nullopt);
    ports_.capture.selectionAnchor.set(std::nullopt);
    review_.selectedTextTargetApp.reset();
    review_.selectedTextTargetAppName.clear();
    review_.rewritePreviewSessionID.reset();
    ports_.review.proposedText.set(std::string());
    ports_.review.modelDescription.set(std::string());
    ports_.review.diffTokens.set({});
    ports_.review.diffHunks.set({});
    ports_.review.rejectedDiffHunkIDs.set({});
}

void RewriteReviewFlow::resetPreview(bool keepStatus) {
    ports_.review.copyOnly.set(false);
    if (review_.activeSelectionRewriteTask) {
        review_.activeSelectionRewriteTask->cancel();
        review_.activeSelectionRewriteTask.reset();
    }
    // Needs the session ID, which clearReviewedSelection erases further down.
    retireEditorIntegrationSession(review_.rewritePreviewSessionID);
    if (review_.acceptedRewritePreviewPasteCancellation) {
        review_.acceptedRewritePreviewPasteCancellation->cancel();
        review_.acceptedRewritePreviewPasteCancellation.reset();
    }
    review_.acceptedRewritePreviewApplyInFlight = false;
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.review.loopState.set(EditLoopState::idle());
    clearReviewedSelection();
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.applied.appliedUndoExpired.set(false);
    ports_.review.keyboardFocus.set(std::nullopt);
    if (!keepStatus) {
        ports_.review.statusMessage.set(std::string());
    }
}

bool RewriteReviewFlow::isRewritePreviewTargetForegroundForDisplay(
    std::optional<pid_t> frontmostProcessID) const {
    if (ports_.review.copyOnly.value()) {
        return false;
    }
    // The app recorded with the selection wins; the previous application is only a fallback.
    const std::optional<RunningApplication>& target = review_.selectedTextTargetApp
                                                          ? review_.selectedTextTargetApp
                                                          : ports_.previousApplication();
    if (!target) {
        return false;
    }
    // The liveness check is optional: when no callback is set, the pid comparison alone decides.
    if (ports_.services.isRewritePreviewTargetLive &&
        !ports_.services.isRewritePreviewTargetLive(*target)) {
        return false;
    }
    // An unknown frontmost process counts as not in front.
    return frontmostProcessID && *frontmostProcessID == target->pid;
}

} // namespace murla
