/*
 * Exercises the store that keeps unfinished cloud dictation jobs on disk, with one folder per
 * owner holding an encrypted registry and the audio it refers to. Jobs go in through staging,
 * which also brings in the recording, or through upsert; loading returns them while cleaning up
 * whatever has expired or lost its audio. Injected file errors, swapped keys and tampered
 * registries separate the failures that must leave the disk untouched from those that remove the
 * owner's folder. The later tests let a second process or thread work on the same folders, to
 * check claims on single jobs and the lock around registry changes.
 */
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include "base/Crypto.hpp"
#include "core/storage/EncryptedEnvelope.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include "StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Error = PendingCloudVoiceJobStoreError;
using ErrorCase = PendingCloudVoiceJobStoreError::Case;

// Every file under a folder with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing folder gives the same empty result as one without files. Permissions and empty
    // folders are not compared.
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(root).string()] =
                test::readFileForTest(entry.path());
        }
    }
    return files;
}

// Members are initialised in the order they are declared, so the folder, the file system double
// and the key have to come before the store that is built from them.
class PendingCloudVoiceJobStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RealFileSystem& realFiles = RealFileSystem::shared();
    // Passes calls on to the real file system until a test makes an operation fail, which is how
    // errors are produced in the middle of a store operation.
    FailingFileSystem files{realFiles};
    Bytes key = crypto::randomBytes(32);
    std::function<Bytes()> keyProvider = [this] { return key; };
    // The wrapper looks up keyProvider at the moment of each call, so a test can replace the
    // provider or the key after the store has been built.
    PendingCloudVoiceJobStore store{dir / "pending", files, [this] { return keyProvider(); }};
    CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::authenticated("clerk", "user:1");
    // Fixed, and handed to the store explicitly, so expiry does not depend on how long a test
    // takes to run.
    Timestamp now = Timestamp(std::chrono::seconds(1'800'000'000));

    fs::path ownerDir() const { return dir / "pending" / owner.id(); }
    fs::path registry() const { return ownerDir() / "registry.json"; }
    fs::path audioDir() const { return ownerDir() / "audio"; }

    // Leaves the audio name, object key and cloud job id unset. A job with none of these cannot be
    // resumed and would be dropped on load, so tests that call upsert set one first. The lifetime
    // is always 24 hours from createdAt.
    PendingCloudVoiceJob job(const std::string& requestID, Timestamp createdAt) const {
        PendingCloudVoiceJob fields;
        fields.ownerScopeID = owner.id();
        fields.clientRequestID = requestID;
        fields.sessionID = Uuid::random();
        fields.createdAt = createdAt;
        fields.expiresAt = createdAt + 24h;
        fields.apiBaseURL = "https://api.murla.app";
        fields.durationSeconds = 3;
        // Unrelated to the ten bytes that recording() writes; staging accepts the difference.
        fields.byteSize = 96'000;
        return PendingCloudVoiceJob::make(fields);
    }

    // Writes the file anew on every call, so a source that an earlier staging moved away is there
    // again.
    fs::path recording(const std::string& name = "take.wav") {
        const fs::path path = dir / "recordings" / name;
        test::writeFileForTest(path, "RIFF-audio");
        return path;
    }

    // The `true` asks for a copy, so the recording stays where it was.
    PendingCloudVoiceJob staged(const std::string& requestID, Timestamp createdAt) {
        return store.stageAudioJob(job(requestID, createdAt), recording(), owner, true, now);
    }
};

constexpr const char* kRequestA = "0b7d5c2e-1a2b-4c3d-8e9f-000000000001";
constexpr const char* kRequestB = "0b7d5c2e-1a2b-4c3d-8e9f-000000000002";

TEST_F(PendingCloudVoiceJobStoreTest, StagesEncryptsAndLoadsOldestFirst) {
    EXPECT_TRUE(store.load(owner, now).empty());
    // Loading for an unknown owner must not create folders.
    EXPECT_FALSE(fs::exists(dir / "pending"));

    // Staged newest first on purpose: the load below has to sort by createdAt and not return the
    // order of insertion.
    const auto b = staged(kRequestB, now - 1min);
    const auto a = staged(kRequestA, now - 2min);
    EXPECT_EQ(b.audioFileName, std::string(kRequestB) + ".wav");
    // The time of the change comes from the `now` argument, not from createdAt, which lies a
    // minute earlier.
    EXPECT_EQ(b.updatedAt, now);
    EXPECT_EQ(store.load(owner, now), (std::vector{a, b}));

    // The registry holds no readable job content and opens only with the store's key.
    const std::string stored = test::readFileForTest(registry());
    EXPECT_EQ(stored.find(kRequestA), std::string::npos);
    const auto envelope = decodeJson<EncryptedEnvelope>(stored);
    EXPECT_TRUE(envelope.isCurrentFormat());
    EXPECT_NO_THROW(envelope.open(key, PendingCloudVoiceJobStore::kAssociatedData));
    // The associated data is authenticated along with the ciphertext, so a different value would
    // keep existing registries from opening. This check notices a change in its length.
    EXPECT_EQ(PendingCloudVoiceJobStore::kAssociatedData.size(), 28u);

    // Folders and files are open to their owner alone: 0700 and 0600.
    EXPECT_EQ(test::fileMode(dir / "pending"), 0700u);
    EXPECT_EQ(test::fileMode(ownerDir()), 0700u);
    EXPECT_EQ(test::fileMode(audioDir()), 0700u);
    EXPECT_EQ(test::fileMode(registry()), 0600u);
    EXPECT_EQ(test::fileMode(audioDir() / *a.audioFileName), 0600u);
    EXPECT_TRUE(fs::exists(dir / "recordings" / "take.wav")); // copied, not moved
}

TEST_F(PendingCloudVoiceJobStoreTest, UpsertReplacesInPlaceOrAppendsAndStampsTime) {
    auto a = job(kRequestA, now - 5min);
    a.objectKey = Text("key-a");
    store.upsert(a, owner, now);
    auto b = job(kRequestB, now - 5min);
    b.objectKey = Text("key-b");
    store.upsert(b, owner, now + 1s);
    a.cloudJobID = Text("job-a");
    // Replaces the first entry where it stands: it keeps index 0 and gets the new time, while the
    // other job keeps its stamp of now + 1s.
    store.upsert(a, owner, now + 2s);

    const auto jobs = store.load(owner, now + 3s);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].clientRequestID, kRequestA); // equal createdAt keeps stored order
    EXPECT_EQ(jobs[0].cloudJobID, Text("job-a"));
    EXPECT_EQ(jobs[0].updatedAt, now + 2s);
    EXPECT_EQ(jobs[1].updatedAt, now + 1s);

    auto foreign = b;
    // The owner named inside the job must agree with the scope passed next to it; the store does
    // not pick one of the two.
    foreign.ownerScopeID = CloudVoiceOwnerScope::development("x").id();
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.upsert(foreign, owner, now); }),
              ErrorCase::ownerMismatch);
}

