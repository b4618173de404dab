// Stored preferences: what each key restores to, what is written back at start, and what a
// change of a persisted property does beyond saving.

#include "StateFixture.hpp"

#include "support/FailingFileSystem.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::StateFixture;

// Checks how stored preferences become live state and how live changes get back to the store.
// Restoring, migration and removal of old keys happen while the state object is made, so tests
// seed the stores first and call make() afterwards. Later tests set a property and check its side
// effects: clearing history, pruning by age, dropping a queued warm-up or undoing a switch that
// cannot take effect. Files touched in the background are checked after settle(), while live
// properties change at once.
class StatePreferencesTest : public ::testing::Test, protected StateFixture {
protected:
    Preferences& prefs() { return standardDefaults; }

    // Builds a three-second recording that ended the given number of seconds before the fixture
    // clock's current time. voiceSession(60) therefore started 63 s ago. The random id makes
    // repeated upserts add separate records instead of replacing one.
    VoiceSessionMetadata voiceSession(int secondsAgo) {
        VoiceSessionMetadata record;
        record.sessionID = Uuid::random();
        record.endedAt = clock.now() - std::chrono::seconds(secondsAgo);
        record.startedAt = record.endedAt - std::chrono::seconds(3);
        record.durationSeconds = 3;
        return record;
    }
    // The activity entries of one kind, newest first.
    std::vector<std::string> activity(std::string_view kind) {
        std::vector<std::string> summaries;
        for (const auto& event : state->telemetryEvents.value()) {
            if (event.kind == kind) {
                summaries.push_back(event.summary.str());
            }
        }
        return summaries;
    }
};

