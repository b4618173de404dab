// The histories at start once the settings file was set aside: the switches read as their
// defaults (off), which is no choice of the user's, so nothing stored is emptied on them until the
// user stores the switch again.

#include "app/state/flows/DictationFlow.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace murla {
namespace {

using namespace std::chrono_literals;

class StartedOverHistoriesTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Runs create() to its end on the manual executors.
    MurlaAppState& create() {
        auto built = spawn(main, MurlaAppState::create(collaborators(), std::nullopt));
        settle();
        EXPECT_TRUE(built.isDone());
        state = built.result();
        return *state;
    }
    // A later start of the program on the same files.
    MurlaAppState& restart() {
        state.reset();
        settle();
        return create();
    }

    VoiceSessionHistoryStore historyStore() {
        const Bytes key(32, 7);
        return VoiceSessionHistoryStore(
            VoiceSessionHistoryStore::defaultFile(paths), RealFileSystem::shared(),
            [key] { return key; }, clock);
    }
    std::filesystem::path audio() { return historyStore().audioDirectory() / "a.wav"; }
    StyleLabHistoryStore styleLabStore() {
        return StyleLabHistoryStore(StyleLabHistoryStore::defaultFilePath(paths),
                                    RealFileSystem::shared());
    }

    // A dictation of 40 days ago with its recording kept, and one Style Lab example.
    void seedHistories() {
        VoiceSessionMetadata record;
        record.sessionID = Uuid::random();
        record.endedAt = clock.now() - 40 * 24h;
        record.startedAt = record.endedAt - 3s;
        record.durationSeconds = 3;
        record.rawAudioRetained = true;
        record.audioFilePath = audio().string();
        std::filesystem::create_directories(audio().parent_path());
        test::writeFileForTest(audio(), "RIFF");
        historyStore().upsert(record, 100, 365);
        StyleLabExample example;
        example.id = Uuid::random();
        example.createdAt = clock.now();
        example.originalText = Text("hello");
        example.revisedText = Text("Hello.");
        styleLabStore().save({example});
    }

    bool everythingKept() {
        const auto history = historyStore().load();
        return history.size() == 1 && history[0].rawAudioRetained &&
               std::filesystem::exists(audio()) && styleLabStore().load().size() == 1;
    }
};

TEST_F(StartedOverHistoriesTest, NothingIsEmptiedOnADefaultAtThisStartOrAnyLaterOne) {
    seedHistories();
    standardDefaults.set(kStartedOverAtKey, clock.now());

    MurlaAppState& s = create();
    EXPECT_FALSE(s.voiceHistoryEnabled.value());
    EXPECT_TRUE(s.voiceSessionHistory.value().empty()) << "the history is off: nothing shows";
    EXPECT_TRUE(everythingKept()) << "emptied at the start that set the file aside";

    // The next start reads the file that start wrote, defaults and all.
    MurlaAppState& again = restart();
    EXPECT_FALSE(again.voiceHistoryEnabled.value());
    EXPECT_TRUE(everythingKept()) << "emptied at a later start";
    EXPECT_FALSE(standardDefaults.contains("murla.voiceHistory.enabled"));
    EXPECT_FALSE(standardDefaults.contains("murla.styleLab.historyEnabled"));
}