TEST_F(PendingCloudVoiceJobStoreTest, AFolderWithOnlyAudioIsOrphanedForLoadButKeptByUpsert) {
    // The audio is there before any registry exists. If upsert treated such a folder as an orphan,
    // it would delete the very file that the new job refers to.
    test::writeFileForTest(audioDir() / (std::string(kRequestA) + ".wav"), "x");
    auto a = job(kRequestA, now);
    a.audioFileName = std::string(kRequestA) + ".wav";
    store.upsert(a, owner, now);
    EXPECT_EQ(store.load(owner, now).size(), 1u);

    // Without a registry nothing can say which job the audio belongs to, so loading removes the
    // whole folder and reports no jobs instead of an error.
    fs::remove(registry());
    EXPECT_TRUE(store.load(owner, now).empty());
    EXPECT_FALSE(fs::exists(ownerDir()));
}

TEST_F(PendingCloudVoiceJobStoreTest, ReadsDropExpiredAndUnresumableJobsAndSweepOrphans) {
    // Shows that the limit itself counts as expired: created 24 hours ago, the job has expiresAt
    // equal to now and is dropped.
    const auto expiring = staged(kRequestA, now - 24h); // expires exactly now
    const auto audioOnly = staged(kRequestB, now - 1h);
    auto uploaded = job("0b7d5c2e-1a2b-4c3d-8e9f-000000000003", now - 30min);
    // Even a blank object key marks the upload as done, so this job survives the load although it
    // has no audio file.
    uploaded.objectKey = Text(" ");
    store.upsert(uploaded, owner, now);
    // With its audio gone and no object key, this job has nothing left to resume from.
    fs::remove(audioDir() / *audioOnly.audioFileName);
    test::writeFileForTest(audioDir() / ".left-over.staging", "x");
    test::writeFileForTest(audioDir() / "stray.wav", "x");

    const auto jobs = store.load(owner, now);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].clientRequestID, uploaded.clientRequestID);
    EXPECT_FALSE(fs::exists(audioDir() / *expiring.audioFileName));
    EXPECT_TRUE(fs::is_empty(audioDir()));
    // The rewritten registry no longer holds the dropped jobs.
    files.failOperation(FileOperation::writeAtomic);
    // Atomic writes fail from here on, so this load passes only because there is nothing left to
    // drop and the registry need not be rewritten.
    EXPECT_EQ(store.load(owner, now).size(), 1u);
}

