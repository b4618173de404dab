#include "app/state/MurlaAppState.hpp"
#include "app/state/StateHelpers.hpp"

#include "app/state/FrontmostApplication.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/LocalDictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/Logger.hpp"
#include "base/async/RunBlocking.hpp"

#include <random>
#include <utility>

namespace murla {

namespace {

std::uint64_t systemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

LlamaLocalTextModelSessionPool& poolOf(const MurlaAppState::Collaborators& collaborators) {
    return collaborators.sessionPool != nullptr ? *collaborators.sessionPool
                                                : LlamaLocalTextModelSessionPool::shared();
}

std::shared_ptr<LocalTextModelRewriting>
rewriterOf(const MurlaAppState::Collaborators& collaborators) {
    if (collaborators.localTextModelRewriter) {
        return collaborators.localTextModelRewriter;
    }
    return std::make_shared<LlamaLocalTextModelRewriter>(
        LlamaLocalTextModelRewriter::kContextTokenLimit,
        LlamaLocalTextModelRewriter::kBatchTokenLimit,
        LlamaLocalTextModelRewriter::kMaximumGeneratedTokens, poolOf(collaborators),
        collaborators.blockingExecutor);
}

// Asks for the trust on the blocking executor (a D-Bus round trip) and publishes it on the main
// thread, if the state object is still there.
Task<void> publishAccessibilityTrust(std::weak_ptr<MurlaAppState> weakState,
                                     Accessibility* accessibility, Executor* blockingExecutor) {
    const bool trusted = co_await runBlocking(
        *blockingExecutor, [accessibility] { return accessibility->isTrusted(false); });
    if (auto state = weakState.lock()) {
        state->hasAccessibilityPermission.set(trusted);
    }
}

// A request of the account flows or the cloud dictation queue that keeps no value, run on the
// session's authenticated path (which keeps one).
Task<void> authenticatedRequest(CloudSession& session,
                                std::function<Task<void>(std::string bearer)> attempt) {
    auto run = [&attempt](std::string bearer) -> Task<bool> {
        co_await attempt(std::move(bearer));
        co_return true;
    };
    (void)co_await session.performAuthenticatedCloudRequest(run);
}

} // namespace

MurlaAppState::Internals::Internals(StateCollaborators& collaborators)
    : voiceSessionHistoryStore(std::move(collaborators.voiceSessionHistoryStore)),
      pendingCloudVoiceJobStore(std::move(collaborators.pendingCloudVoiceJobStore)),
      usageLedgerStore(std::move(collaborators.usageLedgerStore)),
      styleLabHistoryStore(std::move(collaborators.styleLabHistoryStore)),
      rewriteHistoryStore(std::move(collaborators.rewriteHistoryStore)),
      cloudKitPrivateSyncClient(std::move(collaborators.cloudKitPrivateSyncClient)),
      murlaServerSyncClient(std::move(collaborators.murlaServerSyncClient)),
      cloudVoiceHistoryClient(std::move(collaborators.cloudVoiceHistoryClient)),
      accountSettingsCache(collaborators.accountSettingsDefaults,
                           std::string(kAccountSettingsCacheKeyPrefix)),
      audioRecorder(std::move(collaborators.audioRecorder)),
      signInServiceClient(std::move(collaborators.signInServiceClient)),
      clerkSignInController(signInServiceClient ? std::make_unique<ClerkEmailCodeSignInController>(
                                                      *signInServiceClient)
                                                : nullptr),
      localTextModelSessionPool(poolOf(collaborators)),
      localTextModelRewriter(rewriterOf(collaborators)),
      localModelStore(LocalModelStore::defaultModelsDirectory(collaborators.paths),
                      RealFileSystem::shared(), collaborators.clock),
      localModelResourcePreflight(LocalModelResourcePreflight::standard()),
      ownBundleID(kApplicationId), fileWriter(collaborators.fileWriter),
      microphonePermission(collaborators.microphonePermission),
      makeParakeetEngine(std::move(collaborators.makeParakeetEngine)), ports(collaborators) {}

MurlaAppState::MurlaAppState(Passkey, Collaborators& collaborators)
    : internals_(std::make_unique<Internals>(collaborators)),
      cloudVoiceQueue_(CloudVoiceQueue::make(CloudVoiceQueue::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
          .store = internals_->pendingCloudVoiceJobStore,
          .dictationState = dictationState,
          .lastDictationResult = lastDictationResult,
          .pendingDictationResults = pendingDictationResults,
          .pendingUndo = pendingUndo,
          .telemetryEvents = telemetryEvents,
          .sessionDocument = cloudSession,
          .lastVoiceSession = lastVoiceSession,
          .authSession = cloudAuthSession,
          .devUnsafeUserID = devUnsafeUserID,
          .apiBaseURL = apiBaseURLString,
          .workspace = workspace(),
          .currentDate = [this] { return services.currentDate(); },
          .makeAPIClient =
              [this](const std::string& baseURL) { return services.makeAPIClient(baseURL); },
          .retryJitter = [this] { return services.cloudVoiceRetryJitter(); },
          .retrySleep =
              [this](std::uint64_t nanoseconds) { return services.cloudVoiceSleep(nanoseconds); },
          .pollSleep =
              [this](std::uint64_t nanoseconds) {
                  return services.cloudVoicePollSleep(nanoseconds);
              },
          .dictationInserter = [this] { return services.insertDictationText; },
          .showStatus = [this](const std::string& message) { showStatus(message); },
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .recordUsage = [this](const UsageLedgerEvent& event) { recordUsage(event); },
          .logInsertionEnding =
              [this](std::string_view flow, const InsertionEnding& ending) {
                  logInsertionEnding(flow, ending);
              },
          .authGeneration = [this] { return accountMark().authGeneration; },
          .authenticatedRequest =
              [this](CloudVoiceQueue::AuthenticatedAttempt attempt) {
                  return authenticatedRequest(*cloudSession_, std::move(attempt));
              },
          .updateLastVoiceSession =
              [this](const std::function<void(VoiceSessionMetadata&)>& edit) {
                  dictation_->updateLastVoiceSession(edit);
              },
          .removeRecordingFile =
              [this](const std::filesystem::path& path) { dictation_->removeRecordingFile(path); },
          .hasActiveDictationSession = [this] { return dictation_->hasActiveDictationSession(); },
          .dictationHoldsLoop =
              [this] {
                  const auto& recorder = internals_->audioRecorder;
                  return dictation_->holdsRecordingConfiguration() ||
                         (recorder && recorder->isRecording.value());
              },
          .retainOwner = [this] { return std::shared_ptr<const void>(shared_from_this()); }})),
      localDictation_(LocalDictationFlow::make(LocalDictationFlow::Ports{
          .dictationState = dictationState,
          .lastDictationResult = lastDictationResult,
          .polishRetryJobID = localDictationPolishRetryJobID,
          .isRetryingPolish = isRetryingLocalDictationPolish,
          .pendingUndo = pendingUndo,
          .parakeetState = parakeetRuntimeState,
          .postProcessingMode = dictationPostProcessingMode,
          .activeMode = activeMode,
          .rewriter = internals_->localTextModelRewriter,
          .currentDate = [this] { return services.currentDate(); },
          .dictationInserter = [this] { return services.insertDictationText; },
          .currentStyleProfile = [this] { return currentStyleProfileDocument(); },
          .currentPersonalDictionary = [this] { return currentPersonalDictionaryDocument(); },
          .dictationModels =
              [this](DictationPostProcessingMode mode, ProcessingMode route) {
                  return localModels_->selectedLocalDictationModelContexts(mode, route);
              },
          .hybridTranscriber = [this] { return localModels_->hybridSpeechTranscriber(); },
          .whisperTranscriber = [this] { return localModels_->localWhisperTranscriber(); },
          .setParakeetResidentGeneration =
              [this](std::uint64_t generation) {
                  localModels_->setParakeetResidentGeneration(generation);
              },
          .updateLastVoiceSession =
              [this](const std::function<void(VoiceSessionMetadata&)>& edit) {
                  dictation_->updateLastVoiceSession(edit);
              },
          .hasActiveDictationSession = [this] { return dictation_->hasActiveDictationSession(); },
          .showStatus = [this](const std::string& message) { showStatus(message); },
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .recordUsage = [this](const UsageLedgerEvent& event) { recordUsage(event); },
          .logInsertionEnding =
              [this](std::string_view flow, const InsertionEnding& ending) {
                  logInsertionEnding(flow, ending);
              },
          .retainOwner = [this] { return std::shared_ptr<const void>(shared_from_this()); }})),
      dictation_(DictationFlow::make(DictationFlow::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
          .recorder = internals_->audioRecorder,
          .historyStore = internals_->voiceSessionHistoryStore,
          .activeMode = activeMode,
          .postProcessingMode = dictationPostProcessingMode,
          .language = dictationLanguage,
          .activeStyleProfileID = activeStyleProfileID,
          .activeStyleProfileRevision = activeStyleProfileRevision,
          .historyEnabled = voiceHistoryEnabled,
          .audioRetentionEnabled = voiceAudioRetentionEnabled,
          .historyRetentionDays = voiceHistoryRetentionDays,
          .apiBaseURL = apiBaseURLString,
          .devUnsafeUserID = devUnsafeUserID,
          .authSession = cloudAuthSession,
          .dictationState = dictationState,
          .lastVoiceSession = lastVoiceSession,
          .voiceSessionHistory = voiceSessionHistory,
          .sessionDocument = cloudSession,
          .accessibility = accessibility(),
          .workspace = workspace(),
          .currentDate = [this] { return services.currentDate(); },
          .makeAPIClient =
              [this](const std::string& baseURL) { return services.makeAPIClient(baseURL); },
          .preflightOverride = [this] { return services.dictationPreflightOverride; },
          .showStatus = [this](const std::string& message) { showStatus(message); },
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .recordUsage = [this](const UsageLedgerEvent& event) { recordUsage(event); },
          .logLifecycle =
              [this](const std::string& line) {
                  if (services.logLifecycle) {
                      services.logLifecycle(line);
                  }
              },
          .applicationAtPress =
              [this](std::function<void(const RunningApplication&)> readFront) {
                  return frontmost_->readAtPress(std::move(readFront));
              },
          .personalDictionary = [this] { return currentPersonalDictionaryDocument(); },
          .styleProfile =
              [this](std::optional<std::string_view> targetBundleID,
                     std::optional<std::string_view> localeIdentifier) {
                  return activeRewriteStyleProfileDocument(targetBundleID, localeIdentifier);
              },
          .localModelContexts =
              [this](DictationPostProcessingMode postProcessingMode, ProcessingMode route) {
                  return localModels_->selectedLocalDictationModelContexts(postProcessingMode,
                                                                           route);
              },
          .prepareParakeet = [this] { return ensureParakeetReadyForDictation(); },
          .accountSettingsReadyForCloud =
              [this](const CloudAuthSession& session) {
                  return accountSettingsSync_->isReadyForCloud(session);
              },
          .authGeneration = [this] { return accountMark().authGeneration; },
          .bearerToken = [this] { return cloudSession_->bearerToken(); },
          .authenticatedRequest =
              [this](DictationFlow::SessionAttempt attempt) {
                  return cloudSession_->performAuthenticatedCloudRequest(std::move(attempt));
              },
          .currentCloudVoiceOwner =
              [this] { return cloudVoiceQueue_->currentCloudVoiceOwnerScope(); },
          .reconcileCloudVoiceOwner =
              [this](const std::optional<CloudVoiceOwnerScope>& scope) {
                  cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(scope);
              },
          .processLocalTake =
              [this](RecordedAudioFile take, std::string targetAppName,
                     std::optional<DictationPostProcessingMode> postProcessingMode,
                     std::optional<ProcessingMode> processingRoute,
                     std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                     std::optional<DictationInsertionTarget> insertionTarget) {
                  return processAndApplyLocalDictationRecording(
                      std::move(take), std::move(targetAppName), postProcessingMode,
                      processingRoute, std::move(sessionSettings), std::move(insertionTarget));
              },
          .handOverCloudTake =
              [this](RecordedAudioFile take, DictationRecordingConfiguration configuration,
                     bool retained) {
                  return cloudVoiceQueue_->handOverCloudDictation(
                      std::move(take), std::move(configuration), retained);
              },
          .retainOwner = [this] { return std::shared_ptr<const void>(shared_from_this()); }})),
      cloudSession_(CloudSession::make(
          CloudSession::Ports{
              .mainThread = mainThread(),
              .blocking = blockingExecutor(),
              .authSession = cloudAuthSession,
              .authState = cloudAuthState,
              .accountErrorMessage = cloudAccountErrorMessage,
              .sessionDocument = cloudSession,
              .accountUsage = accountUsage,
              .styleProfiles = styleProfiles,
              .activeStyleProfileRevision = activeStyleProfileRevision,
              .apiBaseURL = apiBaseURLString,
              .devUnsafeUserID = devUnsafeUserID,
              .defaults = standardDefaults(),
              .clock = clock(),
              .currentDate = [this] { return services.currentDate(); },
              .makeAPIClient =
                  [this](const std::string& baseURL) { return services.makeAPIClient(baseURL); },
              .recordLocalProcessing =
                  [this](const std::string& kind, const std::string& summary) {
                      recordLocalProcessing(kind, summary);
                  },
              .activateAccountSettings =
                  [this](const std::optional<CloudAuthSession>& session) {
                      accountSettingsSync_->activate(session);
                  },
              .resetAccountSettings = [this] { accountSettingsSync_->reset(); },
              .clearAccountBoundLocalState = [this] { clearAccountBoundLocalStateForSignOut(); },
              .currentCloudVoiceOwner =
                  [this] { return cloudVoiceQueue_->currentCloudVoiceOwnerScope(); },
              .reconcileCloudVoiceOwner =
                  [this](const std::optional<CloudAuthSession>& session) {
                      cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(
                          session ? std::optional(cloudVoiceOwnerScope(*session)) : std::nullopt);
                  },
              .cancelCloudVoiceOperations =
                  [this] { cloudVoiceQueue_->cancelPendingCloudVoiceOperations(); },
              .purgeCloudVoiceOwner =
                  [this](const CloudVoiceOwnerScope& scope) {
                      return cloudVoiceQueue_->purgePendingCloudVoiceScope(scope);
                  },
              .setActiveCloudVoiceOwner =
                  [this](std::optional<CloudVoiceOwnerScope> scope) {
                      cloudVoiceQueue_->setActiveOwnerScope(std::move(scope));
                  }},
          CloudSession::Stores{.store = std::move(collaborators.cloudAuthStore),
                               .coordination =
                                   std::move(collaborators.cloudAuthCoordinationStore)})),
      accountFlows_(AccountFlows::make(AccountFlows::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
          .defaults = standardDefaults(),
          .signInController = internals_->clerkSignInController.get(),
          .accountSettingsCache = internals_->accountSettingsCache,
          .currentDate = [this] { return services.currentDate(); },
          .makeAPIClient =
              [this](const std::string& baseURL) { return services.makeAPIClient(baseURL); },
          .apiBaseURL = apiBaseURLString,
          .authConfig = authConfig,
          .authConfigUnavailable = authConfigUnavailable,
          .emailInput = clerkEmailInput,
          .verificationCodeInput = clerkVerificationCodeInput,
          .consentAccepted = clerkConsentAccepted,
          .emailCodeSent = clerkEmailCodeSent,
          .authSession = cloudAuthSession,
          .authState = cloudAuthState,
          .accountErrorMessage = cloudAccountErrorMessage,
          .sessionDocument = cloudSession,
          .isRefreshingSessionDocument = isRefreshingCloudSession,
          .activeMode = activeMode,
          .devUnsafeUserID = devUnsafeUserID,
          .styleProfiles = styleProfiles,
          .activeStyleProfileRevision = activeStyleProfileRevision,
          .accountUsage = accountUsage,
          .managementErrorMessage = accountManagementErrorMessage,
          .isRefreshingOverview = isRefreshingAccountOverview,
          .dataRightsStatusMessage = accountDataRightsStatusMessage,
          .dataRightsErrorMessage = accountDataRightsErrorMessage,
          .isExportingData = isExportingAccountData,
          .isDeletingAccount = isDeletingAccount,
          .cloudKitPrivateSync = {.isLoadingSettings =
                                      internals_->isLoadingCloudKitPrivateSyncSettings,
                                  .enabled = cloudKitPrivateSyncEnabled,
                                  .lastRevision = &cloudKitPrivateSyncLastRevision,
                                  .lastSyncedAt = cloudKitPrivateSyncLastSyncedAt,
                                  .statusMessage = cloudKitPrivateSyncStatusMessage,
                                  .errorMessage = cloudKitPrivateSyncErrorMessage,
                                  .isSyncing = isCloudKitPrivateSyncing},
          .murlaServerSync = {.isLoadingSettings = internals_->isLoadingMurlaServerSyncSettings,
                              .enabled = murlaServerSyncEnabled,
                              .lastRevision = &murlaServerSyncLastRevision,
                              .lastSyncedAt = murlaServerSyncLastSyncedAt,
                              .statusMessage = murlaServerSyncStatusMessage,
                              .errorMessage = murlaServerSyncErrorMessage,
                              .isSyncing = isMurlaServerSyncing},
          .cloudVoiceHistory = {.isLoadingSettings = internals_->isLoadingCloudVoiceHistorySettings,
                                .enabled = cloudVoiceHistoryEnabled,
                                .lastRevision = nullptr,
                                .lastSyncedAt = cloudVoiceHistoryLastSyncedAt,
                                .statusMessage = cloudVoiceHistoryStatusMessage,
                                .errorMessage = cloudVoiceHistoryErrorMessage,
                                .isSyncing = isCloudVoiceHistorySyncing},
          .activityLog = telemetryEvents,
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .showStatus = [this](const std::string& message) { showStatus(message); },
          .refreshStyleProfiles = [this](bool quiet) { return refreshStyleProfiles(quiet); },
          .sessionStores = cloudSession_->stores(),
          .authGeneration = cloudSession_->authGeneration(),
          .beginNewSignIn = [this] { return cloudSession_->beginNewSignIn(); },
          .accountMark = [this] { return cloudSession_->accountMark(); },
          .dropSessionRefresh = [this] { cloudSession_->dropRefresh(); },
          .authenticatedRequest =
              [this](AccountFlows::RequestAttempt attempt) {
                  return authenticatedRequest(*cloudSession_, std::move(attempt));
              },
          .activateAccountSettings =
              [this](const std::optional<CloudAuthSession>& session) {
                  accountSettingsSync_->activate(session);
              },
          .refreshAccountSettings = [this] { return accountSettingsSync_->refresh(); },
          .currentCloudVoiceOwner =
              [this] { return cloudVoiceQueue_->currentCloudVoiceOwnerScope(); },
          .reconcileCloudVoiceOwner =
              [this](std::optional<CloudVoiceOwnerScope> scope) {
                  cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(std::move(scope));
              },
          .cancelCloudVoiceOperations =
              [this] { cloudVoiceQueue_->cancelPendingCloudVoiceOperations(); },
          .purgeCloudVoiceOwner =
              [this](const CloudVoiceOwnerScope& scope) {
                  return cloudVoiceQueue_->purgePendingCloudVoiceScope(scope);
              },
          .setActiveCloudVoiceOwner =
              [this](std::optional<CloudVoiceOwnerScope> scope) {
                  cloudVoiceQueue_->setActiveOwnerScope(std::move(scope));
              }})),
      localModels_(LocalModelsFlow::make(LocalModelsFlow::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
          .processRunner = processRunner(),
          .paths = paths(),
          .defaults = standardDefaults(),
          .workspace = workspace(),
          .store = internals_->localModelStore,
          .preflight = internals_->localModelResourcePreflight,
          .sessionPool = internals_->localTextModelSessionPool,
          .rewriter = internals_->localTextModelRewriter,
          .makeParakeetEngine = internals_->makeParakeetEngine,
          .prepareParakeetOverride = services.prepareParakeetForDictationOverride,
          .activeMode = activeMode,
          .autoWarmEnabled = localRewriteAutoWarmEnabled,
          .keepLoadedPolicy = localRewriteKeepLoadedPolicy,
          .warmupState = localModelWarmupState,
          .demoResult = localRewriteDemoResult,
          .parakeetState = parakeetRuntimeState,
          .speechEngine = localSpeechRecognitionEngine,
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .showStatus = [this](const std::string& message) { showStatus(message); }})),
      rewriteReview_(RewriteReviewFlow::make(RewriteReviewFlow::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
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
          .activeMode = activeMode,
          .defaultModelPolicy = defaultModelExecutionPolicy,
          .ignoreSmallFixes = ignoreSmallFixes,
          .apiBaseURL = apiBaseURLString,
          .devUnsafeUserID = devUnsafeUserID,
          .authSession = cloudAuthSession,
          .accountErrorMessage = cloudAccountErrorMessage,
          .previousAppName = previousAppName,
          .focusedSelectionExportAllowedBundleIDs = focusedSelectionExportAllowedBundleIDs,
          .hasAccessibilityPermission = hasAccessibilityPermission,
          .loopState = loopState,
          .statusMessage = statusMessage,
          .selectedText = selectedText,
          .selectedTextMetadata = selectedTextMetadata,
          .selectedTextApplyContext = selectedTextApplyContext,
          .selectionAnchor = rewritePreviewSelectionAnchor,
          .proposedText = proposedText,
          .modelDescription = rewritePreviewModelDescription,
          .diffTokens = diffTokens,
          .diffHunks = diffHunks,
          .rejectedDiffHunkIDs = rejectedDiffHunkIDs,
          .copyOnly = rewritePreviewCopyOnly,
          .pendingUndo = pendingUndo,
          .appliedReceipt = appliedRewriteReceipt,
          .appliedUndoExpired = appliedRewriteUndoExpired,
          .keyboardFocus = rewritePreviewKeyboardFocus,
          .lastAction = lastWritingActionKind,
          .lastModelPolicy = lastModelExecutionPolicy,
          .integrationSupportLevel = integrationSupportLevel,
          .integrationHasActiveSurface = integrationHasActiveSurface,
          .integrationAdapterID = integrationAdapterID,
          .integrationCaptureStrategy = integrationCaptureStrategy,
          .integrationMutationStrategy = integrationMutationStrategy,
          .integrationLastDiagnosticCode = integrationLastDiagnosticCode,
          .integrationTargetBundleIdentifier = integrationTargetBundleIdentifier,
          .integrationTargetAppVersion = integrationTargetAppVersion,
          .integrationTargetSurfaceCategory = integrationTargetSurfaceCategory,
          .activityLog = telemetryEvents,
          .historyRevision = rewriteHistoryRevision,
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .showStatus = [this](const std::string& message) { showStatus(message); },
          .recordUsage = [this](const UsageLedgerEvent& event) { recordUsage(event); },
          .recordStyleLabExample =
              [this](StyleLabExampleOutcome outcome) { recordStyleLabExample(outcome); },
          .logInsertionEnding =
              [this](std::string_view flow, const InsertionEnding& ending) {
                  logInsertionEnding(flow, ending);
              },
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
          .hasActiveDictationSession = [this] { return hasActiveDictationSession(); },
          .previousApplication = [this] { return previousApplication(); },
          .readFrontmostAtPress = [this] { return frontmost_->readAtPress(); },
          .showReviewPanel =
              [this] {
                  if (services.showRewritePreviewPanel) {
                      services.showRewritePreviewPanel(*this);
                  }
              },
          .selectedLocalRewriteModelDecision =
              [this] { return selectedLocalRewriteModelDecision(); },
          .checkLocalModelMemory =
              [this](const LocalModelRecord& record) { checkLocalModelMemory(record); },
          .refreshSessionIfNeeded = [this] { return cloudSession_->refreshIfNeeded(); },
          .bearerToken = [this] { return cloudSession_->bearerToken(); },
          .invalidateExpiredSession =
              [this] { return cloudSession_->invalidateForExpiredCredentials(); },
          .performRewriteRequest =
              [this](std::optional<std::string> bearer, bool sessionBacked,
                     RewriteReviewFlow::Ports::RewriteCall call) {
                  return cloudSession_->performCloudRequestWithOneAuthRetry(
                      std::move(bearer), sessionBacked, std::move(call));
              }})),
      styleLabRecorder_(StyleLabRecorder::make(
          StyleLabRecorder::Ports{.mainThread = mainThread(),
                                  .blocking = blockingExecutor(),
                                  .store = internals_->styleLabHistoryStore,
                                  .historyEnabled = styleLabHistoryEnabled,
                                  .selectedText = selectedText,
                                  .proposedText = proposedText,
                                  .action = lastWritingActionKind,
                                  .modelPolicy = lastModelExecutionPolicy,
                                  .modelDescription = rewritePreviewModelDescription,
                                  .rewriteTargetAppName = [this] { return rewriteTargetAppName(); },
                                  .previousAppName = previousAppName,
                                  .currentDate = [this] { return services.currentDate(); },
                                  .examples = styleLabExamples,
                                  .selectedExampleID = selectedStyleLabExampleID,
                                  .errorMessage = styleErrorMessage})),
      frontmost_(FrontmostApplication::make(FrontmostApplication::Ports{
          .mainThread = mainThread(),
          .blocking = blockingExecutor(),
          .workspace = workspace(),
          .ownApplicationId = internals_->ownBundleID,
          .previousAppName = previousAppName,
          .activationBoundary =
              [this](const RunningApplication& application) {
                  handleRewritePreviewActivationBoundary(application);
              },
          .privacyBoundary = [this] { handleRewritePreviewPrivacyBoundary(); },
          .terminationBoundary =
              [this](const RunningApplication& application) {
                  handleRewritePreviewTerminationBoundary(application);
              },
          .learnFocus =
              [accessibility = &accessibility()](const RunningApplication& application) {
                  if (accessibility->learnFocus(application.pid)) {
                      SystemLogger::shared().info(LogCategory::lifecycle,
                                                  "focus learned pid=" +
                                                      std::to_string(application.pid));
                  }
              }})),
      preferences_(PersistedPreferences::make(PersistedPreferences::Ports{
          .blocking = blockingExecutor(),
          .standardDefaults = standardDefaults(),
          .personalDictionaryDefaults = personalDictionaryDefaults(),
          .styleOverrideDefaults = styleOverrideDefaults(),
          .accountSettingsDefaults = accountSettingsDefaults(),
          .usageLedgerStore = internals_->usageLedgerStore,
          .voiceSessionHistoryStore = internals_->voiceSessionHistoryStore,
          .isLoadingCloudKitPrivateSyncSettings = internals_->isLoadingCloudKitPrivateSyncSettings,
          .isLoadingMurlaServerSyncSettings = internals_->isLoadingMurlaServerSyncSettings,
          .isLoadingCloudVoiceHistorySettings = internals_->isLoadingCloudVoiceHistorySettings,
          .builtInAPIBaseURL = kBuiltInAPIBaseURL,
          .apiBaseURLString = apiBaseURLString,
          .devUnsafeUserID = devUnsafeUserID,
          .defaultModelExecutionPolicy = defaultModelExecutionPolicy,
          .ignoreSmallFixes = ignoreSmallFixes,
          .translationFirstLanguageName = translationFirstLanguageName,
          .translationFirstLanguageCode = translationFirstLanguageCode,
          .translationSecondLanguageName = translationSecondLanguageName,
          .translationSecondLanguageCode = translationSecondLanguageCode,
          .dictationLanguage = dictationLanguage,
          .localSpeechRecognitionEngine = localSpeechRecognitionEngine,
          .parakeetRuntimeState = parakeetRuntimeState,
          .localRewriteAutoWarmEnabled = localRewriteAutoWarmEnabled,
          .localRewriteKeepLoadedPolicy = localRewriteKeepLoadedPolicy,
          .localModelWarmupState = localModelWarmupState,
          .localRewriteDemoResult = localRewriteDemoResult,
          .styleLabHistoryEnabled = styleLabHistoryEnabled,
          .voiceHistoryEnabled = voiceHistoryEnabled,
          .voiceAudioRetentionEnabled = voiceAudioRetentionEnabled,
          .voiceHistoryRetentionDays = voiceHistoryRetentionDays,
          .voiceSessionHistory = voiceSessionHistory,
          .lastVoiceSession = lastVoiceSession,
          .usageLedgerEvents = usageLedgerEvents,
          .cloudKitPrivateSyncEnabled = cloudKitPrivateSyncEnabled,
          .cloudKitPrivateSyncLastRevision = cloudKitPrivateSyncLastRevision,
          .cloudKitPrivateSyncLastSyncedAt = cloudKitPrivateSyncLastSyncedAt,
          .murlaServerSyncEnabled = murlaServerSyncEnabled,
          .murlaServerSyncLastRevision = murlaServerSyncLastRevision,
          .murlaServerSyncLastSyncedAt = murlaServerSyncLastSyncedAt,
          .cloudVoiceHistoryEnabled = cloudVoiceHistoryEnabled,
          .cloudVoiceHistoryLastSyncedAt = cloudVoiceHistoryLastSyncedAt,
          .clipboardFallbackEnabled = clipboardFallbackEnabled,
          .clipboardFallbackAllowedBundleIDs = clipboardFallbackAllowedBundleIDs,
          .clipboardFallbackAllowedAppNames = clipboardFallbackAllowedAppNames,
          .focusedSelectionExportAllowedBundleIDs = focusedSelectionExportAllowedBundleIDs,
          .focusedSelectionExportAllowedAppNames = focusedSelectionExportAllowedAppNames,
          .onboardingCompletedAt = onboardingCompletedAt,
          .preferredOnboardingTrack = preferredOnboardingTrack,
          .onboardingStepRawValue = onboardingStepRawValue,
          .personalDictionaryText = personalDictionaryText,
          .neverCorrectText = neverCorrectText,
          .personalDictionaryCaseSensitive = personalDictionaryCaseSensitive,
          .perAppStyleDefaults = perAppStyleDefaults,
          .languageStyleOverrides = languageStyleOverrides,
          .styleLanguageOverrideMode = styleLanguageOverrideMode,
          .selectedStyleLanguageCode = selectedStyleLanguageCode,
          .applyLocalRewriteKeepLoadedPolicy =
              [this] { localModels_->applyLocalRewriteKeepLoadedPolicy(); },
          .forgetPendingWarmup = [this] { localModels_->forgetPendingWarmup(); },
          .loadStyleLabExamples = [this] { styleLabRecorder_->loadExamplesKeepingSelection(); },
          .forgetStyleLabExamples = [this] { styleLabRecorder_->forgetExamples(); },
          .refreshManualImportPreviewAvailability =
              [this] { refreshManualImportPreviewAvailability(); },
          .recordLocalProcessing =
              [this](const std::string& kind, const std::string& summary) {
                  recordLocalProcessing(kind, summary);
              },
          .restoreActiveStylePresetDefault = [this] { restoreActiveStylePresetDefault(); }})),
      accountSettingsSync_(AccountSettingsSync::make(AccountSettingsSync::Ports{
          .mainThread = mainThread(),
          .mode = dictationPostProcessingMode,
          .errorMessage = accountSettingsErrorMessage,
          .session = cloudAuthSession,
          .authGeneration = cloudSession_->authGeneration(),
          .cache = internals_->accountSettingsCache,
          .fetch = [this] { return accountFlows_->fetchAccountSettingsRecord(); },
          .put =
              [this](DictationPostProcessingMode mode, std::int64_t expectedRevision) {
                  return accountFlows_->putAccountDictationSettings(mode, expectedRevision);
              }})) {
    if (!internals_->makeParakeetEngine) {
        internals_->makeParakeetEngine = [this, downloaderFactory =
                                                    collaborators.modelDownloaderFactory] {
            ParakeetEngineOptions options;
            options.cacheDirectory = ParakeetEngineOptions::defaultCacheDirectory(paths());
            options.downloaderFactory = downloaderFactory;
            options.currentSetting = [&defaults = standardDefaults()] {
                return ParakeetModelSetting::load(defaults);
            };
            return std::make_shared<ParakeetSpeechEngine>(
                ParakeetModelSetting::load(standardDefaults()), blockingExecutor(),
                std::move(options));
        };
    }
}

