// The user's preferences: restoring each stored key at start and saving it on every assignment.

#include "app/state/PersistedPreferences.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateHelpers.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "base/Logger.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace murla {

namespace {

namespace key {
constexpr std::string_view devUnsafeUserID = state_flow::kDevUnsafeUserIDKey;
constexpr std::string_view defaultModelExecutionPolicy =
    "murla.actions.defaultModelExecutionPolicy";
constexpr std::string_view ignoreSmallFixes = "murla.actions.ignoreSmallFixes";
constexpr std::string_view firstLanguageName = "murla.actions.translation.firstLanguageName";
constexpr std::string_view firstLanguageCode = "murla.actions.translation.firstLanguageCode";
constexpr std::string_view secondLanguageName = "murla.actions.translation.secondLanguageName";
constexpr std::string_view secondLanguageCode = "murla.actions.translation.secondLanguageCode";
constexpr std::string_view dictationLanguage = "murla.dictation.language";
constexpr std::string_view localSpeechRecognitionEngine =
    "murla.dictation.localSpeechRecognitionEngine";
constexpr std::string_view parakeetPrepared = state_flow::kParakeetPreparedKey;
constexpr std::string_view autoWarmEnabled = "murla.localRewrite.autoWarmEnabled";
constexpr std::string_view styleLabHistoryEnabled = "murla.styleLab.historyEnabled";
constexpr std::string_view voiceHistoryEnabled = "murla.voiceHistory.enabled";
constexpr std::string_view voiceAudioRetentionEnabled = "murla.voiceHistory.audioRetentionEnabled";
constexpr std::string_view voiceHistoryRetentionDays = "murla.voiceHistory.retentionDays";
constexpr std::string_view cloudKitSyncEnabled = state_flow::kCloudKitSyncEnabledKey;
constexpr std::string_view cloudKitSyncLastRevision = state_flow::kCloudKitSyncLastRevisionKey;
constexpr std::string_view cloudKitSyncLastSyncedAt = state_flow::kCloudKitSyncLastSyncedAtKey;
constexpr std::string_view serverSyncEnabled = state_flow::kServerSyncEnabledKey;
constexpr std::string_view serverSyncLastRevision = state_flow::kServerSyncLastRevisionKey;
constexpr std::string_view serverSyncLastSyncedAt = state_flow::kServerSyncLastSyncedAtKey;
constexpr std::string_view cloudVoiceHistoryEnabled = state_flow::kCloudVoiceHistoryEnabledKey;
constexpr std::string_view cloudVoiceHistoryLastSyncedAt =
    state_flow::kCloudVoiceHistoryLastSyncedAtKey;
constexpr std::string_view clipboardFallbackEnabled = "murla.clipboardFallback.enabled";
constexpr std::string_view clipboardFallbackBundleIDs = "murla.clipboardFallback.allowedBundleIDs";
constexpr std::string_view clipboardFallbackAppNames = "murla.clipboardFallback.allowedAppNames";
constexpr std::string_view exportBundleIDs = "murla.focusedSelectionExport.allowedBundleIDs";
constexpr std::string_view exportAppNames = "murla.focusedSelectionExport.allowedAppNames";
constexpr std::string_view dictionaryTerms = "murla.personalDictionary.terms";
constexpr std::string_view dictionaryNeverCorrect = "murla.personalDictionary.neverCorrect";
constexpr std::string_view dictionaryCaseSensitive = "murla.personalDictionary.caseSensitive";
// Written by earlier versions; removed at every start and never read.
constexpr std::string_view legacyPostProcessingMode = "murla.dictation.postProcessingMode";
constexpr std::string_view legacyDisabledBundleIDs = "murla.integration.disabledBundleIDs";
constexpr std::string_view legacyDisabledAppNames = "murla.integration.disabledAppNames";
} // namespace key

constexpr std::array<std::int64_t, 4> kAllowedRetentionDays{7, 30, 90, 365};
constexpr std::int64_t kDefaultRetentionDays = 30;
constexpr std::int64_t kVoiceHistoryLimit = 100;
constexpr std::int64_t kMaximumSyncRevision = 1'000'000'000;

bool isAllowedRetention(std::int64_t days) {
    return std::ranges::find(kAllowedRetentionDays, days) != kAllowedRetentionDays.end();
}

// What the activity log says of a store failure: its own message, never a file path.
std::string describeSystemFailure(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    return error.what();
}

std::vector<std::string> sortedList(const std::set<std::string>& ids) {
    return {ids.begin(), ids.end()}; // a set iterates in ascending order
}

} // namespace

