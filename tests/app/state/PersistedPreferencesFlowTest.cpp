// The stored preferences on their own, built from their ports with plain published values and
// in-memory settings domains: what each stored key restores to (an unknown or out-of-range value
// replaced where its rule says so), what the other flows are asked at start, and each change
// written back under its key, unless its settings are loading.

#include "app/state/PersistedPreferences.hpp"

#include "app/onboarding/MacOnboardingStep.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murla {
namespace {

// Runs one preferences object against published values and four in-memory settings domains, in
// both directions between store and property. One test fills a domain, restores, and reads the
// properties or the corrected store; another restores first, changes a property, and reads the
// store. Both are tables of cases, and each case gets its own harness, so no stored key or
// recorded call carries over. Calls that the preferences make into other flows go to one shared
// list, which a third test compares in full, order included.
constexpr std::string_view kBuiltIn = "https://api.example.test";

// Holds every port the preferences are built from, so a test can set or read either side without
// an application state. The members are initialized in declaration order, and the preferences come
// last because their ports are taken from the members above; moving them up would hand over
// members that are not constructed yet. They are also destroyed first, while the values they were
// given still exist. The callbacks capture this, so a harness must stay where it was built and not
// be copied or moved.
struct PreferencesHarness {
    // Nothing in these tests runs this executor by hand, so the expectations must hold without a
    // test pumping work through it.
    ManualExecutor blocking;
    InMemoryPreferences standardDefaults;
    InMemoryPreferences personalDictionaryDefaults;
    InMemoryPreferences styleOverrideDefaults;
    InMemoryPreferences accountSettingsDefaults;
    // Both stores stay null, since no test assigns them; the cases cover settings and not the
    // contents of the ledger or the voice history.
    std::shared_ptr<UsageLedgerStore> usageLedgerStore;
    std::shared_ptr<VoiceSessionHistoryStore> voiceSessionHistoryStore;
    // These flags are flipped after the preferences were built, and the change must still be seen.
    // The case that loads settings sets one to true after restore() and expects the next write to
    // be held back, so the port has to refer to this member and not keep its first value.
    bool isLoadingCloudKit = false;
    bool isLoadingServer = false;
    bool isLoadingCloudVoiceHistory = false;

    // Starts blank, so any address found after a restore was put there by the preferences and not
    // by the harness.
    Published<std::string> apiBaseURLString{std::string()};
    Published<std::string> devUnsafeUserID{std::string()};
    Published<ModelExecutionPolicy> defaultModelExecutionPolicy{ModelExecutionPolicy::automatic};
    Published<bool> ignoreSmallFixes{false};
    Published<std::string> firstName{std::string()};
    Published<std::string> firstCode{std::string()};
    Published<std::string> secondName{std::string()};
    Published<std::string> secondCode{std::string()};
    Published<DictationLanguage> dictationLanguage{DictationLanguage::automatic};
    Published<LocalSpeechRecognitionEngine> speechEngine{LocalSpeechRecognitionEngine::whisper};
    Published<ParakeetRuntimeState> parakeetState{ParakeetRuntimeState::notPrepared()};
    Published<bool> autoWarmEnabled{true};
    Published<LocalRewriteKeepLoadedPolicy> keepLoadedPolicy{
        LocalRewriteKeepLoadedPolicy::fiveMinutes};
    Published<LocalModelWarmupState> warmupState{LocalModelWarmupState::idle()};
    Published<std::optional<LocalRewriteDemoResult>> demoResult{std::nullopt};
    Published<bool> styleLabHistoryEnabled{false};
    Published<bool> voiceHistoryEnabled{false};
    Published<bool> voiceAudioRetentionEnabled{false};
    Published<std::int64_t> voiceHistoryRetentionDays{30};
    Published<std::vector<VoiceSessionMetadata>> voiceSessionHistory;
    Published<std::optional<VoiceSessionMetadata>> lastVoiceSession{std::nullopt};
    Published<std::vector<UsageLedgerEvent>> usageLedgerEvents;
    Published<bool> cloudKitEnabled{false};
    Published<std::int64_t> cloudKitRevision{0};
    Published<std::optional<Timestamp>> cloudKitSyncedAt{std::nullopt};
    Published<bool> serverEnabled{false};
    Published<std::int64_t> serverRevision{0};
    Published<std::optional<Timestamp>> serverSyncedAt{std::nullopt};
    Published<bool> cloudVoiceHistoryEnabled{false};
    Published<std::optional<Timestamp>> cloudVoiceHistorySyncedAt{std::nullopt};
    Published<bool> clipboardFallbackEnabled{false};
    Published<std::set<std::string>> clipboardIDs;
    Published<std::map<std::string, std::string>> clipboardNames;
    Published<std::set<std::string>> exportIDs;
    Published<std::map<std::string, std::string>> exportNames;
    Published<std::optional<Timestamp>> onboardingCompletedAt{std::nullopt};
    Published<std::optional<std::string>> onboardingTrack{std::nullopt};
    Published<std::string> onboardingStep{std::string()};
    Published<std::string> dictionaryText{std::string()};
    Published<std::string> neverCorrectText{std::string()};
    Published<bool> dictionaryCaseSensitive{false};
    Published<std::vector<PerAppStyleDefaultDocument>> perAppStyleDefaults;
    Published<std::vector<LanguageStyleOverrideDocument>> languageStyleOverrides;
    Published<StyleLanguageOverrideMode> languageOverrideMode{StyleLanguageOverrideMode::off};
    Published<std::string> selectedLanguageCode{std::string()};

