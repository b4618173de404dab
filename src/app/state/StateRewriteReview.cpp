// The selection rewrite's operations, forwarded to the flow that owns the review, made here with
// its ports.

#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

#include <utility>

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

std::shared_ptr<RewriteReviewFlow> MurlaAppState::makeRewriteReview(const FlowContext& context) {
    return RewriteReviewFlow::make(RewriteReviewFlow::Ports{
        .context = context,
        .accessibility = accessibility(),
        .workspace = workspace(),
        .defaults = standardDefaults(),
        .services = services,
        .editorIntegration = internals_->editorIntegrationEngine,
        .ownApplicationID = internals_->ownBundleID,
        .modelStore = internals_->localModelStore,
        .preflight = internals_->localModelResourcePreflight,
        .rewriter = internals_->localTextModelRewriter,
        .historyStore = internals_->rewriteHistoryStore,
        .settings = {.activeMode = activeMode,
                     .defaultModelPolicy = defaultModelExecutionPolicy,
                     .ignoreSmallFixes = ignoreSmallFixes,
                     .apiBaseURL = apiBaseURLString,
                     .devUnsafeUserID = devUnsafeUserID,
                     .authSession = cloudAuthSession,
                     .accountErrorMessage = cloudAccountErrorMessage,
                     .previousAppName = previousAppName,
                     .focusedSelectionExportAllowedBundleIDs =
                         focusedSelectionExportAllowedBundleIDs},
        .capture = {.hasAccessibilityPermission = hasAccessibilityPermission,
                    .selectedText = selectedText,
                    .selectedTextMetadata = selectedTextMetadata,
                    .selectedTextApplyContext = selectedTextApplyContext,
                    .selectionAnchor = rewritePreviewSelectionAnchor,
                    .lastAction = lastWritingActionKind,
                    .lastModelPolicy = lastModelExecutionPolicy},
        .review = {.loopState = loopState,
                   .statusMessage = statusMessage,
                   .proposedText = proposedText,
                   .modelDescription = rewritePreviewModelDescription,
                   .diffTokens = diffTokens,
                   .diffHunks = diffHunks,
                   .rejectedDiffHunkIDs = rejectedDiffHunkIDs,
                   .copyOnly = rewritePreviewCopyOnly,
                   .keyboardFocus = rewritePreviewKeyboardFocus},
        .applied = {.pendingUndo = pendingUndo,
                    .appliedReceipt = appliedRewriteReceipt,
                    .appliedUndoExpired = appliedRewriteUndoExpired},
        .integration = {.supportLevel = integrationSupportLevel,
                        .hasActiveSurface = integrationHasActiveSurface,
                        .adapterID = integrationAdapterID,
                        .captureStrategy = integrationCaptureStrategy,
                        .mutationStrategy = integrationMutationStrategy,
                        .lastDiagnosticCode = integrationLastDiagnosticCode,
                        .targetBundleIdentifier = integrationTargetBundleIdentifier,
                        .targetAppVersion = integrationTargetAppVersion,
                        .targetSurfaceCategory = integrationTargetSurfaceCategory},
        .activityLog = telemetryEvents,
        .historyRevision = rewriteHistoryRevision,
        .recordStyleLabExample =
            [this](StyleLabExampleOutcome outcome) { styleLabRecorder_->record(outcome); },
        .allowsClipboardFallback =
            [this](const std::optional<RunningApplication>& application) {
                return allowsClipboardFallback(application);
            },
        .writingActionRequest =
            [this](WritingActionKind kind, const std::string& text) {
                return writingActionRequest(kind, text);
            },
        .focusedSelectionExportAuthorization =
            [this](const std::optional<RunningApplication>& application) {
                return focusedSelectionExportAuthorization(application);
            },
        .hasActiveDictationSession = [this] { return dictation_->hasActiveDictationSession(); },
        .sendsEarlierDictation = [this] { return cloudVoiceQueue_->sendsEarlierDictation(); },
        .previousApplication = [this] { return frontmost_->previousApplication(); },
        .readFrontmostAtPress = [this] { return frontmost_->readAtPress(); },
        .showReviewPanel =
            [this] {
                if (services.showRewritePreviewPanel) {
                    services.showRewritePreviewPanel(*this);
                }
            },
        .localModels = {.selectedLocalRewriteModelDecision =
                            [this] { return localModels_->selectedLocalRewriteModelDecision(); },
                        .checkLocalModelMemory =
                            [this](const LocalModelRecord& record) {
                                localModels_->checkLocalModelMemory(record);
                            }},
        .session = {.refreshSessionIfNeeded = [this] { return cloudSession_->refreshIfNeeded(); },
                    .bearerToken = [this] { return cloudSession_->bearerToken(); },
                    .invalidateExpiredSession =
                        [this] { return cloudSession_->invalidateForExpiredCredentials(); },
                    .performRewriteRequest =
                        [this](std::optional<std::string> bearer, bool sessionBacked,
                               RewriteReviewFlow::Session::RewriteCall call) {
                            return cloudSession_->performCloudRequestWithOneAuthRetry(
                                std::move(bearer), sessionBacked, std::move(call));
                        }}});
}

} // namespace murla