TEST_F(StatePreferencesTest, EachKeyRestoresByItsRuleAndIsWrittenBackOnlyWhereTheRuleSays) {
    struct Case {
        std::string name;
        std::string key;
        // Absent means the key is not seeded, which is how a row tests the default for a missing
        // preference.
        std::optional<PreferenceValue> stored;
        std::function<bool(const MurlaAppState&)> restored;
        std::optional<PreferenceValue> afterStart; // absent: the key stays missing
    };
    // Reading a value and correcting the store are separate rules. Retention 14 reads as 30 and is
    // rewritten as 30, but the text "14" also reads as 30 and stays. A revision of 5,000,000,000
    // reads as 1,000,000,000 and -3 reads as 0, with the stored numbers untouched. One non-text
    // entry empties the whole name map, so the valid "kate" entry goes too.
    const std::vector<Case> cases{
        {"known policy", "murla.actions.defaultModelExecutionPolicy", PreferenceValue("cloud"),
         [](auto& s) {
             return s.defaultModelExecutionPolicy.value() == ModelExecutionPolicy::cloud;
         },
         PreferenceValue("cloud")},
        {"unknown policy stays stored", "murla.actions.defaultModelExecutionPolicy",
         PreferenceValue("turbo"),
         [](auto& s) {
             // An unknown policy falls back to automatic in memory while the stored text is left
             // alone, so merely starting the app does not erase it.
             return s.defaultModelExecutionPolicy.value() == ModelExecutionPolicy::automatic;
         },
         PreferenceValue("turbo")},
        {"missing policy is not written", "murla.actions.defaultModelExecutionPolicy", std::nullopt,
         [](auto& s) {
             return s.defaultModelExecutionPolicy.value() == ModelExecutionPolicy::automatic;
         },
         std::nullopt},
        {"unknown language stays stored", "murla.dictation.language", PreferenceValue("tlh"),
         [](auto& s) { return s.dictationLanguage.value() == DictationLanguage::automatic; },
         PreferenceValue("tlh")},
        {"parakeet engine", "murla.dictation.localSpeechRecognitionEngine",
         PreferenceValue("parakeet"),
         [](auto& s) {
             return s.localSpeechRecognitionEngine.value() ==
                    LocalSpeechRecognitionEngine::parakeet;
         },
         PreferenceValue("parakeet")},
        {"prepared parakeet is a candidate", "murla.dictation.parakeetPrepared",
         PreferenceValue(true),
         [](auto& s) {
             // The stored flag alone does not make the model ready or cached; at start it is just
             // a candidate for being found in the cache.
             return s.parakeetRuntimeState.value() == ParakeetRuntimeState::cacheCandidate();
         },
         PreferenceValue(true)},
        {"unknown keep-loaded replaced", "murla.localRewrite.keepLoadedPolicy",
         PreferenceValue("forever"),
         [](auto& s) {
             // Unlike the execution policy, an unknown keep-loaded value is replaced in the store
             // by the five-minute default.
             return s.localRewriteKeepLoadedPolicy.value() ==
                    LocalRewriteKeepLoadedPolicy::fiveMinutes;
         },
         PreferenceValue("5_minutes")},
        {"keep-loaded until quit", "murla.localRewrite.keepLoadedPolicy",
         PreferenceValue("until_quit"),
         [](auto& s) {
             return s.localRewriteKeepLoadedPolicy.value() ==
                    LocalRewriteKeepLoadedPolicy::untilQuit;
         },
         PreferenceValue("until_quit")},
        {"auto-warm stored as text is on", "murla.localRewrite.autoWarmEnabled",
         PreferenceValue("no"), [](auto& s) { return s.localRewriteAutoWarmEnabled.value(); },
         PreferenceValue(true)},
        {"auto-warm off", "murla.localRewrite.autoWarmEnabled", PreferenceValue(false),
         [](auto& s) { return !s.localRewriteAutoWarmEnabled.value(); }, PreferenceValue(false)},
        {"missing flag written at start", "murla.actions.ignoreSmallFixes", std::nullopt,
         [](auto& s) { return !s.ignoreSmallFixes.value(); }, PreferenceValue(false)},
        {"missing translation written at start", "murla.actions.translation.secondLanguageName",
         std::nullopt, [](auto& s) { return s.translationSecondLanguageName.value() == "Spanish"; },
         PreferenceValue("Spanish")},
        {"retention 14 corrected", "murla.voiceHistory.retentionDays", PreferenceValue(14),
         [](auto& s) { return s.voiceHistoryRetentionDays.value() == 30; }, PreferenceValue(30)},
        {"retention as text left", "murla.voiceHistory.retentionDays", PreferenceValue("14"),
         [](auto& s) { return s.voiceHistoryRetentionDays.value() == 30; }, PreferenceValue("14")},
        {"retention 90", "murla.voiceHistory.retentionDays", PreferenceValue(90),
         [](auto& s) { return s.voiceHistoryRetentionDays.value() == 90; }, PreferenceValue(90)},
        {"missing retention not written", "murla.voiceHistory.retentionDays", std::nullopt,
         [](auto& s) { return s.voiceHistoryRetentionDays.value() == 30; }, std::nullopt},
        {"sync revision clamped, not rewritten", "murla.serverSync.lastRevision",
         PreferenceValue(std::int64_t{5'000'000'000}),
         [](auto& s) { return s.murlaServerSyncLastRevision.value() == 1'000'000'000; },
         PreferenceValue(std::int64_t{5'000'000'000})},
        {"negative revision", "murla.cloudKitPrivateSync.lastRevision", PreferenceValue(-3),
         [](auto& s) { return s.cloudKitPrivateSyncLastRevision.value() == 0; },
         PreferenceValue(-3)},
        {"sync switch restored", "murla.cloudVoiceHistory.enabled", PreferenceValue(true),
         [](auto& s) { return s.cloudVoiceHistoryEnabled.value(); }, PreferenceValue(true)},
        {"clipboard ids as stored, saved sorted", "murla.clipboardFallback.allowedBundleIDs",
         PreferenceValue::textList({"kate", " gedit "}),
         [](auto& s) {
             // The ids are kept exactly as stored, blanks included. They are written back in set
             // order, where the leading space puts " gedit " before "kate".
             return s.clipboardFallbackAllowedBundleIDs.value() ==
                    std::set<std::string>{"kate", " gedit "};
         },
         PreferenceValue::textList({" gedit ", "kate"})},
        {"export ids trimmed, blanks dropped", "murla.focusedSelectionExport.allowedBundleIDs",
         PreferenceValue::textList({"kate", " gedit\n", "  "}),
         [](auto& s) {
             // This list is cleaned on reading: " gedit\n" becomes "gedit" and the blank entry
             // disappears, and the cleaned list is what gets saved.
             return s.focusedSelectionExportAllowedBundleIDs.value() ==
                    std::set<std::string>{"gedit", "kate"};
         },
         PreferenceValue::textList({"gedit", "kate"})},
        {"name map with a non-text value is empty", "murla.clipboardFallback.allowedAppNames",
         PreferenceValue(
             PreferenceMap{{"kate", PreferenceValue("Kate")}, {"x", PreferenceValue(3)}}),
         [](auto& s) { return s.clipboardFallbackAllowedAppNames.value().empty(); },
         PreferenceValue::textMap({})},
        {"onboarding step missing reads welcome", "murla.onboarding.step", std::nullopt,
         [](auto& s) { return s.onboardingStepRawValue.value() == "welcome"; }, std::nullopt},
        {"legacy integration list removed", "murla.integration.disabledBundleIDs",
         PreferenceValue::textList({"kate"}), [](auto&) { return true; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps one row's seeded key and start-up writes from reaching
        // the next.
        StateFixture fixture;
        if (c.stored) {
            fixture.standardDefaults.set(c.key, *c.stored);
        }
        const MurlaAppState& s = fixture.make();
        EXPECT_TRUE(c.restored(s));
        // Compares the whole optional, so a key expected to be missing fails the check if start-up
        // wrote a default for it.
        EXPECT_EQ(fixture.standardDefaults.value(c.key), c.afterStart);
    }
}

TEST_F(StatePreferencesTest, InitialIgnoreSmallFixesWinsOverTheStoredFlag) {
    prefs().set("murla.actions.ignoreSmallFixes", true);
    // The argument is an explicit starting value: it beats the stored true and is also saved over
    // it.
    EXPECT_FALSE(make(false).ignoreSmallFixes.value());
    EXPECT_EQ(prefs().value("murla.actions.ignoreSmallFixes"), PreferenceValue(false));
}

TEST_F(StatePreferencesTest, OnlyTheLegacyDefaultPairIsMigrated) {
    struct Case {
        // The four texts follow the order of the keys array below: first name, first code, second
        // name, second code.
        std::array<std::string, 4> stored;
        std::array<std::string, 4> restored;
    };
    // The old pair is recognised after trimming and ignoring case, so " russian", "RU ",
    // "English\n", "en" becomes English and Spanish. All four parts must match: "en-US" in place
    // of "en", or "uk" in place of "ru", marks a user's own choice and is left as it was.
    const std::vector<Case> cases{
        {{" russian", "RU ", "English\n", "en"}, {"English", "en", "Spanish", "es"}},
        {{"Russian", "ru", "English", "en-US"}, {"Russian", "ru", "English", "en-US"}},
        {{"Russian", "uk", "English", "en"}, {"Russian", "uk", "English", "en"}},
        {{"German", "de", "French", "fr"}, {"German", "de", "French", "fr"}},
    };
    const std::array<const char*, 4> keys{"murla.actions.translation.firstLanguageName",
                                          "murla.actions.translation.firstLanguageCode",
                                          "murla.actions.translation.secondLanguageName",
                                          "murla.actions.translation.secondLanguageCode"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored[0] + "/" + c.stored[3]);
        StateFixture fixture;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            fixture.standardDefaults.set(keys[i], c.stored[i]);
        }
        const MurlaAppState& s = fixture.make();
        const std::array<std::string, 4> now{
            s.translationFirstLanguageName.value(), s.translationFirstLanguageCode.value(),
            s.translationSecondLanguageName.value(), s.translationSecondLanguageCode.value()};
        EXPECT_EQ(now, c.restored);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The migrated values must also reach the store, or the next start would read the old
            // pair again.
            EXPECT_EQ(fixture.standardDefaults.text(keys[i]), c.restored[i]);
        }
    }
}

TEST_F(StatePreferencesTest, TurningVoiceHistoryOffClearsItAndSavesBothSwitchesOff) {
    prefs().set("murla.voiceHistory.enabled", true);
    prefs().set("murla.voiceHistory.audioRetentionEnabled", true);
    auto& s = make();
    // Confirms that retention really was restored as on; otherwise finding it off later would
    // prove nothing about the history switch.
    ASSERT_TRUE(s.voiceAudioRetentionEnabled.value());
    // One record goes to the store and another to the live property, because switching off has to
    // clear both places.
    test::Internals::voiceSessionHistoryStore(s)->upsert(voiceSession(60), 100, 30);
    s.lastVoiceSession.set(voiceSession(10));

    s.voiceHistoryEnabled.set(false);
    EXPECT_FALSE(s.voiceAudioRetentionEnabled.value());
    EXPECT_EQ(prefs().value("murla.voiceHistory.enabled"), PreferenceValue(false));
    EXPECT_EQ(prefs().value("murla.voiceHistory.audioRetentionEnabled"), PreferenceValue(false));
    EXPECT_TRUE(test::Internals::voiceSessionHistoryStore(s)->load().empty());
    EXPECT_FALSE(s.lastVoiceSession.value());

    // Retention cannot be turned on while the history is off.
    s.voiceAudioRetentionEnabled.set(true);
    EXPECT_FALSE(s.voiceAudioRetentionEnabled.value());
    EXPECT_EQ(prefs().value("murla.voiceHistory.audioRetentionEnabled"), PreferenceValue(false));
}

TEST_F(StatePreferencesTest, AHistoryThatCannotBeClearedKeepsTheSwitchOnAndIsReported) {
    prefs().set("murla.voiceHistory.enabled", true);
    FailingFileSystem failing(RealFileSystem::shared());
    auto c = collaborators();
    // The state is assembled from adjusted collaborators so that its history store, at the usual
    // path, goes through the failing file system. The callback returns the same 32 bytes each
    // time, so the record can still be read back at the end.
    c.voiceSessionHistoryStore = std::make_shared<VoiceSessionHistoryStore>(
        VoiceSessionHistoryStore::defaultFile(paths), failing, [] { return Bytes(32, 7); }, clock);
    state = MurlaAppState::make(std::move(c));
    test::Internals::voiceSessionHistoryStore(*state)->upsert(voiceSession(60), 100, 30);
    // Failures are armed after the upsert, so the record is saved normally first. Both kinds of
    // removal fail, which makes the test independent of the one used for clearing.
    failing.failOperation(FileOperation::remove);
    failing.failOperation(FileOperation::removeAll);

    state->voiceHistoryEnabled.set(false);
    // The switch returns to on because the data still exists; showing it as off would hide a
    // record that remains on disk. A single error entry also shows that setting the switch back is
    // not reported a second time.
    EXPECT_TRUE(state->voiceHistoryEnabled.value());
    EXPECT_EQ(prefs().value("murla.voiceHistory.enabled"), PreferenceValue(true));
    EXPECT_EQ(activity("dictation.history.error").size(), 1U);
    EXPECT_EQ(test::Internals::voiceSessionHistoryStore(*state)->load().size(), 1U);
}

TEST_F(StatePreferencesTest, RetentionChangesPruneAndOnlyARealChangeIsRecorded) {
    prefs().set("murla.voiceHistory.enabled", true);
    auto& s = make();
    // 10 * 86400 s is ten days: inside a 30-day retention and outside a 7-day one, so this record
    // tells the two settings apart. The second record, one minute old, survives both.
    test::Internals::voiceSessionHistoryStore(s)->upsert(voiceSession(10 * 86400), 100, 30);
    test::Internals::voiceSessionHistoryStore(s)->upsert(voiceSession(60), 100, 30);

    // 30 is already the value in force, so nothing is logged. The assignment still runs the
    // pruning pass, which also brings both records, written straight to the store, into the live
    // list.
    s.voiceHistoryRetentionDays.set(30);
    EXPECT_TRUE(activity("dictation.history.retention").empty());
    EXPECT_EQ(s.voiceSessionHistory.value().size(), 2U) << "the same days still prune";

    // Seven days drops the ten-day-old record and leaves the recent one. This is the first real
    // change, hence the first activity entry.
    s.voiceHistoryRetentionDays.set(7);
    EXPECT_EQ(activity("dictation.history.retention"),
              std::vector<std::string>{"Encrypted voice metadata retained for 7 days"});
    EXPECT_EQ(s.voiceSessionHistory.value().size(), 1U);
    EXPECT_EQ(prefs().value("murla.voiceHistory.retentionDays"), PreferenceValue(7));

    // A value outside the choices becomes 30, which is a change from 7.
    s.voiceHistoryRetentionDays.set(14);
    EXPECT_EQ(s.voiceHistoryRetentionDays.value(), 30);
    EXPECT_EQ(prefs().value("murla.voiceHistory.retentionDays"), PreferenceValue(30));
    EXPECT_EQ(activity("dictation.history.retention").size(), 2U);
}

TEST_F(StatePreferencesTest, TurningAudioRetentionOffDropsRetainedRecordings) {
    prefs().set("murla.voiceHistory.enabled", true);
    prefs().set("murla.voiceHistory.audioRetentionEnabled", true);
    auto& s = make();
    VoiceSessionMetadata retained = voiceSession(30);
    // The record is placed in the live properties alone, and its path is just a sample value: the
    // checks concern the metadata, not a real recording.
    retained.rawAudioRetained = true;
    retained.audioFilePath = Text("/somewhere/a.wav");
    s.voiceSessionHistory.set({retained});
    s.lastVoiceSession.set(retained);

    s.voiceAudioRetentionEnabled.set(false);
    EXPECT_EQ(prefs().value("murla.voiceHistory.audioRetentionEnabled"), PreferenceValue(false));
    // The session itself must survive and lose just its audio flag and path, in contrast to
    // switching the whole history off, which removes it.
    ASSERT_TRUE(s.lastVoiceSession.value());
    EXPECT_FALSE(s.lastVoiceSession.value()->rawAudioRetained);
    EXPECT_FALSE(s.lastVoiceSession.value()->audioFilePath);
    for (const auto& record : s.voiceSessionHistory.value()) {
        EXPECT_FALSE(record.rawAudioRetained);
    }
}

TEST_F(StatePreferencesTest, LocalModelSwitchesDropWhatNoLongerApplies) {
    auto& s = make();
    // The request is planted directly, as if a launch warm-up were still waiting. Turning
    // auto-warm off has to discard it, or it could still run against the user's choice.
    test::Internals::pendingLocalModelWarmupRequest(s) =
        LocalModelWarmupRequest{LocalModelWarmupTrigger::launch};
    s.localRewriteAutoWarmEnabled.set(false);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(s));
    EXPECT_EQ(prefs().value("murla.localRewrite.autoWarmEnabled"), PreferenceValue(false));

    // The ready state is set by hand, so no model is loaded. Changing to one hour leaves it as it
    // is, while "after use" means a model does not stay loaded between uses and resets the state
    // to idle.
    s.localModelWarmupState.set(LocalModelWarmupState::ready("m", "abc"));
    s.localRewriteKeepLoadedPolicy.set(LocalRewriteKeepLoadedPolicy::oneHour);
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::ready("m", "abc"));
    s.localRewriteKeepLoadedPolicy.set(LocalRewriteKeepLoadedPolicy::afterUse);
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::idle());
    EXPECT_EQ(prefs().value("murla.localRewrite.keepLoadedPolicy"), PreferenceValue("after_use"));
}

TEST_F(StatePreferencesTest, StyleLabHistorySwitchLoadsOrClearsTheExamples) {
    // A separate store object on the same default path writes the example before the state exists,
    // and later reads the file independently of the state.
    StyleLabHistoryStore store(StyleLabHistoryStore::defaultFilePath(paths),
                               RealFileSystem::shared());
    StyleLabExample first;
    first.id = Uuid::random();
    first.createdAt = clock.now();
    first.originalText = Text("hello");
    first.revisedText = Text("Hello.");
    store.save({first});

    prefs().set("murla.styleLab.historyEnabled", true);
    auto& s = make();
    // Loading the examples completes on a later turn, so the list and the selection of the first
    // example are checked after settling.
    settle();
    ASSERT_EQ(s.styleLabExamples.value().size(), 1U);
    EXPECT_EQ(s.selectedStyleLabExampleID.value(), first.id);

    // Sets the internal active id as well, to check that it is cleared together with the list and
    // the selection and does not point to an example that is gone.
    test::Internals::activeStyleLabExampleID(s) = first.id;
    s.styleLabHistoryEnabled.set(false);
    EXPECT_TRUE(s.styleLabExamples.value().empty());
    EXPECT_FALSE(s.selectedStyleLabExampleID.value());
    EXPECT_FALSE(test::Internals::activeStyleLabExampleID(s));
    // Memory is emptied at once, but the file is cleared in the background, so the store is read
    // after this.
    settle();
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(prefs().value("murla.styleLab.historyEnabled"), PreferenceValue(false));
}

TEST_F(StatePreferencesTest, PersonalDictionaryLivesInItsOwnDomain) {
    personalDictionaryDefaults.set("murla.personalDictionary.terms", "Murla");
    auto& s = make();
    EXPECT_EQ(s.personalDictionaryText.value(), "Murla");
    // The missing case flag is written as false at start, and it goes to the dictionary's own
    // store.
    EXPECT_EQ(personalDictionaryDefaults.value("murla.personalDictionary.caseSensitive"),
              PreferenceValue(false));
    s.neverCorrectText.set("iPhone");
    EXPECT_EQ(personalDictionaryDefaults.text("murla.personalDictionary.neverCorrect"), "iPhone");
    // Guards the separation: a later edit must not leak a copy into the general preferences.
    EXPECT_FALSE(prefs().contains("murla.personalDictionary.neverCorrect"));
}

TEST_F(StatePreferencesTest, LegacyKeysAreRemovedFromTheirDomains) {
    accountSettingsDefaults.set("murla.dictation.postProcessingMode", "fix");
    prefs().set("murla.integration.disabledAppNames", PreferenceValue::textMap({{"a", "A"}}));
    // The returned state is not needed, since making it is what removes the old keys. The two keys
    // sit in different stores, so both clean-ups are covered.
    make();
    EXPECT_FALSE(accountSettingsDefaults.contains("murla.dictation.postProcessingMode"));
    EXPECT_FALSE(prefs().contains("murla.integration.disabledAppNames"));
}

} // namespace
} // namespace murla
