// The persisted preferences' ports: every setting it restores and saves, and the calls it makes
// into the local models, the Style Lab and the state object's own areas once a setting is read.

#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

namespace murla {

// Wires a PersistedPreferences object to one MurlaAppState by filling a single Ports aggregate and
// handing it to PersistedPreferences::make, whose shared pointer goes straight back to the caller.
// The ports fall into three groups: stores and loading flags, the state's own setting fields, and
// callbacks for work that belongs elsewhere. Nothing is loaded or saved in this body, and no
// callback runs in it; it only connects the pieces. The stores and loading flags are reached
// through state.internals_, so that must be in place before this is called, while localModels_ and
// styleLabRecorder_ are looked up only when a callback fires.
std::shared_ptr<PersistedPreferences>
MurlaAppState::Construction::makePreferences(MurlaAppState& state, const FlowContext& context) {
    // Designated initializers must follow the order in which Ports declares its members, so a new
    // port goes at the matching position in both places; out of order, it does not compile. Each
    // lambda captures the MurlaAppState object itself, not this function's parameter, so it stays
    // valid after the return but only while that object lives: it must not be called once the
    // state is destroyed. For example, forgetPendingWarmup reads state.localModels_ afresh on each
    // call, so it follows a replaced flow, but the pointer has to be set by the first call. Unlike
    // those lambdas, recordLocalProcessing and blocking come from the context.
    return PersistedPreferences::make(PersistedPreferences::Ports{
        .blocking = context.blocking,
        .standardDefaults = state.standardDefaults(),
        .personalDictionaryDefaults = state.personalDictionaryDefaults(),
        .styleOverrideDefaults = state.styleOverrideDefaults(),
        .accountSettingsDefaults = state.accountSettingsDefaults(),
        .usageLedgerStore = state.internals_->usageLedgerStore,
        .voiceSessionHistoryStore = state.internals_->voiceSessionHistoryStore,
        .isLoadingCloudKitPrivateSyncSettings =
            state.internals_->isLoadingCloudKitPrivateSyncSettings,
        .isLoadingMurlaServerSyncSettings = state.internals_->isLoadingMurlaServerSyncSettings,
        .isLoadingCloudVoiceHistorySettings = state.internals_->isLoadingCloudVoiceHistorySettings,
        .builtInAPIBaseURL = kBuiltInAPIBaseURL,
        .apiBaseURLString = state.apiBaseURLString,
        .devUnsafeUserID = state.devUnsafeUserID,
        .defaultModelExecutionPolicy = state.defaultModelExecutionPolicy,
        .ignoreSmallFixes = state.ignoreSmallFixes,
        .translationFirstLanguageName = state.translationFirstLanguageName,
        .translationFirstLanguageCode = state.translationFirstLanguageCode,
        .translationSecondLanguageName = state.translationSecondLanguageName,
        .translationSecondLanguageCode = state.translationSecondLanguageCode,
        .dictationLanguage = state.dictationLanguage,
        .localSpeechRecognitionEngine = state.localSpeechRecognitionEngine,
        .parakeetRuntimeState = state.parakeetRuntimeState,
        .localRewriteAutoWarmEnabled = state.localRewriteAutoWarmEnabled,
        .localRewriteKeepLoadedPolicy = state.localRewriteKeepLoadedPolicy,
        .localModelWarmupState = state.localModelWarmupState,
        .localRewriteDemoResult = state.localRewriteDemoResult,
        .styleLabHistoryEnabled = state.styleLabHistoryEnabled,
        .voiceHistoryEnabled = state.voiceHistoryEnabled,
        .voiceAudioRetentionEnabled = state.voiceAudioRetentionEnabled,
        .voiceHistoryRetentionDays = state.voiceHistoryRetentionDays,
        .voiceSessionHistory = state.voiceSessionHistory,
        .lastVoiceSession = state.lastVoiceSession,
        .usageLedgerEvents = state.usageLedgerEvents,
        .cloudKitPrivateSyncEnabled = state.cloudKitPrivateSyncEnabled,
        .cloudKitPrivateSyncLastRevision = state.cloudKitPrivateSyncLastRevision,
        .cloudKitPrivateSyncLastSyncedAt = state.cloudKitPrivateSyncLastSyncedAt,
        .murlaServerSyncEnabled = state.murlaServerSyncEnabled,
        .murlaServerSyncLastRevision = state.murlaServerSyncLastRevision,
        .murlaServerSyncLastSyncedAt = state.murlaServerSyncLastSyncedAt,
        .cloudVoiceHistoryEnabled = state.cloudVoiceHistoryEnabled,
        .cloudVoiceHistoryLastSyncedAt = state.cloudVoiceHistoryLastSyncedAt,
        .clipboardFallbackEnabled = state.clipboardFallbackEnabled,
        .clipboardFallbackAllowedBundleIDs = state.clipboardFallbackAllowedBundleIDs,
        .clipboardFallbackAllowedAppNames = state.clipboardFallbackAllowedAppNames,
        .focusedSelectionExportAllowedBundleIDs = state.focusedSelectionExportAllowedBundleIDs,
        .focusedSelectionExportAllowedAppNames = state.focusedSelectionExportAllowedAppNames,
        .onboardingCompletedAt = state.onboardingCompletedAt,
        .preferredOnboardingTrack = state.preferredOnboardingTrack,
        .onboardingStepRawValue = state.onboardingStepRawValue,
        .personalDictionaryText = state.personalDictionaryText,
        .neverCorrectText = state.neverCorrectText,
        .personalDictionaryCaseSensitive = state.personalDictionaryCaseSensitive,
        .perAppStyleDefaults = state.perAppStyleDefaults,
        .languageStyleOverrides = state.languageStyleOverrides,
        .styleLanguageOverrideMode = state.styleLanguageOverrideMode,
        .selectedStyleLanguageCode = state.selectedStyleLanguageCode,
        .applyLocalRewriteKeepLoadedPolicy =
            [&state] { state.localModels_->applyLocalRewriteKeepLoadedPolicy(); },
        .forgetPendingWarmup = [&state] { state.localModels_->forgetPendingWarmup(); },
        .loadStyleLabExamples =
            [&state] { state.styleLabRecorder_->loadExamplesKeepingSelection(); },
        .forgetStyleLabExamples = [&state] { state.styleLabRecorder_->forgetExamples(); },
        .refreshManualImportPreviewAvailability =
            [&state] { state.refreshManualImportPreviewAvailability(); },
        .recordLocalProcessing = context.recordLocalProcessing,
        .restoreActiveStylePresetDefault = [&state] { state.restoreActiveStylePresetDefault(); }});
}

} // namespace murla