TEST_F(PendingCloudVoiceJobStoreTest, UntrustworthyRegistriesAreRemovedWithTheirAudio) {
    // Each change spoils a single field of a valid envelope, so every check is exercised alone.
    // The ciphertext and tag rows flip one bit, which leaves the format intact and has to be
    // caught by authentication.
    const std::vector<std::pair<const char*, std::function<void(OrderedJson&)>>> tamperings = {
        {"version 2", [](OrderedJson& e) { e["version"] = 2; }},
        {"other algorithm", [](OrderedJson& e) { e["algorithm"] = "ChaChaPoly"; }},
        {"ciphertext",
         [](OrderedJson& e) {
             Bytes body = *crypto::base64Decode(e["ciphertext"].get<std::string>());
             body[0] ^= 1;
             e["ciphertext"] = crypto::base64Encode(body);
         }},
        {"tag",
         [](OrderedJson& e) {
             Bytes tag = *crypto::base64Decode(e["tag"].get<std::string>());
             tag[15] ^= 1;
             e["tag"] = crypto::base64Encode(tag);
         }},
        {"short nonce", [](OrderedJson& e) { e["nonce"] = crypto::base64Encode(Bytes(8, 1)); }},
        {"not base64", [](OrderedJson& e) { e["nonce"] = "***"; }},
        {"missing key", [](OrderedJson& e) { e.erase("tag"); }},
    };
    for (const auto& [name, tamper] : tamperings) {
        // Staged afresh in each round, because the load of the round before deleted the folder.
        staged(kRequestA, now);
        OrderedJson envelope = parseJson(test::readFileForTest(registry()));
        tamper(envelope);
        test::writeFileForTest(registry(), encodeJson(envelope));
        EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }),
                  ErrorCase::corruptRegistry)
            << name;
        EXPECT_FALSE(fs::exists(ownerDir())) << name;
        // The error is reported once. After the removal the owner simply has no jobs.
        EXPECT_TRUE(store.load(owner, now).empty()) << name;
    }

    staged(kRequestA, now);
    // Forty characters cut the JSON off in the middle, so here it is parsing that fails rather
    // than decryption.
    test::writeFileForTest(registry(), test::readFileForTest(registry()).substr(0, 40));
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }),
              ErrorCase::corruptRegistry);
    EXPECT_FALSE(fs::exists(ownerDir()));

    staged(kRequestA, now);
    // A key of the right length that does not fit looks the same as tampering, so the registry
    // counts as corrupt and goes. A missing key or one of the wrong length is handled differently
    // and leaves the files alone.
    key = crypto::randomBytes(32);
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }),
              ErrorCase::corruptRegistry);
    EXPECT_FALSE(fs::exists(ownerDir()));
}