MainThread& MurlaAppState::mainThread() const {
    return internals_->ports.mainThread;
}
Executor& MurlaAppState::blockingExecutor() const {
    return internals_->ports.blockingExecutor;
}
const Clock& MurlaAppState::clock() const {
    return internals_->ports.clock;
}
Preferences& MurlaAppState::standardDefaults() const {
    return internals_->ports.standardDefaults;
}
Preferences& MurlaAppState::personalDictionaryDefaults() const {
    return internals_->ports.personalDictionaryDefaults;
}
Preferences& MurlaAppState::styleOverrideDefaults() const {
    return internals_->ports.styleOverrideDefaults;
}
Preferences& MurlaAppState::accountSettingsDefaults() const {
    return internals_->ports.accountSettingsDefaults;
}
const AppPaths& MurlaAppState::paths() const {
    return internals_->ports.paths;
}
const std::shared_ptr<HttpTransport>& MurlaAppState::httpTransport() const {
    return internals_->ports.httpTransport;
}
Accessibility& MurlaAppState::accessibility() const {
    return internals_->ports.accessibility;
}
Workspace& MurlaAppState::workspace() const {
    return internals_->ports.workspace;
}
ProcessRunner& MurlaAppState::processRunner() const {
    return internals_->ports.processRunner;
}
DiagnosticSink& MurlaAppState::diagnosticSink() const {
    return internals_->ports.diagnosticSink;
}

