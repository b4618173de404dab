#pragma once

// MurlaAppState: the application's one state object. Every view observes it and calls the
// application's operations on it (dictation, selection rewrite, account and session handling,
// personalization, status and activity); where a flow object owns the work, the operation
// forwards to it.
//
// Main thread only: it is created, read, assigned and destroyed on the main thread (the Qt event
// loop in the program, a ManualExecutor in tests), and it never calls a port that can block
// there; flows hop to `blockingExecutor()` for such calls and re-check their guards on return.
//
// Layout. This header is the object's published surface: its observable properties and the
// operations the windows, the shell and the tests call, in blocks per area. The members of an
// area are defined in `src/app/state/State<Area>.cpp`. A flow whose internals have left the
// object is a flow object in `src/app/state/flows/` that the object owns (the dictation loop,
// local dictation, local models, the cloud dictation queue, the session, the account flows, the
// account dictation setting's synchronisation, the selection rewrite's review); its block here
// keeps only the forwards of what the windows and the shell call, and the flows call each other's
// steps on the flow objects themselves. This folder may include
// every subsystem folder of src/app, and none of those includes this one: a component that needs
// something of the state object declares a small interface or takes function values in its own
// folder.
//
// Observable properties are Published<T> members named as the rest of the application names
// them; every assignment notifies, also of an equal value, so a saving observer saves on every
// assignment. Whatever outlives a call (timers, one-shots, subscriptions, callbacks of the
// recorder and the transcriber) holds the object weakly and does nothing once it is gone: the
// object is always owned by a std::shared_ptr made by make().

#include "app/account/CloudAuthState.hpp"
#include "app/delivery/InsertionEnding.hpp"
#include "app/diagnostics/DiagnosticSink.hpp"
#include "app/dictation/DictationRecorder.hpp"
#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/inference/LocalSpeechRecognitionEngine.hpp"
#include "app/inference/LocalWhisperTranscribing.hpp"
#include "app/onboarding/MacOnboardingStep.hpp"
#include "app/review/RewritePreviewKeyboardRouter.hpp"
#include "app/rewrite/EditLoopState.hpp"
#include "app/rewrite/PendingUndo.hpp"
#include "app/state/DictationLoopState.hpp"
#include "app/state/DictationResult.hpp"
#include "app/state/StateServices.hpp"
#include "base/Published.hpp"
#include "core/archive/ManualExportImportArchive.hpp"
#include "core/archive/SyncClients.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "core/models/LocalModelWarmup.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/storage/RewriteHistoryArchive.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "core/styles/StylePresetCatalog.hpp"
#include "core/styles/StylePromptRefinementDraftBuilder.hpp"
#include "core/vocabulary/DictationLanguage.hpp"
#include "platform/ProcessRunner.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct StateCollaborators;
class AccountFlows;
class AccountSettingsSync;
class CloudSession;
class LocalDictationFlow;
class DictationFlow;
class LocalModelsFlow;
class RewriteReviewFlow;
class StyleLabRecorder;
struct AccountMark;
class CloudVoiceQueue;
struct CloudVoiceJobPoll;
class LlamaLocalTextModelSessionPool;

class MurlaAppState final : public std::enable_shared_from_this<MurlaAppState> {
public:
    // Everything the composition root hands over. References must outlive the state object.
    using Collaborators = StateCollaborators;

    // Builds the object and connects it to the recorder. Cannot fail. What waits on a port (the
    // accessibility trust, the stored session, the application in front) arrives later on the
    // main thread; the stored usage ledger and voice history are not read.
    static std::shared_ptr<MurlaAppState>
    make(Collaborators collaborators, std::optional<bool> initialIgnoreSmallFixes = std::nullopt);
    // For work a window or the shell queues on the main thread: `flow` is asked of the object
    // only when the task starts, and not at all once the object is gone. (A member task made
    // at once would hold the object by `this` while it waits in the queue.)
    static Task<void> runIfAlive(std::weak_ptr<MurlaAppState> weakState,
                                 std::function<Task<void>(MurlaAppState& state)> flow);
    // The program's construction: every step in its order, the ones that wait on a port or read
    // the encrypted stores on the blocking executor, the others on the main thread (run the task
    // there). When it ends, the settings, the histories, the session and the application in front
    // are known and the recorder and the desktop's events are connected. Cannot fail.
    // The product's API, used unless "murla.apiBaseURL" names another.
    static constexpr std::string_view kBuiltInAPIBaseURL = "https://api.murla.app";
    static Task<std::shared_ptr<MurlaAppState>>
    create(Collaborators collaborators, std::optional<bool> initialIgnoreSmallFixes = std::nullopt);

    ~MurlaAppState();
    MurlaAppState(const MurlaAppState&) = delete;
    MurlaAppState& operator=(const MurlaAppState&) = delete;

    // ---- Loop and recording state ---------------------------------------------------------------