TEST_F(PendingCloudVoiceJobStoreTest, AnotherOwnersJobRemovesTheFolder) {
    const auto other = CloudVoiceOwnerScope::authenticated("clerk", "user:2");
    auto theirs = job(kRequestA, now);
    theirs.ownerScopeID = other.id();
    theirs.objectKey = Text("k");
    store.upsert(theirs, other, now);
    fs::create_directories(dir / "pending");
    // The moved registry is intact and opens with the same key, so only comparing each job's owner
    // with the requested scope can reveal that it is in the wrong place.
    fs::rename(dir / "pending" / other.id(), ownerDir());
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }), ErrorCase::ownerMismatch);
    EXPECT_FALSE(fs::exists(ownerDir()));
}

// None of these failures says that the stored data is bad. The key may be available later and the
// file may be readable next time, so deleting anything would lose jobs that can still be resumed.
TEST_F(PendingCloudVoiceJobStoreTest, KeyProblemsAndReadErrorsTouchNothing) {
    staged(kRequestA, now);
    const auto before = snapshot(dir / "pending");

    // Whatever the provider throws is reported as the store's own error case instead of reaching
    // the caller as it is.
    keyProvider = []() -> Bytes { throw std::runtime_error("keyring locked"); };
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }),
              ErrorCase::missingEncryptionKey);
    // Staging has to fail before it leaves audio behind, since the snapshot below would list an
    // extra file.
    EXPECT_EQ(test::errorCaseOf<Error>([&] { staged(kRequestB, now); }),
              ErrorCase::missingEncryptionKey);
    keyProvider = [] { return Bytes(16, 7); };
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.load(owner, now); }),
              ErrorCase::invalidEncryptionKeyLength);
    EXPECT_EQ(snapshot(dir / "pending"), before);

    keyProvider = [this] { return key; };
    files.failOperation(FileOperation::readFile, "registry.json");
    // A read error reaches the caller as a system error and is not mistaken for a corrupt
    // registry, which would have removed the folder.
    EXPECT_THROW(store.load(owner, now), std::system_error);
    EXPECT_EQ(snapshot(dir / "pending"), before);
    files.clearFailures();
    EXPECT_EQ(store.load(owner, now).size(), 1u);
}

// The snapshots include the audio folder, so they also show that a staging which fails halfway
// leaves no partial or unreferenced recording.
TEST_F(PendingCloudVoiceJobStoreTest, AFailedStagingLeavesTheRegistryByteEqual) {
    staged(kRequestA, now);
    const auto before = snapshot(dir / "pending");
    // Fails a late step, when the new audio has already been written under its temporary name; the
    // copy failure further down hits an earlier one.
    files.failOperation(FileOperation::rename, "staging");
    EXPECT_THROW(staged(kRequestB, now), std::system_error);
    EXPECT_EQ(snapshot(dir / "pending"), before);

    files.clearFailures();
    files.failOperation(FileOperation::copy);
    EXPECT_THROW(staged(kRequestB, now), std::system_error);
    EXPECT_EQ(snapshot(dir / "pending"), before);

    // Without any job before, a failed staging leaves no folder behind.
    const auto fresh = CloudVoiceOwnerScope::development("fresh");
    auto first = job(kRequestA, now);
    first.ownerScopeID = fresh.id();
    // The copy failure set above is still active. The folders made for this first job have to go
    // again, or the owner would be left with an empty one.
    EXPECT_THROW(store.stageAudioJob(first, recording(), fresh, true, now), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "pending" / fresh.id()));
}

