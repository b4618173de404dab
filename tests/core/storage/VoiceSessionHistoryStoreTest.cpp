/*
 * Covers a file of voice session records, sealed when the store has a source for a key and plain
 * when it has none, together with the audio files retained for those records. Audio is first moved
 * in by retainAudioFile, and the returned path is put in a record and saved with upsert. From then
 * on the record protects the file, until pruning or clearing removes both the reference and the
 * audio. Two stores share one path so that a test can write a file in one form and open it with
 * the other. A clock set by hand decides the age of records and audio.
 */
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "base/Json.hpp"

#include "base/Crypto.hpp"
#include "core/storage/EncryptedEnvelope.hpp"
#include "support/TempDir.hpp"

#include "StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Dates a file by the test's clock rather than the real one, since the store compares file times
// with the clock it was given. Both times are cut to whole seconds, and a symlink would be dated
// itself, not its target.
void setAge(const fs::path& path, Timestamp now, std::chrono::seconds age) {
    const auto when = std::chrono::time_point_cast<std::chrono::seconds>(now - age);
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class VoiceSessionHistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ManualClock clock{Timestamp(std::chrono::seconds(1'800'000'000))};
    CapturingLogger logger;
    Bytes key = crypto::randomBytes(32);
    // Tests replace this function midway. The store holds a lambda that looks it up through the
    // fixture on each call, so a new provider takes effect without building another store.
    std::function<Bytes()> keyProvider = [this] { return key; };
    fs::path file = dir / "voice-sessions" / "history.json";
    VoiceSessionHistoryStore store{file, RealFileSystem::shared(), [this] { return keyProvider(); },
                                   clock, logger};
    // The same file without a key provider: it writes plain JSON and cannot open a sealed history.
    VoiceSessionHistoryStore plainStore{file, RealFileSystem::shared(), nullptr, clock, logger};

    // The end is cut to whole seconds because the file keeps no fractions; otherwise a loaded
    // record would not equal the one saved.
    VoiceSessionMetadata record(std::chrono::seconds endedAgo) {
        VoiceSessionMetadata metadata;
        metadata.sessionID = Uuid::random();
        metadata.endedAt =
            std::chrono::time_point_cast<std::chrono::seconds>(clock.now()) - endedAgo;
        metadata.startedAt = metadata.endedAt - 5s;
        metadata.durationSeconds = 5;
        return VoiceSessionMetadata::make(metadata, std::nullopt, std::nullopt);
    }

    // Moves a small file into the store's audio folder and notes its new path. The record is not
    // saved yet, so the caller has to upsert it before the store knows that the audio is in use.
    VoiceSessionMetadata withAudio(std::chrono::seconds endedAgo) {
        auto metadata = record(endedAgo);
        const fs::path source = dir / "recordings" / "take.wav";
        test::writeFileForTest(source, "RIFF");
        metadata.rawAudioRetained = true;
        metadata.audioFilePath = Text(store.retainAudioFile(source, metadata.sessionID).string());
        return metadata;
    }

    // Returns an empty text when nothing is thrown, which then fails the comparison with the
    // expected message.
    std::string errorMessage(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

// Reading, pruning and clearing audio must not leave an empty folder behind when there is nothing
// to work on.
TEST_F(VoiceSessionHistoryStoreTest, LoadWithoutAFileCreatesNothing) {
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(store.prune(100, 30).empty());
    EXPECT_TRUE(store.clearRetainedAudio().empty());
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(VoiceSessionHistoryStoreTest, RecordsAreEncryptedAndComeBackToTheSecond) {
    auto metadata = record(0s);
    // A fraction that has to disappear: the record comes back 250 ms earlier, on the whole second.
    metadata.endedAt += 250ms;
    store.upsert(metadata, 100, 30);
    EXPECT_TRUE(store.storedFileIsEncryptedForTesting());
    EXPECT_EQ(test::fileMode(file), 0600u);
    EXPECT_EQ(test::fileMode(file.parent_path()), 0700u);
    const std::string stored = test::readFileForTest(file);
    // The session ID would appear word for word in a plain file, so its absence shows that the
    // content itself is sealed.
    EXPECT_EQ(stored.find(metadata.sessionID.string()), std::string::npos);
    // Associated data must be the same when sealing and opening, so a changed length here would
    // mean that existing histories no longer open.
    EXPECT_EQ(VoiceSessionHistoryStore::kAssociatedData.size(), 30u);

    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].endedAt, metadata.endedAt - 250ms);
}

// Without a key, load leaves the bytes as they are. With one, the first load rewrites the file in
// sealed form, and the next load must be able to read that.
TEST_F(VoiceSessionHistoryStoreTest, PlainHistoriesAreEncryptedOnLoadOnlyWithAKey) {
    plainStore.upsert(record(0s), 100, std::nullopt);
    const std::string plain = test::readFileForTest(file);
    EXPECT_FALSE(plainStore.storedFileIsEncryptedForTesting());
    EXPECT_EQ(plainStore.load().size(), 1u);
    EXPECT_EQ(test::readFileForTest(file), plain);

    EXPECT_EQ(store.load().size(), 1u);
    EXPECT_TRUE(store.storedFileIsEncryptedForTesting());
    EXPECT_EQ(store.load().size(), 1u);
}

TEST_F(VoiceSessionHistoryStoreTest, AFileThatCannotBeOpenedIsNeverTouched) {
    store.upsert(record(0s), 100, 30);
    const std::string sealed = test::readFileForTest(file);

    const std::vector<std::pair<const char*, std::function<void(OrderedJson&)>>> tamperings = {
        {"version 2", [](OrderedJson& e) { e["version"] = 2; }},
        {"tag",
         [](OrderedJson& e) {
             Bytes tag = *crypto::base64Decode(e["tag"].get<std::string>());
             // Flipping a single bit is enough: the tag no longer matches the content and opening
             // must fail.
             tag[0] ^= 1;
             e["tag"] = crypto::base64Encode(tag);
         }},
        {"ciphertext",
         [](OrderedJson& e) {
             Bytes body = *crypto::base64Decode(e["ciphertext"].get<std::string>());
             body[3] ^= 1;
             e["ciphertext"] = crypto::base64Encode(body);
         }},
    };
    for (const auto& [name, tamper] : tamperings) {
        OrderedJson envelope = parseJson(sealed);
        tamper(envelope);
        const std::string altered = encodeJson(envelope);
        test::writeFileForTest(file, altered);
        EXPECT_ANY_THROW(store.load()) << name;
        // An upsert has to open the old history before adding to it. If it went on after a
        // failure, it would replace records that the right key could still recover.
        EXPECT_ANY_THROW(store.upsert(record(0s), 100, 30)) << name;
        EXPECT_EQ(test::readFileForTest(file), altered) << name;
    }

    OrderedJson envelope = parseJson(sealed);
    envelope["nonce"] = "not base64!";
    test::writeFileForTest(file, encodeJson(envelope));
    EXPECT_EQ(errorMessage([&] { store.load(); }), "Invalid base64 envelope field.");

    test::writeFileForTest(file, sealed);
    EXPECT_EQ(errorMessage([&] { plainStore.load(); }),
              "Voice history encryption key is unavailable.");
    // A key of 16 bytes is refused for its length, with its own message, instead of showing up as
    // a failed decryption.
    keyProvider = [] { return Bytes(16, 1); };
    EXPECT_EQ(errorMessage([&] { store.load(); }),
              "Voice history encryption key must be 32 bytes.");
    // An error from the provider reaches the caller with its message intact, here by way of prune.
    keyProvider = []() -> Bytes { throw std::runtime_error("keyring is locked"); };
    EXPECT_EQ(errorMessage([&] { store.prune(100, 30); }), "keyring is locked");
    EXPECT_EQ(test::readFileForTest(file), sealed);

    store.clear(); // needs no key
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(VoiceSessionHistoryStoreTest, UpsertReplacesOrInsertsFirstThenPrunes) {
    // Records of a batch are inserted at the front one by one, so b ends up before a. Their ends
    // are equal, so sorting by date must not swap them.
    auto a = record(10s);
    auto b = record(10s); // same end: keeps its order relative to a
    store.upsert(std::vector{a, b}, 100, 30);
    EXPECT_EQ(store.load(), (std::vector{b, a}));

    // A known session ID is replaced where it stands. Moving it to the front would give a, b.
    a.status = VoiceSessionStatus::completed;
    store.upsert(a, 100, 30);
    EXPECT_EQ(store.load(), (std::vector{b, a}));

    // With a limit of 30 days, the 31-day-old record goes at once and the 29-day-old one stays,
    // which makes three with a and b.
    const auto old = record(std::chrono::hours(24 * 31));
    const auto recent = record(std::chrono::hours(24 * 29));
    EXPECT_EQ(store.upsert(std::vector{old, recent}, 100, 30).size(), 3u);
    // Zero days switches the age limit off, as does nullopt below, so the old record stays until a
    // prune with 30 takes it out again.
    EXPECT_EQ(store.upsert(std::vector{old}, 100, 0).size(), 4u);
    EXPECT_EQ(store.prune(100, std::nullopt).size(), 4u);
    EXPECT_EQ(store.prune(100, 30).size(), 3u);
    // A negative maximum acts as zero and empties the history.
    EXPECT_EQ(store.prune(-1, std::nullopt).size(), 0u);
}

TEST_F(VoiceSessionHistoryStoreTest, TheHundredAndFirstRecordDropsTheOldestAndItsAudio) {
    std::vector<VoiceSessionMetadata> records;
    // Ended 1000 seconds ago, while the other 99 ended 999 down to 901 seconds ago. The batch
    // fills the limit of 100 exactly, so its audio survives the first upsert.
    const auto oldest = withAudio(std::chrono::seconds(1000));
    records.push_back(oldest);
    for (int i = 1; i < 100; ++i) {
        records.push_back(record(std::chrono::seconds(1000 - i)));
    }
    store.upsert(records, 100, std::nullopt);
    ASSERT_TRUE(fs::exists(oldest.audioFilePath->str()));

    const auto kept = store.upsert(std::vector{record(0s)}, 100, std::nullopt);
    EXPECT_EQ(kept.size(), 100u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), oldest), 0);
    EXPECT_FALSE(fs::exists(oldest.audioFilePath->str()));
}

TEST_F(VoiceSessionHistoryStoreTest, StaleUnreferencedAudioGoesAfterAnHourAndNothingOutside) {
    const auto kept = withAudio(0s);
    EXPECT_EQ(test::fileMode(kept.audioFilePath->str()), 0600u);
    EXPECT_EQ(fs::path(kept.audioFilePath->str()).filename(), kept.sessionID.string() + ".wav");
    store.upsert(kept, 100, 30);

    const fs::path stray = store.audioDirectory() / "stray.m4a";
    test::writeFileForTest(stray, "x");
    // Ten minutes old: audio that no record mentions is left alone for an hour, which leaves time
    // between retaining a file and saving its record.
    setAge(stray, clock.now(), 600s);
    setAge(kept.audioFilePath->str(), clock.now(), 7200s); // referenced: stays however old
    const fs::path outside = dir / "elsewhere.wav";
    test::writeFileForTest(outside, "x");
    auto pointsOutside = record(std::chrono::hours(24 * 40));
    pointsOutside.audioFilePath = Text(outside.string());

    store.upsert(pointsOutside, 100, 30); // dropped at once by age; its path is not ours
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(stray));
    store.upsert(kept, 100, 30);
    EXPECT_TRUE(fs::exists(stray));

    // Advances 3002 seconds, which makes the stray file 600 + 3002 = 3602 seconds old, just past
    // the hour.
    clock.advance(3601s - 600s + 1s);
    store.prune(100, 30);
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(kept.audioFilePath->str()));
}

TEST_F(VoiceSessionHistoryStoreTest, RetainingAndClearingAudio) {
    const fs::path m4a = dir / "in" / "take.m4a";
    test::writeFileForTest(m4a, "new");
    const Uuid id = Uuid::random();
    // A file already retained for this session is replaced by the new take, and the source is
    // moved rather than copied.
    test::writeFileForTest(store.audioDirectory() / (id.string() + ".m4a"), "old");
    const fs::path retained = store.retainAudioFile(m4a, id);
    EXPECT_EQ(retained.filename(), id.string() + ".m4a");
    EXPECT_EQ(test::readFileForTest(retained), "new");
    EXPECT_FALSE(fs::exists(m4a));

    const fs::path bare = dir / "in" / "take";
    test::writeFileForTest(bare, "x");
    // A source without an extension is kept as .wav.
    EXPECT_EQ(store.retainAudioFile(bare, id).extension(), ".wav");

    EXPECT_TRUE(store.clearRetainedAudio().empty()); // audio folder but no history
    EXPECT_FALSE(fs::exists(store.audioDirectory()));

    const auto metadata = withAudio(0s);
    store.upsert(metadata, 100, 30);
    // Clearing removes the audio but keeps the record, with its flag and path reset. The result is
    // also saved, as the load below confirms.
    const auto cleared = store.clearRetainedAudio();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_FALSE(cleared[0].rawAudioRetained);
    EXPECT_FALSE(cleared[0].audioFilePath);
    EXPECT_EQ(store.load(), cleared);
}

} // namespace
} // namespace murla
