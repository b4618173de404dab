#pragma once

// The selection rewrite from its hot key to the end of its review: the capture (the gate after
// an apply, the selection read, the shielded addresses and links, the editor-integration session),
// the rewrite on the local or the cloud route under a watchdog, the preview rebuilt and published,
// the accept through the verified paste under its time-out, the receipt and its undo, and what
// the desktop's events (another application in front, sleep, a lock, the target quitting) do to
// an open review.
//
// The state object owns one and forwards the operations the windows, the shell and the review
// panel call. The flow is handed, in its Ports, the published properties of the review it reads
// and writes, the executors, the stores and services it uses, and one function value for each
// call into the rest of the state object (the status line, the activity log, the usage ledger,
// the application in front, the model selection, the session's authenticated request path).
// What it keeps of its own is the review's bookkeeping: the session on screen, the capture
// generation, the rewrite and apply in flight, the target the review belongs to, and what the
// rewrite history records of the route. Its tasks and one-shots reach it only through its
// FlowGuard.

#include "app/delivery/InsertionEnding.hpp"
#include "app/delivery/PasteController.hpp"
#include "app/delivery/SelectionApplyContext.hpp"
#include "app/delivery/SelectionReader.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "app/review/AcceptedRewritePreviewRecords.hpp"
#include "app/review/RewritePreviewFocusPlan.hpp"
#include "app/review/RewritePreviewKeyboardRouter.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"
#include "app/rewrite/EditLoopState.hpp"
#include "app/rewrite/PendingUndo.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/Dates.hpp"
#include "base/Preferences.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/capture/RichSelectionExecutionPolicy.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/vocabulary/WritingAction.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

class Accessibility;
class EditorIntegrationEngine;
class LocalModelStore;
class LocalTextModelRewriting;
class RewriteHistoryStore;
struct AcceptedRewritePreviewApplyRequest;
struct FocusedSelectionExportLiveCaptureOptionsGate;
struct RewriteHistoryEntry;
struct LocalModelResourcePreflight;

// What the flow keeps of its own between the steps of a review.
struct RewriteReviewBookkeeping {
    // The application the review belongs to, as it was in front at the capture.
    std::optional<RunningApplication> selectedTextTargetApp;
    std::string selectedTextTargetAppName;
    std::optional<TaskHandle<std::string>> activeSelectionRewriteTask;
    std::optional<Uuid> rewritePreviewSessionID;
    // Counts writing-action captures: a capture that finds a newer one started when it comes back
    // from a blocking call gives up without touching the review.
    std::uint64_t rewriteCaptureGeneration = 0;
    // The capture generation of the press whose lifecycle line is still to be written: each
    // writing-action press ends in exactly one.
    std::optional<std::uint64_t> unendedRewritePress;
    bool acceptedRewritePreviewApplyInFlight = false;
    Timestamp acceptedRewritePreviewSuppressCaptureUntil{}; // the distant past
    double acceptedRewritePreviewPostApplyCaptureSuppressionInterval = 0.75;
    // Cancels the apply in flight (time-out, context change).
    std::shared_ptr<PasteCancellationToken> acceptedRewritePreviewPasteCancellation;
    // What becomes the receipt once the accepted apply is verified.
    std::optional<AcceptedRewritePreviewReceiptCandidate> acceptedRewritePreviewReceiptCandidate;
    double rewritePreviewTimeoutSeconds = 75;
    // The route the preview on screen came from, for its rewrite history entry.
    std::optional<ProcessingMode> rewriteHistoryProcessingMode;
    std::optional<std::string> rewriteHistoryProvider;
    std::optional<std::string> rewriteHistoryModel;
    // Formatted capture and apply stay off; only their diagnostics are recorded. No flow changes
    // it.
    RichSelectionExecutionRolloutDecision richSelectionExecutionRolloutDecision{
        .ownerApprovedLiveRead = false,
        .ownerApprovedFormatPreservingApply = false,
        .rollbackEvidenceAvailable = false,
        .diagnosticsEnabled = true,
    };
    // The focused-selection export and its probe diagnostics: off in the product, and no flow
    // switches them on.
    bool focusedSelectionExportLiveEditLoopFeatureGateEnabled = false;
    bool focusedSelectionExportLiveProbeDiagnosticsEnabled = false;
};