TEST_F(PendingCloudVoiceJobStoreTest, StagingNamesAndRejectedRequestIDs) {
    // Both the request id and the extension are lowercased to form the stored name, so ids that
    // differ only in case lead to the same file.
    const auto upper = store.stageAudioJob(job("0B7D5C2E-1A2B-4C3D-8E9F-0000000000AA", now),
                                           recording("TAKE.WAV"), owner, false, now);
    EXPECT_EQ(upper.audioFileName, "0b7d5c2e-1a2b-4c3d-8e9f-0000000000aa.wav");
    EXPECT_FALSE(fs::exists(dir / "recordings" / "TAKE.WAV")); // moved
    // A source without an extension is stored as .wav.
    const auto bare = store.stageAudioJob(job(kRequestB, now), recording("take"), owner, true, now);
    EXPECT_EQ(bare.audioFileName, std::string(kRequestB) + ".wav");
    const auto m4a = store.stageAudioJob(job("0b7d5c2e-1a2b-4c3d-8e9f-000000000003", now),
                                         recording("take.M4A"), owner, true, now);
    EXPECT_EQ(m4a.audioFileName, "0b7d5c2e-1a2b-4c3d-8e9f-000000000003.m4a");

    const auto before = snapshot(dir / "pending");
    // The audio name is built from the request id, which is why a malformed id is reported as an
    // invalid file name.
    EXPECT_EQ(test::errorCaseOf<Error>([&] {
                  store.stageAudioJob(job("not-a-uuid", now), recording(), owner, true, now);
              }),
              ErrorCase::invalidAudioFileName);
    EXPECT_EQ(snapshot(dir / "pending"), before);
}

TEST_F(PendingCloudVoiceJobStoreTest, AudioFileNamesAreChecked) {
    const std::string uuid = "0b7d5c2e-1a2b-4c3d-8e9f-000000000001";
    struct Case {
        std::string name;
        bool valid;
    };
    // A name has to be a UUID in either case, with or without an extension, and may contain no
    // folder part. The long entry adds up to 36 + 1 + 44 = 81 characters.
    const std::vector<Case> cases = {
        {uuid + ".wav", true},
        {"0B7D5C2E-1A2B-4C3D-8E9F-000000000001.wav", true},
        {uuid + ".m4a", true},
        {uuid, true},
        {uuid + "..wav", false},
        {"../" + uuid + ".wav", false},
        {"audio/" + uuid + ".wav", false},
        {uuid + "." + std::string(80 - uuid.size() - 1 + 1, 'a'), false}, // 81 characters
        {"recording.wav", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PendingCloudVoiceJobStore::isValidAudioFileName(c.name), c.valid) << c.name;
        // audioPath must throw for exactly the names that the check rejects; errorCaseOf is empty
        // when nothing was thrown.
        EXPECT_EQ(test::errorCaseOf<Error>([&] { store.audioPath(c.name, owner); }),
                  c.valid ? std::nullopt : std::optional(ErrorCase::invalidAudioFileName))
            << c.name;
    }
    EXPECT_EQ(store.audioPath(uuid + ".wav", owner), audioDir() / (uuid + ".wav"));
}