    Published<EditLoopState> loopState{EditLoopState::idle()};
    Published<DictationLoopState> dictationState{DictationLoopState::idle()};
    // Mirror the recorder's level and elapsed seconds.
    Published<float> recordingLevel{0.0F};
    Published<std::int64_t> recordingElapsedSeconds{0};

    // ---- Voice history and per-application allow lists ------------------------------------------

    Published<std::optional<VoiceSessionMetadata>> lastVoiceSession{std::nullopt};
    Published<std::vector<VoiceSessionMetadata>> voiceSessionHistory;
    Published<bool> voiceHistoryEnabled{false};
    Published<bool> voiceAudioRetentionEnabled{false};
    Published<std::int64_t> voiceHistoryRetentionDays{30};
    Published<bool> clipboardFallbackEnabled{false};
    Published<std::set<std::string>> clipboardFallbackAllowedBundleIDs;
    // Application id to its name.
    Published<std::map<std::string, std::string>> clipboardFallbackAllowedAppNames;
    Published<std::set<std::string>> focusedSelectionExportAllowedBundleIDs;
    Published<std::map<std::string, std::string>> focusedSelectionExportAllowedAppNames;

    // ---- Dictation results and settings ---------------------------------------------------------

    Published<std::optional<DictationResult>> lastDictationResult{std::nullopt};
    Published<std::optional<std::string>> localDictationPolishRetryJobID{std::nullopt};
    Published<bool> isRetryingLocalDictationPolish{false};
    // Newest first, one per job id.
    Published<std::vector<DictationResult>> pendingDictationResults;
    // Never stored: every start begins local.
    Published<ProcessingMode> activeMode{ProcessingMode::local};
    Published<DictationPostProcessingMode> dictationPostProcessingMode{
        DictationPostProcessingMode::fix};
    Published<DictationLanguage> dictationLanguage{DictationLanguage::automatic};
    Published<ParakeetRuntimeState> parakeetRuntimeState{ParakeetRuntimeState::notPrepared()};
    Published<LocalSpeechRecognitionEngine> localSpeechRecognitionEngine{
        LocalSpeechRecognitionEngine::whisper};
    Published<ModelExecutionPolicy> defaultModelExecutionPolicy{ModelExecutionPolicy::automatic};
    Published<bool> ignoreSmallFixes{false};
    Published<std::string> translationFirstLanguageName{
        std::string(TranslationLanguagePair::defaultFirstLanguageName)};
    Published<std::string> translationFirstLanguageCode{
        std::string(TranslationLanguagePair::defaultFirstLanguageCode)};
    Published<std::string> translationSecondLanguageName{
        std::string(TranslationLanguagePair::defaultSecondLanguageName)};
    Published<std::string> translationSecondLanguageCode{
        std::string(TranslationLanguagePair::defaultSecondLanguageCode)};

    // ---- Selection rewrite, preview and integration ---------------------------------------------

    Published<WritingActionKind> lastWritingActionKind{WritingActionKind::edit};
    Published<ModelExecutionPolicy> lastModelExecutionPolicy{ModelExecutionPolicy::automatic};
    Published<std::string> selectedText{std::string()};
    Published<std::optional<SelectionCaptureMetadata>> selectedTextMetadata{std::nullopt};
    // Where the result can be written back; none: the target exposes no safe selection range.
    Published<std::optional<SelectionApplyContext>> selectedTextApplyContext{std::nullopt};
    Published<std::optional<RewritePreviewSelectionAnchor>> rewritePreviewSelectionAnchor{
        std::nullopt};
    Published<IntegrationSupportLevel> integrationSupportLevel{
        IntegrationSupportLevel::unsupported};
    Published<bool> integrationHasActiveSurface{false};
    Published<AdapterID> integrationAdapterID{AdapterID::captureOnly};
    Published<std::optional<CaptureStrategyID>> integrationCaptureStrategy{std::nullopt};
    Published<std::optional<MutationStrategyID>> integrationMutationStrategy{std::nullopt};
    Published<std::optional<IntegrationDiagnosticCode>> integrationLastDiagnosticCode{std::nullopt};
    Published<std::string> integrationTargetBundleIdentifier{std::string()};
    Published<std::string> integrationTargetAppVersion{std::string()};
    Published<std::string> integrationTargetSurfaceCategory{std::string()};
    Published<std::string> proposedText{std::string()};
    Published<std::string> rewritePreviewModelDescription{std::string()};
    Published<std::uint64_t> rewriteHistoryRevision{0};
    Published<std::vector<DiffToken>> diffTokens;
    Published<std::vector<DiffHunk>> diffHunks;
    Published<std::set<int>> rejectedDiffHunkIDs;
    Published<std::optional<PendingUndo>> pendingUndo{std::nullopt};
    Published<std::optional<AppliedRewriteReceipt>> appliedRewriteReceipt{std::nullopt};
    Published<bool> appliedRewriteUndoExpired{false};
    Published<std::optional<RewritePreviewFocusTarget>> rewritePreviewKeyboardFocus{std::nullopt};
    Published<bool> rewritePreviewCopyOnly{false};