const std::shared_ptr<DictationRecorder>& MurlaAppState::audioRecorder() const {
    return internals_->audioRecorder;
}

const LocalModelResourcePreflight& MurlaAppState::localModelResourcePreflight() const {
    return internals_->localModelResourcePreflight;
}

// Builds the object and connects it to the recorder. Cannot fail. What waits on a port (the
// accessibility trust, the stored session, the application in front) arrives later on the
// main thread; the stored usage ledger and voice history are not read.
std::shared_ptr<MurlaAppState> MurlaAppState::make(Collaborators collaborators,
                                                   std::optional<bool> initialIgnoreSmallFixes) {
    auto state = makeUnconstructed(collaborators);
    state->finishConstruction(initialIgnoreSmallFixes);
    return state;
}

// For work a window or the shell queues on the main thread: `flow` is asked of the object
// only when the task starts, and not at all once the object is gone. (A member task made
// at once would hold the object by `this` while it waits in the queue.)
Task<void> MurlaAppState::runIfAlive(std::weak_ptr<MurlaAppState> weakState,
                                     std::function<Task<void>(MurlaAppState& state)> flow) {
    Task<void> body;
    {
        const auto state = weakState.lock();
        if (!state) {
            co_return;
        }
        body = flow(*state);
    }
    co_await std::move(body);
}

