#pragma once

// The user's stored preferences: the saving observers of the persisted properties, the restore
// steps construction runs in its fixed order, and what the voice history's switches do to the
// stored history. Its members are defined in StatePreferences.cpp (the API base URL's restore in
// StateConstruction.cpp, the style routing's in StateStyles.cpp); it works on the state object's
// properties and internals as its friend, and keeps nothing of its own.

#include "base/Preferences.hpp"
#include "base/async/Task.hpp"

#include <optional>
#include <string_view>

namespace murla {

class MurlaAppState;

// Writes one key; a failed write is logged with the key, never the value, and goes no further
// (the property keeps its new value).
void savePreference(Preferences& domain, std::string_view key, PreferenceValue value);
void removePreference(Preferences& domain, std::string_view key);

class PersistedPreferences {
public:
    // Construction's stored settings: those read before the histories (the saving observers
    // first, so that each restore step writes its normalised value back as the key's rule asks),
    // the usage ledger and the voice history contents under the switches just restored, and the
    // settings read after them.
    static void restoreBeforeHistories(MurlaAppState& state,
                                       std::optional<bool> initialIgnoreSmallFixes);
    static Task<void> loadStoredHistories(MurlaAppState& state);
    static void restoreAfterHistories(MurlaAppState& state);
    // The saving observers of the per-application and per-language style overrides and of the
    // language selection (StateStyles.cpp).
    static void observeStyleOverrideRouting(MurlaAppState& state);

private:
    // The saving observers of every persisted property; made once, before anything is restored.
    static void observe(MurlaAppState& state);
    // Its groups, in the order observe() makes them.
    static void observeChoices(MurlaAppState& state);
    static void observeLocalModelSwitches(MurlaAppState& state);
    static void observeVoiceHistorySwitches(MurlaAppState& state);
    static void observeSyncSwitches(MurlaAppState& state);
    static void observeAllowLists(MurlaAppState& state);
    static void observePersonalDictionary(MurlaAppState& state);

    // One restore step per stored key or group, in construction's order.
    static void restoreAPIBaseURL(MurlaAppState& state);
    static void restoreDevUnsafeUserID(MurlaAppState& state);
    static void restoreDefaultModelExecutionPolicy(MurlaAppState& state);
    static void removeLegacyPostProcessingModeKey(MurlaAppState& state);
    static void restoreDictationLanguage(MurlaAppState& state);
    static void restoreLocalSpeechRecognitionEngine(MurlaAppState& state);
    static void restoreParakeetPreparedMarker(MurlaAppState& state);
    static void restoreIgnoreSmallFixes(MurlaAppState& state,
                                        std::optional<bool> initialIgnoreSmallFixes);
    // The four texts, then the migration of the old default pair.
    static void restoreTranslationPair(MurlaAppState& state);
    static void migrateLegacyDefaultTranslationPairIfNeeded(MurlaAppState& state);
    static void restoreLocalRewriteAutoWarmEnabled(MurlaAppState& state);
    static void restoreLocalRewriteKeepLoadedPolicy(MurlaAppState& state);
    static void restoreStyleLabHistory(MurlaAppState& state);
    static void restoreVoiceHistorySettings(MurlaAppState& state);
    static void restoreSettingsSyncSwitches(MurlaAppState& state);
    static void restoreAllowLists(MurlaAppState& state);
    static void removeLegacyIntegrationKeys(MurlaAppState& state);
    static void restoreOnboardingProgress(MurlaAppState& state);
    static void restorePersonalDictionary(MurlaAppState& state);
    // The stored style preset default (an inconsistent one is removed) and the style overrides
    // with the language selection (StateStyles.cpp).
    static void restoreActiveStylePresetDefault(MurlaAppState& state);
    static void restoreStyleOverrideRouting(MurlaAppState& state);
    static void savePerAppStyleDefaults(MurlaAppState& state);
    static void saveLanguageStyleOverrides(MurlaAppState& state);
    static void saveStyleLanguageOverrideSelection(MurlaAppState& state);

    // The voice history's switches at work: switching the history on or off, dropping the
    // retained recordings, keeping the retention period.
    static void voiceHistorySwitchChanged(MurlaAppState& state, bool enabled, bool previous);
    static void pruneVoiceHistoryToRetention(MurlaAppState& state, bool recordTelemetry);
    // Empties the voice history store and the published history; throws what the store throws.
    static void clearDisabledVoiceHistoryStorage(MurlaAppState& state);
    static void clearRetainedVoiceAudio(MurlaAppState& state);
};

} // namespace murla
