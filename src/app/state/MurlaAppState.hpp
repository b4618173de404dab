#pragma once

// MurlaAppState: the application's one state object. Every view observes its published
// properties and calls the application's operations on it; where a flow object owns the work
// (src/app/state/flows/, see README "Layout"), the operation forwards to it. The members of an
// area are defined in src/app/state/State<Area>.cpp, each flow made with its ports beside its
// forwards; the stores and collaborators the object hands its flows live in the internals record
// and the functions that make the flows beside it (StateInternals.hpp), which this header does
// not name.
//
// Main thread only: created, read, assigned and destroyed there (the Qt event loop, a
// ManualExecutor in tests); a call that can block hops to `blockingExecutor()`, and the flow
// re-checks its guards on return. Every assignment of a Published<T> notifies, also of an equal
// value, so a saving observer saves on every assignment. Whatever outlives a call holds the
// object weakly and does nothing once it is gone: the object is always owned by the
// std::shared_ptr that make() returns.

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
class FrontmostApplication;
class PersistedPreferences;

class MurlaAppState final : public std::enable_shared_from_this<MurlaAppState> {
public:
    // Everything the composition root hands over. References must outlive the state object.
    using Collaborators = StateCollaborators;

    // Builds the object and connects it to the recorder; cannot fail.
    static std::shared_ptr<MurlaAppState>
    make(Collaborators collaborators, std::optional<bool> initialIgnoreSmallFixes = std::nullopt);
    // Main-thread work that runs only while the object exists.
    static Task<void> runIfAlive(std::weak_ptr<MurlaAppState> weakState,
                                 std::function<Task<void>(MurlaAppState& state)> flow);
    // The product's API, used unless "murla.apiBaseURL" names another.
    static constexpr std::string_view kBuiltInAPIBaseURL = "https://api.murla.app";
    // The program's construction, every step in its order; cannot fail.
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
    // Why the last press that should have opened the accessibility settings did not, with what to
    // do instead; empty once a press opened them.
    Published<std::string> accessibilitySettingsMessage{std::string()};
    // Whether the Whisper helper program was found (looked up once at launch); false until then.
    Published<bool> hasWhisperRuntime{false};
    // Newest first, at most kTelemetryEventLimit once its observer has run.
    Published<std::vector<TelemetryEvent>> telemetryEvents;

    // ---- Cloud configuration, sign-in, session and account --------------------------------------

    Published<std::string> apiBaseURLString{std::string()};
    Published<std::string> devUnsafeUserID{std::string()};
    Published<std::optional<CloudAuthSession>> cloudAuthSession{std::nullopt};
    Published<CloudAuthState> cloudAuthState{CloudAuthState::signedOut()};
    Published<std::optional<AuthConfigResponse>> authConfig{std::nullopt};
    // The last fetch of authConfig failed (offline, or the API did not answer).
    Published<bool> authConfigUnavailable{false};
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

    // Shows `message` in statusMessage for 3 s, unless something else is shown by then.
    void showStatus(const std::string& message);
    // An activity entry whose content stayed on this computer, at `index` (0: newest).
    void recordLocalProcessing(const std::string& kind, const std::string& summary,
                               std::size_t index = 0);
    // The lifecycle line that says where the text of a dictation, a paste or an apply went.
    void logInsertionEnding(std::string_view flow, const InsertionEnding& ending);
    // To the diagnostics and the usage ledger at once, to the file off the main thread.
    void recordUsage(const UsageLedgerEvent& event);

    // ---- Personal dictionary, style profiles and their overrides --------------------------------

    // The personal dictionary as typed, normalised; a term in both lists stays never-correct.
    PersonalDictionaryDocument currentPersonalDictionaryDocument() const;
    // The style editor's fields as a document (version 1).
    StyleProfileDocument currentStyleProfileDocument() const;
    // The account's style profiles, the default one (else the first) into the editor.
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
    // The preview now shown, or the verdict on it, into the Style Lab history.
    void recordStyleLabExample(StyleLabExampleOutcome outcome);

    // ---- Rewrite history ------------------------------------------------------------------------

