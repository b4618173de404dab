// The program's construction of the state object: every step done when the task ends, and every
// wait on a port made off the main thread.

#include "StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Pid 2001 is what bringToFront() takes, and the whole record is later compared with the previous
// application that construction stored.
const RunningApplication kFrontEditor{2001, "org.gnome.TextEditor", "Text Editor", std::nullopt};

// Adds to the shared fixture a way to run the asynchronous construction and two helpers that
// prepare voice history on disk before it. The fixture's paths, clock and preferences are the ones
// handed to the state object, so anything stored before create() is what construction finds.
class StateConstructionTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Runs create() to its end on the manual executors.
    MurlaAppState& create(std::optional<bool> initialIgnoreSmallFixes = std::nullopt) {
        // The task runs on the main executor and settle() drives both executors until neither has
        // work ready. Virtual time stands still, so a construction that waited for a timer would
        // leave isDone() false.
        auto built = spawn(main, MurlaAppState::create(collaborators(), initialIgnoreSmallFixes));
        settle();
        EXPECT_TRUE(built.isDone());
        // The fixture holds the shared pointer, so the returned reference is good only until state
        // is reset or replaced.
        state = built.result();
        return *state;
    }

    // Returns a new store on each call, over the same default file below the temporary folder.
    // Nothing is kept between calls, so a load after construction reads what is really on disk.
    VoiceSessionHistoryStore historyStore() {
        // Must be the same 32 bytes of 7 that collaborators() gives the state object, since both
        // sides work on one history file.
        const Bytes key(32, 7);
        return VoiceSessionHistoryStore(
            VoiceSessionHistoryStore::defaultFile(paths), RealFileSystem::shared(),
            [key] { return key; }, clock);
    }
    // Builds a record of a three second session that ended a minute ago: with the clock at T it
    // runs from T-63s to T-60s.
    VoiceSessionMetadata voiceSession(const std::string& audioName) {
        VoiceSessionMetadata record;
        record.sessionID = Uuid::random();
        record.endedAt = clock.now() - 60s;
        record.startedAt = record.endedAt - 3s;
        record.durationSeconds = 3;
        record.rawAudioRetained = true;
        // Only names a file in the store's audio folder. A test that needs the file itself has to
        // create the folder and write it.
        record.audioFilePath = (historyStore().audioDirectory() / audioName).string();
        return record;
    }
};

TEST_F(StateConstructionTest, WhenTheTaskEndsEverythingIsKnownAndNoPortWasAskedOnTheMainThread) {
    accessibility.setTrusted(true);
    // Set before create(), so that a blocking question to this port from the main thread fails
    // during construction. The workspace gets the same guard below.
    accessibility.failBlockingCallsOn(&main);
    workspace.addApplication(kFrontEditor);
    workspace.bringToFront(kFrontEditor.pid);
    workspace.failBlockingCallsOn(&main);
    // Issued an hour ago and good for another hour, so the session is current on the manual clock
    // and construction can end signed in.
    CloudAuthSession stored{.token = "bearer",
                            .tokenType = "Bearer",
                            .generation = Uuid::random(),
                            .issuedAt = clock.now() - 1h,
                            .expiresAt = clock.now() + 1h};
    cloudAuthStore->save(stored);
    // A separate store over the default ledger file writes the event, so the value checked later
    // must have been loaded from disk by the construction.
    UsageLedgerStore ledger(UsageLedgerStore::defaultFile(paths), RealFileSystem::shared(), clock);
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = clock.now();
    event.kind = "local_rewrite.completed";
    ledger.append(event, 100);
    // Both switches are needed here. Without the first the stored history is deleted at start, and
    // without the second the audio file goes, as the last two tests show.
    standardDefaults.set("murla.voiceHistory.enabled", true);
    standardDefaults.set("murla.voiceHistory.audioRetentionEnabled", true);
    // The file has to exist before the record that points to it is loaded, and its folder is not
    // there yet in a new temporary folder.
    const auto audio = historyStore().audioDirectory() / "a.wav";
    std::filesystem::create_directories(audio.parent_path());
    test::writeFileForTest(audio, "RIFF");
    historyStore().upsert(voiceSession("a.wav"), 100, 30);

    MurlaAppState& s = create();

    EXPECT_TRUE(s.hasAccessibilityPermission.value());
    EXPECT_EQ(test::Internals::previousApp(s), kFrontEditor);
    EXPECT_EQ(s.cloudAuthSession.value(), stored);
    EXPECT_EQ(s.cloudAuthState.value(), CloudAuthState::signedIn());
    // The scope made active during construction has to agree with the one the queue works out now,
    // after the stored session was loaded.
    EXPECT_EQ(test::Internals::activePendingCloudVoiceOwnerScope(s),
              test::Internals::cloudVoiceQueue(s).currentCloudVoiceOwnerScope());
    // ASSERT rather than EXPECT, because the next line indexes the first element and an empty list
    // must stop the test here.
    ASSERT_EQ(s.usageLedgerEvents.value().size(), 1U);
    EXPECT_EQ(s.usageLedgerEvents.value()[0].kind, "local_rewrite.completed");
    ASSERT_EQ(s.voiceSessionHistory.value().size(), 1U);
    EXPECT_TRUE(s.voiceSessionHistory.value()[0].rawAudioRetained);
    EXPECT_EQ(s.apiBaseURLString.value(), MurlaAppState::kBuiltInAPIBaseURL);
}