void savePreference(Preferences& domain, std::string_view key, PreferenceValue value) {
    try {
        domain.set(key, std::move(value));
    } catch (const std::exception&) {
        // The value may be personal (dictionary terms, application names): only the key is told.
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not save preference " + std::string(key));
    }
}

void removePreference(Preferences& domain, std::string_view key) {
    try {
        domain.remove(key);
    } catch (const std::exception&) {
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not remove preference " + std::string(key));
    }
}

// ---- Construction's order ------------------------------------------------------------------

void PersistedPreferences::restoreBeforeHistories(MurlaAppState& state,
                                                  std::optional<bool> initialIgnoreSmallFixes) {
    // Stored settings, each written back by its saving observer where its rule asks.
    observe(state);
    restoreAPIBaseURL(state);
    restoreDevUnsafeUserID(state);
    restoreDefaultModelExecutionPolicy(state);
    removeLegacyPostProcessingModeKey(state);
    restoreDictationLanguage(state);
    restoreLocalSpeechRecognitionEngine(state);
    restoreParakeetPreparedMarker(state);
    restoreIgnoreSmallFixes(state, initialIgnoreSmallFixes);
    restoreTranslationPair(state);
    restoreLocalRewriteAutoWarmEnabled(state);
    restoreLocalRewriteKeepLoadedPolicy(state);
    state.localModels_->applyLocalRewriteKeepLoadedPolicy();
    restoreStyleLabHistory(state);
    restoreVoiceHistorySettings(state);
    restoreSettingsSyncSwitches(state);
    restoreAllowLists(state);
    removeLegacyIntegrationKeys(state);
}

void PersistedPreferences::restoreAfterHistories(MurlaAppState& state) {
    restoreOnboardingProgress(state);

    // Personalization: the style preset default, then the style routing.
    restoreActiveStylePresetDefault(state);
    restoreStyleOverrideRouting(state);
    restorePersonalDictionary(state);
}

// ---- Saving observers ----------------------------------------------------------------------

void PersistedPreferences::observe(MurlaAppState& state) {
    observeChoices(state);
    observeLocalModelSwitches(state);
    observeVoiceHistorySwitches(state);
    observeSyncSwitches(state);
    observeAllowLists(state);
    observePersonalDictionary(state);
}

// The model policy, small fixes, translation pair, dictation language and speech engine.
void PersistedPreferences::observeChoices(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    Preferences& defaults = state.standardDefaults();
    observers.push_back(
        state.defaultModelExecutionPolicy.observe([&defaults](const ModelExecutionPolicy& v) {
            savePreference(defaults, key::defaultModelExecutionPolicy, rawValue(v));
        }));
    observers.push_back(state.ignoreSmallFixes.observe(
        [&defaults](const bool& v) { savePreference(defaults, key::ignoreSmallFixes, v); }));
    const std::pair<Published<std::string>*, std::string_view> translationTexts[] = {
        {&state.translationFirstLanguageName, key::firstLanguageName},
        {&state.translationFirstLanguageCode, key::firstLanguageCode},
        {&state.translationSecondLanguageName, key::secondLanguageName},
        {&state.translationSecondLanguageCode, key::secondLanguageCode},
    };
    for (const auto& [property, name] : translationTexts) {
        observers.push_back(property->observe(
            [&defaults, name = name](const std::string& v) { savePreference(defaults, name, v); }));
    }
    observers.push_back(state.dictationLanguage.observe([&defaults](const DictationLanguage& v) {
        savePreference(defaults, key::dictationLanguage, rawValue(v));
    }));
    observers.push_back(state.localSpeechRecognitionEngine.observe(
        [&defaults](const LocalSpeechRecognitionEngine& v) {
            savePreference(defaults, key::localSpeechRecognitionEngine, rawValue(v));
        }));
}