class RewriteReviewFlow final : public std::enable_shared_from_this<RewriteReviewFlow> {
public:
    // The settings and the account a writing action reads.
    struct Settings {
        const Published<ProcessingMode>& activeMode;
        const Published<ModelExecutionPolicy>& defaultModelPolicy;
        const Published<bool>& ignoreSmallFixes;
        const Published<std::string>& apiBaseURL;
        const Published<std::string>& devUnsafeUserID;
        const Published<std::optional<CloudAuthSession>>& authSession;
        const Published<std::string>& accountErrorMessage;
        const Published<std::string>& previousAppName;
        const Published<std::set<std::string>>& focusedSelectionExportAllowedBundleIDs;
    };
    // The capture: the trust it asked for, the selection read and where it can be written back,
    // and the action and model policy asked for.
    struct Capture {
        Published<bool>& hasAccessibilityPermission;
        Published<std::string>& selectedText;
        Published<std::optional<SelectionCaptureMetadata>>& selectedTextMetadata;
        Published<std::optional<SelectionApplyContext>>& selectedTextApplyContext;
        Published<std::optional<RewritePreviewSelectionAnchor>>& selectionAnchor;
        Published<WritingActionKind>& lastAction;
        Published<ModelExecutionPolicy>& lastModelPolicy;
    };
    // The review on screen: the loop, the status line, the preview and its keyboard focus.
    struct Review {
        Published<EditLoopState>& loopState;
        Published<std::string>& statusMessage;
        Published<std::string>& proposedText;
        Published<std::string>& modelDescription;
        Published<std::vector<DiffToken>>& diffTokens;
        Published<std::vector<DiffHunk>>& diffHunks;
        Published<std::set<int>>& rejectedDiffHunkIDs;
        Published<bool>& copyOnly;
        Published<std::optional<RewritePreviewFocusTarget>>& keyboardFocus;
    };
    // The accepted rewrite: the undo offered, its receipt and whether the undo expired.
    struct Applied {
        Published<std::optional<PendingUndo>>& pendingUndo;
        Published<std::optional<AppliedRewriteReceipt>>& appliedReceipt;
        Published<bool>& appliedUndoExpired;
    };
    // The editor integration as the Advanced pane shows it; a session's start sets it whole.
    struct Integration {
        Published<IntegrationSupportLevel>& supportLevel;
        Published<bool>& hasActiveSurface;
        Published<AdapterID>& adapterID;
        Published<std::optional<CaptureStrategyID>>& captureStrategy;
        Published<std::optional<MutationStrategyID>>& mutationStrategy;
        Published<std::optional<IntegrationDiagnosticCode>>& lastDiagnosticCode;
        Published<std::string>& targetBundleIdentifier;
        Published<std::string>& targetAppVersion;
        Published<std::string>& targetSurfaceCategory;
    };
    // The local models: the rewrite model's choice and the memory check.
    struct LocalModels {
        std::function<LocalModelSelectionDecision()> selectedLocalRewriteModelDecision;
        // Throws LocalModelResourcePreflightError when the machine has too little memory.
        std::function<void(const LocalModelRecord& record)> checkLocalModelMemory;
    };
    // The cloud session: its refresh, bearer and invalidation, and a cloud rewrite with its one
    // retry after an authentication challenge.
    struct Session {
        std::function<Task<bool>()> refreshSessionIfNeeded;
        std::function<std::optional<std::string>()> bearerToken;
        std::function<Task<void>()> invalidateExpiredSession;
        using RewriteCall =
            std::function<Task<CloudRewriteResponse>(std::optional<std::string> bearer)>;
        std::function<Task<CloudRewriteResponse>(std::optional<std::string> bearer,
                                                 bool sessionBacked, RewriteCall call)>
            performRewriteRequest;
    };