    // ---- Status, environment and activity -------------------------------------------------------

    Published<std::string> statusMessage{std::string()};
    Published<std::string> previousAppName{std::string()};
    // The other application last in front, if any.
    const std::optional<RunningApplication>& previousApplication() const;
    // Asked once at creation, off the main thread, without a prompt; false until the answer.
    Published<bool> hasAccessibilityPermission{false};
    // Whether the Whisper helper program was found: looked up once at launch, off the main
    // thread; false until the answer.
    Published<bool> hasWhisperRuntime{false};
    // Newest first, at most kTelemetryEventLimit once its observer has run.
    Published<std::vector<TelemetryEvent>> telemetryEvents;

    // ---- Cloud configuration, sign-in, session and account --------------------------------------

    Published<std::string> apiBaseURLString{std::string()};
    Published<std::string> devUnsafeUserID{std::string()};
    Published<std::optional<CloudAuthSession>> cloudAuthSession{std::nullopt};
    Published<CloudAuthState> cloudAuthState{CloudAuthState::signedOut()};
    Published<std::optional<AuthConfigResponse>> authConfig{std::nullopt};
    Published<std::string> clerkEmailInput{std::string()};
    Published<std::string> clerkVerificationCodeInput{std::string()};
    Published<bool> clerkConsentAccepted{false};
    Published<bool> clerkEmailCodeSent{false};
    Published<std::optional<CloudSessionResponse>> cloudSession{std::nullopt};
    Published<std::optional<AccountUsageResponse>> accountUsage{std::nullopt};
    Published<std::vector<UsageLedgerEvent>> usageLedgerEvents;
    Published<bool> isRefreshingCloudSession{false};
    Published<bool> isRefreshingAccountOverview{false};
    Published<bool> isExportingAccountData{false};
    Published<bool> isDeletingAccount{false};
    Published<std::string> accountErrorMessage{std::string()};
    Published<std::string> cloudAccountErrorMessage{std::string()};
    Published<std::string> accountManagementErrorMessage{std::string()};
    Published<std::string> accountSettingsErrorMessage{std::string()};
    Published<std::string> accountDataRightsStatusMessage{std::string()};
    Published<std::string> accountDataRightsErrorMessage{std::string()};

    // ---- Onboarding -----------------------------------------------------------------------------

    Published<std::optional<Timestamp>> onboardingCompletedAt{std::nullopt};
    Published<std::optional<std::string>> preferredOnboardingTrack{std::nullopt};
    Published<std::string> onboardingStepRawValue{std::string("welcome")};

    // ---- Local text model warm-up ---------------------------------------------------------------

    Published<LocalModelWarmupState> localModelWarmupState{LocalModelWarmupState::idle()};
    Published<std::optional<LocalRewriteDemoResult>> localRewriteDemoResult{std::nullopt};
    Published<bool> localRewriteAutoWarmEnabled{true};
    Published<LocalRewriteKeepLoadedPolicy> localRewriteKeepLoadedPolicy{
        LocalRewriteKeepLoadedPolicy::fiveMinutes};

    // ---- Style profiles, presets, routing and personal dictionary -------------------------------

    Published<std::vector<StyleProfileSummary>> styleProfiles;
    Published<std::string> activeStyleProfileID{std::string("default")};
    Published<std::optional<std::int64_t>> activeStyleProfileRevision{std::nullopt};
    Published<std::string> styleProfileName{std::string("Default")};
    Published<std::string> styleProfileTone{std::string()};
    Published<std::string> styleProfileDictionaryText{std::string()};
    Published<std::string> styleProfileCustomPrompt{std::string()};
    Published<std::string> selectedStylePresetID{
        std::string(StylePresetCatalog::polishedNeutralID)};
    Published<std::string> activeStyleDefaultPresetID{std::string()};
    Published<std::string> activeStyleDefaultPresetName{std::string()};
    Published<std::string> customStylePresetName{std::string("Custom")};
    Published<GuidedStylePresetChannel> customStylePresetChannel{GuidedStylePresetChannel::email};
    Published<GuidedStylePresetTone> customStylePresetTone{GuidedStylePresetTone::neutral};
    Published<GuidedStylePresetLength> customStylePresetLength{GuidedStylePresetLength::balanced};
    Published<std::string> customStylePresetAudience{std::string()};
    Published<std::string> customStylePresetDictionaryText{std::string()};
    Published<std::string> customStylePresetExtraInstructions{std::string()};
    Published<std::vector<PerAppStyleDefaultDocument>> perAppStyleDefaults;
    Published<std::vector<LanguageStyleOverrideDocument>> languageStyleOverrides;
    Published<StyleLanguageOverrideMode> styleLanguageOverrideMode{StyleLanguageOverrideMode::off};
    Published<std::string> selectedStyleLanguageCode{
        std::string(StyleLanguageCatalog::defaultCode)};
    Published<std::string> personalDictionaryText{std::string()};
    Published<std::string> neverCorrectText{std::string()};
    Published<bool> personalDictionaryCaseSensitive{false};
    Published<std::string> styleFeedbackInput{std::string()};
    Published<StylePromptRefinementExecutionMode> styleFeedbackExecutionMode{
        StylePromptRefinementExecutionMode::localDraft};
    Published<std::optional<StyleFeedbackSuggestion>> styleFeedbackSuggestion{std::nullopt};
    Published<std::optional<StylePromptRefinementExecutionMode>> styleFeedbackSuggestionSource{
        std::nullopt};
    Published<std::string> styleFeedbackEditablePromptAppend{std::string()};
    Published<std::string> styleFeedbackEditableDictionaryText{std::string()};
    Published<bool> isRefreshingStyleProfiles{false};
    Published<bool> isSavingStyleProfile{false};
    Published<bool> isRequestingStyleFeedback{false};
    Published<std::string> styleErrorMessage{std::string()};

