// The persisted preferences' ports: every setting it restores and saves, and the calls it makes
// into the local models, the Style Lab and the state object's own areas once a setting is read.

#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

namespace murla {

std::shared_ptr<PersistedPreferences> MurlaAppState::makePreferences(const FlowContext& context) {
    return PersistedPreferences::make(PersistedPreferences::Ports{
        .blocking = context.blocking,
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
        .recordLocalProcessing = context.recordLocalProcessing,
        .restoreActiveStylePresetDefault = [this] { restoreActiveStylePresetDefault(); }});
}

} // namespace murla