    // The replaceable operations the review calls: the one-shots, the selection read, the review
    // panel, the verified paste and the undo senders. The composition root and tests install them
    // on the state object after the flow is made, so the flow holds them where they are and reads
    // each when it calls it; an empty one is not installed.
    struct Services {
        const std::function<void(double seconds, std::function<void()> action)>&
            scheduleRewritePreviewOneShot;
        const std::function<void(std::optional<RunningApplication> target,
                                 std::function<void(bool sent)> completion)>&
            rewritePreviewUndoSender;
        const std::function<Task<PasteOutcome>(AcceptedRewritePreviewApplyRequest request)>&
            rewritePreviewApplySender;
        // Blocks: called on the blocking executor.
        const std::function<bool(const std::string& text)>& writeClipboardString;
        const std::function<void()>& hideRewritePreviewPanelForApply;
        const std::function<bool(const RunningApplication& application)>&
            isRewritePreviewTargetLive;
        const std::function<std::optional<pid_t>()>& rewritePreviewFrontmostProcessID;
        // The gate blocks: resolved on the blocking executor.
        const std::function<FocusedSelectionExportLiveCaptureOptionsGate(
            const std::optional<RunningApplication>& targetApp)>&
            makeFocusedSelectionExportLiveCaptureOptionsGate;
        // Blocks on the target: called on the blocking executor.
        const std::function<SelectionReader::CapturedSelection(
            const std::optional<RunningApplication>& frontmostApp,
            const SelectionCaptureOptions& options)>& readSelection;
        const std::function<void()>& refreshRewritePreviewPanel;
        const std::function<bool()>& isRewritePreviewPanelKeyWindow;
        // The process's paste controller once installed: an undo offer for text put into an
        // application is sent through it, whatever the undo sender is.
        PasteController* const& pasteController;
    };

    // What the flow reads and writes of the state object.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        Accessibility& accessibility;
        Workspace& workspace;
        // Where a cloud rewrite saves the API address and the development id it used.
        Preferences& defaults;
        Services services;
        EditorIntegrationEngine& editorIntegration;
        // This program's own application id: its activation is the review panel's.
        const std::string& ownApplicationID;
        const LocalModelStore& modelStore;
        const LocalModelResourcePreflight& preflight;
        const std::shared_ptr<LocalTextModelRewriting>& rewriter;
        const std::shared_ptr<RewriteHistoryStore>& historyStore;

        Settings settings;
        Capture capture;
        Review review;
        Applied applied;
        Integration integration;
        // The activity log: a cloud rewrite's entries say whether the content left the computer.
        Published<std::vector<TelemetryEvent>>& activityLog;
        Published<std::uint64_t>& historyRevision;

        // ---- Calls into the rest of the state object --------------------------------------------
        // The Style Lab's example of the review on screen.
        std::function<void(StyleLabExampleOutcome outcome)> recordStyleLabExample;
        std::function<bool(const std::optional<RunningApplication>& application)>
            allowsClipboardFallback;
        // The action's request with the user's style, language and dictionary.
        std::function<WritingActionRequest(WritingActionKind kind, const std::string& text)>
            writingActionRequest;
        std::function<FocusedSelectionExportProbeAuthorization(
            const std::optional<RunningApplication>& application)>
            focusedSelectionExportAuthorization;
        std::function<bool()> hasActiveDictationSession;
        // Whether that is a cloud dictation from before, one of its requests on its way.
        std::function<bool()> sendsEarlierDictation;
        // The application last in front other than this one.
        std::function<std::optional<RunningApplication>()> previousApplication;
        // The application in front at a press, as the window manager names it.
        std::function<Task<std::optional<RunningApplication>>()> readFrontmostAtPress;
        // Shows the review panel over the review on screen (when the interface installed one).
        std::function<void()> showReviewPanel;
        LocalModels localModels;
        Session session;
    };

    static std::shared_ptr<RewriteReviewFlow> make(Ports ports);
    RewriteReviewFlow(const RewriteReviewFlow&) = delete;
    RewriteReviewFlow& operator=(const RewriteReviewFlow&) = delete;

    // ---- The state object's operations, forwarded ----------------------------------------------

    // What a writing-action hot key does: nothing while a dictation session is active, otherwise
    // the action with the user's default execution policy, started on the main thread.
    void startWritingActionFromHotKey(WritingActionKind action);
    // One writing action from the hot key to the review: capture, protection, integration
    // session, rewrite under the watchdog, guards and preview. Returns once the review reached
    // preview or error, or was abandoned; never throws.
    Task<void> captureAndRewriteSelection(WritingActionKind action,
                                          ModelExecutionPolicy modelPolicy);
    Task<std::string> rewriteWithCloud(std::string protectedText, WritingActionRequest request);

    void handleRewritePreviewActivationBoundary(const RunningApplication& application);
    void handleRewritePreviewPrivacyBoundary();
    void handleRewritePreviewTerminationBoundary(const RunningApplication& application);
    void preserveRewritePreviewForCopy(const std::string& status);
    void invalidateRewritePreviewContext(const std::string& status);

    bool canApplyRewritePreview() const;
    void applyPreview();
    bool canUndoAppliedRewrite() const;
    void performAppliedRewriteUndo();
    void performPendingUndo();
    void dismissAppliedRewriteReceipt();
    std::optional<RunningApplication> rewritePreviewPanelTargetApp() const;
    std::optional<RewritePreviewKeyboardPhase> rewritePreviewKeyboardPhase() const;
    RewritePreviewFocusPlan rewritePreviewFocusPlan() const;
    void prepareRewritePreviewKeyboardFocus();
    void toggleDiffHunk(const DiffHunk& hunk);
    void toggleDiffHunk(int id);
    bool copyRewritePreviewText();
    void rejectPreview();
    void dismissPreview();

    std::string integrationSupportStatusMessage() const;
    std::string integrationCompatibilityAppName() const;
    std::string integrationCaptureStrategyDisplayName() const;
    std::string integrationAdapterDisplayName() const;

    void recordRewriteHistory(const std::string& outputText);
    // The name of the application the review belongs to, as it was in front at the capture;
    // empty when none.
    const std::string& targetAppName() const { return review_.selectedTextTargetAppName; }