TEST_F(PendingCloudVoiceJobStoreTest, OwnerIDsAreCheckedByEveryOperation) {
    const std::string valid(64, 'A');
    // Valid ids are 64 hex digits. The entries are one too short, one too long, one of the right
    // length with a "g" in it, and one that would climb out of the folder.
    for (const std::string& id : {std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "g", std::string("../") + valid}) {
        const CloudVoiceOwnerScope bad(id);
        auto theirs = job(kRequestA, now);
        theirs.ownerScopeID = id;
        // The id becomes a folder name, so each operation has to check it before touching the
        // disk. An operation added to the store that takes an owner needs an entry here.
        const std::vector<std::function<void()>> operations = {
            [&] { store.load(bad, now); },
            [&] { store.upsert(theirs, bad, now); },
            [&] { store.stageAudioJob(theirs, recording(), bad, true, now); },
            [&] { store.remove(kRequestA, bad, true, now); },
            [&] { store.purge(bad); },
            [&] { store.retainAudio(recording(), bad, kRequestA, true); },
            [&] { store.audioPath(std::string(kRequestA) + ".wav", bad); },
            [&] { store.removeAudio(std::string(kRequestA) + ".wav", bad); },
        };
        for (std::size_t i = 0; i < operations.size(); ++i) {
            EXPECT_EQ(test::errorCaseOf<Error>(operations[i]), ErrorCase::invalidOwnerScope)
                << id << " op " << i;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "pending"));
    // Capital hex digits are accepted, so this load succeeds and is merely empty.
    EXPECT_TRUE(store.load(CloudVoiceOwnerScope(valid), now).empty());
}

TEST_F(PendingCloudVoiceJobStoreTest, RemovingJobsAndAudio) {
    const auto a = staged(kRequestA, now);
    const auto b = staged(kRequestB, now);
    const auto unchangedBefore = store.load(owner, now);
    // Removing an unknown request id is not an error and changes nothing.
    store.remove("0b7d5c2e-1a2b-4c3d-8e9f-00000000ffff", owner, true, now);
    EXPECT_EQ(store.load(owner, now), unchangedBefore);

    // When the audio cannot be deleted, the job has to stay listed. Otherwise the recording would
    // remain on disk with no entry pointing to it, and the removal could not be tried again.
    files.failOperation(FileOperation::remove, *a.audioFileName);
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.remove(kRequestA, owner, true, now); }),
              ErrorCase::audioCleanupFailed);
    EXPECT_EQ(store.load(owner, now).size(), 2u);
    files.clearFailures();

    store.remove(kRequestA, owner, true, now);
    EXPECT_FALSE(fs::exists(audioDir() / *a.audioFileName));
    // removeAudio ignores an absent name and one that is not a staged name, whereas audioPath
    // throws for the latter.
    store.removeAudio(b.audioFileName, owner);
    store.removeAudio(std::nullopt, owner);
    store.removeAudio(std::string("not-staged.wav"), owner);
    EXPECT_FALSE(fs::exists(audioDir() / *b.audioFileName));

    auto last = b;
    // The cloud job id keeps this job resumable without audio. It is the only one left, so
    // removing it also takes away the owner's folder.
    last.audioFileName.reset();
    last.cloudJobID = Text("job-b");
    store.upsert(last, owner, now);
    store.remove(kRequestB, owner, true, now);
    EXPECT_FALSE(fs::exists(ownerDir()));

    staged(kRequestA, now);
    store.purge(owner);
    EXPECT_FALSE(fs::exists(ownerDir()));
}