    // ---- Style Lab and manual import ------------------------------------------------------------

    Published<bool> styleLabHistoryEnabled{false};
    Published<std::vector<StyleLabExample>> styleLabExamples;
    Published<std::optional<Uuid>> selectedStyleLabExampleID{std::nullopt};
    Published<std::optional<ManualExportImportPreview>> manualImportPreview{std::nullopt};
    Published<std::string> manualExportImportStatusMessage{std::string()};
    Published<std::string> manualExportImportErrorMessage{std::string()};

    // ---- Settings synchronisation switches (no flow runs the synchronisation) -------------------

    Published<bool> cloudKitPrivateSyncEnabled{false};
    Published<CloudKitPrivateSyncAccountStatus> cloudKitPrivateSyncAccountStatus{
        CloudKitPrivateSyncAccountStatus::couldNotDetermine};
    Published<std::string> cloudKitPrivateSyncStatusMessage{std::string()};
    Published<std::string> cloudKitPrivateSyncErrorMessage{std::string()};
    Published<bool> isCloudKitPrivateSyncing{false};
    Published<std::optional<Timestamp>> cloudKitPrivateSyncLastSyncedAt{std::nullopt};
    Published<std::int64_t> cloudKitPrivateSyncLastRevision{0};
    Published<bool> murlaServerSyncEnabled{false};
    Published<std::string> murlaServerSyncStatusMessage{std::string()};
    Published<std::string> murlaServerSyncErrorMessage{std::string()};
    Published<bool> isMurlaServerSyncing{false};
    Published<std::optional<Timestamp>> murlaServerSyncLastSyncedAt{std::nullopt};
    Published<std::int64_t> murlaServerSyncLastRevision{0};
    Published<bool> cloudVoiceHistoryEnabled{false};
    Published<std::string> cloudVoiceHistoryStatusMessage{std::string()};
    Published<std::string> cloudVoiceHistoryErrorMessage{std::string()};
    Published<bool> isCloudVoiceHistorySyncing{false};
    Published<std::optional<Timestamp>> cloudVoiceHistoryLastSyncedAt{std::nullopt};

    // ---- Status line, activity log and usage recording ------------------------------------------

    static constexpr std::size_t kTelemetryEventLimit = 200;
    static constexpr std::int64_t kUsageLedgerLimit = 500;

    // Shows `message` in statusMessage and clears it 3 s later unless something else is shown by
    // then.
    void showStatus(const std::string& message);
    // Adds an activity entry whose content stayed on this computer at `index` (0 is the newest;
    // past the end appends).
    void recordLocalProcessing(const std::string& kind, const std::string& summary,
                               std::size_t index = 0);
    // The lifecycle line that says where the text of a dictation, a paste or an apply went.
    void logInsertionEnding(std::string_view flow, const InsertionEnding& ending);
    // Hands the event to the diagnostics and shows it in the usage ledger at once; the file takes
    // it off the main thread. Never throws.
    void recordUsage(const UsageLedgerEvent& event);

    // ---- Personal dictionary, style profiles and their overrides --------------------------------

    // The personal dictionary as typed, normalised; a term in both lists stays never-correct.
    PersonalDictionaryDocument currentPersonalDictionaryDocument() const;
    // The style editor's fields as a document (version 1).
    StyleProfileDocument currentStyleProfileDocument() const;
    // Loads the account's style profiles and puts the default one (else the first) into the
    // editor; a failure ends in styleErrorMessage. Never throws.
    Task<void> refreshStyleProfiles(bool quiet);
    void clearActiveStylePresetDefault(bool showUserStatus);
    // The profile a dictation into that application, in that locale, uses.
    StyleProfileDocument
    activeRewriteStyleProfileDocument(std::optional<std::string_view> targetBundleID,
                                      std::optional<std::string_view> localeIdentifier) const;