TEST_F(StartedOverHistoriesTest, EachStepFollowsItsSwitchOnceTheUserStoresItAgain) {
    seedHistories();
    standardDefaults.set(kStartedOverAtKey, clock.now());
    MurlaAppState& s = create();

    // The voice history turned back on: it shows, with its recording and its 40-day-old record,
    // as long as the recordings and the retention switches are not stored again.
    s.voiceHistoryEnabled.set(true);
    EXPECT_TRUE(everythingKept()) << "pruned to a retention the user did not choose";
    MurlaAppState& on = restart();
    ASSERT_EQ(on.voiceSessionHistory.value().size(), 1U);
    EXPECT_TRUE(on.voiceSessionHistory.value()[0].rawAudioRetained);
    EXPECT_TRUE(everythingKept());

    // Stored again, they act as they always do.
    on.voiceAudioRetentionEnabled.set(true);
    on.voiceAudioRetentionEnabled.set(false);
    EXPECT_FALSE(std::filesystem::exists(audio()));
    on.voiceHistoryRetentionDays.set(30);
    EXPECT_TRUE(historyStore().load().empty()) << "older than the 30 days chosen";
    on.styleLabHistoryEnabled.set(false);
    on.voiceHistoryEnabled.set(false);
    settle();

    // And what a store holds when its switch was stored off goes at the next start.
    seedHistories();
    restart();
    settle();
    EXPECT_TRUE(historyStore().load().empty());
    EXPECT_FALSE(std::filesystem::exists(audio()));
    EXPECT_TRUE(styleLabStore().load().empty());
}

// The history turned back on after a set-aside, its retention not stored again: a take's save
// (the first, with the settings frozen at its press, and a later one, as when a cloud take's text
// arrives) keeps the newest records by their number only, until the user stores the retention.
TEST_F(StartedOverHistoriesTest, ATakeSavedBeforeTheRetentionIsStoredAgainDropsNothingForItsAge) {
    seedHistories();
    standardDefaults.set(kStartedOverAtKey, clock.now());
    MurlaAppState& s = create();
    s.voiceHistoryEnabled.set(true);
    settle();
    ASSERT_FALSE(standardDefaults.contains("murla.voiceHistory.retentionDays"));

    // The seeded record, 40 days old, with its recording.
    const auto oldRecordKept = [this] {
        const auto history = historyStore().load();
        return std::ranges::any_of(history,
                                   [](const auto& record) { return record.rawAudioRetained; }) &&
               std::filesystem::exists(audio());
    };
    DictationFlow& loop = test::Internals::dictation(s);
    const auto save = [&](const VoiceSessionMetadata& record,
                          std::optional<DictationSessionSettingsSnapshot> frozen) {
        auto saved = spawn(main, loop.persistVoiceSessionIfNeeded(record, std::move(frozen)));
        settle();
        EXPECT_TRUE(saved.isDone() && saved.result());
    };
    VoiceSessionMetadata take;
    take.sessionID = Uuid::random();
    take.startedAt = clock.now();
    take.endedAt = clock.now();
    take.status = VoiceSessionStatus::queued;
    // Frozen at the press: the retention as it read then, the default.
    DictationSessionSettingsSnapshot frozen;
    frozen.historyEnabled = true;
    frozen.retentionDays = s.voiceHistoryRetentionDays.value();
    s.lastVoiceSession.set(take);
    save(take, frozen);
    EXPECT_TRUE(oldRecordKept()) << "the first save pruned to a retention nobody chose";
    loop.updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::completed; });
    settle();
    EXPECT_TRUE(oldRecordKept()) << "the save of the text that came later pruned";
    ASSERT_EQ(historyStore().load().size(), 2U);

    // Once the user stores the retention, each save holds to it.
    s.voiceHistoryRetentionDays.set(365);
    EXPECT_TRUE(oldRecordKept());
    s.voiceHistoryRetentionDays.set(30);
    seedHistories();
    take.sessionID = Uuid::random();
    save(take, std::nullopt);
    const auto kept = historyStore().load();
    EXPECT_EQ(kept.size(), 2U) << "the two takes, not the record older than the 30 days chosen";
    for (const auto& record : kept) {
        EXPECT_FALSE(record.rawAudioRetained);
    }
    EXPECT_FALSE(std::filesystem::exists(audio()));
}

TEST_F(StartedOverHistoriesTest, WithoutASetAsideAnOffSwitchEmptiesItsStoreAtStart) {
    seedHistories();
    create();
    settle();
    EXPECT_TRUE(historyStore().load().empty());
    EXPECT_FALSE(std::filesystem::exists(audio()));
    EXPECT_TRUE(styleLabStore().load().empty());
}

} // namespace
} // namespace murla
