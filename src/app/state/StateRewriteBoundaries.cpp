// What the desktop's events do to an open rewrite review, and the teardown steps they share with
// the rest of the loop: another application in front keeps the result for Copy only; sleep, a
// locked session, another desktop or the target quitting end the review.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"

#include <chrono>

namespace murla {

namespace {

constexpr std::string_view kKeptForCopy =
    "Selection context changed. Your result remains available to copy.";

using state_flow::secondsDuration;

} // namespace

// The receipt counts as well, so a review stays open after its apply has finished.
bool MurlaAppState::isRewriteReviewOpen() const {
    return rewritePreviewSessionID.has_value() || acceptedRewritePreviewApplyInFlight ||
           appliedRewriteReceipt.value().has_value();
}

// The order matters: an apply's own receipt names the process it wrote to and wins over the rest.
// Copy-only comes before the application fallbacks because a preserved result has no target, and
// falling through to previousApp would give it one.
std::optional<pid_t> MurlaAppState::rewriteReviewTargetProcessID() const {
    if (acceptedRewritePreviewReceiptCandidate) {
        return acceptedRewritePreviewReceiptCandidate->targetProcessID;
    }
    if (appliedRewriteReceipt.value()) {
        return appliedRewriteReceipt.value()->targetProcessID;
    }
    if (rewritePreviewCopyOnly.value()) {
        return std::nullopt;
    }
    if (selectedTextTargetApp) {
        return selectedTextTargetApp->pid;
    }
    if (previousApp) {
        return previousApp->pid;
    }
    return std::nullopt;
}

void MurlaAppState::handleRewritePreviewActivationBoundary(const RunningApplication& application) {
    const std::optional<pid_t> target = rewriteReviewTargetProcessID();
    // With neither a session nor an apply, only a receipt makes the switch relevant. Without this
    // test the target could come from previousApp, and an ordinary application switch would be
    // taken for the end of a review.
    if (!rewritePreviewSessionID && !acceptedRewritePreviewApplyInFlight) {
        if (!target || !appliedRewriteReceipt.value()) {
            return;
        }
    } else if (!target) {
        return;
    }
    if (application.pid == *target) {
        return;
    }
    // The id comparison skips an empty id, which would otherwise equal an empty ownBundleID and
    // pass a foreign application off as this one.
    const bool ownApplication =
        application.pid == workspace_.ownPid() ||
        (!application.applicationId.empty() && application.applicationId == ownBundleID);
    if (ownApplication && services.isRewritePreviewPanelKeyWindow &&
        services.isRewritePreviewPanelKeyWindow()) {
        // The user went to the review panel itself.
        return;
    }
    if (ownApplication && acceptedRewritePreviewApplyInFlight) {
        // The panel's own activation, reported after the accept that hid it: the target has not
        // changed, and cancelling here would drop the revision the user just accepted.
        return;
    }
    preserveRewritePreviewForCopy(std::string(kKeptForCopy));
}

void MurlaAppState::handleRewritePreviewPrivacyBoundary() {
    if (isRewriteReviewOpen()) {
        invalidateRewritePreviewContext(
            "Selection context changed. Run Murla again to rewrite this text.");
    }
}

void MurlaAppState::handleRewritePreviewTerminationBoundary(const RunningApplication& application) {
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

// Does nothing without an apply in flight, so both teardown paths can call it unconditionally.
void MurlaAppState::cancelAcceptedRewritePreviewApplyForDismissal(const std::string& summary) {
    if (!acceptedRewritePreviewApplyInFlight) {
        return;
    }
    acceptedRewritePreviewApplyInFlight = false;
    // captureAndRewriteSelection drops hot key presses until this moment, so a cancelled apply
    // gets a quiet period too.
    acceptedRewritePreviewSuppressCaptureUntil =
        services.currentDate() +
        secondsDuration(acceptedRewritePreviewPostApplyCaptureSuppressionInterval);
    if (acceptedRewritePreviewPasteCancellation) {
        acceptedRewritePreviewPasteCancellation->cancel();
        acceptedRewritePreviewPasteCancellation.reset();
    }
    acceptedRewritePreviewReceiptCandidate.reset();
    recordLocalProcessing("selection.apply.cancelled", summary);
    pendingUndo.set(std::nullopt);
}

// Drops everything tied to the target but keeps proposedText and the session id. Afterwards
// rewriteReviewTargetProcessID returns nothing, so further application switches leave the
// preserved result alone.
void MurlaAppState::preserveRewritePreviewForCopy(const std::string& status) {
    rewritePreviewCopyOnly.set(true);
    cancelAcceptedRewritePreviewApplyForDismissal("Target changed; retain copyable result");
    pendingUndo.set(std::nullopt);
    appliedRewriteReceipt.set(std::nullopt);
    acceptedRewritePreviewReceiptCandidate.reset();
    selectedTextApplyContext.set(std::nullopt);
    rewritePreviewSelectionAnchor.set(std::nullopt);
    selectedTextTargetApp.reset();
    // Applying and applied fall back to preview because the text can no longer be written or
    // undone there. A rewrite still running stays in rewriting, the state its timeout watchdog
    // looks for.
    const EditLoopState::Kind kind = loopState.value().kind();
    if (!proposedText.value().empty() &&
        (kind == EditLoopState::Kind::applying || kind == EditLoopState::Kind::applied)) {
        loopState.set(EditLoopState::preview());
    }
    hideRewritePreviewPanel();
    showStatus(status);
}

// The cancellation comes before resetPreview, which clears the in-flight flag; the other way round
// it would return early, with no quiet period and no log entry. The status comes last because
// resetPreview(false) empties it.
void MurlaAppState::invalidateRewritePreviewContext(const std::string& status) {
    cancelAcceptedRewritePreviewApplyForDismissal(
        "Preview invalidated because its target context changed");
    hideRewritePreviewPanel();
    pendingUndo.set(std::nullopt);
    resetPreview(false);
    showStatus(status);
}

void MurlaAppState::resetPreview(bool keepStatus) {
    rewritePreviewCopyOnly.set(false);
    if (activeSelectionRewriteTask) {
        activeSelectionRewriteTask->cancel();
        activeSelectionRewriteTask.reset();
    }
    // Needs the id, so it runs before rewritePreviewSessionID is cleared below.
    retireEditorIntegrationSession(rewritePreviewSessionID);
    if (acceptedRewritePreviewPasteCancellation) {
        acceptedRewritePreviewPasteCancellation->cancel();
        acceptedRewritePreviewPasteCancellation.reset();
    }
    acceptedRewritePreviewApplyInFlight = false;
    acceptedRewritePreviewReceiptCandidate.reset();
    loopState.set(EditLoopState::idle());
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
    appliedRewriteReceipt.set(std::nullopt);
    appliedRewriteUndoExpired.set(false);
    rewritePreviewKeyboardFocus.set(std::nullopt);
    if (!keepStatus) {
        statusMessage.set(std::string());
    }
}

// Answers false whenever the target cannot be confirmed: copy-only, no known application, a target
// reported as gone, or no frontmost process id. A missing liveness callback does not count against
// the target.
bool MurlaAppState::isRewritePreviewTargetForegroundForDisplay(
    std::optional<pid_t> frontmostProcessID) const {
    if (rewritePreviewCopyOnly.value()) {
        return false;
    }
    const std::optional<RunningApplication>& target =
        selectedTextTargetApp ? selectedTextTargetApp : previousApp;
    if (!target) {
        return false;
    }
    if (services.isRewritePreviewTargetLive && !services.isRewritePreviewTargetLive(*target)) {
        return false;
    }
    return frontmostProcessID && *frontmostProcessID == target->pid;
}

} // namespace murla
