// The record of a take: completed at the stop, its audio kept only with history and retention on,
// saved under the frozen or the current switches.

#include "StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::StateFixture;

// Adds two helpers to the shared fixture: one runs a task to its end on the manual executors, the
// other supplies a recording without a microphone.
class VoiceSessionTest : public ::testing::Test, protected StateFixture {
protected:
    // Starts the task on the main executor and keeps settling until it has finished, then hands
    // back its result. A task waiting for something that settle() does not run, such as a clock
    // nobody advances, would keep this loop going forever.
    template <class T> T finish(Task<T> task) {
        auto handle = spawn(main, std::move(task));
        while (!handle.isDone()) {
            settle();
        }
        return handle.result();
    }
    // The file holds a few placeholder bytes, enough to be moved or copied but not to be played.
    // Each call writes the same path again but gives the recording a new session id, so takes are
    // told apart by id and not by file.
    RecordedAudioFile take() {
        const std::filesystem::path file = dir / "take.wav";
        test::writeFileForTest(file, "RIFF....WAVE");
        RecordedAudioFile recording;
        recording.path = file;
        recording.durationSeconds = 2;
        recording.metadata.sessionID = Uuid::random();
        recording.metadata.startedAt = clock.now();
        recording.metadata.endedAt = clock.now();
        return recording;
    }
};

TEST_F(VoiceSessionTest, AudioIsRetainedOnlyWithHistoryAndRetentionOn) {
    MurlaAppState& appState = make();
    settle();
    DictationSessionSettingsSnapshot settings;
    settings.route = ProcessingMode::cloud;
    settings.audioRetentionEnabled = true;
    // Retention alone is not enough: without history there would be no record to lead back to the
    // audio.
    settings.historyEnabled = false;
    RecordedAudioFile notKept = finish(
        test::Internals::dictation(appState).prepareVoiceSessionForProcessing(take(), settings));
    EXPECT_FALSE(notKept.metadata.rawAudioRetained);
    EXPECT_FALSE(notKept.metadata.audioFilePath);
    // The mode comes from the route in the snapshot, and the status and stage are stamped even
    // when no audio is kept.
    EXPECT_EQ(notKept.metadata.mode, ProcessingMode::cloud);
    EXPECT_EQ(notKept.metadata.status, VoiceSessionStatus::recorded);
    EXPECT_EQ(notKept.metadata.durableStage, DurableDictationStage::captured);
    // True although nothing is written: having nothing to save counts as success. A false result
    // is reserved for a save that was tried and failed, as in the locked keyring test.
    EXPECT_TRUE(finish(test::Internals::dictation(appState).persistVoiceSessionIfNeeded(
        notKept.metadata, settings)));
    EXPECT_TRUE(appState.voiceSessionHistory.value().empty()) << "history off: nothing saved";

    settings.historyEnabled = true;
    RecordedAudioFile kept = finish(
        test::Internals::dictation(appState).prepareVoiceSessionForProcessing(take(), settings));
    EXPECT_TRUE(kept.metadata.rawAudioRetained);
    // The returned recording points into the store's own folder, so a caller has to go on with
    // this path and not with the one it passed in.
    EXPECT_EQ(kept.path.parent_path(),
              test::Internals::voiceSessionHistoryStore(appState)->audioDirectory());
    EXPECT_TRUE(std::filesystem::exists(kept.path));
    EXPECT_TRUE(finish(
        test::Internals::dictation(appState).persistVoiceSessionIfNeeded(kept.metadata, settings)));
    ASSERT_EQ(appState.voiceSessionHistory.value().size(), 1U);
    EXPECT_EQ(appState.voiceSessionHistory.value().front().sessionID, kept.metadata.sessionID);
}

