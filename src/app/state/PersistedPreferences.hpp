#pragma once

// The user's stored preferences: the saving observers of the persisted properties, the restore
// steps construction runs in its fixed order, and what the voice history's switches do to the
// stored history. Its members are defined in StatePreferences.cpp (the style routing's in
// StateStyles.cpp).
//
// The state object owns one. It is handed, in its Ports, the settings domains, the usage ledger
// and voice history stores, every persisted property it restores and saves, the loading guards it
// shares with the account flows and one function value per call into another flow (the local
// models' keep-loaded policy and warm-up, the Style Lab history, the manual import's preview, the
// activity log, the stored style preset default); what it keeps of its own is its saving
// observers and the loading guards of the voice history and the style routing.

#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/inference/LocalSpeechRecognitionEngine.hpp"
#include "base/Dates.hpp"
#include "base/Preferences.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "core/models/LocalModelWarmup.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/styles/StyleOverrideRouting.hpp"
#include "core/vocabulary/DictationLanguage.hpp"
#include "core/vocabulary/WritingAction.hpp"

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

// Writes one key; a failed write is logged with the key, never the value, and goes no further
// (the property keeps its new value).
void savePreference(Preferences& domain, std::string_view key, PreferenceValue value);
void removePreference(Preferences& domain, std::string_view key);

class PersistedPreferences final : public std::enable_shared_from_this<PersistedPreferences> {
public:
    // What the preferences read and write of the state object. The properties carry their names
    // on the state object.
    struct Ports {
        // The stored histories are read here.
        Executor& blocking;
        Preferences& standardDefaults;
        Preferences& personalDictionaryDefaults;
        Preferences& styleOverrideDefaults;
        // Only an old key is removed from it.
        Preferences& accountSettingsDefaults;
        // None when this session keeps no such store.
        const std::shared_ptr<UsageLedgerStore>& usageLedgerStore;
        const std::shared_ptr<VoiceSessionHistoryStore>& voiceSessionHistoryStore;
        // Shared with the account flows: while one is on, its switch is not saved.
        bool& isLoadingCloudKitPrivateSyncSettings;
        bool& isLoadingMurlaServerSyncSettings;
        bool& isLoadingCloudVoiceHistorySettings;
        // The API base URL used when none is stored.
        std::string_view builtInAPIBaseURL;

        Published<std::string>& apiBaseURLString;
        Published<std::string>& devUnsafeUserID;
        Published<ModelExecutionPolicy>& defaultModelExecutionPolicy;
        Published<bool>& ignoreSmallFixes;
        Published<std::string>& translationFirstLanguageName;
        Published<std::string>& translationFirstLanguageCode;
        Published<std::string>& translationSecondLanguageName;
        Published<std::string>& translationSecondLanguageCode;
        Published<DictationLanguage>& dictationLanguage;
        Published<LocalSpeechRecognitionEngine>& localSpeechRecognitionEngine;
        Published<ParakeetRuntimeState>& parakeetRuntimeState;
        Published<bool>& localRewriteAutoWarmEnabled;
        Published<LocalRewriteKeepLoadedPolicy>& localRewriteKeepLoadedPolicy;
        Published<LocalModelWarmupState>& localModelWarmupState;
        Published<std::optional<LocalRewriteDemoResult>>& localRewriteDemoResult;
        Published<bool>& styleLabHistoryEnabled;
        Published<bool>& voiceHistoryEnabled;
        Published<bool>& voiceAudioRetentionEnabled;
        Published<std::int64_t>& voiceHistoryRetentionDays;
        Published<std::vector<VoiceSessionMetadata>>& voiceSessionHistory;
        Published<std::optional<VoiceSessionMetadata>>& lastVoiceSession;
        Published<std::vector<UsageLedgerEvent>>& usageLedgerEvents;
        Published<bool>& cloudKitPrivateSyncEnabled;
        Published<std::int64_t>& cloudKitPrivateSyncLastRevision;
        Published<std::optional<Timestamp>>& cloudKitPrivateSyncLastSyncedAt;
        Published<bool>& murlaServerSyncEnabled;
        Published<std::int64_t>& murlaServerSyncLastRevision;
        Published<std::optional<Timestamp>>& murlaServerSyncLastSyncedAt;
        Published<bool>& cloudVoiceHistoryEnabled;
        Published<std::optional<Timestamp>>& cloudVoiceHistoryLastSyncedAt;
        Published<bool>& clipboardFallbackEnabled;
        Published<std::set<std::string>>& clipboardFallbackAllowedBundleIDs;
        Published<std::map<std::string, std::string>>& clipboardFallbackAllowedAppNames;
        Published<std::set<std::string>>& focusedSelectionExportAllowedBundleIDs;
        Published<std::map<std::string, std::string>>& focusedSelectionExportAllowedAppNames;
        Published<std::optional<Timestamp>>& onboardingCompletedAt;
        Published<std::optional<std::string>>& preferredOnboardingTrack;
        Published<std::string>& onboardingStepRawValue;
        Published<std::string>& personalDictionaryText;
        Published<std::string>& neverCorrectText;
        Published<bool>& personalDictionaryCaseSensitive;
        Published<std::vector<PerAppStyleDefaultDocument>>& perAppStyleDefaults;
        Published<std::vector<LanguageStyleOverrideDocument>>& languageStyleOverrides;
        Published<StyleLanguageOverrideMode>& styleLanguageOverrideMode;
        Published<std::string>& selectedStyleLanguageCode;