    // Records the preview just published, off the main thread.
    void recordRewriteHistory(const std::string& outputText);
    // The period's entries, newest first; store errors pass.
    Task<std::vector<RewriteHistoryEntry>> rewriteHistoryEntries(RewriteHistoryPeriod period);
    // The period's export, a private file that goes with the returned object.
    Task<std::shared_ptr<RewriteHistoryExportFile>>
    makeRewriteHistoryArchive(RewriteHistoryPeriod period);
    // Empties the history and removes leftover exports; errors pass.
    Task<void> clearRewriteHistory();
    // Copies the export to `destination` (none: the user cancelled).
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

    // Asks (off the main thread) whether this process is trusted: hasAccessibilityPermission.
    void refreshAccessibilityPermission();
    // The desktop's accessibility settings, through the operation the interface layer installs.
    void openAccessibilitySettings();

    // ---- The selection rewrite and its review (flows/RewriteReviewFlow) ------------------------

    void startWritingActionFromHotKey(WritingActionKind action);
    // One writing action from the hot key to the review.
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
    // Continue and Finish setup: applies the track on the processing step, then moves on.
    void advanceOnboarding(OnboardingTrack preferredTrack);
    // Done and Skip for now: the track, the starter models, then completion.
    void completeOnboarding(bool applyTrack, OnboardingTrack preferredTrack,
                            LocalModelDownloadManager& localModels);
    bool hasPreparedParakeetRecognition() const;
    bool needsLocalStarterPack(const LocalModelDownloadManager& localModels) const;
    // `text` on the desktop clipboard, off the main thread; false when nothing was written.
    Task<bool> copyPlainTextToGeneralPasteboard(std::string text);
    // Asks for microphone access (on Linux desktops granted to every program).
    Task<bool> requestMicrophonePermission();
    // "Download Starter": the missing starter models, then one warm-up; outlives the window.
    void downloadLocalStarterPack(LocalModelDownloadManager& localModels);
    // "Grant": asks with the prompt, publishes the answer, opens the accessibility settings.
    void grantAccessibilityPermission();

    // ---- Local models and warm-up (StateLocalModels.cpp, flows/LocalModelsFlow) -----------------