std::shared_ptr<MurlaAppState> MurlaAppState::makeUnconstructed(Collaborators& collaborators) {
    const std::uint64_t seed = collaborators.jitterSeed ? *collaborators.jitterSeed : systemSeed();
    auto state = std::make_shared<MurlaAppState>(Passkey{}, collaborators);
    state->services = StateServices::defaults({
        .mainThread = state->mainThread(),
        .clock = state->clock(),
        .httpTransport = state->httpTransport(),
        .workspace = state->workspace(),
        .owner = std::weak_ptr<const void>(state),
        .jitterSeed = seed,
    });
    state->services.readSelection =
        [accessibility = &state->accessibility()](const std::optional<RunningApplication>& app,
                                                  const SelectionCaptureOptions& options) {
            const SelectionReader::Environment environment{.accessibility = *accessibility};
            return SelectionReader::readSelection(environment, app, options);
        };
    return state;
}

MurlaAppState::~MurlaAppState() {
    // The account-setting synchronisation must not outlive the object; the pending cloud
    // dictation tasks and a running rewrite are released without being cancelled (they hold the
    // object weakly and stop at their next guard).
    accountSettingsSync_->cancelTasks();
}

// Construction, in order. Each area adds its step where its place in the order is.
void MurlaAppState::finishConstruction(std::optional<bool> initialIgnoreSmallFixes) {
    // Initial values are the members' own; the accessibility trust is asked off the main thread.
    refreshAccessibilityPermission();
    observeTelemetryEvents();
    preferences_->observeStyleOverrideRouting();
    accountFlows_->observeLegalDocumentsForConsent();

    preferences_->restoreBeforeHistories(initialIgnoreSmallFixes);
    preferences_->restoreAfterHistories();

    // After the settings: activating the session's owner restores its dictation mode.
    accountSettingsSync_->observeMode();
    cloudSession_->restoreStored();

    bindRecorder();
    frontmost_->startTracking();
}

