// The user's preferences: restoring each stored key at start and saving it on every assignment.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"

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

void MurlaAppState::savePreference(Preferences& domain, std::string_view key,
                                   PreferenceValue value) {
    try {
        domain.set(key, std::move(value));
    } catch (const std::exception&) {
        // The value may be personal (dictionary terms, application names): only the key is told.
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not save preference " + std::string(key));
    }
}

void MurlaAppState::removePreference(Preferences& domain, std::string_view key) {
    try {
        domain.remove(key);
    } catch (const std::exception&) {
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not remove preference " + std::string(key));
    }
}

// ---- Saving observers ----------------------------------------------------------------------

void MurlaAppState::observePersistedPreferences() {
    auto& observers = internals_->preferenceObservers;

    observers.push_back(defaultModelExecutionPolicy.observe([this](const ModelExecutionPolicy& v) {
        savePreference(standardDefaults_, key::defaultModelExecutionPolicy, rawValue(v));
    }));
    observers.push_back(ignoreSmallFixes.observe(
        [this](const bool& v) { savePreference(standardDefaults_, key::ignoreSmallFixes, v); }));
    const std::pair<Published<std::string>*, std::string_view> translationTexts[] = {
        {&translationFirstLanguageName, key::firstLanguageName},
        {&translationFirstLanguageCode, key::firstLanguageCode},
        {&translationSecondLanguageName, key::secondLanguageName},
        {&translationSecondLanguageCode, key::secondLanguageCode},
    };
    for (const auto& [property, name] : translationTexts) {
        observers.push_back(property->observe([this, name = name](const std::string& v) {
            savePreference(standardDefaults_, name, v);
        }));
    }
    observers.push_back(dictationLanguage.observe([this](const DictationLanguage& v) {
        savePreference(standardDefaults_, key::dictationLanguage, rawValue(v));
    }));
    observers.push_back(
        localSpeechRecognitionEngine.observe([this](const LocalSpeechRecognitionEngine& v) {
            savePreference(standardDefaults_, key::localSpeechRecognitionEngine, rawValue(v));
        }));

    observers.push_back(localRewriteAutoWarmEnabled.observe([this](const bool& enabled) {
        savePreference(standardDefaults_, key::autoWarmEnabled, enabled);
        if (!enabled) {
            localModels_->forgetPendingWarmup();
        }
    }));
    observers.push_back(
        localRewriteKeepLoadedPolicy.observe([this](const LocalRewriteKeepLoadedPolicy& policy) {
            savePreference(standardDefaults_, LocalRewriteKeepLoaded::userDefaultsKey,
                           rawValue(policy));
            localModels_->applyLocalRewriteKeepLoadedPolicy();
            if (policy == LocalRewriteKeepLoadedPolicy::afterUse) {
                localModelWarmupState.set(LocalModelWarmupState::idle());
                localRewriteDemoResult.set(std::nullopt);
            }
        }));

    observers.push_back(styleLabHistoryEnabled.observe([this](const bool& enabled) {
        savePreference(standardDefaults_, key::styleLabHistoryEnabled, enabled);
        if (enabled) {
            loadStyleLabExamplesKeepingSelection();
        } else {
            if (styleLabHistoryStore) {
                queueStyleLabHistoryWork([](MurlaAppState& state) -> Task<void> {
                    // Held by the work: the state object may go while it runs.
                    const std::shared_ptr<StyleLabHistoryStore> store = state.styleLabHistoryStore;
                    try {
                        co_await runBlocking(state.blockingExecutor_, [&store] { store->clear(); });
                    } catch (const std::exception&) {
                        // The examples are forgotten here whatever the file says.
                    }
                });
            }
            styleLabExamples.set({});
            selectedStyleLabExampleID.set(std::nullopt);
            activeStyleLabExampleID.reset();
        }
    }));

    observers.push_back(
        voiceHistoryEnabled.observe([this](const bool& enabled, const bool& previous) {
            voiceHistorySwitchChanged(enabled, previous);
        }));
    observers.push_back(
        voiceAudioRetentionEnabled.observe([this](const bool& enabled, const bool& previous) {
            if (internals_->isLoadingVoiceHistorySettings) {
                return;
            }
            if (enabled && !voiceHistoryEnabled.value()) {
                // Retained recordings belong to a history; this assignment's own round saves off.
                voiceAudioRetentionEnabled.set(false);
                return;
            }
            savePreference(standardDefaults_, key::voiceAudioRetentionEnabled, enabled);
            if (previous && !enabled) {
                clearRetainedVoiceAudio();
            }
        }));
    observers.push_back(voiceHistoryRetentionDays.observe(
        [this](const std::int64_t& days, const std::int64_t& previous) {
            if (internals_->isLoadingVoiceHistorySettings) {
                return;
            }
            if (!isAllowedRetention(days)) {
                voiceHistoryRetentionDays.set(kDefaultRetentionDays);
                return;
            }
            savePreference(standardDefaults_, key::voiceHistoryRetentionDays, days);
            pruneVoiceHistoryToRetention(days != previous);
        }));

    observers.push_back(cloudKitPrivateSyncEnabled.observe([this](const bool& enabled) {
        if (!internals_->isLoadingCloudKitPrivateSyncSettings) {
            savePreference(standardDefaults_, key::cloudKitSyncEnabled, enabled);
        }
    }));
    observers.push_back(murlaServerSyncEnabled.observe([this](const bool& enabled) {
        if (!internals_->isLoadingMurlaServerSyncSettings) {
            savePreference(standardDefaults_, key::serverSyncEnabled, enabled);
        }
    }));
    observers.push_back(cloudVoiceHistoryEnabled.observe([this](const bool& enabled) {
        if (!internals_->isLoadingCloudVoiceHistorySettings) {
            savePreference(standardDefaults_, key::cloudVoiceHistoryEnabled, enabled);
        }
    }));

    observers.push_back(clipboardFallbackEnabled.observe([this](const bool& enabled) {
        savePreference(standardDefaults_, key::clipboardFallbackEnabled, enabled);
    }));
    observers.push_back(
        clipboardFallbackAllowedBundleIDs.observe([this](const std::set<std::string>& ids) {
            savePreference(standardDefaults_, key::clipboardFallbackBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(clipboardFallbackAllowedAppNames.observe(
        [this](const std::map<std::string, std::string>& names) {
            savePreference(standardDefaults_, key::clipboardFallbackAppNames,
                           PreferenceValue::textMap(names));
        }));
    observers.push_back(
        focusedSelectionExportAllowedBundleIDs.observe([this](const std::set<std::string>& ids) {
            savePreference(standardDefaults_, key::exportBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(focusedSelectionExportAllowedAppNames.observe(
        [this](const std::map<std::string, std::string>& names) {
            savePreference(standardDefaults_, key::exportAppNames, PreferenceValue::textMap(names));
        }));

    observers.push_back(personalDictionaryText.observe([this](const std::string& v) {
        savePreference(personalDictionaryDefaults_, key::dictionaryTerms, v);
    }));
    observers.push_back(neverCorrectText.observe([this](const std::string& v) {
        savePreference(personalDictionaryDefaults_, key::dictionaryNeverCorrect, v);
    }));
    observers.push_back(personalDictionaryCaseSensitive.observe([this](const bool& v) {
        savePreference(personalDictionaryDefaults_, key::dictionaryCaseSensitive, v);
    }));
}

// ---- Restoring, one key (or one group) at a time -------------------------------------------

void MurlaAppState::restoreDevUnsafeUserID() {
    devUnsafeUserID.set(standardDefaults_.text(key::devUnsafeUserID).value_or(std::string()));
}

void MurlaAppState::restoreDefaultModelExecutionPolicy() {
    // An unknown text stays stored: a newer version may have written it.
    if (auto stored = standardDefaults_.text(key::defaultModelExecutionPolicy)) {
        if (auto policy = parseEnum<ModelExecutionPolicy>(*stored)) {
            defaultModelExecutionPolicy.set(*policy);
        }
    }
}

void MurlaAppState::removeLegacyPostProcessingModeKey() {
    removePreference(accountSettingsDefaults_, key::legacyPostProcessingMode);
}

void MurlaAppState::restoreDictationLanguage() {
    if (auto stored = standardDefaults_.text(key::dictationLanguage)) {
        if (auto language = parseEnum<DictationLanguage>(*stored)) {
            dictationLanguage.set(*language);
        }
    }
}

void MurlaAppState::restoreLocalSpeechRecognitionEngine() {
    if (auto stored = standardDefaults_.text(key::localSpeechRecognitionEngine)) {
        if (auto engine = parseEnum<LocalSpeechRecognitionEngine>(*stored)) {
            localSpeechRecognitionEngine.set(*engine);
        }
    }
}

void MurlaAppState::restoreParakeetPreparedMarker() {
    // A model prepared in an earlier run is only a candidate until the launch checks it again.
    parakeetRuntimeState.set(standardDefaults_.flag(key::parakeetPrepared)
                                 ? ParakeetRuntimeState::cacheCandidate()
                                 : ParakeetRuntimeState::notPrepared());
}

void MurlaAppState::restoreIgnoreSmallFixes(std::optional<bool> initialIgnoreSmallFixes) {
    ignoreSmallFixes.set(initialIgnoreSmallFixes ? *initialIgnoreSmallFixes
                                                 : standardDefaults_.flag(key::ignoreSmallFixes));
}

void MurlaAppState::restoreTranslationPair() {
    auto restore = [this](Published<std::string>& property, std::string_view name,
                          std::string_view fallback) {
        property.set(standardDefaults_.text(name).value_or(std::string(fallback)));
    };
    restore(translationFirstLanguageName, key::firstLanguageName,
            TranslationLanguagePair::defaultFirstLanguageName);
    restore(translationFirstLanguageCode, key::firstLanguageCode,
            TranslationLanguagePair::defaultFirstLanguageCode);
    restore(translationSecondLanguageName, key::secondLanguageName,
            TranslationLanguagePair::defaultSecondLanguageName);
    restore(translationSecondLanguageCode, key::secondLanguageCode,
            TranslationLanguagePair::defaultSecondLanguageCode);
    migrateLegacyDefaultTranslationPairIfNeeded();
}

void MurlaAppState::migrateLegacyDefaultTranslationPairIfNeeded() {
    auto same = [](const std::string& stored, std::string_view legacy) {
        return unicode::foldCase(unicode::trim(stored)) == unicode::foldCase(legacy);
    };
    using Pair = TranslationLanguagePair;
    if (same(translationFirstLanguageName.value(), Pair::legacyDefaultFirstLanguageName) &&
        same(translationFirstLanguageCode.value(), Pair::legacyDefaultFirstLanguageCode) &&
        same(translationSecondLanguageName.value(), Pair::legacyDefaultSecondLanguageName) &&
        same(translationSecondLanguageCode.value(), Pair::legacyDefaultSecondLanguageCode)) {
        translationFirstLanguageName.set(std::string(Pair::defaultFirstLanguageName));
        translationFirstLanguageCode.set(std::string(Pair::defaultFirstLanguageCode));
        translationSecondLanguageName.set(std::string(Pair::defaultSecondLanguageName));
        translationSecondLanguageCode.set(std::string(Pair::defaultSecondLanguageCode));
    }
}

void MurlaAppState::restoreLocalRewriteAutoWarmEnabled() {
    localRewriteAutoWarmEnabled.set(
        standardDefaults_.read<bool>(key::autoWarmEnabled).valueOr(true));
}

void MurlaAppState::restoreLocalRewriteKeepLoadedPolicy() {
    // Always assigned, so an unknown text is replaced by the default in the store.
    const auto stored = standardDefaults_.text(LocalRewriteKeepLoaded::userDefaultsKey);
    localRewriteKeepLoadedPolicy.set(LocalRewriteKeepLoaded::restore(
        stored ? std::optional<std::string_view>(*stored) : std::nullopt));
}

void MurlaAppState::restoreStyleLabHistory() {
    // The observer loads the examples when the history is on.
    styleLabHistoryEnabled.set(standardDefaults_.flag(key::styleLabHistoryEnabled));
}

void MurlaAppState::loadStyleLabExamplesKeepingSelection() {
    const auto show = [](MurlaAppState& state, std::vector<StyleLabExample> examples) {
        state.styleLabExamples.set(examples);
        if (!state.selectedStyleLabExampleID.value()) {
            state.selectedStyleLabExampleID.set(
                examples.empty() ? std::nullopt : std::optional<Uuid>(examples.front().id));
        }
    };
    if (!styleLabHistoryStore) {
        show(*this, styleLabExamples.value());
        return;
    }
    queueStyleLabHistoryWork([show](MurlaAppState& state) -> Task<void> {
        std::weak_ptr<MurlaAppState> weakSelf = state.weak_from_this();
        const std::shared_ptr<StyleLabHistoryStore> store = state.styleLabHistoryStore;
        std::optional<std::vector<StyleLabExample>> loaded;
        try {
            loaded =
                co_await runBlocking(state.blockingExecutor_, [&store] { return store->load(); });
        } catch (const std::exception&) {
            // A history that cannot be read keeps the examples already shown.
        }
        auto self = weakSelf.lock();
        if (!self || !self->styleLabHistoryEnabled.value()) {
            co_return;
        }
        show(*self, loaded ? std::move(*loaded) : self->styleLabExamples.value());
    });
}

void MurlaAppState::restoreVoiceHistorySettings() {
    internals_->isLoadingVoiceHistorySettings = true;
    const bool enabled = standardDefaults_.flag(key::voiceHistoryEnabled);
    voiceHistoryEnabled.set(enabled);
    voiceAudioRetentionEnabled.set(enabled &&
                                   standardDefaults_.flag(key::voiceAudioRetentionEnabled));
    const auto days = standardDefaults_.read<std::int64_t>(key::voiceHistoryRetentionDays);
    const bool storedAllowed = days.value && isAllowedRetention(*days.value);
    voiceHistoryRetentionDays.set(storedAllowed ? *days.value : kDefaultRetentionDays);
    internals_->isLoadingVoiceHistorySettings = false;
    // A stored integer outside the choices is corrected; text or nothing stays as it is.
    if (days.value && !storedAllowed) {
        savePreference(standardDefaults_, key::voiceHistoryRetentionDays, kDefaultRetentionDays);
    }
}

void MurlaAppState::restoreSettingsSyncSwitches() {
    auto revision = [this](std::string_view name) {
        return std::clamp<std::int64_t>(standardDefaults_.integer(name), 0, kMaximumSyncRevision);
    };
    internals_->isLoadingCloudKitPrivateSyncSettings = true;
    cloudKitPrivateSyncEnabled.set(standardDefaults_.flag(key::cloudKitSyncEnabled));
    cloudKitPrivateSyncLastRevision.set(revision(key::cloudKitSyncLastRevision));
    cloudKitPrivateSyncLastSyncedAt.set(standardDefaults_.date(key::cloudKitSyncLastSyncedAt));
    internals_->isLoadingCloudKitPrivateSyncSettings = false;

    internals_->isLoadingMurlaServerSyncSettings = true;
    murlaServerSyncEnabled.set(standardDefaults_.flag(key::serverSyncEnabled));
    murlaServerSyncLastRevision.set(revision(key::serverSyncLastRevision));
    murlaServerSyncLastSyncedAt.set(standardDefaults_.date(key::serverSyncLastSyncedAt));
    internals_->isLoadingMurlaServerSyncSettings = false;

    internals_->isLoadingCloudVoiceHistorySettings = true;
    cloudVoiceHistoryEnabled.set(standardDefaults_.flag(key::cloudVoiceHistoryEnabled));
    cloudVoiceHistoryLastSyncedAt.set(standardDefaults_.date(key::cloudVoiceHistoryLastSyncedAt));
    internals_->isLoadingCloudVoiceHistorySettings = false;
}

void MurlaAppState::restoreAllowLists() {
    clipboardFallbackEnabled.set(standardDefaults_.flag(key::clipboardFallbackEnabled));
    const auto clipboardIDs = standardDefaults_.textList(key::clipboardFallbackBundleIDs)
                                  .value_or(std::vector<std::string>{});
    clipboardFallbackAllowedBundleIDs.set({clipboardIDs.begin(), clipboardIDs.end()});
    clipboardFallbackAllowedAppNames.set(standardDefaults_.textMap(key::clipboardFallbackAppNames)
                                             .value_or(std::map<std::string, std::string>{}));

    std::set<std::string> exportIDs;
    for (const auto& id :
         standardDefaults_.textList(key::exportBundleIDs).value_or(std::vector<std::string>{})) {
        if (std::string trimmed = unicode::trim(id); !trimmed.empty()) {
            exportIDs.insert(std::move(trimmed));
        }
    }
    focusedSelectionExportAllowedBundleIDs.set(std::move(exportIDs));
    focusedSelectionExportAllowedAppNames.set(standardDefaults_.textMap(key::exportAppNames)
                                                  .value_or(std::map<std::string, std::string>{}));
}

void MurlaAppState::removeLegacyIntegrationKeys() {
    removePreference(standardDefaults_, key::legacyDisabledBundleIDs);
    removePreference(standardDefaults_, key::legacyDisabledAppNames);
}

void MurlaAppState::restoreOnboardingProgress() {
    onboardingCompletedAt.set(standardDefaults_.date(kOnboardingCompletedAtKey));
    preferredOnboardingTrack.set(standardDefaults_.text(kOnboardingTrackKey));
    onboardingStepRawValue.set(standardDefaults_.text(kOnboardingStepKey)
                                   .value_or(std::string(rawValue(MacOnboardingStep::welcome))));
}

void MurlaAppState::restorePersonalDictionary() {
    personalDictionaryText.set(
        personalDictionaryDefaults_.text(key::dictionaryTerms).value_or(std::string()));
    neverCorrectText.set(
        personalDictionaryDefaults_.text(key::dictionaryNeverCorrect).value_or(std::string()));
    personalDictionaryCaseSensitive.set(
        personalDictionaryDefaults_.flag(key::dictionaryCaseSensitive));
}

// ---- Voice history --------------------------------------------------------------------------

void MurlaAppState::voiceHistorySwitchChanged(bool enabled, bool previous) {
    if (internals_->isLoadingVoiceHistorySettings) {
        return;
    }
    if (enabled) {
        savePreference(standardDefaults_, key::voiceHistoryEnabled, true);
        pruneVoiceHistoryToRetention(true);
        refreshManualImportPreviewAvailability();
        return;
    }
    try {
        clearDisabledVoiceHistoryStorage();
    } catch (const std::exception& error) {
        // The history is still on disk: the switch must say so.
        internals_->isLoadingVoiceHistorySettings = true;
        voiceHistoryEnabled.set(previous);
        internals_->isLoadingVoiceHistorySettings = false;
        savePreference(standardDefaults_, key::voiceHistoryEnabled, previous);
        recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
        return;
    }
    internals_->isLoadingVoiceHistorySettings = true;
    voiceAudioRetentionEnabled.set(false);
    internals_->isLoadingVoiceHistorySettings = false;
    savePreference(standardDefaults_, key::voiceHistoryEnabled, false);
    savePreference(standardDefaults_, key::voiceAudioRetentionEnabled, false);
    refreshManualImportPreviewAvailability();
}

Task<void> MurlaAppState::loadStoredHistories() {
    struct Loaded {
        std::vector<UsageLedgerEvent> ledger;
        std::vector<VoiceSessionMetadata> history;
        std::exception_ptr clearFailure;
    };
    const bool historyEnabled = voiceHistoryEnabled.value();
    const bool retainAudio = voiceAudioRetentionEnabled.value();
    const std::int64_t days = voiceHistoryRetentionDays.value();
    auto ledgerStore = usageLedgerStore;
    auto historyStore = voiceSessionHistoryStore;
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
    Loaded loaded = co_await runBlocking(blockingExecutor_, read);
    usageLedgerEvents.set(std::move(loaded.ledger));
    if (!historyEnabled) {
        voiceSessionHistory.set({});
        lastVoiceSession.set(std::nullopt);
        if (loaded.clearFailure) {
            try {
                std::rethrow_exception(loaded.clearFailure);
            } catch (const std::exception& error) {
                recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
            }
        }
        co_return;
    }
    voiceSessionHistory.set(std::move(loaded.history));
}

void MurlaAppState::clearDisabledVoiceHistoryStorage() {
    if (voiceSessionHistoryStore) {
        voiceSessionHistoryStore->clear();
    }
    voiceSessionHistory.set({});
    lastVoiceSession.set(std::nullopt);
}

void MurlaAppState::clearRetainedVoiceAudio() {
    voiceSessionHistory.set(scrubRetainedAudio(voiceSessionHistory.value()));
    if (lastVoiceSession.value()) {
        lastVoiceSession.set(scrubRetainedAudio({*lastVoiceSession.value()}).front());
    }
    if (!voiceSessionHistoryStore) {
        return;
    }
    try {
        voiceSessionHistory.set(voiceSessionHistoryStore->clearRetainedAudio());
    } catch (const std::exception& error) {
        recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
    }
}

void MurlaAppState::pruneVoiceHistoryToRetention(bool recordTelemetry) {
    if (!voiceHistoryEnabled.value() || !voiceSessionHistoryStore) {
        return;
    }
    const std::int64_t days = voiceHistoryRetentionDays.value();
    try {
        voiceSessionHistory.set(voiceSessionHistoryStore->prune(kVoiceHistoryLimit, days));
    } catch (const std::exception& error) {
        recordLocalProcessing("dictation.history.error", describeSystemFailure(error), 0);
        return;
    }
    if (recordTelemetry) {
        recordLocalProcessing(
            "dictation.history.retention",
            "Encrypted voice metadata retained for " + std::to_string(days) + " days", 0);
    }
}

} // namespace murla