    // ---- Writing-action requests, translation pair and Style Lab examples ----------------------

    WritingActionRequest writingActionRequest(WritingActionKind kind,
                                              const std::optional<std::string>& selectedText) const;
    // The four translation settings trimmed, each blank one replaced by its default.
    TranslationLanguagePair currentTranslationPair() const;
    // Keeps the preview now shown, or the user's verdict on it, in the Style Lab history
    // (flows/StyleLabRecorder).
    void recordStyleLabExample(StyleLabExampleOutcome outcome);

    // ---- Rewrite history ------------------------------------------------------------------------

    // Records the preview just published, off the main thread; a failed write is reported in the
    // activity log as "rewrite_history.write_failed". Returns at once.
    void recordRewriteHistory(const std::string& outputText);
    // The period's entries, newest first; store errors pass.
    Task<std::vector<RewriteHistoryEntry>> rewriteHistoryEntries(RewriteHistoryPeriod period);
    // The period's export, a private file that goes with the returned object.
    Task<std::shared_ptr<RewriteHistoryExportFile>>
    makeRewriteHistoryArchive(RewriteHistoryPeriod period);
    // Empties the history and removes leftover exports; errors pass.
    Task<void> clearRewriteHistory();
    // Copies the export to `destination` (none: the user cancelled) through a temporary file
    // beside it, so a failed copy leaves a file already there intact; the export is released on
    // every path. Copy errors pass.
    Task<void> exportRewriteHistory(std::shared_ptr<RewriteHistoryExportFile> archive,
                                    std::optional<std::filesystem::path> destination,
                                    FileSystem& fileSystem = RealFileSystem::shared());

    // ---- Replaceable operations -----------------------------------------------------------------

    StateServices services;

    // ---- Collaborators held for the life of the object ------------------------------------------

    MainThread& mainThread() const;
    Executor& blockingExecutor() const;
    const Clock& clock() const;
    Preferences& standardDefaults() const;
    Preferences& personalDictionaryDefaults() const;
    Preferences& styleOverrideDefaults() const;
    Preferences& accountSettingsDefaults() const;
    const AppPaths& paths() const;
    const std::shared_ptr<HttpTransport>& httpTransport() const;
    Accessibility& accessibility() const;
    Workspace& workspace() const;
    ProcessRunner& processRunner() const;
    DiagnosticSink& diagnosticSink() const;

    // The recorder of dictation takes; none for an object that records nothing.
    const std::shared_ptr<DictationRecorder>& audioRecorder() const;
    // What this computer can run locally, and the safety margins of the model checks.
    const LocalModelResourcePreflight& localModelResourcePreflight() const;

    // Replaces the transcriber of local dictation (the hybrid one unless set).
    void setLocalWhisperTranscriber(std::shared_ptr<LocalWhisperTranscribing> transcriber);

    // ---- Environment ----------------------------------------------------------------------------

    // Asks the accessibility service, off the main thread, whether this process is trusted, and
    // publishes the answer in hasAccessibilityPermission.
    void refreshAccessibilityPermission();
    // Opens the desktop's accessibility settings (through the operation the interface layer
    // installs); nothing when none is installed.
    void openAccessibilitySettings();

    // ---- The selection rewrite and its review (flows/RewriteReviewFlow)
    // --------------------------
    //
    // Capture, routes, preview, accept, receipt, undo and the desktop's boundaries belong to the
    // flow; these forward to it.

    // What a writing-action hot key does: nothing while a dictation session is active, otherwise
    // the action with the user's default execution policy, started on the main thread.
    void startWritingActionFromHotKey(WritingActionKind action);
    // One writing action from the hot key to the review: capture, protection, integration
    // session, rewrite under the watchdog, guards and preview. Returns once the review reached
    // preview or error, or was abandoned; never throws.
    Task<void> captureAndRewriteSelection(WritingActionKind action,
                                          ModelExecutionPolicy modelPolicy);
    // The cloud route of a rewrite: the guarded candidate; the request's errors pass.
    Task<std::string> rewriteWithCloud(std::string protectedText, WritingActionRequest request);

    // What the desktop's events do to an open review: another application in front keeps the
    // result for Copy only; sleep, a lock, another desktop or the target quitting end it.
    void handleRewritePreviewActivationBoundary(const RunningApplication& application);
    void handleRewritePreviewPrivacyBoundary();
    void handleRewritePreviewTerminationBoundary(const RunningApplication& application);
    // Keeps the proposed text for Copy only / ends the review; both show `status`.
    void preserveRewritePreviewForCopy(const std::string& status);
    void invalidateRewritePreviewContext(const std::string& status);