        // The local models: the keep-loaded setting handed to the session pool, and a warm-up
        // request waiting for the running one dropped.
        std::function<void()> applyLocalRewriteKeepLoadedPolicy;
        std::function<void()> forgetPendingWarmup;
        // The Style Lab history switched on (its examples shown) or off (forgotten).
        std::function<void()> loadStyleLabExamples;
        std::function<void()> forgetStyleLabExamples;
        std::function<void()> refreshManualImportPreviewAvailability;
        // An activity entry whose content stayed on this computer.
        std::function<void(const std::string& kind, const std::string& summary)>
            recordLocalProcessing;
        // The stored style preset default shown in the editor (an inconsistent one is removed).
        std::function<void()> restoreActiveStylePresetDefault;
    };

    static std::shared_ptr<PersistedPreferences> make(Ports ports);
    PersistedPreferences(const PersistedPreferences&) = delete;
    PersistedPreferences& operator=(const PersistedPreferences&) = delete;

    // Construction's stored settings: those read before the histories (the saving observers
    // first, so that each restore step writes its normalised value back as the key's rule asks),
    // the usage ledger and the voice history contents under the switches just restored, and the
    // settings read after them.
    void restoreBeforeHistories(std::optional<bool> initialIgnoreSmallFixes);
    Task<void> loadStoredHistories();
    void restoreAfterHistories();
    // The saving observers of the per-application and per-language style overrides and of the
    // language selection (StateStyles.cpp).
    void observeStyleOverrideRouting();
    // Whether the voice history's retention is the user's: stored by them, or no settings file
    // was set aside. Otherwise it only reads as its default, and nothing goes for its age.
    bool voiceHistoryRetentionStored() const;

private:
    friend struct MurlaAppStateTestAccess;

    explicit PersistedPreferences(Ports ports) : ports_(std::move(ports)) {}

    // The saving observers of every persisted property; made once, before anything is restored.
    void observe();
    // Its groups, in the order observe() makes them.
    void observeChoices();
    void observeLocalModelSwitches();
    void observeVoiceHistorySwitches();
    void observeSyncSwitches();
    void observeAllowLists();
    void observePersonalDictionary();

    // One restore step per stored key or group, in construction's order.
    void restoreAPIBaseURL();
    void restoreDevUnsafeUserID();
    void restoreDefaultModelExecutionPolicy();
    void removeLegacyPostProcessingModeKey();
    void restoreDictationLanguage();
    void restoreLocalSpeechRecognitionEngine();
    void restoreParakeetPreparedMarker();
    void restoreIgnoreSmallFixes(std::optional<bool> initialIgnoreSmallFixes);
    // The four texts, then the migration of the old default pair.
    void restoreTranslationPair();
    void migrateLegacyDefaultTranslationPairIfNeeded();
    void restoreLocalRewriteAutoWarmEnabled();
    void restoreLocalRewriteKeepLoadedPolicy();
    void restoreStyleLabHistory();
    void restoreVoiceHistorySettings();
    void restoreSettingsSyncSwitches();
    void restoreAllowLists();
    void removeLegacyIntegrationKeys();
    void restoreOnboardingProgress();
    void restorePersonalDictionary();
    // The style overrides with the language selection (StateStyles.cpp).
    void restoreStyleOverrideRouting();
    void savePerAppStyleDefaults();
    void saveLanguageStyleOverrides();
    void saveStyleLanguageOverrideSelection();

    // The voice history's switches at work: switching the history on or off, dropping the
    // retained recordings, keeping the retention period.
    void voiceHistorySwitchChanged(bool enabled, bool previous);
    void pruneVoiceHistoryToRetention(bool recordTelemetry);
    // Empties the voice history store and the published history; throws what the store throws.
    void clearDisabledVoiceHistoryStorage();
    void clearRetainedVoiceAudio();

    Ports ports_;
    // The saving observers of the persisted properties, and of the style routing.
    std::vector<Subscription> preferenceObservers_;
    std::vector<Subscription> styleRoutingObservers_;
    // Loading guards: while one is on, the matching change observers neither save nor act.
    bool isLoadingVoiceHistorySettings_ = false;
    bool isLoadingStyleOverrideRouting_ = false;
};

} // namespace murla