// Two copies of the program on the same folders: a job one of them claimed is refused to the
// other until the holder lets go or dies, while other jobs stay free.
TEST_F(PendingCloudVoiceJobStoreTest, AJobClaimedByAnotherProcessIsRefusedUntilThatProcessEnds) {
    staged(kRequestA, now);
    staged(kRequestB, now);
    // One pipe tells the parent that the child has its claim; the other tells the child when to
    // stop. The order of events therefore does not depend on timing.
    int claimed[2];
    int letGo[2];
    ASSERT_EQ(::pipe(claimed), 0);
    ASSERT_EQ(::pipe(letGo), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Taken after the fork, so the claim belongs to the child alone and ends with it.
        const auto held = store.claim(kRequestA, owner, now);
        const char answer = held && held->job ? 'y' : 'n';
        (void)!::write(claimed[1], &answer, 1);
        char ignored = 0;
        (void)!::read(letGo[0], &ignored, 1);
        // Ends still holding it.
        ::_exit(0);
    }
    char answer = 0;
    // Blocks until the child has answered; checking any earlier could find the job still free.
    ASSERT_EQ(::read(claimed[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    EXPECT_FALSE(store.claim(kRequestA, owner, now));
    // The id is compared without regard to case, so another spelling cannot open a second claim on
    // the same job.
    EXPECT_FALSE(store.tryClaim(unicode::toUpper(kRequestA), owner)) << "one claim per request id";
    const auto other = store.claim(kRequestB, owner, now);
    ASSERT_TRUE(other && other->job);
    EXPECT_EQ(other->job->clientRequestID, kRequestB);

    ASSERT_EQ(::write(letGo[1], "x", 1), 1);
    int status = 0;
    // Once the child has been reaped its descriptors are closed, so the lock is certainly gone
    // before the next claim. The child left through _exit without running any release code, just
    // as a crashed program would.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto takenOver = store.claim(kRequestA, owner, now);
    ASSERT_TRUE(takenOver && takenOver->job);
    EXPECT_EQ(takenOver->job->clientRequestID, kRequestA);
    for (const int fd : {claimed[0], claimed[1], letGo[0], letGo[1]}) {
        ::close(fd);
    }
}

TEST_F(PendingCloudVoiceJobStoreTest, AClaimWithinOneProcessAndOnAJobThatIsGone) {
    staged(kRequestA, now);
    // Claim files live beside the owner folders and not inside them.
    const fs::path claimFile = dir / "pending" / "claims" / (std::string(kRequestA) + ".lock");
    {
        // The claim lasts as long as this object, so the block sets how long the job is held.
        const auto held = store.claim(kRequestA, owner, now);
        ASSERT_TRUE(held && held->job);
        EXPECT_FALSE(store.claim(kRequestA, owner, now)) << "a second claim of this process";
        // The holder finishes the job: its claim file goes with it.
        store.remove(kRequestA, owner, true, now);
        EXPECT_FALSE(fs::exists(claimFile));
    }
    // A copy that listed the job before it was finished claims it afterwards.
    const auto late = store.claim(kRequestA, owner, now);
    // An engaged result without a job means that the claim was granted but the work is already
    // done. That differs from the empty result, which means someone else holds the claim.
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->job);
    EXPECT_FALSE(fs::exists(claimFile));

    // The id becomes part of a file name, so anything but a UUID is refused, path parts included.
    EXPECT_EQ(test::errorCaseOf<Error>([&] { store.tryClaim("../registry", owner); }),
              ErrorCase::invalidAudioFileName);
    EXPECT_EQ(test::errorCaseOf<Error>(
                  [&] { store.tryClaim(kRequestA, CloudVoiceOwnerScope("not-an-owner")); }),
              ErrorCase::invalidOwnerScope);
}

// Whether thread `tid` of this process sleeps in flock(2), waiting for a lock held elsewhere.
bool waitsInFlock(pid_t tid) {
    // For a blocked thread the file starts with the number of the system call it sleeps in. For a
    // running thread it holds the word "running", so reading a number fails and the answer is
    // false, as it is when the file cannot be opened.
    std::ifstream current("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(current >> number) && number == SYS_flock;
}

// Holds each of two writers at its first registry write until the other has reached its own,
// having read the registry, or is seen waiting for the lock the first one holds. Writers that do
// not shut each other out therefore both read before either writes.
class FirstWriteMeeting {
public:
    // Has to be called on the writer's own thread, because gettid returns the id of the caller,
    // and before that writer's first write.
    void enter(int writer) {
        std::lock_guard lock(mutex_);
        threads_[writer] = static_cast<pid_t>(::gettid());
    }
    // With a working lock, writer 0 arrives while writer 1 sleeps in flock, so writer 0 goes on
    // and writer 1 reads the finished file. Without one, both arrive with the same old registry in
    // hand, and the later write drops the earlier job.
    void arrive(int writer) {
        std::unique_lock lock(mutex_);
        // Only the first write of each writer is held up; the later ones pass straight through.
        if (arrived_[writer]) {
            return;
        }
        arrived_[writer] = true;
        changed_.notify_all();
        const int other = 1 - writer;
        // Waiting in flock shows in /proc only, so it is polled.
        while (!arrived_[other] && !(threads_[other] != 0 && waitsInFlock(threads_[other]))) {
            // Waiting releases the mutex, so the other writer can enter or arrive meanwhile. The
            // short timeout is needed because nobody sends a notification when a thread goes to
            // sleep in flock.
            changed_.wait_for(lock, 1ms);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<bool, 2> arrived_{};
    // Zero stands for a writer that has not entered yet, since no thread has that id.
    std::array<pid_t, 2> threads_{};
};

// Two copies of the program share the registry: each rewrites the whole file, so a change made by
// one between the other's read and write must not be lost.
TEST_F(PendingCloudVoiceJobStoreTest, TwoCopiesChangingTheRegistryAtOnceLoseNoJob) {
    // Each copy gets its own file system double so that each can have its own hook, while both
    // work on the same folder. flock belongs to an open file description, so two stores that each
    // open the lock file exclude each other even within one process.
    FailingFileSystem secondFiles{realFiles};
    PendingCloudVoiceJobStore secondCopy{dir / "pending", secondFiles, [this] { return key; }};
    FirstWriteMeeting meeting;
    const auto meetAtRegistryWrite = [&](FailingFileSystem& copyFiles, int writer) {
        copyFiles.beforeOperation(FileOperation::writeAtomic,
                                  [&meeting, writer](const fs::path& p) {
                                      // Other files may be written atomically too; only the
                                      // registry write marks the moment between reading and
                                      // writing.
                                      if (p.filename() == "registry.json") {
                                          meeting.arrive(writer);
                                      }
                                  });
    };
    meetAtRegistryWrite(files, 0);
    meetAtRegistryWrite(secondFiles, 1);

    constexpr int kJobsEach = 40;
    const auto addJobs = [&](PendingCloudVoiceJobStore& copy, int writer,
                             std::vector<std::string>& added) {
        meeting.enter(writer);
        for (int i = 0; i < kJobsEach; ++i) {
            auto each = job(Uuid::random().string(), now);
            each.objectKey = Text("key");
            // Noted before the upsert and kept per writer, so a failure below tells which writer's
            // job was lost.
            added.push_back(each.clientRequestID);
            copy.upsert(each, owner, now);
        }
    };
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::thread other([&] { addJobs(secondCopy, 1, second); });
    addJobs(store, 0, first);
    // Both writers must have finished before the registry is read back.
    other.join();
    // The meeting ends with this case; the fixture's double outlives it.
    files.beforeOperation(FileOperation::writeAtomic, nullptr);

    std::set<std::string> stored;
    for (const auto& each : store.load(owner, now)) {
        stored.insert(each.clientRequestID);
    }
    // Two writers with 40 jobs each make 80; any update lost to an overlapping rewrite lowers the
    // number.
    EXPECT_EQ(stored.size(), 2u * kJobsEach);
    for (const auto& id : first) {
        EXPECT_TRUE(stored.count(id)) << id;
    }
    for (const auto& id : second) {
        EXPECT_TRUE(stored.count(id)) << id;
    }
}

// Pins the sentences users get to read, through both what() and userMessage().
TEST(PendingCloudVoiceJobStoreErrorTest, MessagesAreTheUsersText) {
    EXPECT_STREQ(Error(ErrorCase::corruptRegistry).what(),
                 "Pending cloud dictation metadata was corrupt and has been removed.");
    EXPECT_EQ(Error(ErrorCase::missingEncryptionKey).userMessage(),
              "Pending cloud dictation encryption key is unavailable.");
    EXPECT_EQ(Error(ErrorCase::audioCleanupFailed).userMessage(),
              "Pending cloud dictation audio could not be removed safely.");
}

} // namespace
} // namespace murla