    // Throws what reading the model manifest throws.
    LocalModelSelectionDecision selectedLocalRewriteModelDecision() const;
    Task<void> requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger);
    Task<void> requestLocalModelWarmup(LocalModelWarmupTrigger trigger);

    // The progress line of a writing action being prepared.
    std::string rewriteProgressMessage() const;

    Task<void> ensureParakeetReadyForDictation();
    // At launch: prepares again a model prepared in an earlier run, when Parakeet is the engine.
    Task<void> revalidatePersistedParakeetIfNeeded();
    Task<void> unloadParakeet();
    // The Parakeet model's file or URL and its SHA-256, as the user entered them (empty: unset).
    std::string parakeetModelSourceText() const;
    std::string parakeetModelSHA256Text() const;
    // Saves both as typed; naming another model unloads a loaded one.
    void setParakeetModelSource(const std::string& source, const std::string& sha256);

    // ---- Account (flows/AccountFlows, flows/AccountSettingsSync, StateAccount.cpp) -------------
    // None throws: each reports through the account messages, the status line and the log.

    // The sign-in the object works for now: what a flow compares after a suspension.
    AccountMark accountMark() const;
    Task<void> refreshAuthConfig();
    // Address step of the sign-in card: has a code e-mailed.
    Task<void> sendClerkEmailCode();
    // Code step of the sign-in card: verifies the code and signs in.
    Task<void> verifyClerkEmailCode();
    Task<bool> applyCloudAuthSession(CloudAuthSession session);
    void cancelClerkEmailCodeEntry();
    // The cloud session document, then the style profiles and the overview.
    Task<void> refreshCloudSession(bool quiet, bool mayActivateCloudMode = false);
    Task<void> refreshStoredCloudSessionIfAvailable();
    Task<void> signOutCloudAuthSession();
    Task<void> refreshAccountOverview(bool quiet);
    Task<void> exportAccountData(std::string fileURL);
    Task<void> deleteCloudAccount();
    // Forgets what is kept on behalf of a signed-in account; local content stays.
    void clearAccountBoundLocalStateForSignOut();

    // ---- Cloud dictation queue (flows/CloudVoiceQueue) ------------------------------------------

    // The recovery pass over the stored cloud dictations (launch, popover).
    Task<void> resumePendingCloudVoiceJobs();

    // ---- Text delivery (StateDelivery.cpp) -----------------------------------------------------

    // Whether a paste into `application` that cannot be sent may leave its text on the clipboard.
    bool allowsClipboardFallback(const std::optional<RunningApplication>& application) const;

    // ---- Dictation loop (flows/DictationFlow) --------------------------------------------------

    // The dictation hot key: starts a take, or stops it and carries it to its text.
    Task<void> toggleDictation();
    // Starts toggleDictation as a task of its own on the main thread (hot key, cap, onboarding).
    void requestToggleDictation();
    bool hasActiveDictationSession() const;
    void endDictationAfterRecorderFailure(const std::string& message);

    // ---- Local dictation route and polish retry (flows/LocalDictationFlow) ----------------------

    // A finished local take to inserted (or kept) text.
    Task<bool> processAndApplyLocalDictationRecording(
        RecordedAudioFile recording, std::string targetAppName,
        std::optional<DictationPostProcessingMode> postProcessingMode,
        std::optional<ProcessingMode> processingRoute,
        std::optional<DictationSessionSettingsSnapshot> sessionSettings,
        std::optional<DictationInsertionTarget> insertionTarget);
    Task<void> retryLastLocalDictationPolish();

    // ---- The popover's Copy and Paste of a dictation (StateDictationResultActions.cpp) ---------

    // The popover's Copy of a dictation.
    void copyDictationResult(const DictationResult& result);
    // The popover's Paste of a dictation, through the verified paste.
    void pasteDictationResult(const DictationResult& result);
    // Dismiss of a dictation result (a durable one's stored job goes too).
    void acknowledgePendingDictationResult(const std::string& jobID);

    // ---- The settings window's actions (StateSettingsActions.cpp) -------------------------------

    // The Advanced pane's "Copy rewrite".
    void copyProposedTextForManualPaste();

private:
    // Tests arrange and read the flows' internals through this one accessor.
    friend struct MurlaAppStateTestAccess;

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
    // The stored style preset default shown in the editor; an inconsistent one is removed
    // (StateStyles.cpp).
    void restoreActiveStylePresetDefault();
    // Throws LocalModelResourcePreflightError when the machine has too little memory.
    void checkLocalModelMemory(const LocalModelRecord& record) const;

    void finishUsageLedgerAppend(std::optional<UsageLedgerAppendResult> appended,
                                 const std::string& failure);

    // The object's construction: the context the flows share and each flow made with its ports
    // (StateInternals.hpp, beside the internals record).
    struct Construction;

    // The stores and collaborators the flows share and what they keep between calls
    // (StateInternals.hpp); before the flows, which use it.
    struct Internals;
    std::unique_ptr<Internals> internals_;

    // Last, so that they go first: their tasks refer to the members above. Made in the
    // constructor's body, in the order it names.
    std::shared_ptr<CloudVoiceQueue> cloudVoiceQueue_;
    std::shared_ptr<LocalDictationFlow> localDictation_;
    std::shared_ptr<DictationFlow> dictation_;
    std::shared_ptr<CloudSession> cloudSession_;
    std::shared_ptr<AccountFlows> accountFlows_;
    std::shared_ptr<LocalModelsFlow> localModels_;
    std::shared_ptr<RewriteReviewFlow> rewriteReview_;
    std::shared_ptr<StyleLabRecorder> styleLabRecorder_;
    std::shared_ptr<FrontmostApplication> frontmost_;
    std::shared_ptr<PersistedPreferences> preferences_;
    std::shared_ptr<AccountSettingsSync> accountSettingsSync_;
};

} // namespace murla