    // The review's commands and queries (the panel, the popover and the keyboard).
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
    // The name of the application the review belongs to, as it was in front at the capture.
    const std::string& rewriteTargetAppName() const;

    // The Advanced pane's integration lines.
    std::string integrationSupportStatusMessage() const;
    std::string integrationCompatibilityAppName() const;
    std::string integrationCaptureStrategyDisplayName() const;
    std::string integrationAdapterDisplayName() const;

    // ---- Per-application allow lists (StateFrontmost.cpp) --------------------------------------

    void setClipboardFallbackAllowed(bool allowed, std::string_view bundleID,
                                     const std::optional<std::string>& appName);
    std::string currentClipboardFallbackTargetName() const;
    FocusedSelectionExportProbeAuthorization
    focusedSelectionExportAuthorization(const std::optional<RunningApplication>& application) const;
    bool isCurrentTargetInFocusedSelectionExportAllowList() const;
    void setFocusedSelectionExportAllowed(bool allowed, std::string_view bundleID,
                                          const std::optional<std::string>& appName);
    std::string currentFocusedSelectionExportTargetName() const;

    // ---- Onboarding progress (StateOnboarding.cpp) ----------------------------------------------

    void setOnboardingStep(MacOnboardingStep step);
    bool canActivateCloudOnboardingTrack() const;
    void applyOnboardingTrack(OnboardingTrack track);
    void markOnboardingCompleted();
    void refreshManualImportPreviewAvailability();
    // Continue and Finish setup: on the processing step the chosen track is applied first; then
    // the stored step (read again) moves to the next one.
    void advanceOnboarding(OnboardingTrack preferredTrack);
    // Done (applyTrack) and Skip for now: applies the track and, for a chosen local track that
    // still needs them, starts the starter models' download followed by one warm-up, both
    // running on after the caller's window has gone; then marks the setup complete and records
    // it. The caller dismisses its window afterwards. `localModels` lives for the process.
    void completeOnboarding(bool applyTrack, OnboardingTrack preferredTrack,
                            LocalModelDownloadManager& localModels);
    bool hasPreparedParakeetRecognition() const;
    bool needsLocalStarterPack(const LocalModelDownloadManager& localModels) const;
    // Replaces the desktop clipboard's content with `text` as plain text, off the main thread
    // (services.writeClipboardString); false when nothing could be written.
    Task<bool> copyPlainTextToGeneralPasteboard(std::string text);
    // Asks for microphone access (on Linux desktops granted to every program).
    Task<bool> requestMicrophonePermission();
    // The local model row's "Download Starter": the missing starter models, then one warm-up
    // (trigger download); runs on after the window has gone.
    void downloadLocalStarterPack(LocalModelDownloadManager& localModels);
    // "Grant": asks the accessibility service with its prompt (off the main thread), publishes
    // the answer, then opens the desktop's accessibility settings.
    void grantAccessibilityPermission();

    // ---- Local models and warm-up (StateLocalModels.cpp, flows/LocalModelsFlow) -----------------
    //
    // The warm-up queue, the Parakeet preparation and the transcribers belong to the flow; these
    // forward to it or read the model choice.