TEST_F(StateConstructionTest, TheStoredAPIAddressIsTrimmedAndABlankOneMeansTheBuiltInOne) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    // The last row keeps the address and loses two leading spaces, one trailing space and a line
    // break. The rows of pure white space count as no address at all.
    const std::vector<Case> cases{
        {std::nullopt, std::string(MurlaAppState::kBuiltInAPIBaseURL)},
        {"   ", std::string(MurlaAppState::kBuiltInAPIBaseURL)},
        {" \n\t", std::string(MurlaAppState::kBuiltInAPIBaseURL)},
        {"  http://127.0.0.1:8787 \n", "http://127.0.0.1:8787"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(missing)"));
        if (c.stored) {
            standardDefaults.set("murla.apiBaseURL", *c.stored);
        } else {
            // The preferences outlive each round, so a row without a stored value has to clear
            // what another row may have left, whatever the order of the rows.
            standardDefaults.remove("murla.apiBaseURL");
        }
        EXPECT_EQ(create().apiBaseURLString.value(), c.expected);
        // The rule reads; it never writes the key.
        EXPECT_EQ(standardDefaults.text("murla.apiBaseURL"), c.stored);
        // The old object is dropped and its leftover work run out before the next row changes the
        // preferences that both objects share.
        state.reset();
        settle();
    }
}

// The enabled key is left unset, which means off. Construction must then clear the file as well as
// start with an empty list.
TEST_F(StateConstructionTest, VoiceHistoryOffAtStartDeletesWhatIsStored) {
    historyStore().upsert(voiceSession("a.wav"), 100, 30);
    // Proves that the record was really written, so the empty store at the end is the work of
    // create().
    ASSERT_EQ(historyStore().load().size(), 1U);

    MurlaAppState& s = create();

    EXPECT_FALSE(s.voiceHistoryEnabled.value());
    EXPECT_TRUE(s.voiceSessionHistory.value().empty());
    EXPECT_TRUE(historyStore().load().empty()) << "deleted although the switch did not change";
}

// Only the audio retention key is left unset. The session record survives, while its audio mark,
// its path and the file on disk all go.
TEST_F(StateConstructionTest, WithoutAudioRetentionTheLoadedHistoryKeepsNoAudio) {
    standardDefaults.set("murla.voiceHistory.enabled", true);
    const auto audio = historyStore().audioDirectory() / "a.wav";
    std::filesystem::create_directories(audio.parent_path());
    test::writeFileForTest(audio, "RIFF");
    historyStore().upsert(voiceSession("a.wav"), 100, 30);

    MurlaAppState& s = create();

    ASSERT_EQ(s.voiceSessionHistory.value().size(), 1U);
    EXPECT_FALSE(s.voiceSessionHistory.value()[0].rawAudioRetained);
    EXPECT_FALSE(s.voiceSessionHistory.value()[0].audioFilePath);
    EXPECT_FALSE(std::filesystem::exists(audio));
}

} // namespace
} // namespace murla