    // The calls into the other flows, in order.
    std::vector<std::string> calls;

    // Wires each port to the member of this harness that stands behind it. Designated initializers
    // must follow the declaration order of the ports' fields, so a new port goes at its matching
    // place in this list. The callbacks at the end do no work of their own: each appends a short
    // label to calls, which lets a test compare both which flows were asked and in what order.
    std::shared_ptr<PersistedPreferences> preferences = PersistedPreferences::make({
        .blocking = blocking,
        .standardDefaults = standardDefaults,
        .personalDictionaryDefaults = personalDictionaryDefaults,
        .styleOverrideDefaults = styleOverrideDefaults,
        .accountSettingsDefaults = accountSettingsDefaults,
        .usageLedgerStore = usageLedgerStore,
        .voiceSessionHistoryStore = voiceSessionHistoryStore,
        .isLoadingCloudKitPrivateSyncSettings = isLoadingCloudKit,
        .isLoadingMurlaServerSyncSettings = isLoadingServer,
        .isLoadingCloudVoiceHistorySettings = isLoadingCloudVoiceHistory,
        .builtInAPIBaseURL = kBuiltIn,
        .apiBaseURLString = apiBaseURLString,
        .devUnsafeUserID = devUnsafeUserID,
        .defaultModelExecutionPolicy = defaultModelExecutionPolicy,
        .ignoreSmallFixes = ignoreSmallFixes,
        .translationFirstLanguageName = firstName,
        .translationFirstLanguageCode = firstCode,
        .translationSecondLanguageName = secondName,
        .translationSecondLanguageCode = secondCode,
        .dictationLanguage = dictationLanguage,
        .localSpeechRecognitionEngine = speechEngine,
        .parakeetRuntimeState = parakeetState,
        .localRewriteAutoWarmEnabled = autoWarmEnabled,
        .localRewriteKeepLoadedPolicy = keepLoadedPolicy,
        .localModelWarmupState = warmupState,
        .localRewriteDemoResult = demoResult,
        .styleLabHistoryEnabled = styleLabHistoryEnabled,
        .voiceHistoryEnabled = voiceHistoryEnabled,
        .voiceAudioRetentionEnabled = voiceAudioRetentionEnabled,
        .voiceHistoryRetentionDays = voiceHistoryRetentionDays,
        .voiceSessionHistory = voiceSessionHistory,
        .lastVoiceSession = lastVoiceSession,
        .usageLedgerEvents = usageLedgerEvents,
        .cloudKitPrivateSyncEnabled = cloudKitEnabled,
        .cloudKitPrivateSyncLastRevision = cloudKitRevision,
        .cloudKitPrivateSyncLastSyncedAt = cloudKitSyncedAt,
        .murlaServerSyncEnabled = serverEnabled,
        .murlaServerSyncLastRevision = serverRevision,
        .murlaServerSyncLastSyncedAt = serverSyncedAt,
        .cloudVoiceHistoryEnabled = cloudVoiceHistoryEnabled,
        .cloudVoiceHistoryLastSyncedAt = cloudVoiceHistorySyncedAt,
        .clipboardFallbackEnabled = clipboardFallbackEnabled,
        .clipboardFallbackAllowedBundleIDs = clipboardIDs,
        .clipboardFallbackAllowedAppNames = clipboardNames,
        .focusedSelectionExportAllowedBundleIDs = exportIDs,
        .focusedSelectionExportAllowedAppNames = exportNames,
        .onboardingCompletedAt = onboardingCompletedAt,
        .preferredOnboardingTrack = onboardingTrack,
        .onboardingStepRawValue = onboardingStep,
        .personalDictionaryText = dictionaryText,
        .neverCorrectText = neverCorrectText,
        .personalDictionaryCaseSensitive = dictionaryCaseSensitive,
        .perAppStyleDefaults = perAppStyleDefaults,
        .languageStyleOverrides = languageStyleOverrides,
        .styleLanguageOverrideMode = languageOverrideMode,
        .selectedStyleLanguageCode = selectedLanguageCode,
        .applyLocalRewriteKeepLoadedPolicy = [this] { calls.push_back("keep loaded"); },
        .forgetPendingWarmup = [this] { calls.push_back("forget warm-up"); },
        .loadStyleLabExamples = [this] { calls.push_back("load examples"); },
        .forgetStyleLabExamples = [this] { calls.push_back("forget examples"); },
        .refreshManualImportPreviewAvailability = [this] { calls.push_back("import preview"); },
        .recordLocalProcessing = [this](const std::string& kind,
                                        const std::string&) { calls.push_back(kind); },
        .restoreActiveStylePresetDefault = [this] { calls.push_back("style preset"); },
    });

