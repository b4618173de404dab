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

// This and the forwarders below dereference `rewriteReview_` without a check, so the flow from
// `makeRewriteReview` has to be in place before the first of them is called.
void MurlaAppState::startWritingActionFromHotKey(WritingActionKind action) {
    rewriteReview_->startWritingActionFromHotKey(action);
}

Task<void> MurlaAppState::captureAndRewriteSelection(WritingActionKind action,
                                                     ModelExecutionPolicy modelPolicy) {
    // Not a coroutine itself: it hands back the flow's own task, so whoever receives that task
    // decides how it is awaited.
    return rewriteReview_->captureAndRewriteSelection(action, modelPolicy);
}

Task<std::string> MurlaAppState::rewriteWithCloud(std::string protectedText,
                                                  WritingActionRequest request) {
    // Both arguments are taken by value and moved on. The task may outlive the caller's
    // expression, and owning the text and the request avoids tying it to strings that are gone by
    // the time it resumes.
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

// Reached from two sides, `applyRewritePreviewState` when the target app is not in front and the
// panel model on the panel's behalf; each brings its own status text.
void MurlaAppState::preserveRewritePreviewForCopy(const std::string& status) {
    rewriteReview_->preserveRewritePreviewForCopy(status);
}

void MurlaAppState::invalidateRewritePreviewContext(const std::string& status) {
    rewriteReview_->invalidateRewritePreviewContext(status);
}

// Feeds both the card's `canApply` input and the panel model's direct query, so what the card
// shows and what the panel asks rest on the same answer.
bool MurlaAppState::canApplyRewritePreview() const {
    return rewriteReview_->canApplyRewritePreview();
}

// Neither this nor the panel model's forwarder tests `canApplyRewritePreview` beforehand; whether
// the review can still be applied is left to the flow or the caller.
void MurlaAppState::applyPreview() {
    rewriteReview_->applyPreview();
}

// Read afresh for each `floatingInputs` call, so whether undo is offered follows the flow's
// present answer and not one stored with the receipt.
bool MurlaAppState::canUndoAppliedRewrite() const {
    return rewriteReview_->canUndoAppliedRewrite();
}

void MurlaAppState::performAppliedRewriteUndo() {
    rewriteReview_->performAppliedRewriteUndo();
}

// A separate path from `performAppliedRewriteUndo`: the panel model tracks `pendingUndo` and the
// applied receipt as two properties, and either can be present without the other being checked
// here.
void MurlaAppState::performPendingUndo() {
    rewriteReview_->performPendingUndo();
}

void MurlaAppState::dismissAppliedRewriteReceipt() {
    rewriteReview_->dismissAppliedRewriteReceipt();
}

// The panel model wraps this and adds an empty result for a state object that is gone.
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

// The hunk and the ID forms go to separate overloads of the flow, so a change to how toggling
// works has to hold for both.
void MurlaAppState::toggleDiffHunk(const DiffHunk& hunk) {
    rewriteReview_->toggleDiffHunk(hunk);
}

void MurlaAppState::toggleDiffHunk(int id) {
    rewriteReview_->toggleDiffHunk(id);
}

// The result tells whether the copy was made, which lets the panel react at once; the
// status-reporting copy of the applied summary takes another route, through the panel model's
// coroutine.
bool MurlaAppState::copyRewritePreviewText() {
    return rewriteReview_->copyRewritePreviewText();
}

void MurlaAppState::rejectPreview() {
    rewriteReview_->rejectPreview();
}

void MurlaAppState::dismissPreview() {
    rewriteReview_->dismissPreview();
}

// Returns a reference and not a copy, so a caller that keeps the name beyond the current step
// should copy it. The badges and the floating inputs both take the app name from here.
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
    // `applyRewritePreviewState` calls this straight after setting the proposed text and before
    // the new hunks are set, so the recording must rely on the text it is given and not on the
    // diff properties.
    rewriteReview_->recordRewriteHistory(outputText);
}