// The local rewrite model's warm-up and keep-loaded policy, and the style lab history.
void PersistedPreferences::observeLocalModelSwitches(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    observers.push_back(state.localRewriteAutoWarmEnabled.observe([&state](const bool& enabled) {
        savePreference(state.standardDefaults(), key::autoWarmEnabled, enabled);
        if (!enabled) {
            state.localModels_->forgetPendingWarmup();
        }
    }));
    observers.push_back(state.localRewriteKeepLoadedPolicy.observe(
        [&state](const LocalRewriteKeepLoadedPolicy& policy) {
            savePreference(state.standardDefaults(), LocalRewriteKeepLoaded::userDefaultsKey,
                           rawValue(policy));
            state.localModels_->applyLocalRewriteKeepLoadedPolicy();
            if (policy == LocalRewriteKeepLoadedPolicy::afterUse) {
                state.localModelWarmupState.set(LocalModelWarmupState::idle());
                state.localRewriteDemoResult.set(std::nullopt);
            }
        }));

    observers.push_back(state.styleLabHistoryEnabled.observe([&state](const bool& enabled) {
        savePreference(state.standardDefaults(), key::styleLabHistoryEnabled, enabled);
        if (enabled) {
            state.styleLabRecorder_->loadExamplesKeepingSelection();
        } else {
            state.styleLabRecorder_->forgetExamples();
        }
    }));
}

// The voice history, its retained recordings and its retention period.
void PersistedPreferences::observeVoiceHistorySwitches(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    observers.push_back(
        state.voiceHistoryEnabled.observe([&state](const bool& enabled, const bool& previous) {
            voiceHistorySwitchChanged(state, enabled, previous);
        }));
    observers.push_back(state.voiceAudioRetentionEnabled.observe(
        [&state](const bool& enabled, const bool& previous) {
            if (state.internals_->isLoadingVoiceHistorySettings) {
                return;
            }
            if (enabled && !state.voiceHistoryEnabled.value()) {
                // Retained recordings belong to a history; this assignment's own round saves off.
                state.voiceAudioRetentionEnabled.set(false);
                return;
            }
            savePreference(state.standardDefaults(), key::voiceAudioRetentionEnabled, enabled);
            if (previous && !enabled) {
                clearRetainedVoiceAudio(state);
            }
        }));
    observers.push_back(state.voiceHistoryRetentionDays.observe(
        [&state](const std::int64_t& days, const std::int64_t& previous) {
            if (state.internals_->isLoadingVoiceHistorySettings) {
                return;
            }
            if (!isAllowedRetention(days)) {
                state.voiceHistoryRetentionDays.set(kDefaultRetentionDays);
                return;
            }
            savePreference(state.standardDefaults(), key::voiceHistoryRetentionDays, days);
            pruneVoiceHistoryToRetention(state, days != previous);
        }));
}

// The settings synchronisation switches, not saved while their stored values load.
void PersistedPreferences::observeSyncSwitches(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    Preferences& defaults = state.standardDefaults();
    MurlaAppState::Internals& internals = *state.internals_;
    observers.push_back(
        state.cloudKitPrivateSyncEnabled.observe([&internals, &defaults](const bool& enabled) {
            if (!internals.isLoadingCloudKitPrivateSyncSettings) {
                savePreference(defaults, key::cloudKitSyncEnabled, enabled);
            }
        }));
    observers.push_back(
        state.murlaServerSyncEnabled.observe([&internals, &defaults](const bool& enabled) {
            if (!internals.isLoadingMurlaServerSyncSettings) {
                savePreference(defaults, key::serverSyncEnabled, enabled);
            }
        }));
    observers.push_back(
        state.cloudVoiceHistoryEnabled.observe([&internals, &defaults](const bool& enabled) {
            if (!internals.isLoadingCloudVoiceHistorySettings) {
                savePreference(defaults, key::cloudVoiceHistoryEnabled, enabled);
            }
        }));
}