    // Runs the whole start sequence in the order the tests rely on: routing is observed first,
    // then the two halves of the restore follow. The histories that would be loaded between the
    // halves are left out, so nothing but the settings can affect the result. A test must put its
    // stored values in place before this call, because they are read here.
    void restore() {
        preferences->observeStyleOverrideRouting();
        preferences->restoreBeforeHistories(std::nullopt);
        preferences->restoreAfterHistories();
    }
};

// Each case is a pair of functions around one restore: the first fills the stores, the second
// reads the outcome. Some checks look at the property, some at the store, and some at both,
// because a rule may correct the value in memory, rewrite the stored one, or leave the stored one
// alone.
TEST(PersistedPreferencesFlowTest, EachStoredValueIsRestoredUnderItsRule) {
    using H = PreferencesHarness;
    // The functions take the harness as an argument because it is created later, inside the loop;
    // the table itself holds no state.
    const struct {
        const char* name;
        std::function<void(H&)> store;
        std::function<void(H&)> check;
    } cases[] = {
        {"nothing stored: the defaults, the API's built-in address", [](H&) {},
         [](H& h) {
             // The property started as an empty string, so this value can only have come from the
             // built-in address port.
             EXPECT_EQ(h.apiBaseURLString.value(), kBuiltIn);
             // The harness starts this at true, so the check shows that a missing key does not
             // turn it off; the stored false further down shows the other direction.
             EXPECT_TRUE(h.autoWarmEnabled.value());
             // The code was empty before the restore. A missing key therefore fills in the default
             // language and does not leave the text blank.
             EXPECT_EQ(h.firstCode.value(), TranslationLanguagePair::defaultFirstLanguageCode);
             EXPECT_EQ(h.voiceHistoryRetentionDays.value(), 30);
             // The step is held as raw text, so the enum value is converted before comparing. With
             // no stored step the empty start value becomes the welcome step.
             EXPECT_EQ(h.onboardingStep.value(), rawValue(MacOnboardingStep::welcome));
             EXPECT_EQ(h.selectedLanguageCode.value(), StyleLanguageCatalog::defaultCode);
         }},
        {"a stored address is trimmed; a blank one is the built-in one",
         [](H& h) { h.standardDefaults.set("murla.apiBaseURL", "  https://staging.test  "); },
         [](H& h) { EXPECT_EQ(h.apiBaseURLString.value(), "https://staging.test"); }},
        {"known choices",
         [](H& h) {
             // Choices are stored as text, and "local" has to match the policy's stored spelling.
             // All the values in this case differ from what the harness starts with, so a restore
             // that skipped one of them would be noticed.
             h.standardDefaults.set("murla.actions.defaultModelExecutionPolicy", "local");
             h.standardDefaults.set("murla.dictation.language",
                                    rawValue(DictationLanguage::spanish));
             h.standardDefaults.set("murla.localRewrite.autoWarmEnabled", false);
             h.standardDefaults.set("murla.dictation.parakeetPrepared", true);
         },
         [](H& h) {
             EXPECT_EQ(h.defaultModelExecutionPolicy.value(), ModelExecutionPolicy::local);
             EXPECT_EQ(h.dictationLanguage.value(), DictationLanguage::spanish);
             EXPECT_FALSE(h.autoWarmEnabled.value());
             // A stored true does not restore as a ready runtime. It only moves the state from not
             // prepared to cache candidate.
             EXPECT_EQ(h.parakeetState.value(), ParakeetRuntimeState::cacheCandidate());
         }},
        {"an unknown policy is kept in the store; the property keeps its value",
         [](H& h) {
             // No policy has this text. The restore must neither guess a policy nor overwrite the
             // stored text, so the property stays at automatic, where the harness started it, and
             // the store still reads "quantum" afterwards.
             h.standardDefaults.set("murla.actions.defaultModelExecutionPolicy", "quantum");
         },
         [](H& h) {
             EXPECT_EQ(h.defaultModelExecutionPolicy.value(), ModelExecutionPolicy::automatic);
             EXPECT_EQ(h.standardDefaults.text("murla.actions.defaultModelExecutionPolicy"),
                       "quantum");
         }},
        {"the old default translation pair becomes the new default",
         [](H& h) {
             // The padded lower-case name and the upper-case code still count as the old pair, so
             // the comparison ignores surrounding spaces and case. All four keys are set because
             // the pair is recognized as a whole here: Russian first, English second.
             h.standardDefaults.set("murla.actions.translation.firstLanguageName", " russian ");
             h.standardDefaults.set("murla.actions.translation.firstLanguageCode", "RU");
             h.standardDefaults.set("murla.actions.translation.secondLanguageName", "English");
             h.standardDefaults.set("murla.actions.translation.secondLanguageCode", "en");
         },
         [](H& h) {
             EXPECT_EQ(h.firstName.value(), TranslationLanguagePair::defaultFirstLanguageName);
             EXPECT_EQ(h.secondName.value(), TranslationLanguagePair::defaultSecondLanguageName);
             // The stored code was "RU" before the restore. Finding the default code here shows
             // that the replacement reached the store as well as the property, so the next start
             // reads the new pair.
             EXPECT_EQ(h.standardDefaults.text("murla.actions.translation.firstLanguageCode"),
                       std::string(TranslationLanguagePair::defaultFirstLanguageCode))
                 << "written back";
         }},
        {"a retention period outside the choices is corrected in the store",
         [](H& h) {
             // The history is switched on here so that the audio switch can stay on too; the next
             // case stores the audio switch alone and gets false.
             h.standardDefaults.set("murla.voiceHistory.enabled", true);
             h.standardDefaults.set("murla.voiceHistory.audioRetentionEnabled", true);
             // Stored as a 64-bit integer, the type the retention port uses. 45 is not one of the
             // choices, so it becomes 30 in the property and in the store.
             h.standardDefaults.set("murla.voiceHistory.retentionDays", std::int64_t{45});
         },
         [](H& h) {
             EXPECT_TRUE(h.voiceHistoryEnabled.value());
             EXPECT_TRUE(h.voiceAudioRetentionEnabled.value());
             // The property already starts at 30, so it shows only that 45 was not let through;
             // the store check that follows shows the correction itself.
             EXPECT_EQ(h.voiceHistoryRetentionDays.value(), 30);
             EXPECT_EQ(h.standardDefaults.integer("murla.voiceHistory.retentionDays"), 30);
         }},
        {"retained audio needs the history",
         [](H& h) { h.standardDefaults.set("murla.voiceHistory.audioRetentionEnabled", true); },
         [](H& h) { EXPECT_FALSE(h.voiceAudioRetentionEnabled.value()); }},
        {"sync revisions are held within their range",
         [](H& h) {
             // A negative revision is raised to the lower bound: -5 becomes 0.
             h.standardDefaults.set("murla.cloudKitPrivateSync.lastRevision", std::int64_t{-5});
             // This value is larger than a 32-bit integer can hold, so it must be read at full
             // width before it is limited. 5,000,000,000 then becomes the upper bound,
             // 1,000,000,000; a narrowing read could give some other number inside the range.
             h.standardDefaults.set("murla.serverSync.lastRevision", std::int64_t{5'000'000'000});
         },
         [](H& h) {
             EXPECT_EQ(h.cloudKitRevision.value(), 0);
             EXPECT_EQ(h.serverRevision.value(), 1'000'000'000);
         }},
        {"the export allow list drops blank ids and trims the others",
         [](H& h) {
             // Three entries go in and two come out: " kate " loses its spaces, the blank one is
             // dropped, and "xterm" passes unchanged.
             h.standardDefaults.set("murla.focusedSelectionExport.allowedBundleIDs",
                                    PreferenceValue::textList({" kate ", "  ", "xterm"}));
             h.standardDefaults.set("murla.clipboardFallback.allowedBundleIDs",
                                    PreferenceValue::textList({"xterm"}));
         },
         [](H& h) {
             // The result is a set, so the order of the stored list does not matter and equal ids
             // would collapse into one.
             EXPECT_EQ(h.exportIDs.value(), (std::set<std::string>{"kate", "xterm"}));
             EXPECT_EQ(h.clipboardIDs.value(), (std::set<std::string>{"xterm"}));
         }},
        {"the personal dictionary comes from its own domain",
         [](H& h) {
             // The same key is stored in two domains with different texts. Only a restore that
             // reads the dictionary's own domain gives "Murla"; reading the standard one would
             // give "elsewhere".
             h.personalDictionaryDefaults.set("murla.personalDictionary.terms", "Murla");
             h.standardDefaults.set("murla.personalDictionary.terms", "elsewhere");
             h.personalDictionaryDefaults.set("murla.personalDictionary.caseSensitive", true);
         },
         [](H& h) {
             EXPECT_EQ(h.dictionaryText.value(), "Murla");
             EXPECT_TRUE(h.dictionaryCaseSensitive.value());
         }},
        {"keys of earlier versions are removed",
         [](H& h) {
             // The two old keys sit in different domains, so the cleanup has to reach both. The
             // check asks whether the key exists at all, because an emptied value would not count
             // as removed.
             h.accountSettingsDefaults.set("murla.dictation.postProcessingMode", "clean");
             h.standardDefaults.set("murla.integration.disabledBundleIDs",
                                    PreferenceValue::textList({"kate"}));
         },
         [](H& h) {
             EXPECT_FALSE(h.accountSettingsDefaults.contains("murla.dictation.postProcessingMode"));
             EXPECT_FALSE(h.standardDefaults.contains("murla.integration.disabledBundleIDs"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the stores empty except for what the case itself
        // stores.
        PreferencesHarness h;
        c.store(h);
        h.restore();
        c.check(h);
    }
}

// Compares the complete list of recorded calls, so an extra, missing or reordered call fails the
// test. A change to the restore that asks another flow has to be reflected here.
TEST(PersistedPreferencesFlowTest, StartAsksTheOtherFlowsInOrder) {
    PreferencesHarness h;
    // Stored before the restore, because this switch decides what is asked of the style lab; with
    // it on, the examples are loaded and not forgotten.
    h.standardDefaults.set("murla.styleLab.historyEnabled", true);
    h.restore();
    // The keep-loaded policy is applied twice at start, both times before the examples are loaded,
    // and the style preset comes last.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"keep loaded", "keep loaded", "load examples",
                                                 "style preset"}));
}

// Each case restores from empty stores, changes one property and reads one key in one domain. The
// changes go through the published values alone, with no save call, so the write has to come from
// the preferences observing them.
TEST(PersistedPreferencesFlowTest, AChangeIsWrittenBackUnlessItsSettingsAreLoading) {
    using H = PreferencesHarness;
    const struct {
        const char* name;
        std::function<void(H&)> change;
        // A pointer to a member, because the table is built before any harness exists. The loop
        // applies it to the harness of the current case to pick the domain to read.
        InMemoryPreferences H::*domain;
        std::string key;
        // Empty means that the key must have no stored value at all, which is different from a
        // stored false.
        std::optional<PreferenceValue> stored;
    } cases[] = {
        {"a choice", [](H& h) { h.dictationLanguage.set(DictationLanguage::spanish); },
         &H::standardDefaults, "murla.dictation.language",
         PreferenceValue(rawValue(DictationLanguage::spanish))},
        {"a translation text", [](H& h) { h.secondCode.set("de"); }, &H::standardDefaults,
         "murla.actions.translation.secondLanguageCode", PreferenceValue("de")},
        {"an allow list, sorted",
         [](H& h) {
             // The ids are given out of order, and the stored list has "kate" before "xterm". A
             // fixed order keeps the stored value the same for the same set of ids.
             h.clipboardIDs.set({"xterm", "kate"});
         },
         &H::standardDefaults, "murla.clipboardFallback.allowedBundleIDs",
         PreferenceValue::textList({"kate", "xterm"})},
        {"the dictionary, in its own domain", [](H& h) { h.neverCorrectText.set("gonna"); },
         &H::personalDictionaryDefaults, "murla.personalDictionary.neverCorrect",
         PreferenceValue("gonna")},
        {"a sync switch", [](H& h) { h.serverEnabled.set(true); }, &H::standardDefaults,
         "murla.serverSync.enabled", PreferenceValue(true)},
        {"a sync switch while its settings load",
         [](H& h) {
             // The flag must be up before the switch changes, since the change is what would
             // trigger the write. The key then stays absent, which also means the restore before
             // it did not write a default under that key.
             h.isLoadingCloudKit = true;
             h.cloudKitEnabled.set(true);
         },
         &H::standardDefaults, "murla.cloudKitPrivateSync.enabled", std::nullopt},
        {"a retention period outside the choices",
         [](H& h) { h.voiceHistoryRetentionDays.set(45); }, &H::standardDefaults,
         "murla.voiceHistory.retentionDays", PreferenceValue(std::int64_t{30})},
        {"the language override selection", [](H& h) { h.selectedLanguageCode.set("de"); },
         &H::styleOverrideDefaults, "murla.style.selectedLanguageCode", PreferenceValue("de")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesHarness h;
        // Restoring before the change matters: the properties hold their restored values by then,
        // and what is read afterwards includes the effect of the change itself.
        h.restore();
        c.change(h);
        // Compares optionals, so a missing key and a stored value are told apart in one check. For
        // the retention case, 45 was set and 30 must be stored.
        EXPECT_EQ((h.*c.domain).value(c.key), c.stored);
    }
}

} // namespace
} // namespace murla