    // Throws what reading the model manifest throws.
    LocalModelSelectionDecision selectedLocalRewriteModelDecision() const;
    // While a warm-up loads, the request waits in the one pending slot (the latest wins);
    // otherwise it runs, followed by every request that arrived meanwhile.
    Task<void> requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger);
    Task<void> requestLocalModelWarmup(LocalModelWarmupTrigger trigger);

    // The progress line of a writing action being prepared: "Preparing cloud preview..." in
    // Cloud, else "Preparing <selected rewrite model> locally..." ("local model" when none can be
    // selected). Never throws.
    std::string rewriteProgressMessage() const;

    // Loads the Parakeet model (downloading it when needed) and remembers that it was prepared;
    // on failure the state says why and the error is thrown. Callers that overlap share one
    // preparation and its outcome.
    Task<void> ensureParakeetReadyForDictation();
    // At launch: prepares again a model prepared in an earlier run, when Parakeet is the engine.
    Task<void> revalidatePersistedParakeetIfNeeded();
    Task<void> unloadParakeet();
    // The Parakeet model's file or URL and its SHA-256, as the user entered them (empty: unset).
    std::string parakeetModelSourceText() const;
    std::string parakeetModelSHA256Text() const;
    // Saves both as typed (the engine judges them when it next prepares). Naming another model
    // unloads a loaded one, so that the next preparation loads the new one.
    void setParakeetModelSource(const std::string& source, const std::string& sha256);

    // ---- Account (flows/AccountFlows, flows/AccountSettingsSync, StateAccount.cpp) -------------
    //
    // What the sign-in card, the account section and the account-data sheet call. None throws to
    // its caller; each reports through the account messages, cloudAuthState, the status line and
    // the activity log.

    // The sign-in the object works for now: what a flow compares after a suspension.
    AccountMark accountMark() const;
    // Fetches the sign-in configuration into authConfig; a failure is shown, the old one kept.
    Task<void> refreshAuthConfig();
    // Has the sign-in service e-mail a code to clerkEmailInput (address step of the card).
    // Nothing while a sign-in step runs.
    Task<void> sendClerkEmailCode();
    // Verifies the typed code, exchanges the service's session for the product's, installs it
    // for every running copy and fetches the cloud session document (code step of the card).
    // When the session cannot be stored nothing is signed in: error state, card on its code step.
    Task<void> verifyClerkEmailCode();
    // Installs `session` for this and every running copy and publishes it; false (with "Could
    // not save auth session: …") when it could not be stored.
    Task<bool> applyCloudAuthSession(CloudAuthSession session);
    // Back to the address step; the typed address stays.
    void cancelClerkEmailCodeEntry();
    // Fetches the cloud session document and chains the style-profile and overview refreshes.
    // `quiet`: no message on failure, no status on success. Only the refresh that follows an
    // interactive sign-in (`mayActivateCloudMode`) switches the processing mode to the cloud,
    // and it waits for a running refresh to end instead of being dropped.
    Task<void> refreshCloudSession(bool quiet, bool mayActivateCloudMode = false);
    // At launch and when the popover opens: a quiet refresh when the document is missing or the
    // session needs one.
    Task<void> refreshStoredCloudSessionIfAvailable();
    // Signs out locally (stored session first, then the account's queued dictations and
    // account-bound state, then the sign-in service) and asks the API to revoke, best effort.
    Task<void> signOutCloudAuthSession();
    // Usage and (signed in) the account's dictation setting; failures joined in
    // accountManagementErrorMessage; `quiet`: no status line.
    Task<void> refreshAccountOverview(bool quiet);
    // Saves the account's data, as the server sent it, to the local file the "file:" URL names,
    // readable by the user only; any other URL gets "Choose a local file for the account
    // export." and sends nothing. isExportingAccountData is raised while it runs.
    Task<void> exportAccountData(std::string fileURL);
    // Deletes the account at the server once the user confirmed it, then signs this computer out
    // with the clean-up of a sign-out and signs the sign-in service out. Nothing is sent when the
    // sign-in changed before the request; a sign-in that changed while it ran is left in place.
    Task<void> deleteCloudAccount();
    // Forgets what the application keeps on behalf of a signed-in account (cloud documents, the
    // development id, the sync switches and their keys); local content stays.
    void clearAccountBoundLocalStateForSignOut();

    // ---- Cloud dictation queue (flows/CloudVoiceQueue) ------------------------------------------
    //
    // Staging, upload, job creation, polling, the pending results, the one scheduled retry and the
    // recovery pass belong to the queue; the flows call it directly.

    // One recovery pass over the current owner's stored jobs (at launch and whenever the popover
    // opens): delivers stored results, discards what cannot resume, and takes at most one job to
    // the network. Callers that arrive while a pass runs wait for that pass. Never throws.
    Task<void> resumePendingCloudVoiceJobs();

    // ---- Text delivery (StateDelivery.cpp)
    // --------------------------------------------------------

    // Whether a paste into `application` that cannot be sent may leave its text on the clipboard:
    // the clipboard fallback policy built afresh from the switch and the allow list. Pure.
    bool allowsClipboardFallback(const std::optional<RunningApplication>& application) const;

    // ---- Dictation loop (flows/DictationFlow) --------------------------------------------------
    //
    // The configuration frozen at the first press, the preflight, the recorder, the take's voice
    // session record and the hand-over to a route belong to the loop; these forward to it.

    // The dictation hot key: the first press freezes the configuration, checks it and starts the
    // recorder; the next press (or the recorder's cap) stops the take and carries it through its
    // route until the text is inserted, deferred or reported as failed. A press while permission
    // is asked or a take is processed does nothing. Never throws: every failure ends in a status.
    Task<void> toggleDictation();
    // Starts toggleDictation as a task of its own on the main thread (hot key, cap, onboarding).
    void requestToggleDictation();
    // True while the dictation state is not idle, a configuration is held or the recorder runs.
    bool hasActiveDictationSession() const;
    // The recorder gave up on a take it could not keep (the device went, the file could not be
    // written): the loop goes back to idle and `message` is shown.
    void endDictationAfterRecorderFailure(const std::string& message);

    // ---- Local dictation route and polish retry (flows/LocalDictationFlow) ----------------------

    // Turns a finished local take into text: transcribes it, polishes it in Fix and Native,
    // publishes the result and inserts it where the dictation started, or leaves it for Paste and
    // Copy. The settings come from the snapshot frozen at recording start (without one: the
    // current settings). True when the dictation reached its end here, a kept raw transcript
    // included. Throws the model-selection or transcription error, or
    // LocalWhisperTranscriberError::emptyTranscript for a text that is empty.
    Task<bool> processAndApplyLocalDictationRecording(
        RecordedAudioFile recording, std::string targetAppName,
        std::optional<DictationPostProcessingMode> postProcessingMode,
        std::optional<ProcessingMode> processingRoute,
        std::optional<DictationSessionSettingsSnapshot> sessionSettings,
        std::optional<DictationInsertionTarget> insertionTarget);
    // Retry processing: the same polish of the same transcript once more; on success the shown
    // result gets the polished text. Nothing while a dictation runs or a retry is under way.
    Task<void> retryLastLocalDictationPolish();

    // ---- The popover's Copy and Paste of a dictation (StateDictationResultActions.cpp) ---------

    // Puts the result's text on the clipboard (off the main thread) and says "Dictation copied."
    // once the clipboard took it; a write that failed leaves the status line as it was. Returns
    // at once.
    void copyDictationResult(const DictationResult& result);
    // Pastes the result's text into the application that was in front before Murla, through the
    // verified paste, with the clipboard fallback that application is allowed, and shows the
    // outcome's message. Returns at once.
    void pasteDictationResult(const DictationResult& result);
    // Dismiss of a durable result: its stored job and staged audio are removed (off the main
    // thread) under the account that owns it, then every result with that job id goes, and a
    // shown one gives way to the first remaining durable result. Another account, or a store
    // that cannot remove the job, leaves the result listed and says why. A job id that is not
    // durable only clears the shown result. Returns at once.
    void acknowledgePendingDictationResult(const std::string& jobID);

    // ---- The settings window's actions (StateSettingsActions.cpp) -------------------------------

    // The Advanced pane's "Copy rewrite": the proposed text on the clipboard (off the main thread),
    // then "Rewrite copied for manual paste." once the clipboard took it. Returns at once.
    void copyProposedTextForManualPaste();