void MurlaAppState::bindRecorder() {
    if (!internals_->audioRecorder) {
        return;
    }
    // The recorder publishes on the main thread; each value is mirrored as it comes.
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    auto& cancellables = internals_->cancellables;
    cancellables.push_back(
        internals_->audioRecorder->audioLevel.observe([weakSelf](const float& level) {
            if (auto self = weakSelf.lock()) {
                self->recordingLevel.set(level);
            }
        }));
    cancellables.push_back(
        internals_->audioRecorder->elapsedSeconds.observe([weakSelf](const std::int64_t& seconds) {
            if (auto self = weakSelf.lock()) {
                self->recordingElapsedSeconds.set(seconds);
            }
        }));
    // The cap stops the take as a second press of the hot key would.
    internals_->audioRecorder->onHardCapReached = [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->internals_->audioRecorder->isRecording.value()) {
            self->requestToggleDictation();
        }
    };
}

void MurlaAppState::setLocalWhisperTranscriber(
    std::shared_ptr<LocalWhisperTranscribing> transcriber) {
    localModels_->setLocalWhisperTranscriber(std::move(transcriber));
}

// Asks the accessibility service, off the main thread, whether this process is trusted, and
// publishes the answer in hasAccessibilityPermission.
void MurlaAppState::refreshAccessibilityPermission() {
    spawn(mainThread(),
          publishAccessibilityTrust(weak_from_this(), &accessibility(), &blockingExecutor()));
}

// Opens the desktop's accessibility settings (through the operation the interface layer
// installs). A press that cannot says why and what to do instead, in the status line and beside
// the accessibility controls of the windows.
void MurlaAppState::openAccessibilitySettings() {
    if (!services.openAccessibilitySettings) {
        return;
    }
    const std::string failure = services.openAccessibilitySettings();
    accessibilitySettingsMessage.set(failure);
    if (!failure.empty()) {
        showStatus(failure);
    }
}

std::vector<VoiceSessionMetadata> scrubRetainedAudio(std::vector<VoiceSessionMetadata> records) {
    for (VoiceSessionMetadata& record : records) {
        record.rawAudioRetained = false;
        record.audioFilePath.reset();
    }
    return records;
}

} // namespace murla
