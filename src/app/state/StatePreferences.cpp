// The user's preferences: restoring each stored key at start and saving it on every assignment.

#include "app/state/PersistedPreferences.hpp"

#include "app/onboarding/MacOnboardingStep.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateHelpers.hpp"
#include "app/state/flows/FlowGuard.hpp"

#include "base/Logger.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace murla {

namespace {

namespace key {
// Restores the stored settings into published properties at start and writes later assignments
// back through observers. restoreBeforeHistories registers the observers first, so a restored
// value can pass through the same saving and correcting rules as a user's change. Loading flags
// mute the observers whose work would delete data or store a value again. The voice history also
// ties its switches to files: loadStoredHistories reads on the blocking executor and publishes
// afterwards, while later switch changes clear or prune at once. After a start-over, destructive
// steps first ask whether the user has stored the setting again.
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

// The only retention periods accepted, in days: 90 passes, while 45 is replaced by
// kDefaultRetentionDays.
constexpr std::array<std::int64_t, 4> kAllowedRetentionDays{7, 30, 90, 365};
constexpr std::int64_t kDefaultRetentionDays = 30;
// Goes to the store's prune together with the retention days, so a history is bounded by both
// count and age.
constexpr std::int64_t kVoiceHistoryLimit = 100;
// Upper bound for restored sync revisions, applied by the clamp in restoreSettingsSyncSwitches.
constexpr std::int64_t kMaximumSyncRevision = 1'000'000'000;

// "murla.apiBaseURL" of `domain`, trimmed; none when missing or blank.
std::optional<std::string> nonEmptyAPIBaseURLString(const Preferences& domain) {
    const auto stored = domain.text(state_flow::kAPIBaseURLKey);
    if (!stored) {
        return std::nullopt;
    }
    // Trimming comes before the empty test, so a value of blanks only counts as missing and
    // restoreAPIBaseURL falls back to the built-in address.
    std::string trimmed = unicode::trim(*stored);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

bool isAllowedRetention(std::int64_t days) {
    return std::ranges::find(kAllowedRetentionDays, days) != kAllowedRetentionDays.end();
}

// What the activity log says of a store failure: its own message, never a file path.
std::string describeSystemFailure(const std::exception& error) {
    // The what() text of a file system error can include the paths involved, so for a system_error
    // only the message of its code is used. Other exceptions give their what() text.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    return error.what();
}

// Since the settings file was set aside, a key the user has not stored again reads as its default,
// which is no choice of theirs: nothing is deleted or emptied on it.
bool storedByTheUser(const Preferences& defaults, std::string_view name) {
    // Without the start-over marker every key counts as the user's, even an absent one. With the
    // marker, only a key that is present does: if the history switch is then missing, this returns
    // false and loadStoredHistories leaves the stored history on disk.
    return !defaults.contains(kStartedOverAtKey) || defaults.contains(name);
}

std::vector<std::string> sortedList(const std::set<std::string>& ids) {
    return {ids.begin(), ids.end()}; // a set iterates in ascending order
}

} // namespace

// A failed write is logged and swallowed, so observers and restore steps go on. The published
// property then keeps its new value while the store lacks it, and the next start reads whatever
// the store still holds.
void savePreference(Preferences& domain, std::string_view key, PreferenceValue value) {
    try {
        domain.set(key, std::move(value));
    } catch (const std::exception&) {
        // The value may be personal (dictionary terms, application names): only the key is told.
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not save preference " + std::string(key));
    }
}

// Fails as quietly as savePreference, so a key that cannot be removed does not stop the start.
void removePreference(Preferences& domain, std::string_view key) {
    try {
        domain.remove(key);
    } catch (const std::exception&) {
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     "Murla could not remove preference " + std::string(key));
    }
}

std::shared_ptr<PersistedPreferences> PersistedPreferences::make(Ports ports) {
    return std::shared_ptr<PersistedPreferences>(new PersistedPreferences(std::move(ports)));
}

// ---- Construction's order ------------------------------------------------------------------

void PersistedPreferences::restoreBeforeHistories(std::optional<bool> initialIgnoreSmallFixes) {
    // Stored settings, each written back by its saving observer where its rule asks.
    observe();
    // The observers are already registered here, so the assignments below can also write back.
    // Moving observe() to the end would lose the write-back of corrected values, such as a
    // migrated translation pair or an unknown keep-loaded policy.
    restoreAPIBaseURL();
    restoreDevUnsafeUserID();
    restoreDefaultModelExecutionPolicy();
    removeLegacyPostProcessingModeKey();
    restoreDictationLanguage();
    restoreLocalSpeechRecognitionEngine();
    restoreParakeetPreparedMarker();
    restoreIgnoreSmallFixes(initialIgnoreSmallFixes);
    restoreTranslationPair();
    restoreLocalRewriteAutoWarmEnabled();
    restoreLocalRewriteKeepLoadedPolicy();
    // Applied explicitly as well as in the observer, so the policy takes effect at start whether
    // or not the assignment above changed the property.
    ports_.applyLocalRewriteKeepLoadedPolicy();
    restoreStyleLabHistory();
    restoreVoiceHistorySettings();
    restoreSettingsSyncSwitches();
    restoreAllowLists();
    removeLegacyIntegrationKeys();
}

// Second half of the restore. It relies on observe() having run in restoreBeforeHistories: the
// dictionary's observers are registered there, not here.
void PersistedPreferences::restoreAfterHistories() {
    restoreOnboardingProgress();

    // Personalization: the style preset default, then the style routing.
    ports_.restoreActiveStylePresetDefault();
    restoreStyleOverrideRouting();
    restorePersonalDictionary();
}

// ---- Saving observers ----------------------------------------------------------------------

void PersistedPreferences::observe() {
    // The subscriptions collect in preferenceObservers_ and nothing here clears that list, so a
    // second call would register each observer again and repeat its saves and side effects.
    observeChoices();
    observeLocalModelSwitches();
    observeVoiceHistorySwitches();
    observeSyncSwitches();
    observeAllowLists();
    observePersonalDictionary();
}

// The model policy, small fixes, translation pair, dictation language and speech engine.
void PersistedPreferences::observeChoices() {
    auto& observers = preferenceObservers_;
    // The closures below hold this domain by reference, so it has to outlive the subscriptions.
    Preferences& defaults = ports_.standardDefaults;
    observers.push_back(
        ports_.defaultModelExecutionPolicy.observe([&defaults](const ModelExecutionPolicy& v) {
            // Enumerations are stored as their raw text, the form parseEnum reads back on the next
            // start.
            savePreference(defaults, key::defaultModelExecutionPolicy, rawValue(v));
        }));
    observers.push_back(ports_.ignoreSmallFixes.observe(
        [&defaults](const bool& v) { savePreference(defaults, key::ignoreSmallFixes, v); }));
    // Pairs each text property with its key, so that one loop registers all four observers. A
    // property paired with the wrong key would be saved where restoreTranslationPair reads another
    // one.
    const std::pair<Published<std::string>*, std::string_view> translationTexts[] = {
        {&ports_.translationFirstLanguageName, key::firstLanguageName},
        {&ports_.translationFirstLanguageCode, key::firstLanguageCode},
        {&ports_.translationSecondLanguageName, key::secondLanguageName},
        {&ports_.translationSecondLanguageCode, key::secondLanguageCode},
    };
    for (const auto& [property, name] : translationTexts) {
        // The init-capture copies the key's view out of the local table. The view points at a
        // constant literal, so it stays valid after the table is gone.
        observers.push_back(property->observe(
            [&defaults, name = name](const std::string& v) { savePreference(defaults, name, v); }));
    }
    observers.push_back(ports_.dictationLanguage.observe([&defaults](const DictationLanguage& v) {
        savePreference(defaults, key::dictationLanguage, rawValue(v));
    }));
    observers.push_back(ports_.localSpeechRecognitionEngine.observe(
        [&defaults](const LocalSpeechRecognitionEngine& v) {
            savePreference(defaults, key::localSpeechRecognitionEngine, rawValue(v));
        }));
}

// The local rewrite model's warm-up and keep-loaded policy, and the style lab history.
void PersistedPreferences::observeLocalModelSwitches() {
    auto& observers = preferenceObservers_;
    // Switching off also drops a warm-up that is still waiting. Switching on only saves; no
    // warm-up starts from here.
    observers.push_back(ports_.localRewriteAutoWarmEnabled.observe([this](const bool& enabled) {
        savePreference(ports_.standardDefaults, key::autoWarmEnabled, enabled);
        if (!enabled) {
            ports_.forgetPendingWarmup();
        }
    }));
    observers.push_back(ports_.localRewriteKeepLoadedPolicy.observe(
        [this](const LocalRewriteKeepLoadedPolicy& policy) {
            savePreference(ports_.standardDefaults, LocalRewriteKeepLoaded::userDefaultsKey,
                           rawValue(policy));
            // The new policy is applied before the afterUse reset below, so the published warm-up
            // state is cleared last.
            ports_.applyLocalRewriteKeepLoadedPolicy();
            // Only afterUse sets the warm-up state back to idle and drops the demo result; other
            // policies leave both as they are.
            if (policy == LocalRewriteKeepLoadedPolicy::afterUse) {
                ports_.localModelWarmupState.set(LocalModelWarmupState::idle());
                ports_.localRewriteDemoResult.set(std::nullopt);
            }
        }));

    // An assignment of off forgets the examples, not just the switch. That is why
    // restoreStyleLabHistory assigns nothing when the stored choice was lost.
    observers.push_back(ports_.styleLabHistoryEnabled.observe([this](const bool& enabled) {
        savePreference(ports_.standardDefaults, key::styleLabHistoryEnabled, enabled);
        if (enabled) {
            ports_.loadStyleLabExamples();
        } else {
            ports_.forgetStyleLabExamples();
        }
    }));
}

// The voice history, its retained recordings and its retention period.
void PersistedPreferences::observeVoiceHistorySwitches() {
    auto& observers = preferenceObservers_;
    // The previous value is passed along because a failed clean-up has to put the switch back.
    observers.push_back(
        ports_.voiceHistoryEnabled.observe([this](const bool& enabled, const bool& previous) {
            voiceHistorySwitchChanged(enabled, previous);
        }));
    observers.push_back(ports_.voiceAudioRetentionEnabled.observe(
        [this](const bool& enabled, const bool& previous) {
            // The flag is on during the restore and while voiceHistorySwitchChanged corrects the
            // switches itself. Without this test those assignments would be saved, and could clear
            // recordings, as if the user had made them.
            if (isLoadingVoiceHistorySettings_) {
                return;
            }
            if (enabled && !ports_.voiceHistoryEnabled.value()) {
                // Retained recordings belong to a history; this assignment's own round saves off.
                ports_.voiceAudioRetentionEnabled.set(false);
                return;
            }
            savePreference(ports_.standardDefaults, key::voiceAudioRetentionEnabled, enabled);
            // Only a change from on to off removes recordings; assigning off over off saves the
            // value and touches no audio.
            if (previous && !enabled) {
                clearRetainedVoiceAudio();
            }
        }));
    observers.push_back(ports_.voiceHistoryRetentionDays.observe(
        [this](const std::int64_t& days, const std::int64_t& previous) {
            if (isLoadingVoiceHistorySettings_) {
                return;
            }
            // An assignment of 45 is replaced by 30 and returns before saving, so the refused
            // number does not reach the store. The corrected assignment comes back through this
            // observer and is saved there.
            if (!isAllowedRetention(days)) {
                ports_.voiceHistoryRetentionDays.set(kDefaultRetentionDays);
                return;
            }
            savePreference(ports_.standardDefaults, key::voiceHistoryRetentionDays, days);
            // Pruning runs even when the same period is assigned again, but the activity entry is
            // asked for only when the number changed.
            pruneVoiceHistoryToRetention(days != previous);
        }));
}

// The settings synchronisation switches, not saved while their stored values load.
void PersistedPreferences::observeSyncSwitches() {
    auto& observers = preferenceObservers_;
    Preferences& defaults = ports_.standardDefaults;
    // Held by reference, so each observer sees the loading flag as it is when the observer runs,
    // not as it was at registration.
    Ports& internals = ports_;
    observers.push_back(
        ports_.cloudKitPrivateSyncEnabled.observe([&internals, &defaults](const bool& enabled) {
            // restoreSettingsSyncSwitches raises this flag around its own assignments, so loading
            // a stored switch does not store it again.
            if (!internals.isLoadingCloudKitPrivateSyncSettings) {
                savePreference(defaults, key::cloudKitSyncEnabled, enabled);
            }
        }));
    observers.push_back(
        ports_.murlaServerSyncEnabled.observe([&internals, &defaults](const bool& enabled) {
            if (!internals.isLoadingMurlaServerSyncSettings) {
                savePreference(defaults, key::serverSyncEnabled, enabled);
            }
        }));
    observers.push_back(
        ports_.cloudVoiceHistoryEnabled.observe([&internals, &defaults](const bool& enabled) {
            if (!internals.isLoadingCloudVoiceHistorySettings) {
                savePreference(defaults, key::cloudVoiceHistoryEnabled, enabled);
            }
        }));
}

// The clipboard fallback and the focused-selection export, with their allowed applications.
void PersistedPreferences::observeAllowLists() {
    // No loading flag guards these observers, so restoreAllowLists can write back what it read,
    // including the export identifiers after trimming.
    auto& observers = preferenceObservers_;
    Preferences& defaults = ports_.standardDefaults;
    observers.push_back(ports_.clipboardFallbackEnabled.observe([&defaults](const bool& enabled) {
        savePreference(defaults, key::clipboardFallbackEnabled, enabled);
    }));
    observers.push_back(ports_.clipboardFallbackAllowedBundleIDs.observe(
        [&defaults](const std::set<std::string>& ids) {
            // The set becomes an ascending list, so the stored order does not depend on the order
            // in which applications were allowed.
            savePreference(defaults, key::clipboardFallbackBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(ports_.clipboardFallbackAllowedAppNames.observe(
        [&defaults](const std::map<std::string, std::string>& names) {
            savePreference(defaults, key::clipboardFallbackAppNames,
                           PreferenceValue::textMap(names));
        }));
    observers.push_back(ports_.focusedSelectionExportAllowedBundleIDs.observe(
        [&defaults](const std::set<std::string>& ids) {
            savePreference(defaults, key::exportBundleIDs,
                           PreferenceValue::textList(sortedList(ids)));
        }));
    observers.push_back(ports_.focusedSelectionExportAllowedAppNames.observe(
        [&defaults](const std::map<std::string, std::string>& names) {
            savePreference(defaults, key::exportAppNames, PreferenceValue::textMap(names));
        }));
}

// The personal dictionary, in its own domain.
void PersistedPreferences::observePersonalDictionary() {
    auto& observers = preferenceObservers_;
    // The dictionary lives in its own domain. restorePersonalDictionary reads the same one, and
    // both must change together or saved terms would not come back.
    Preferences& dictionaryDefaults = ports_.personalDictionaryDefaults;
    observers.push_back(
        ports_.personalDictionaryText.observe([&dictionaryDefaults](const std::string& v) {
            savePreference(dictionaryDefaults, key::dictionaryTerms, v);
        }));
    observers.push_back(
        ports_.neverCorrectText.observe([&dictionaryDefaults](const std::string& v) {
            savePreference(dictionaryDefaults, key::dictionaryNeverCorrect, v);
        }));
    observers.push_back(
        ports_.personalDictionaryCaseSensitive.observe([&dictionaryDefaults](const bool& v) {
            savePreference(dictionaryDefaults, key::dictionaryCaseSensitive, v);
        }));
}

// ---- Restoring, one key (or one group) at a time -------------------------------------------

void PersistedPreferences::restoreAPIBaseURL() {
    // The application always has its identifier here, so no second domain is consulted.
    ports_.apiBaseURLString.set(nonEmptyAPIBaseURLString(ports_.standardDefaults)
                                    .value_or(std::string(ports_.builtInAPIBaseURL)));
}

// A missing key becomes an empty string, which canActivateCloudOnboardingTrack treats as no user.
void PersistedPreferences::restoreDevUnsafeUserID() {
    ports_.devUnsafeUserID.set(
        ports_.standardDefaults.text(key::devUnsafeUserID).value_or(std::string()));
}

void PersistedPreferences::restoreDefaultModelExecutionPolicy() {
    // An unknown text stays stored: a newer version may have written it.
    if (auto stored = ports_.standardDefaults.text(key::defaultModelExecutionPolicy)) {
        // Without a match the property keeps its initial value and no assignment happens, so no
        // observer overwrites the stored text.
        if (auto policy = parseEnum<ModelExecutionPolicy>(*stored)) {
            ports_.defaultModelExecutionPolicy.set(*policy);
        }
    }
}

// This key is removed from the account settings domain, whereas the legacy integration keys are
// removed from the standard one.
void PersistedPreferences::removeLegacyPostProcessingModeKey() {
    removePreference(ports_.accountSettingsDefaults, key::legacyPostProcessingMode);
}

void PersistedPreferences::restoreDictationLanguage() {
    if (auto stored = ports_.standardDefaults.text(key::dictationLanguage)) {
        // As with the execution policy, an unknown language is neither published nor overwritten.
        if (auto language = parseEnum<DictationLanguage>(*stored)) {
            ports_.dictationLanguage.set(*language);
        }
    }
}

// The engine and the prepared marker restored next decide together whether
// revalidatePersistedParakeetIfNeeded does anything: it needs Parakeet as the engine and a
// cacheCandidate state.
void PersistedPreferences::restoreLocalSpeechRecognitionEngine() {
    if (auto stored = ports_.standardDefaults.text(key::localSpeechRecognitionEngine)) {
        if (auto engine = parseEnum<LocalSpeechRecognitionEngine>(*stored)) {
            ports_.localSpeechRecognitionEngine.set(*engine);
        }
    }
}

void PersistedPreferences::restoreParakeetPreparedMarker() {
    // A model prepared in an earlier run is only a candidate until the launch checks it again.
    ports_.parakeetRuntimeState.set(ports_.standardDefaults.flag(key::parakeetPrepared)
                                        ? ParakeetRuntimeState::cacheCandidate()
                                        : ParakeetRuntimeState::notPrepared());
}

// A value given by the caller wins over the stored one. As it is assigned like any other, the
// observer can store it, so it may outlast this run.
void PersistedPreferences::restoreIgnoreSmallFixes(std::optional<bool> initialIgnoreSmallFixes) {
    ports_.ignoreSmallFixes.set(initialIgnoreSmallFixes
                                    ? *initialIgnoreSmallFixes
                                    : ports_.standardDefaults.flag(key::ignoreSmallFixes));
}

void PersistedPreferences::restoreTranslationPair() {
    // The fallback replaces only a missing text; a text stored as empty is kept as it is.
    auto restore = [this](Published<std::string>& property, std::string_view name,
                          std::string_view fallback) {
        property.set(ports_.standardDefaults.text(name).value_or(std::string(fallback)));
    };
    restore(ports_.translationFirstLanguageName, key::firstLanguageName,
            TranslationLanguagePair::defaultFirstLanguageName);
    restore(ports_.translationFirstLanguageCode, key::firstLanguageCode,
            TranslationLanguagePair::defaultFirstLanguageCode);
    restore(ports_.translationSecondLanguageName, key::secondLanguageName,
            TranslationLanguagePair::defaultSecondLanguageName);
    restore(ports_.translationSecondLanguageCode, key::secondLanguageCode,
            TranslationLanguagePair::defaultSecondLanguageCode);
    // Runs last because the migration compares the four published properties, which all have to be
    // restored by then.
    migrateLegacyDefaultTranslationPairIfNeeded();
}

void PersistedPreferences::migrateLegacyDefaultTranslationPairIfNeeded() {
    // Blanks around the stored text and letter case are ignored, so a stored " De " would equal a
    // legacy "de". Only the stored side is trimmed.
    auto same = [](const std::string& stored, std::string_view legacy) {
        return unicode::foldCase(unicode::trim(stored)) == unicode::foldCase(legacy);
    };
    using Pair = TranslationLanguagePair;
    // All four parts must equal the old default. A pair in which the user changed even one name or
    // code counts as a choice and stays.
    if (same(ports_.translationFirstLanguageName.value(), Pair::legacyDefaultFirstLanguageName) &&
        same(ports_.translationFirstLanguageCode.value(), Pair::legacyDefaultFirstLanguageCode) &&
        same(ports_.translationSecondLanguageName.value(), Pair::legacyDefaultSecondLanguageName) &&
        same(ports_.translationSecondLanguageCode.value(), Pair::legacyDefaultSecondLanguageCode)) {
        // These assignments go through the translation observers, which store the new pair, so the
        // next start no longer finds the old one.
        ports_.translationFirstLanguageName.set(std::string(Pair::defaultFirstLanguageName));
        ports_.translationFirstLanguageCode.set(std::string(Pair::defaultFirstLanguageCode));
        ports_.translationSecondLanguageName.set(std::string(Pair::defaultSecondLanguageName));
        ports_.translationSecondLanguageCode.set(std::string(Pair::defaultSecondLanguageCode));
    }
}

void PersistedPreferences::restoreLocalRewriteAutoWarmEnabled() {
    // With no readable value stored, the warm-up switch is on, so a first start has it enabled.
    ports_.localRewriteAutoWarmEnabled.set(
        ports_.standardDefaults.read<bool>(key::autoWarmEnabled).valueOr(true));
}

void PersistedPreferences::restoreLocalRewriteKeepLoadedPolicy() {
    // Always assigned, so an unknown text is replaced by the default in the store.
    const auto stored = ports_.standardDefaults.text(LocalRewriteKeepLoaded::userDefaultsKey);
    // The optional view points into stored, which lives until restore has returned. A missing text
    // is passed as no value, apart from an unknown one.
    ports_.localRewriteKeepLoadedPolicy.set(LocalRewriteKeepLoaded::restore(
        stored ? std::optional<std::string_view>(*stored) : std::nullopt));
}

// Assigning off here would run the observer, which forgets the examples. After a start-over with
// no new choice the method therefore returns before any assignment.
void PersistedPreferences::restoreStyleLabHistory() {
    const Preferences& defaults = ports_.standardDefaults;
    // Unassigned, the switch stays off with nothing shown, and nothing is emptied or saved.
    if (!storedByTheUser(defaults, key::styleLabHistoryEnabled)) {
        return;
    }
    // The observer loads the examples when the history is on.
    ports_.styleLabHistoryEnabled.set(defaults.flag(key::styleLabHistoryEnabled));
}

void PersistedPreferences::restoreVoiceHistorySettings() {
    Preferences& defaults = ports_.standardDefaults;
    bool& loading = isLoadingVoiceHistorySettings_;
    // Stays on for all three assignments. Otherwise restoring a switched-off history would go
    // through voiceHistorySwitchChanged and clear the files here, ahead of the start-over check in
    // loadStoredHistories.
    loading = true;
    const bool enabled = defaults.flag(key::voiceHistoryEnabled);
    ports_.voiceHistoryEnabled.set(enabled);
    // Retained audio needs a history: with the history off this publishes off, even if the stored
    // audio switch is on. The stored value stays, since the observer is muted.
    ports_.voiceAudioRetentionEnabled.set(enabled &&
                                          defaults.flag(key::voiceAudioRetentionEnabled));
    const auto days = defaults.read<std::int64_t>(key::voiceHistoryRetentionDays);
    // Needs a readable integer that is also one of the choices. A stored 90 is published as 90, a
    // stored 45 as 30.
    const bool storedAllowed = days.value && isAllowedRetention(*days.value);
    ports_.voiceHistoryRetentionDays.set(storedAllowed ? *days.value : kDefaultRetentionDays);
    loading = false;
    // A stored integer outside the choices is corrected; text or nothing stays as it is.
    if (days.value && !storedAllowed) {
        // Saved directly because the observer was muted when the corrected value was assigned.
        savePreference(defaults, key::voiceHistoryRetentionDays, kDefaultRetentionDays);
    }
}

void PersistedPreferences::restoreSettingsSyncSwitches() {
    Preferences& defaults = ports_.standardDefaults;
    Ports& internals = ports_;
    // Keeps a damaged number within range: a stored -5 is published as 0, and 2,000,000,000 as
    // 1,000,000,000.
    auto revision = [&defaults](std::string_view name) {
        return std::clamp<std::int64_t>(defaults.integer(name), 0, kMaximumSyncRevision);
    };
    // Each group raises only its own flag, so one service's loading does not mute another's
    // switch. The flag must fall again after the assignments, or later changes by the user would
    // not be saved.
    internals.isLoadingCloudKitPrivateSyncSettings = true;
    ports_.cloudKitPrivateSyncEnabled.set(defaults.flag(key::cloudKitSyncEnabled));
    ports_.cloudKitPrivateSyncLastRevision.set(revision(key::cloudKitSyncLastRevision));
    ports_.cloudKitPrivateSyncLastSyncedAt.set(defaults.date(key::cloudKitSyncLastSyncedAt));
    internals.isLoadingCloudKitPrivateSyncSettings = false;

    internals.isLoadingMurlaServerSyncSettings = true;
    ports_.murlaServerSyncEnabled.set(defaults.flag(key::serverSyncEnabled));
    ports_.murlaServerSyncLastRevision.set(revision(key::serverSyncLastRevision));
    ports_.murlaServerSyncLastSyncedAt.set(defaults.date(key::serverSyncLastSyncedAt));
    internals.isLoadingMurlaServerSyncSettings = false;

    internals.isLoadingCloudVoiceHistorySettings = true;
    ports_.cloudVoiceHistoryEnabled.set(defaults.flag(key::cloudVoiceHistoryEnabled));
    ports_.cloudVoiceHistoryLastSyncedAt.set(defaults.date(key::cloudVoiceHistoryLastSyncedAt));
    internals.isLoadingCloudVoiceHistorySettings = false;
}

void PersistedPreferences::restoreAllowLists() {
    Preferences& defaults = ports_.standardDefaults;
    ports_.clipboardFallbackEnabled.set(defaults.flag(key::clipboardFallbackEnabled));
    const auto clipboardIDs =
        defaults.textList(key::clipboardFallbackBundleIDs).value_or(std::vector<std::string>{});
    // Clipboard identifiers are taken as stored, without trimming; building the set merges exact
    // duplicates.
    ports_.clipboardFallbackAllowedBundleIDs.set({clipboardIDs.begin(), clipboardIDs.end()});
    ports_.clipboardFallbackAllowedAppNames.set(
        defaults.textMap(key::clipboardFallbackAppNames)
            .value_or(std::map<std::string, std::string>{}));

    std::set<std::string> exportIDs;
    for (const auto& id :
         defaults.textList(key::exportBundleIDs).value_or(std::vector<std::string>{})) {
        // Export identifiers are trimmed and blank ones dropped, so " org.app " and "org.app" end
        // up as one entry.
        if (std::string trimmed = unicode::trim(id); !trimmed.empty()) {
            exportIDs.insert(std::move(trimmed));
        }
    }
    ports_.focusedSelectionExportAllowedBundleIDs.set(std::move(exportIDs));
    ports_.focusedSelectionExportAllowedAppNames.set(
        defaults.textMap(key::exportAppNames).value_or(std::map<std::string, std::string>{}));
}

void PersistedPreferences::removeLegacyIntegrationKeys() {
    removePreference(ports_.standardDefaults, key::legacyDisabledBundleIDs);
    removePreference(ports_.standardDefaults, key::legacyDisabledAppNames);
}

void PersistedPreferences::restoreOnboardingProgress() {
    Preferences& defaults = ports_.standardDefaults;
    ports_.onboardingCompletedAt.set(defaults.date(kOnboardingCompletedAtKey));
    ports_.preferredOnboardingTrack.set(defaults.text(kOnboardingTrackKey));
    // A missing step starts at welcome. A stored text is published without being checked; it is
    // turned into a step where it is read.
    ports_.onboardingStepRawValue.set(
        defaults.text(kOnboardingStepKey)
            .value_or(std::string(rawValue(MacOnboardingStep::welcome))));
}

void PersistedPreferences::restorePersonalDictionary() {
    Preferences& defaults = ports_.personalDictionaryDefaults;
    ports_.personalDictionaryText.set(defaults.text(key::dictionaryTerms).value_or(std::string()));
    ports_.neverCorrectText.set(defaults.text(key::dictionaryNeverCorrect).value_or(std::string()));
    ports_.personalDictionaryCaseSensitive.set(defaults.flag(key::dictionaryCaseSensitive));
}

// ---- Voice history --------------------------------------------------------------------------

void PersistedPreferences::voiceHistorySwitchChanged(bool enabled, bool previous) {
    // Switching on saves first and then reads the history. Switching off clears storage first and
    // saves off only once that has worked; if it fails, the previous value is published and saved
    // again.
    Preferences& defaults = ports_.standardDefaults;
    bool& loading = isLoadingVoiceHistorySettings_;
    if (loading) {
        return;
    }
    if (enabled) {
        savePreference(defaults, key::voiceHistoryEnabled, true);
        // Also fills the published list from the store, and asks for the retention entry because
        // switching on always counts as a change.
        pruneVoiceHistoryToRetention(true);
        ports_.refreshManualImportPreviewAvailability();
        return;
    }
    try {
        clearDisabledVoiceHistoryStorage();
    } catch (const std::exception& error) {
        // The history is still on disk: the switch must say so.
        loading = true;
        // The flag keeps this assignment from entering the method again, where a switch put back
        // to on would prune the history and record a retention entry.
        ports_.voiceHistoryEnabled.set(previous);
        loading = false;
        savePreference(defaults, key::voiceHistoryEnabled, previous);
        ports_.recordLocalProcessing("dictation.history.error", describeSystemFailure(error));
        return;
    }
    // The audio observer is muted because the store has just been cleared; it would otherwise
    // clear the recordings a second time. Since it does not save either, both keys are written by
    // hand below.
    loading = true;
    ports_.voiceAudioRetentionEnabled.set(false);
    loading = false;
    savePreference(defaults, key::voiceHistoryEnabled, false);
    savePreference(defaults, key::voiceAudioRetentionEnabled, false);
    ports_.refreshManualImportPreviewAvailability();
}

// Reads the ledger and the voice history on the blocking executor, applies the stored privacy
// choices to the files there, and publishes the results after the await. It takes the switches
// from the published properties, so the settings have to be restored first.
Task<void> PersistedPreferences::loadStoredHistories() {
    struct Loaded {
        std::vector<UsageLedgerEvent> ledger;
        std::vector<VoiceSessionMetadata> history;
        std::exception_ptr clearFailure;
    };
    // Copied before the await, so the blocking read works on fixed values and does not touch the
    // published properties.
    const bool historyEnabled = ports_.voiceHistoryEnabled.value();
    const bool retainAudio = ports_.voiceAudioRetentionEnabled.value();
    const std::int64_t days = ports_.voiceHistoryRetentionDays.value();
    const Preferences& defaults = ports_.standardDefaults;
    // These three decide what may be deleted. After a start-over, a setting that merely reads as
    // its default leads to no clearing, no audio removal and no pruning.
    const bool clearWhenOff = storedByTheUser(defaults, key::voiceHistoryEnabled);
    const bool dropAudioWhenOff = storedByTheUser(defaults, key::voiceAudioRetentionEnabled);
    const bool pruneToRetention = storedByTheUser(defaults, key::voiceHistoryRetentionDays);
    // Shared copies keep both stores alive during the read, even if this object goes away
    // meanwhile.
    auto ledgerStore = ports_.usageLedgerStore;
    auto historyStore = ports_.voiceSessionHistoryStore;
    // Files and the voice history's key in the keyring: read on the blocking executor. A read
    // that fails leaves its list empty.
    auto read = [&] {
        Loaded loaded;
        // A ledger failure is contained here, so the voice history is still read.
        if (ledgerStore) {
            try {
                loaded.ledger = ledgerStore->load();
            } catch (const std::exception&) {
            }
        }
        if (!historyStore) {
            return loaded;
        }
        // The history is off only because the setting was lost: the files stay untouched and the
        // published list will be empty.
        if (!historyEnabled && !clearWhenOff) {
            return loaded;
        }
        if (!historyEnabled) {
            // History switched off: nothing stored may survive the start.
            try {
                historyStore->clear();
            } catch (const std::exception&) {
                // Kept for later, because the failure is recorded after the await and not from the
                // blocking executor.
                loaded.clearFailure = std::current_exception();
            }
            return loaded;
        }
        try {
            loaded.history = historyStore->load();
        } catch (const std::exception&) {
            // Returning here skips the audio clean-up and the pruning, so a history that cannot be
            // read is not modified.
            return loaded;
        }
        // With audio retention off by the user's own choice, the recordings go. If off is only the
        // default after a start-over, they stay on disk and in the records.
        const bool dropAudio = !retainAudio && dropAudioWhenOff;
        if (dropAudio) {
            try {
                loaded.history = historyStore->clearRetainedAudio();
            } catch (const std::exception&) {
            }
            // Runs whether or not the store could clear its audio. After a failure the loaded
            // records are still here, and their audio must not be published.
            loaded.history = scrubRetainedAudio(std::move(loaded.history));
        }
        if (!pruneToRetention) {
            return loaded;
        }
        try {
            // The list is replaced only if pruning succeeds; if it throws, the records loaded
            // above are still returned.
            loaded.history = historyStore->prune(kVoiceHistoryLimit, days);
            if (dropAudio) {
                // Pruning returns the store's own records, which may still carry audio if clearing
                // it failed above, so they are scrubbed again.
                loaded.history = scrubRetainedAudio(std::move(loaded.history));
            }
        } catch (const std::exception&) {
        }
        return loaded;
    };
    // Made before the await, since this object may be gone when the read finishes. alive() then
    // gives a reference that holds it while the results are published; with none, the results are
    // dropped.
    const FlowGuard<PersistedPreferences> guard(*this);
    Loaded loaded = co_await runBlocking(ports_.blocking, read);
    const auto self = guard.alive();
    if (!self) {
        co_return;
    }
    ports_.usageLedgerEvents.set(std::move(loaded.ledger));
    // Tests the copy taken before the read, so that this branch matches what the read did with the
    // files.
    if (!historyEnabled) {
        ports_.voiceSessionHistory.set({});
        ports_.lastVoiceSession.set(std::nullopt);
        if (loaded.clearFailure) {
            try {
                // Rethrown only to reach the stored exception as a std::exception, so that its
                // text can be recorded.
                std::rethrow_exception(loaded.clearFailure);
            } catch (const std::exception& error) {
                ports_.recordLocalProcessing("dictation.history.error",
                                             describeSystemFailure(error));
            }
        }
        co_return;
    }
    ports_.voiceSessionHistory.set(std::move(loaded.history));
}

// The store comes first and may throw, which leaves the published history untouched for
// voiceHistorySwitchChanged to report. Without a store only the published records are emptied.
void PersistedPreferences::clearDisabledVoiceHistoryStorage() {
    if (ports_.voiceSessionHistoryStore) {
        ports_.voiceSessionHistoryStore->clear();
    }
    ports_.voiceSessionHistory.set({});
    ports_.lastVoiceSession.set(std::nullopt);
}

void PersistedPreferences::clearRetainedVoiceAudio() {
    // The published records lose their audio before the store is asked, so a storage failure
    // cannot leave it reachable through them.
    ports_.voiceSessionHistory.set(scrubRetainedAudio(ports_.voiceSessionHistory.value()));
    if (ports_.lastVoiceSession.value()) {
        // The list holds one record and scrubbing keeps the number of records, so front() is
        // valid.
        ports_.lastVoiceSession.set(scrubRetainedAudio({*ports_.lastVoiceSession.value()}).front());
    }
    if (!ports_.voiceSessionHistoryStore) {
        return;
    }
    try {
        // On success the store's records replace the scrubbed list; on failure the scrubbed list
        // stays and the error is recorded.
        ports_.voiceSessionHistory.set(ports_.voiceSessionHistoryStore->clearRetainedAudio());
    } catch (const std::exception& error) {
        ports_.recordLocalProcessing("dictation.history.error", describeSystemFailure(error));
    }
}

// After a start-over this stays false until a retention period is stored again, which lets a
// caller tell a chosen 30 days from the default 30.
bool PersistedPreferences::voiceHistoryRetentionStored() const {
    return storedByTheUser(ports_.standardDefaults, key::voiceHistoryRetentionDays);
}

void PersistedPreferences::pruneVoiceHistoryToRetention(bool recordTelemetry) {
    // With the history off or no store, nothing is read or published, so the call is harmless
    // then.
    if (!ports_.voiceHistoryEnabled.value() || !ports_.voiceSessionHistoryStore) {
        return;
    }
    // A retention read as its default is only shown: the history is read, not pruned.
    const bool prune = storedByTheUser(ports_.standardDefaults, key::voiceHistoryRetentionDays);
    const std::int64_t days = ports_.voiceHistoryRetentionDays.value();
    try {
        auto& store = *ports_.voiceSessionHistoryStore;
        // Either way the published list becomes what the store returns. With a chosen period of
        // 90, prune receives a limit of 100 records and 90 days.
        ports_.voiceSessionHistory.set(prune ? store.prune(kVoiceHistoryLimit, days)
                                             : store.load());
    } catch (const std::exception& error) {
        // The published list keeps its earlier content after a failure, and the early return
        // leaves out the retention entry.
        ports_.recordLocalProcessing("dictation.history.error", describeSystemFailure(error));
        return;
    }
    // Needs an actual pruning as well as the caller's wish, so the log does not report a retention
    // that was only read as a default.
    if (recordTelemetry && prune) {
        ports_.recordLocalProcessing("dictation.history.retention",
                                     "Encrypted voice metadata retained for " +
                                         std::to_string(days) + " days");
    }
}

} // namespace murla