private:
    friend struct MurlaAppStateTestAccess;

    explicit RewriteReviewFlow(Ports ports) : ports_(std::move(ports)) {}

    // ---- Capture (RewriteReviewCapture.cpp) ----------------------------------------------------
    //
    // The steps of captureAndRewriteSelection: the previous review cleared; the selection read
    // once the capture options and the application in front are known (none: a newer capture
    // started or the object went); the addresses and links shielded; the capture taken as the
    // review's selection; the capture's status and activity entries; the preview rebuilt and
    // published while its review is still the one on screen.
    void clearRewriteReviewForCapture(WritingActionKind action, ModelExecutionPolicy modelPolicy);
    // "rewrite ended outcome=<outcome> reason=<reason>" on the lifecycle log. A press that never
    // started a capture (ignored at the gate) writes it directly; one that did writes it through
    // endRewritePress, once, whichever of the flow, the watchdog or a context change ends it.
    void logRewriteEnding(std::string_view outcome, std::string_view reason,
                          std::string_view detail = {});
    void endRewritePress(std::uint64_t generation, std::string_view outcome,
                         std::string_view reason, std::string_view detail = {});
    Task<std::optional<SelectionReader::CapturedSelection>>
    readSelectionForRewrite(std::uint64_t generation);
    RewritePreviewProtection protectCapturedSelection(const std::string& text);
    WritingActionRequest adoptCapturedSelection(const SelectionReader::CapturedSelection& captured,
                                                WritingActionKind action);
    void announceCapturedSelection(const SelectionReader::CapturedSelection& captured);
    Task<void> publishRewritePreview(Uuid sessionID, RewritePreviewProtection protection,
                                     std::string candidate);
    void startRewritePreviewTimeoutWatchdog(const Uuid& sessionID, ProcessingMode mode,
                                            WritingActionKind action);
    // The options the selection read uses: plain text only unless the focused-selection export
    // is switched on and ready for the application in front, whose gate then runs on the
    // blocking executor. With the probe diagnostics on, records what the probe found. The caller
    // re-checks its guards afterwards.
    Task<SelectionCaptureOptions> focusedSelectionExportLiveEditLoopSelectionCaptureOptions(
        RichSelectionCapturePolicy richCapturePolicy);
    // Binds the capture to an integration session and publishes what it decided; the engine's
    // IntegrationFailure passes and then nothing is published.
    Uuid beginEditorIntegrationSession(const SelectionReader::CapturedSelection& captured,
                                       Timestamp now);
    void retireEditorIntegrationSession(const std::optional<Uuid>& sessionID);

    // ---- Routes and output guards (RewriteReviewRoutes.cpp) ------------------------------------

    // Rewrites the protected text on the route the policy picks (automatic follows activeMode)
    // and returns the guarded candidate; the route's errors pass.
    Task<std::string> rewrite(std::string protectedText, WritingActionRequest request,
                              ModelExecutionPolicy modelPolicy);
    Task<std::string> rewriteWithLocalModel(std::string protectedText,
                                            WritingActionRequest request);
    // The action's guard chain over a model's answer, with its activity entries.
    std::string guardedProviderRewriteCandidate(const WritingActionRequest& request,
                                                const std::string& original,
                                                const std::string& modelText,
                                                const std::string& provider);
    // The usage record and the activity entry of an answered cloud rewrite.
    void recordCloudRewriteUsage(const std::string& protectedText, bool native, Timestamp startedAt,
                                 const CloudRewriteResponse& response);
    bool cloudAuthSessionRequiresSignInAfterNilBearer() const;
    std::string cloudRefreshTransientRetryError() const;
    static std::string cloudRewriteFailureDiagnosticKind(WritingActionKind action,
                                                         const std::exception_ptr& error);
    static std::string cloudRewriteFailureDiagnosticSummary(const std::exception_ptr& error);

    // ---- The preview (RewriteReviewLoop.cpp) ---------------------------------------------------

    // The review named `sessionID` is still the one on screen.
    bool isRewritePreviewSessionCurrent(const Uuid& sessionID) const;
    // Publishes a rebuilt preview. `frontmostProcessID` is the application in front, asked off
    // the main thread just before.
    void applyRewritePreviewState(const RewritePreviewPreviewStateAssemblyResult& result,
                                  std::optional<pid_t> frontmostProcessID);
    std::string rewritePreviewStatusMessage(const RewritePreviewPreviewStateAssemblyResult& result,
                                            const std::string& previewText) const;
    RichSelectionExecutionDecision rewritePreviewRichSelectionExecutionDecision(
        const std::optional<SelectionCaptureMetadata>& metadata,
        RichSelectionExecutionStage stage) const;
    // Hides the floating review panel (when the interface installed one).
    void hideRewritePreviewPanel();
    void showRewritePreviewPanelForReview();

    // ---- Boundaries and teardown (RewriteReviewBoundaries.cpp) ---------------------------------

    bool isRewriteReviewOpen() const;
    std::optional<pid_t> rewriteReviewTargetProcessID() const;
    void cancelAcceptedRewritePreviewApplyForDismissal(const std::string& summary);
    void resetPreview(bool keepStatus);
    // Forgets the reviewed selection, its target and the proposed text with its diff.
    void clearReviewedSelection();
    // `frontmostProcessID`: the application in front, asked off the main thread.
    bool isRewritePreviewTargetForegroundForDisplay(std::optional<pid_t> frontmostProcessID) const;

    // ---- The rewrite history (RewriteReviewHistory.cpp) -----------------------------------------

    // Appends the entry off the main thread; then, while the flow exists, counts the new revision
    // or records why the write failed.
    static Task<void> appendRewriteHistory(FlowGuard<RewriteReviewFlow> guard,
                                           std::shared_ptr<RewriteHistoryStore> store,
                                           Executor* blockingExecutor, RewriteHistoryEntry entry,
                                           Timestamp now);

    // ---- Accept, receipt and undo (RewriteReviewAccept.cpp) ------------------------------------

    std::optional<AcceptedRewritePreviewReceiptCandidate>
    captureAcceptedRewritePreviewReceiptCandidate(const Uuid& sessionID) const;
    void reportAcceptedRewritePreviewPreflightFailure();
    void scheduleAcceptedRewritePreviewApplyTimeout(const std::optional<Uuid>& sessionID,
                                                    std::shared_ptr<PasteCancellationToken> token);
    // Waits for the accepted apply's paste and hands its outcome to the review, when the state
    // object still exists; a cancelled paste ends it with nothing.
    static Task<void>
    awaitAcceptedRewritePreviewApply(FlowGuard<RewriteReviewFlow> guard, Task<PasteOutcome> paste,
                                     std::optional<Uuid> sessionID,
                                     std::shared_ptr<PasteCancellationToken> token);
    void
    handleAcceptedRewritePreviewApplyOutcome(const PasteOutcome& outcome,
                                             const std::optional<Uuid>& sessionID,
                                             const std::shared_ptr<PasteCancellationToken>& token);
    bool isAcceptedRewritePreviewApplyCurrent(
        const std::optional<Uuid>& sessionID,
        const std::shared_ptr<PasteCancellationToken>& token) const;
    void expireAcceptedRewritePreviewApplyIfStillCurrent(
        const std::optional<Uuid>& sessionID, const std::shared_ptr<PasteCancellationToken>& token);
    void finishVerifiedAcceptedRewritePreviewApply(const std::string& kind,
                                                   const std::string& summary);
    void finishUnverifiedAcceptedRewritePreviewPaste(const std::string& summary);
    void preserveUnverifiedRewritePreview(const std::optional<RunningApplication>& targetApp,
                                          const std::string& status);

    Ports ports_;
    RewriteReviewBookkeeping review_;
};

} // namespace murla