// The clipboard fallback and the focused-selection export, with their allowed applications.
void PersistedPreferences::observeAllowLists(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    Preferences& defaults = state.standardDefaults();
    observers.push_back(state.clipboardFallbackEnabled.observe([&defaults](const bool& enabled) {
        savePreference(defaults, key::clipboardFallbackEnabled, enabled);
    }));
    observers.push_back(state.clipboardFallbackAllowedBundleIDs.observe(
        [&defaults](const std::set<std::string>& ids) {
            savePreference(defaults, key::clipboardFallbackBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(state.clipboardFallbackAllowedAppNames.observe(
        [&defaults](const std::map<std::string, std::string>& names) {
            savePreference(defaults, key::clipboardFallbackAppNames,
                           PreferenceValue::textMap(names));
        }));
    observers.push_back(state.focusedSelectionExportAllowedBundleIDs.observe(
        [&defaults](const std::set<std::string>& ids) {
            savePreference(defaults, key::exportBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(state.focusedSelectionExportAllowedAppNames.observe(
        [&defaults](const std::map<std::string, std::string>& names) {
            savePreference(defaults, key::exportAppNames, PreferenceValue::textMap(names));
        }));
}

// The personal dictionary, in its own domain.
void PersistedPreferences::observePersonalDictionary(MurlaAppState& state) {
    auto& observers = state.internals_->preferenceObservers;
    Preferences& dictionaryDefaults = state.personalDictionaryDefaults();
    observers.push_back(
        state.personalDictionaryText.observe([&dictionaryDefaults](const std::string& v) {
            savePreference(dictionaryDefaults, key::dictionaryTerms, v);
        }));
    observers.push_back(state.neverCorrectText.observe([&dictionaryDefaults](const std::string& v) {
        savePreference(dictionaryDefaults, key::dictionaryNeverCorrect, v);
    }));
    observers.push_back(
        state.personalDictionaryCaseSensitive.observe([&dictionaryDefaults](const bool& v) {
            savePreference(dictionaryDefaults, key::dictionaryCaseSensitive, v);
        }));
}

// ---- Restoring, one key (or one group) at a time -------------------------------------------

void PersistedPreferences::restoreDevUnsafeUserID(MurlaAppState& state) {
    state.devUnsafeUserID.set(
        state.standardDefaults().text(key::devUnsafeUserID).value_or(std::string()));
}

void PersistedPreferences::restoreDefaultModelExecutionPolicy(MurlaAppState& state) {
    // An unknown text stays stored: a newer version may have written it.
    if (auto stored = state.standardDefaults().text(key::defaultModelExecutionPolicy)) {
        if (auto policy = parseEnum<ModelExecutionPolicy>(*stored)) {
            state.defaultModelExecutionPolicy.set(*policy);
        }
    }
}

void PersistedPreferences::removeLegacyPostProcessingModeKey(MurlaAppState& state) {
    removePreference(state.accountSettingsDefaults(), key::legacyPostProcessingMode);
}

void PersistedPreferences::restoreDictationLanguage(MurlaAppState& state) {
    if (auto stored = state.standardDefaults().text(key::dictationLanguage)) {
        if (auto language = parseEnum<DictationLanguage>(*stored)) {
            state.dictationLanguage.set(*language);
        }
    }
}

void PersistedPreferences::restoreLocalSpeechRecognitionEngine(MurlaAppState& state) {
    if (auto stored = state.standardDefaults().text(key::localSpeechRecognitionEngine)) {
        if (auto engine = parseEnum<LocalSpeechRecognitionEngine>(*stored)) {
            state.localSpeechRecognitionEngine.set(*engine);
        }
    }
}

void PersistedPreferences::restoreParakeetPreparedMarker(MurlaAppState& state) {
    // A model prepared in an earlier run is only a candidate until the launch checks it again.
    state.parakeetRuntimeState.set(state.standardDefaults().flag(key::parakeetPrepared)
                                       ? ParakeetRuntimeState::cacheCandidate()
                                       : ParakeetRuntimeState::notPrepared());
}

void PersistedPreferences::restoreIgnoreSmallFixes(MurlaAppState& state,
                                                   std::optional<bool> initialIgnoreSmallFixes) {
    state.ignoreSmallFixes.set(initialIgnoreSmallFixes
                                   ? *initialIgnoreSmallFixes
                                   : state.standardDefaults().flag(key::ignoreSmallFixes));
}

void PersistedPreferences::restoreTranslationPair(MurlaAppState& state) {
    auto restore = [&state](Published<std::string>& property, std::string_view name,
                            std::string_view fallback) {
        property.set(state.standardDefaults().text(name).value_or(std::string(fallback)));
    };
    restore(state.translationFirstLanguageName, key::firstLanguageName,
            TranslationLanguagePair::defaultFirstLanguageName);
    restore(state.translationFirstLanguageCode, key::firstLanguageCode,
            TranslationLanguagePair::defaultFirstLanguageCode);
    restore(state.translationSecondLanguageName, key::secondLanguageName,
            TranslationLanguagePair::defaultSecondLanguageName);
    restore(state.translationSecondLanguageCode, key::secondLanguageCode,
            TranslationLanguagePair::defaultSecondLanguageCode);
    migrateLegacyDefaultTranslationPairIfNeeded(state);
}

void PersistedPreferences::migrateLegacyDefaultTranslationPairIfNeeded(MurlaAppState& state) {
    auto same = [](const std::string& stored, std::string_view legacy) {
        return unicode::foldCase(unicode::trim(stored)) == unicode::foldCase(legacy);
    };
    using Pair = TranslationLanguagePair;
    if (same(state.translationFirstLanguageName.value(), Pair::legacyDefaultFirstLanguageName) &&
        same(state.translationFirstLanguageCode.value(), Pair::legacyDefaultFirstLanguageCode) &&
        same(state.translationSecondLanguageName.value(), Pair::legacyDefaultSecondLanguageName) &&
        same(state.translationSecondLanguageCode.value(), Pair::legacyDefaultSecondLanguageCode)) {
        state.translationFirstLanguageName.set(std::string(Pair::defaultFirstLanguageName));
        state.translationFirstLanguageCode.set(std::string(Pair::defaultFirstLanguageCode));
        state.translationSecondLanguageName.set(std::string(Pair::defaultSecondLanguageName));
        state.translationSecondLanguageCode.set(std::string(Pair::defaultSecondLanguageCode));
    }
}

void PersistedPreferences::restoreLocalRewriteAutoWarmEnabled(MurlaAppState& state) {
    state.localRewriteAutoWarmEnabled.set(
        state.standardDefaults().read<bool>(key::autoWarmEnabled).valueOr(true));
}

void PersistedPreferences::restoreLocalRewriteKeepLoadedPolicy(MurlaAppState& state) {
    // Always assigned, so an unknown text is replaced by the default in the store.
    const auto stored = state.standardDefaults().text(LocalRewriteKeepLoaded::userDefaultsKey);
    state.localRewriteKeepLoadedPolicy.set(LocalRewriteKeepLoaded::restore(
        stored ? std::optional<std::string_view>(*stored) : std::nullopt));
}

void PersistedPreferences::restoreStyleLabHistory(MurlaAppState& state) {
    // The observer loads the examples when the history is on.
    state.styleLabHistoryEnabled.set(state.standardDefaults().flag(key::styleLabHistoryEnabled));
}

void PersistedPreferences::restoreVoiceHistorySettings(MurlaAppState& state) {
    Preferences& defaults = state.standardDefaults();
    bool& loading = state.internals_->isLoadingVoiceHistorySettings;
    loading = true;
    const bool enabled = defaults.flag(key::voiceHistoryEnabled);
    state.voiceHistoryEnabled.set(enabled);
    state.voiceAudioRetentionEnabled.set(enabled && defaults.flag(key::voiceAudioRetentionEnabled));
    const auto days = defaults.read<std::int64_t>(key::voiceHistoryRetentionDays);
    const bool storedAllowed = days.value && isAllowedRetention(*days.value);
    state.voiceHistoryRetentionDays.set(storedAllowed ? *days.value : kDefaultRetentionDays);
    loading = false;
    // A stored integer outside the choices is corrected; text or nothing stays as it is.
    if (days.value && !storedAllowed) {
        savePreference(defaults, key::voiceHistoryRetentionDays, kDefaultRetentionDays);
    }
}

void PersistedPreferences::restoreSettingsSyncSwitches(MurlaAppState& state) {
    Preferences& defaults = state.standardDefaults();
    MurlaAppState::Internals& internals = *state.internals_;
    auto revision = [&defaults](std::string_view name) {
        return std::clamp<std::int64_t>(defaults.integer(name), 0, kMaximumSyncRevision);
    };
    internals.isLoadingCloudKitPrivateSyncSettings = true;
    state.cloudKitPrivateSyncEnabled.set(defaults.flag(key::cloudKitSyncEnabled));
    state.cloudKitPrivateSyncLastRevision.set(revision(key::cloudKitSyncLastRevision));
    state.cloudKitPrivateSyncLastSyncedAt.set(defaults.date(key::cloudKitSyncLastSyncedAt));
    internals.isLoadingCloudKitPrivateSyncSettings = false;

    internals.isLoadingMurlaServerSyncSettings = true;
    state.murlaServerSyncEnabled.set(defaults.flag(key::serverSyncEnabled));
    state.murlaServerSyncLastRevision.set(revision(key::serverSyncLastRevision));
    state.murlaServerSyncLastSyncedAt.set(defaults.date(key::serverSyncLastSyncedAt));
    internals.isLoadingMurlaServerSyncSettings = false;

    internals.isLoadingCloudVoiceHistorySettings = true;
    state.cloudVoiceHistoryEnabled.set(defaults.flag(key::cloudVoiceHistoryEnabled));
    state.cloudVoiceHistoryLastSyncedAt.set(defaults.date(key::cloudVoiceHistoryLastSyncedAt));
    internals.isLoadingCloudVoiceHistorySettings = false;
}

void PersistedPreferences::restoreAllowLists(MurlaAppState& state) {
    Preferences& defaults = state.standardDefaults();
    state.clipboardFallbackEnabled.set(defaults.flag(key::clipboardFallbackEnabled));
    const auto clipboardIDs =
        defaults.textList(key::clipboardFallbackBundleIDs).value_or(std::vector<std::string>{});
    state.clipboardFallbackAllowedBundleIDs.set({clipboardIDs.begin(), clipboardIDs.end()});
    state.clipboardFallbackAllowedAppNames.set(defaults.textMap(key::clipboardFallbackAppNames)
                                                   .value_or(std::map<std::string, std::string>{}));

    std::set<std::string> exportIDs;
    for (const auto& id :
         defaults.textList(key::exportBundleIDs).value_or(std::vector<std::string>{})) {
        if (std::string trimmed = unicode::trim(id); !trimmed.empty()) {
            exportIDs.insert(std::move(trimmed));
        }
    }
    state.focusedSelectionExportAllowedBundleIDs.set(std::move(exportIDs));
    state.focusedSelectionExportAllowedAppNames.set(
        defaults.textMap(key::exportAppNames).value_or(std::map<std::string, std::string>{}));
}

void PersistedPreferences::removeLegacyIntegrationKeys(MurlaAppState& state) {
    removePreference(state.standardDefaults(), key::legacyDisabledBundleIDs);
    removePreference(state.standardDefaults(), key::legacyDisabledAppNames);
}

void PersistedPreferences::restoreOnboardingProgress(MurlaAppState& state) {
    Preferences& defaults = state.standardDefaults();
    state.onboardingCompletedAt.set(defaults.date(kOnboardingCompletedAtKey));
    state.preferredOnboardingTrack.set(defaults.text(kOnboardingTrackKey));
    state.onboardingStepRawValue.set(
        defaults.text(kOnboardingStepKey)
            .value_or(std::string(rawValue(MacOnboardingStep::welcome))));
}

void PersistedPreferences::restorePersonalDictionary(MurlaAppState& state) {
    Preferences& defaults = state.personalDictionaryDefaults();
    state.personalDictionaryText.set(defaults.text(key::dictionaryTerms).value_or(std::string()));
    state.neverCorrectText.set(defaults.text(key::dictionaryNeverCorrect).value_or(std::string()));
    state.personalDictionaryCaseSensitive.set(defaults.flag(key::dictionaryCaseSensitive));
}

// ---- Voice history --------------------------------------------------------------------------

void PersistedPreferences::voiceHistorySwitchChanged(MurlaAppState& state, bool enabled,
                                                     bool previous) {
    Preferences& defaults = state.standardDefaults();
    bool& loading = state.internals_->isLoadingVoiceHistorySettings;
    if (loading) {
        return;
    }
    if (enabled) {
        savePreference(defaults, key::voiceHistoryEnabled, true);
        pruneVoiceHistoryToRetention(state, true);
        state.refreshManualImportPreviewAvailability();
        return;
    }
    try {
        clearDisabledVoiceHistoryStorage(state);
    } catch (const std::exception& error) {
        // The history is still on disk: the switch must say so.
        loading = true;
        state.voiceHistoryEnabled.set(previous);
        loading = false;
        savePreference(defaults, key::voiceHistoryEnabled, previous);
        state.recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
        return;
    }
    loading = true;
    state.voiceAudioRetentionEnabled.set(false);
    loading = false;
    savePreference(defaults, key::voiceHistoryEnabled, false);
    savePreference(defaults, key::voiceAudioRetentionEnabled, false);
    state.refreshManualImportPreviewAvailability();
}

Task<void> PersistedPreferences::loadStoredHistories(MurlaAppState& state) {
    struct Loaded {
        std::vector<UsageLedgerEvent> ledger;
        std::vector<VoiceSessionMetadata> history;
        std::exception_ptr clearFailure;
    };
    const bool historyEnabled = state.voiceHistoryEnabled.value();
    const bool retainAudio = state.voiceAudioRetentionEnabled.value();
    const std::int64_t days = state.voiceHistoryRetentionDays.value();
    auto ledgerStore = state.internals_->usageLedgerStore;
    auto historyStore = state.internals_->voiceSessionHistoryStore;
    // Files and the voice history's key in the keyring: read on the blocking executor. A read
    // that fails leaves its list empty.
    auto read = [&] {
        Loaded loaded;
        if (ledgerStore) {
            try {
                loaded.ledger = ledgerStore->load();
            } catch (const std::exception&) {
            }
        }
        if (!historyStore) {
            return loaded;
        }
        if (!historyEnabled) {
            // History switched off: nothing stored may survive the start.
            try {
                historyStore->clear();
            } catch (const std::exception&) {
                loaded.clearFailure = std::current_exception();
            }
            return loaded;
        }
        try {
            loaded.history = historyStore->load();
        } catch (const std::exception&) {
            return loaded;
        }
        if (!retainAudio) {
            try {
                loaded.history = historyStore->clearRetainedAudio();
            } catch (const std::exception&) {
            }
            loaded.history = scrubRetainedAudio(std::move(loaded.history));
        }
        try {
            loaded.history = historyStore->prune(kVoiceHistoryLimit, days);
            if (!retainAudio) {
                loaded.history = scrubRetainedAudio(std::move(loaded.history));
            }
        } catch (const std::exception&) {
        }
        return loaded;
    };
    Loaded loaded = co_await runBlocking(state.blockingExecutor(), read);
    state.usageLedgerEvents.set(std::move(loaded.ledger));
    if (!historyEnabled) {
        state.voiceSessionHistory.set({});
        state.lastVoiceSession.set(std::nullopt);
        if (loaded.clearFailure) {
            try {
                std::rethrow_exception(loaded.clearFailure);
            } catch (const std::exception& error) {
                state.recordLocalProcessing("dictation.history.error", describeSystemFailure(error),
                                            0);
            }
        }
        co_return;
    }
    state.voiceSessionHistory.set(std::move(loaded.history));
}

void PersistedPreferences::clearDisabledVoiceHistoryStorage(MurlaAppState& state) {
    if (state.internals_->voiceSessionHistoryStore) {
        state.internals_->voiceSessionHistoryStore->clear();
    }
    state.voiceSessionHistory.set({});
    state.lastVoiceSession.set(std::nullopt);
}

void PersistedPreferences::clearRetainedVoiceAudio(MurlaAppState& state) {
    state.voiceSessionHistory.set(scrubRetainedAudio(state.voiceSessionHistory.value()));
    if (state.lastVoiceSession.value()) {
        state.lastVoiceSession.set(scrubRetainedAudio({*state.lastVoiceSession.value()}).front());
    }
    if (!state.internals_->voiceSessionHistoryStore) {
        return;
    }
    try {
        state.voiceSessionHistory.set(
            state.internals_->voiceSessionHistoryStore->clearRetainedAudio());
    } catch (const std::exception& error) {
        state.recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
    }
}

void PersistedPreferences::pruneVoiceHistoryToRetention(MurlaAppState& state,
                                                        bool recordTelemetry) {
    if (!state.voiceHistoryEnabled.value() || !state.internals_->voiceSessionHistoryStore) {
        return;
    }
    const std::int64_t days = state.voiceHistoryRetentionDays.value();
    try {
        state.voiceSessionHistory.set(
            state.internals_->voiceSessionHistoryStore->prune(kVoiceHistoryLimit, days));
    } catch (const std::exception& error) {
        state.recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
        return;
    }
    if (recordTelemetry) {
        state.recordLocalProcessing(
            "dictation.history.retention",
            "Encrypted voice metadata retained for " + std::to_string(days) + " days", 0);
    }
}

} // namespace murla