// Needs `internals_` and the services filled in beforehand, because they are read while the ports
// are built. The flows behind the lambdas, such as `dictation_` and `cloudSession_`, are looked up
// only when a port is called; they may be made later, but must exist by then. The lambdas capture
// the state object by reference, so none may run after it is destroyed.
std::shared_ptr<RewriteReviewFlow>
MurlaAppState::Construction::makeRewriteReview(MurlaAppState& state, const FlowContext& context) {
    // Designated initialisers have to follow the order in which the members are declared, so a new
    // port goes in at its declared place. Some names change on the way: `rewritePreviewCopyOnly`
    // becomes `copyOnly` and `lastWritingActionKind` becomes `lastAction`.
    // `showRewritePreviewPanel` is not among the services passed, since it takes the whole state
    // object; `showReviewPanel` below wraps it.
    return RewriteReviewFlow::make(RewriteReviewFlow::Ports{
        .context = context,
        .accessibility = state.accessibility(),
        .workspace = state.workspace(),
        .defaults = state.standardDefaults(),
        .services =
            {.scheduleRewritePreviewOneShot = state.services.scheduleRewritePreviewOneShot,
             .rewritePreviewUndoSender = state.services.rewritePreviewUndoSender,
             .rewritePreviewApplySender = state.services.rewritePreviewApplySender,
             .writeClipboardString = state.services.writeClipboardString,
             .hideRewritePreviewPanelForApply = state.services.hideRewritePreviewPanelForApply,
             .isRewritePreviewTargetLive = state.services.isRewritePreviewTargetLive,
             .rewritePreviewFrontmostProcessID = state.services.rewritePreviewFrontmostProcessID,
             .makeFocusedSelectionExportLiveCaptureOptionsGate =
                 state.services.makeFocusedSelectionExportLiveCaptureOptionsGate,
             .readSelection = state.services.readSelection,
             .refreshRewritePreviewPanel = state.services.refreshRewritePreviewPanel,
             .isRewritePreviewPanelKeyWindow = state.services.isRewritePreviewPanelKeyWindow,
             .pasteController = state.services.pasteController},
        .editorIntegration = state.internals_->editorIntegrationEngine,
        .ownApplicationID = state.internals_->ownBundleID,
        .modelStore = state.internals_->localModelStore,
        .preflight = state.internals_->localModelResourcePreflight,
        .rewriter = state.internals_->localTextModelRewriter,
        .historyStore = state.internals_->rewriteHistoryStore,
        .settings = {.activeMode = state.activeMode,
                     .defaultModelPolicy = state.defaultModelExecutionPolicy,
                     .ignoreSmallFixes = state.ignoreSmallFixes,
                     .apiBaseURL = state.apiBaseURLString,
                     .devUnsafeUserID = state.devUnsafeUserID,
                     .authSession = state.cloudAuthSession,
                     .accountErrorMessage = state.cloudAccountErrorMessage,
                     .previousAppName = state.previousAppName,
                     .focusedSelectionExportAllowedBundleIDs =
                         state.focusedSelectionExportAllowedBundleIDs},
        .capture = {.hasAccessibilityPermission = state.hasAccessibilityPermission,
                    .selectedText = state.selectedText,
                    .selectedTextMetadata = state.selectedTextMetadata,
                    .selectedTextApplyContext = state.selectedTextApplyContext,
                    .selectionAnchor = state.rewritePreviewSelectionAnchor,
                    .lastAction = state.lastWritingActionKind,
                    .lastModelPolicy = state.lastModelExecutionPolicy},
        .review = {.loopState = state.loopState,
                   .statusMessage = state.statusMessage,
                   .proposedText = state.proposedText,
                   .modelDescription = state.rewritePreviewModelDescription,
                   .diffTokens = state.diffTokens,
                   .diffHunks = state.diffHunks,
                   .rejectedDiffHunkIDs = state.rejectedDiffHunkIDs,
                   .copyOnly = state.rewritePreviewCopyOnly,
                   .keyboardFocus = state.rewritePreviewKeyboardFocus},
        .applied = {.pendingUndo = state.pendingUndo,
                    .appliedReceipt = state.appliedRewriteReceipt,
                    .appliedUndoExpired = state.appliedRewriteUndoExpired},
        .integration = {.supportLevel = state.integrationSupportLevel,
                        .hasActiveSurface = state.integrationHasActiveSurface,
                        .adapterID = state.integrationAdapterID,
                        .captureStrategy = state.integrationCaptureStrategy,
                        .mutationStrategy = state.integrationMutationStrategy,
                        .lastDiagnosticCode = state.integrationLastDiagnosticCode,
                        .targetBundleIdentifier = state.integrationTargetBundleIdentifier,
                        .targetAppVersion = state.integrationTargetAppVersion,
                        .targetSurfaceCategory = state.integrationTargetSurfaceCategory},
        .activityLog = state.telemetryEvents,
        .historyRevision = state.rewriteHistoryRevision,
        .recordStyleLabExample =
            [&state](StyleLabExampleOutcome outcome) { state.styleLabRecorder_->record(outcome); },
        .allowsClipboardFallback =
            [&state](const std::optional<RunningApplication>& application) {
                // Asked for the application the flow names at that moment, so the answer is not
                // fixed when the flow is made.
                return state.allowsClipboardFallback(application);
            },
        .writingActionRequest =
            [&state](WritingActionKind kind, const std::string& text) {
                // The request is put together by the state object at the time of the call, which
                // spares the flow from knowing how a kind and a text become one.
                return state.writingActionRequest(kind, text);
            },
        .focusedSelectionExportAuthorization =
            [&state](const std::optional<RunningApplication>& application) {
                // The same function decides hostAppAuthorized in
                // `rewritePreviewRichSelectionExecutionDecision`, so the capture side and the
                // preview side judge an app by one rule.
                return state.focusedSelectionExportAuthorization(application);
            },
        .hasActiveDictationSession =
            [&state] { return state.dictation_->hasActiveDictationSession(); },
        .sendsEarlierDictation =
            [&state] { return state.cloudVoiceQueue_->sendsEarlierDictation(); },
        .previousApplication = [&state] { return state.frontmost_->previousApplication(); },
        .readFrontmostAtPress = [&state] { return state.frontmost_->readAtPress(); },
        .showReviewPanel =
            [&state] {
                // The hook is tested on each call, as in `showRewritePreviewPanelForReview`; one
                // that is unset makes showing the panel a quiet no-op, and one set after
                // construction is still found.
                if (state.services.showRewritePreviewPanel) {
                    state.services.showRewritePreviewPanel(state);
                }
            },
        .localModels = {.selectedLocalRewriteModelDecision =
                            [&state] {
                                // Going through `localModels_` on each call gives the flow the
                                // model selected now, even if the selection changed since the last
                                // rewrite.
                                return state.localModels_->selectedLocalRewriteModelDecision();
                            },
                        .checkLocalModelMemory =
                            [&state](const LocalModelRecord& record) {
                                // Returns nothing to the flow, so a caller cannot branch on a
                                // result here.
                                state.localModels_->checkLocalModelMemory(record);
                            }},
        .session = {.refreshSessionIfNeeded =
                        [&state] { return state.cloudSession_->refreshIfNeeded(); },
                    .bearerToken = [&state] { return state.cloudSession_->bearerToken(); },
                    .invalidateExpiredSession =
                        [&state] { return state.cloudSession_->invalidateForExpiredCredentials(); },
                    .performRewriteRequest =
                        [&state](std::optional<std::string> bearer, bool sessionBacked,
                                 RewriteReviewFlow::Session::RewriteCall call) {
                            // The request is passed as a callable and not as one already started,
                            // since only a callable can be run again with another bearer. The
                            // bearer and the call are this lambda's own copies and are moved on;
                            // an absent bearer and the sessionBacked flag go through unchanged,
                            // leaving their meaning to `cloudSession_`.
                            return state.cloudSession_->performCloudRequestWithOneAuthRetry(
                                std::move(bearer), sessionBacked, std::move(call));
                        }}});
}

} // namespace murla