TEST_F(VoiceSessionTest, LaterEditsAreSavedWithTheCurrentSwitch) {
    MurlaAppState& appState = make();
    settle();
    // With no last session there is no record to edit, and the call must not create one.
    test::Internals::dictation(appState).updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::failed; });
    settle();
    EXPECT_FALSE(appState.lastVoiceSession.value()) << "nothing before the first take";

    appState.voiceHistoryEnabled.set(true);
    settle();
    DictationSessionSettingsSnapshot frozen;
    // The frozen switch is off while the current one is on. Only because they disagree can the
    // test tell which of them decides each save.
    frozen.historyEnabled = false;
    RecordedAudioFile recording = finish(
        test::Internals::dictation(appState).prepareVoiceSessionForProcessing(take(), frozen));
    // updateLastVoiceSession edits the record held here, so the test puts it in place before the
    // later edit.
    appState.lastVoiceSession.set(recording.metadata);
    EXPECT_TRUE(finish(test::Internals::dictation(appState).persistVoiceSessionIfNeeded(
        recording.metadata, frozen)));
    EXPECT_TRUE(appState.voiceSessionHistory.value().empty())
        << "the first save follows the switch frozen at the start";

    test::Internals::dictation(appState).updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::completed; });
    settle();
    ASSERT_TRUE(appState.lastVoiceSession.value());
    EXPECT_EQ(appState.lastVoiceSession.value()->status, VoiceSessionStatus::completed);
    // The first save skipped this record, so the edit has to add it to the history and not merely
    // update an entry.
    ASSERT_EQ(appState.voiceSessionHistory.value().size(), 1U)
        << "history is on now: the later edit is saved";
    EXPECT_EQ(appState.voiceSessionHistory.value().front().status, VoiceSessionStatus::completed);

    // Switching history off forgets the stored records and the last session, so a later edit
    // has nothing to save.
    appState.voiceHistoryEnabled.set(false);
    settle();
    EXPECT_TRUE(appState.voiceSessionHistory.value().empty());
    EXPECT_FALSE(appState.lastVoiceSession.value());
    test::Internals::dictation(appState).updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::failed; });
    settle();
    EXPECT_TRUE(appState.voiceSessionHistory.value().empty());
}

TEST_F(VoiceSessionTest, AStoreThatCannotSaveSaysSoInTheActivityLog) {
    auto c = collaborators();
    // The store is complete except that its callback for the bytes it needs throws, so saving
    // fails while the rest of the app state works as usual.
    c.voiceSessionHistoryStore = std::make_shared<VoiceSessionHistoryStore>(
        VoiceSessionHistoryStore::defaultFile(paths), RealFileSystem::shared(),
        []() -> Bytes { throw std::runtime_error("The keyring is locked."); }, clock);
    state = MurlaAppState::make(c);
    settle();
    DictationSessionSettingsSnapshot settings;
    settings.historyEnabled = true;
    RecordedAudioFile recording = finish(
        test::Internals::dictation(*state).prepareVoiceSessionForProcessing(take(), settings));
    // The failure comes back as false and not as an exception, and the record is not published, so
    // the history never shows a take that was not saved.
    EXPECT_FALSE(finish(test::Internals::dictation(*state).persistVoiceSessionIfNeeded(
        recording.metadata, settings)));
    EXPECT_TRUE(state->voiceSessionHistory.value().empty());
    int failures = 0;
    for (const auto& event : state->telemetryEvents.value()) {
        failures += event.kind == "dictation.history.error" ? 1 : 0;
    }
    // Exactly one event: the failure is neither swallowed nor reported twice.
    EXPECT_EQ(failures, 1);
}

TEST_F(VoiceSessionTest, TheHistoryKeepsTheNewestHundredTakes) {
    MurlaAppState& appState = make();
    settle();
    DictationSessionSettingsSnapshot settings;
    settings.historyEnabled = true;
    std::vector<Uuid> sessions;
    // One more than the history holds, so exactly one take has to give way. The recordings are
    // saved without being prepared first, since only their records matter here.
    for (int index = 0; index < 101; ++index) {
        RecordedAudioFile recording = take();
        recording.metadata.startedAt = clock.now();
        // Gives every take its own start time, so that "newest" has one answer: the first starts
        // at t and the last at t + 100 s.
        clock.advance(std::chrono::seconds(1));
        sessions.push_back(recording.metadata.sessionID);
        ASSERT_TRUE(finish(test::Internals::dictation(appState).persistVoiceSessionIfNeeded(
            recording.metadata, settings)));
    }
    const auto& history = appState.voiceSessionHistory.value();
    ASSERT_EQ(history.size(), 100U);
    for (const auto& record : history) {
        // The count alone would also pass if the newest take had been dropped, so the first id is
        // checked to be the missing one.
        EXPECT_NE(record.sessionID, sessions.front()) << "the oldest take is the one dropped";
    }
}

} // namespace
} // namespace murla