private:
    // Tests arrange and read the flows' internals through this one accessor.
    friend struct MurlaAppStateTestAccess;
    // The cloud dictation queue works on the loop state, the results and the sign-in generation.
    friend class CloudVoiceQueue;
    // The session, its refresh and the request path work on the published session, the queue and
    // the account-bound clean-up.
    friend class CloudSession;
    // The sign-in, sign-out and account-data flows publish the account's properties and run the
    // account-bound clean-up.
    friend class AccountFlows;
    // The local dictation route works on the published surface, the model selection and the
    // transcribers, and keeps the resident Parakeet generation up to date.
    friend class LocalDictationFlow;
    // The dictation loop works on the published surface and starts both routes.
    friend class DictationFlow;
    // The local models' flow reads the model settings and writes the warm-up and Parakeet state.
    friend class LocalModelsFlow;
    // The selection rewrite works on the review's published properties, the status line, the
    // activity log, the model selection and the authenticated request path.
    friend class RewriteReviewFlow;
    // The stored preferences (their saving observers and restore steps) and the application in
    // front work on the published properties and the internals.
    friend class PersistedPreferences;
    friend class FrontmostApplication;

    // The Style Lab recorder reads the review on screen and writes the examples.
    friend class StyleLabRecorder;

    struct Passkey {};

public:
    // Use make(): the object must be owned by a shared_ptr before anything holds it weakly.
    MurlaAppState(Passkey, Collaborators& collaborators);

private:
    // The object with its initial values and default services, nothing restored yet.
    static std::shared_ptr<MurlaAppState> makeUnconstructed(Collaborators& collaborators);
    // The construction steps that need the object to be shared already.
    void finishConstruction(std::optional<bool> initialIgnoreSmallFixes);
    void bindRecorder();
    // Hands every entry that enters the activity log to the diagnostics and keeps the log short.
    void observeTelemetryEvents();
    // Throws LocalModelResourcePreflightError when the machine has too little memory.
    void checkLocalModelMemory(const LocalModelRecord& record) const;

    void finishUsageLedgerAppend(std::optional<UsageLedgerAppendResult> appended,
                                 const std::string& failure);

    // The stores and collaborators the flows share and what they keep between calls
    // (StateInternals.hpp); before the flows, which use it.
    struct Internals;
    std::unique_ptr<Internals> internals_;

    // Last, so that they go first: their tasks refer to the members above.
    std::unique_ptr<CloudVoiceQueue> cloudVoiceQueue_;
    std::unique_ptr<LocalDictationFlow> localDictation_;
    std::unique_ptr<DictationFlow> dictation_;
    std::unique_ptr<CloudSession> cloudSession_;
    std::unique_ptr<AccountFlows> accountFlows_;
    std::unique_ptr<LocalModelsFlow> localModels_;
    std::unique_ptr<RewriteReviewFlow> rewriteReview_;
    std::unique_ptr<StyleLabRecorder> styleLabRecorder_;
    std::shared_ptr<AccountSettingsSync> accountSettingsSync_;
};

} // namespace murla
