/*
 * Runs LocalModelStore against a real temporary folder and checks that model files and the
 * manifest stay in step. In the usual path a download is written outside the models folder, its
 * digest is checked, it is moved to the place given by localPath, and the manifest is written
 * after that. The fixture's file system can be told to fail at a chosen step, which shows what is
 * rolled back, and its clock makes the recorded dates predictable. Further tests cover path rules,
 * imports, removal, pruning of stray files, linked folders, and installing while another thread
 * prunes.
 */
#include "core/models/LocalModelStore.hpp"
#include "base/Json.hpp"
#include "core/models/LocalModelInstallCoordinator.hpp"

#include "base/Crypto.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = LocalModelStoreError::Case;

// Turns the outcome into a value: the error's case, or nullopt when the operation returns
// normally. Exceptions of other types are not caught, so a file system error fails the test
// instead of passing for a refusal.
template <class Operation> std::optional<Kind> storeErrorOf(Operation operation) {
    try {
        operation();
    } catch (const LocalModelStoreError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// The digest is computed from `contents`, so an install succeeds with a download of the same text
// and fails the check with any other. The size stays 4096 whatever the text, and the address has
// no file extension, so the .gguf or .bin of the destination has to come from the role.
ModelRegistryEntry entryFor(std::string id, std::string version, const std::string& contents,
                            std::string role = "rewrite") {
    return ModelRegistryEntry{std::move(id),
                              "qwen3",
                              std::move(role),
                              std::move(version),
                              "https://models.example/file",
                              crypto::sha256Hex(contents),
                              4096,
                              2048};
}

class LocalModelStoreTest : public ::testing::Test {
protected:
    // Declaration order matters: `models` is built from `temp`, and `store` from `models`, `files`
    // and `clock`. Nothing creates the models folder here, so a test can check whether an
    // operation does.
    test::TempDir temp;
    fs::path models = temp.path() / "data" / "Murla" / "Models";
    ManualClock clock;
    FailingFileSystem files{RealFileSystem::shared()};
    LocalModelStore store{models, files, clock};
    int downloads = 0;

    // A successful install consumes its download, and the counter gives each one a fresh path:
    // part-0, part-1 and so on. The file is written by a test helper and not through `files`, so a
    // failure set there hits only the store's own work.
    fs::path download(const std::string& contents) {
        const fs::path path = temp.path() / "downloads" / ("part-" + std::to_string(downloads++));
        test::writeFileForTest(path, contents);
        return path;
    }

    void install(const ModelRegistryEntry& entry, const std::string& contents) {
        store.installDownloadedModel(entry, download(contents), store.localPath(entry));
    }

    std::string fileAt(const std::string& relative) {
        return test::readFileForTest(models / relative);
    }

    // An absent manifest reads as empty text, so a before-and-after comparison also notices a
    // manifest that was created when it should not have been.
    std::string manifestText() {
        return fs::exists(store.manifestPath()) ? test::readFileForTest(store.manifestPath()) : "";
    }

    // Every ".install-" / ".backup-" work file left in the role folders.
    std::vector<std::string> workFiles() {
        std::vector<std::string> names;
        for (const char* role : {"rewrite", "transcribe"}) {
            // A role folder may not exist yet, and directory_iterator would throw on it.
            if (!fs::is_directory(models / role)) {
                continue;
            }
            for (const auto& item : fs::directory_iterator(models / role)) {
                const std::string name = item.path().filename().string();
                if (name.starts_with(".install-") || name.starts_with(".backup-")) {
                    names.push_back(name);
                }
            }
        }
        return names;
    }
};

TEST(LocalModelStoreError, UserMessages) {
    EXPECT_EQ(LocalModelStoreError::invalidModelID().userMessage(),
              "The model registry entry contains unsafe metadata.");
    EXPECT_STREQ(LocalModelStoreError::unsafeModelPath().what(),
                 "The model file path is outside Murla's local model directory.");
    // The expected digest comes before the actual one, in the arguments as in the message.
    EXPECT_EQ(LocalModelStoreError::checksumMismatch("ab", "cd").userMessage(),
              "Model checksum mismatch. Expected ab, got cd.");
}

// --- paths ------------------------------------------------------------------------------------

TEST_F(LocalModelStoreTest, DestinationIsRoleFolderIdVersionAndExtension) {
    const ModelRegistryEntry qwen{"qwen2.5-0.5b-instruct-q4_k_m",
                                  "qwen2.5",
                                  "rewrite",
                                  "df5bf013",
                                  "https://models.example/q.gguf",
                                  std::string(64, 'a'),
                                  491400032,
                                  2048};
    const ModelRegistryEntry whisper{
        "whisper-tiny.en-ggml",         "whisper.cpp",        "transcribe", "80da2d8",
        "https://models.example/t.bin", std::string(64, 'b'), 77691713};
    // fs::canonical needs an existing folder. It is applied here because localPath returns a
    // resolved path, which can differ from `models` when the temporary folder is reached through a
    // link.
    fs::create_directories(models);
    const fs::path root = fs::canonical(models);
    EXPECT_EQ(store.localPath(qwen), root / "rewrite/qwen2.5-0.5b-instruct-q4_k_m-df5bf013.gguf");
    EXPECT_EQ(store.localPath(whisper), root / "transcribe/whisper-tiny.en-ggml-80da2d8.bin");
    EXPECT_EQ(LocalModelStore::defaultModelsDirectory(AppPaths::underRoot(temp.path())),
              AppPaths::underRoot(temp.path()).dataHome / "Murla" / "Models");
}

TEST_F(LocalModelStoreTest, RefusesUnsafeIdsVersionsAndRoles) {
    struct Case {
        std::string id, version, role;
    };
    // Each row breaks one rule: a name that is only dots, a slash, a space, a non-ASCII letter, an
    // empty part, or a role that is not spelled exactly. The id and version become parts of a file
    // name, so a slash or ".." let through here could lead out of the role folder.
    for (const auto& c : std::vector<Case>{{"..", "1", "rewrite"},
                                           {".", "1", "rewrite"},
                                           {"a/b", "1", "rewrite"},
                                           {"a b", "1", "rewrite"},
                                           {"caf\u00e9", "1", "rewrite"},
                                           {"", "1", "rewrite"},
                                           {"m", "", "rewrite"},
                                           {"m", "..", "transcribe"},
                                           {"m", "1/2", "rewrite"},
                                           {"m", "1", "Rewrite"},
                                           {"m", "1", "models"}}) {
        auto entry = entryFor(c.id, c.version, "x", c.role);
        // A bad version or role is also reported as invalidModelID; the case covers the entry's
        // metadata as a whole.
        EXPECT_EQ(storeErrorOf([&] { store.localPath(entry); }), Kind::invalidModelID)
            << "id '" << c.id << "' version '" << c.version << "' role '" << c.role << "'";
    }
    // Dots, underscores, colons and hyphens are allowed, and so is ".." inside a longer version
    // such as "v..1".
    EXPECT_EQ(storeErrorOf([&] { store.localPath(entryFor("A.b_c:d-9", "v..1", "x")); }),
              std::nullopt);
}

TEST(LocalModelStorePaths, RelativePathRules) {
    // Two dots within a name are harmless, because only a whole path part of ".." moves upwards.
    // Only the last extension counts, so "a.bin.gguf" is valid in the rewrite folder.
    for (const char* valid : {"rewrite/a.gguf", "rewrite/a..b.gguf", "transcribe/whisper:1-x.bin",
                              "rewrite/a.bin.gguf"}) {
        EXPECT_EQ(LocalModelStore::validatedRelativePath(valid), valid);
    }
    // The extension must be the role's own, in lower case, and exactly one folder deep. What
    // stands before it may not be empty or only dots: taking ".gguf" off "rewrite/..gguf" leaves
    // "." and off "rewrite/...gguf" leaves "..".
    for (const char* invalid :
         {"", "/rewrite/a.gguf", "rewrite//a.gguf", "rewrite/a.GGUF", "rewrite/.gguf",
          "transcribe/a.gguf", "rewrite/sub/a.gguf", "rewrite/..gguf", "rewrite/...gguf",
          "Rewrite/a.gguf", "rewrite/a b.gguf", "rewrite/a.gguf/", "rewrite", "a.gguf",
          "other/a.gguf"}) {
        EXPECT_EQ(storeErrorOf([&] { LocalModelStore::validatedRelativePath(invalid); }),
                  Kind::unsafeModelPath)
            << "'" << invalid << "'";
    }
}

TEST_F(LocalModelStoreTest, PathsThatLeaveTheModelsFolderAreUnsafe) {
    const fs::path outside = temp.path() / "elsewhere";
    test::writeFileForTest(outside / "x.bin", "not ours");
    fs::create_directories(models / "transcribe");
    // A link inside a role folder that leads out of every folder of the store.
    fs::create_symlink(outside / "x.bin", models / "transcribe" / "escape.bin");

    // A stray link in the role folder does not get in the way of the destinations of other models.
    EXPECT_EQ(storeErrorOf([&] { store.localPath(entryFor("m", "1", "x", "transcribe")); }),
              std::nullopt);
    // By its text this path lies inside the folder. It is refused because the link is resolved
    // before the check.
    EXPECT_EQ(storeErrorOf([&] { store.relativePath(models / "transcribe/escape.bin"); }),
              Kind::unsafeModelPath);
    EXPECT_EQ(storeErrorOf([&] { store.relativePath(models); }), Kind::unsafeModelPath);
    // The folder itself is not inside itself, however its path is spelled.
    for (const fs::path& self :
         {models, models / "", models / "missing/..", models / "transcribe/missing/../.."}) {
        EXPECT_EQ(storeErrorOf([&] { store.validatedPathUnderModelsDirectory(self); }),
                  Kind::unsafeModelPath)
            << self;
    }
    // Two steps up from the role folder end beside the models folder, so a check of the leading
    // text alone would let this path pass.
    EXPECT_EQ(storeErrorOf([&] { store.relativePath(models / "transcribe/../../x.bin"); }),
              Kind::unsafeModelPath);
    // Neither "sub" nor the file exists. A path is brought to its plain form without needing them,
    // which lets a destination be checked before anything is written there.
    EXPECT_EQ(store.relativePath(models / "transcribe/./sub/../x.bin"), "transcribe/x.bin");

    // This path would end inside the rewrite folder, but a path stored in a record has to be plain
    // already; one with ".." is refused wherever it leads.
    LocalModelRecord record{"m",        "f", "rewrite",    "1",
                            "ab",       1,   std::nullopt, "transcribe/../rewrite/x.gguf",
                            clock.now()};
    EXPECT_EQ(storeErrorOf([&] { store.filePath(record); }), Kind::unsafeModelPath);
}

// --- installing -------------------------------------------------------------------------------

TEST_F(LocalModelStoreTest, InstallsAVerifiedDownloadGivenAnUpperCaseDigest) {
    // Digests are compared without regard to case, and the record keeps the lower-case form. That
    // form is saved first, because the entry's own copy is overwritten with upper case.
    auto entry = entryFor("m", "1", "weights");
    const std::string digest = entry.sha256.str();
    entry.sha256 = unicode::toUpper(digest);
    const fs::path temporary = download("weights");

    store.installDownloadedModel(entry, temporary, store.localPath(entry));

    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(fileAt("rewrite/m-1.gguf"), "weights");
    EXPECT_TRUE(workFiles().empty());
    // The size of 4096 comes from the entry and not from the seven bytes on disk. Both dates equal
    // clock.now(), since the manual clock stands still until a test advances it.
    const LocalModelRecord expected{"m",  "qwen3", "rewrite",          "1",         digest,
                                    4096, 2048,    "rewrite/m-1.gguf", clock.now(), clock.now()};
    EXPECT_EQ(store.loadManifest(), (LocalModelManifest{1, {expected}}));
    EXPECT_EQ(store.installedRecord("m"), expected);
    EXPECT_EQ(store.filePath(expected), fs::canonical(models / "rewrite/m-1.gguf"));
}

TEST_F(LocalModelStoreTest, WrongDigestConsumesTheDownloadAndChangesNothing) {
    // A good installation comes first, so that a failed one has a file and a record it could
    // damage.
    install(entryFor("m", "1", "good"), "good");
    const std::string manifestBefore = manifestText();
    auto entry = entryFor("m", "1", "good");
    const fs::path temporary = download("tampered");

    try {
        store.installDownloadedModel(entry, temporary, store.localPath(entry));
        FAIL() << "installed a file with the wrong digest";
    } catch (const LocalModelStoreError& error) {
        // The error carries the entry's digest first and then the one computed from the download.
        EXPECT_EQ(error, LocalModelStoreError::checksumMismatch(entry.sha256.str(),
                                                                crypto::sha256Hex("tampered")));
        EXPECT_EQ(error.userMessage(), "Model checksum mismatch. Expected " + entry.sha256.str() +
                                           ", got " + crypto::sha256Hex("tampered") + ".");
    }
    // The rejected download is deleted too, so another attempt has to fetch the file again.
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(workFiles().empty());
    EXPECT_EQ(fileAt("rewrite/m-1.gguf"), "good");
    EXPECT_EQ(manifestText(), manifestBefore);
}

TEST_F(LocalModelStoreTest, NewVersionReplacesTheOldFileAndRecord) {
    install(entryFor("other", "1", "o"), "o");
    install(entryFor("m", "A", "a"), "a");
    // Moving the clock separates the dates of the two versions, so the check of downloadedAt below
    // proves the record was renewed.
    clock.advance(10s);
    install(entryFor("m", "B", "b"), "b");

    // The version is part of the file name, so the new file does not overwrite the old one. The
    // store has to delete m-A.gguf itself or it would stay behind without a record.
    EXPECT_FALSE(fs::exists(models / "rewrite/m-A.gguf"));
    EXPECT_EQ(fileAt("rewrite/m-B.gguf"), "b");
    const auto records = store.loadManifest().records;
    ASSERT_EQ(records.size(), 2u);
    // "m" stands before "other" although "other" was installed first, so positions in the manifest
    // do not follow installation order.
    EXPECT_EQ(records[0].relativePath, "rewrite/m-B.gguf");
    EXPECT_EQ(records[0].downloadedAt, clock.now());
    EXPECT_EQ(records[1].id, "other");

    // The same version again replaces the file in place.
    install(entryFor("m", "B", "b2"), "b2");
    // Here the old and the new path are the same, so clearing away the previous version must not
    // delete the file just put in place.
    EXPECT_EQ(fileAt("rewrite/m-B.gguf"), "b2");
    EXPECT_EQ(store.loadManifest().records.size(), 2u);
    EXPECT_EQ(fileAt("rewrite/other-1.gguf"), "o");
}

TEST_F(LocalModelStoreTest, RewritingTheManifestKeepsItsSchemaVersion) {
    fs::create_directories(models);
    // A version other than the usual 1 shows that an install carries the number over from the
    // manifest it read instead of writing its own.
    test::writeFileForTest(store.manifestPath(), R"({"schemaVersion":7,"records":[]})");
    install(entryFor("m", "1", "x"), "x");
    EXPECT_EQ(store.loadManifest().schemaVersion, 7);
}

TEST_F(LocalModelStoreTest, RollsBackWhenTheRenameOrTheManifestWriteFails) {
    struct Case {
        FileOperation failing;
        const char* name;
    };
    // These are the steps of an install that can fail after the download is verified: copying the
    // present file to a backup, renaming the new one into place and writing the manifest.
    for (const auto& c :
         {Case{FileOperation::rename, "rename"}, Case{FileOperation::writeAtomic, "manifest write"},
          Case{FileOperation::copy, "backup copy"}}) {
        for (const bool replacing : {true, false}) {
            if (c.failing == FileOperation::copy && !replacing) {
                continue; // nothing to back up
            }
            SCOPED_TRACE(std::string(c.name) + (replacing ? " over an installed file" : ""));
            // Each round starts without a models folder, so nothing from the round before can
            // satisfy the checks.
            fs::remove_all(models);
            if (replacing) {
                // The first version has to go in before the failure is switched on, or this
                // install would throw as well.
                install(entryFor("m", "1", "old"), "old");
            }
            const std::string manifestBefore = manifestText();
            files.failOperation(c.failing);
            EXPECT_THROW(install(entryFor("m", "1", "new"), "new"), std::system_error);
            // Failures last until they are cleared; left on, they would break the next round's
            // first install.
            files.clearFailures();

            // Neither the staged copy nor the backup may remain, whichever step failed.
            EXPECT_TRUE(workFiles().empty());
            EXPECT_EQ(manifestText(), manifestBefore);
            if (replacing) {
                EXPECT_EQ(fileAt("rewrite/m-1.gguf"), "old");
            } else {
                // With no earlier file, rolling back means deleting the new one. The manifest
                // comparison above then expects empty text, so no manifest may have appeared
                // either.
                EXPECT_FALSE(fs::exists(models / "rewrite/m-1.gguf"));
            }
        }
    }
}

TEST_F(LocalModelStoreTest, UndecodableManifestStopsAnInstallAndIsLeftAsItIs) {
    install(entryFor("m", "1", "old"), "old");
    // Taking a damaged manifest for an empty one would be costly: the next write would drop the
    // existing records, and pruning would see every model file as a stray. Each operation below
    // therefore has to throw and leave the folder as it was.
    test::writeFileForTest(store.manifestPath(), "{ not json");

    EXPECT_THROW(install(entryFor("m", "1", "new"), "new"), DecodingError);
    EXPECT_EQ(fileAt("rewrite/m-1.gguf"), "old");
    // An id that has no file yet must not leave one behind either.
    EXPECT_THROW(install(entryFor("n", "1", "n"), "n"), DecodingError);
    EXPECT_FALSE(fs::exists(models / "rewrite/n-1.gguf"));
    EXPECT_EQ(manifestText(), "{ not json");
    EXPECT_THROW(store.removeInstalledModel("m"), DecodingError);
    EXPECT_THROW(store.pruneOrphanedModelFiles({}), DecodingError);
    EXPECT_TRUE(fs::exists(models / "rewrite/m-1.gguf"));
}

TEST_F(LocalModelStoreTest, RefusesADestinationAnotherModelOwns) {
    // The file name joins id and version with a hyphen, which both may contain: "a-b" with "c" and
    // "a" with "b-c" both give a-b-c.gguf. Without an ownership check the second install would
    // overwrite the first model while its record still held the old digest.
    install(entryFor("a-b", "c", "first"), "first");
    const auto clash = entryFor("a", "b-c", "second");
    // If the two paths ever differed, the refusal below would no longer be about ownership.
    ASSERT_EQ(store.localPath(clash), store.localPath(entryFor("a-b", "c", "first")));

    EXPECT_EQ(storeErrorOf([&] { install(clash, "second"); }), Kind::invalidModelID);
    EXPECT_EQ(fileAt("rewrite/a-b-c.gguf"), "first");
    ASSERT_EQ(store.loadManifest().records.size(), 1u);
    EXPECT_EQ(store.loadManifest().records[0].id, "a-b");
}

TEST_F(LocalModelStoreTest, MovesADownloadFromAnotherFileSystem) {
    const fs::path shm = "/dev/shm";
    struct stat tempStat {};
    struct stat shmStat {};
    // A rename cannot cross file systems, so this test needs a download on another device. Equal
    // st_dev values mean /dev/shm is on the same one and the case cannot be produced.
    if (::stat(temp.path().c_str(), &tempStat) != 0 || ::stat(shm.c_str(), &shmStat) != 0 ||
        tempStat.st_dev == shmStat.st_dev) {
        GTEST_SKIP() << "no second file system to download from";
    }
    // /dev/shm is shared by the whole machine, so a random name keeps parallel runs from using the
    // same file.
    const fs::path temporary = shm / ("murla-model-test-" + Uuid::random().string());
    test::writeFileForTest(temporary, "weights");
    const auto entry = entryFor("m", "1", "weights");

    store.installDownloadedModel(entry, temporary, store.localPath(entry));

    // The result is noted before the clean-up, which deletes the file in any case; the check would
    // otherwise say nothing about the store. The error_code form keeps a missing file from
    // throwing.
    const bool left = fs::exists(temporary);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    EXPECT_FALSE(left);
    EXPECT_EQ(fileAt("rewrite/m-1.gguf"), "weights");
    EXPECT_TRUE(workFiles().empty());
}

TEST_F(LocalModelStoreTest, FirstInstallClearsWorkFilesLeftByADeadInstallation) {
    // One work file lies in each role folder, though the install below is for the rewrite role
    // only: both folders are cleared. The .notes file shows that a leading dot alone does not mark
    // a file for deletion.
    test::writeFileForTest(models / "rewrite/.install-0C4E3E4A-9B0A-4F5C-8A59-0F7F2B3C4D5E", "x");
    test::writeFileForTest(models / "transcribe/.backup-1C4E3E4A-9B0A-4F5C-8A59-0F7F2B3C4D5E", "y");
    test::writeFileForTest(models / "rewrite/.notes", "kept");
    install(entryFor("m", "1", "x"), "x");
    EXPECT_TRUE(workFiles().empty());
    EXPECT_TRUE(fs::exists(models / "rewrite/.notes"));
}

// --- imports ----------------------------------------------------------------------------------

TEST_F(LocalModelStoreTest, ImportsRecordAFileAlreadyInPlace) {
    test::writeFileForTest(models / "rewrite/own-2.gguf", "12345");
    // Dates a day before the clock show that an import records the ones it is given and does not
    // take the current time.
    const Timestamp then = clock.now() - 24h;
    const auto record = store.recordImportedTranscriptionModel(
        "own", "whisper.cpp", "2", models / "rewrite/own-2.gguf", then, then);
    // Digest and size (5 bytes) are read from the file itself, and the memory need stays unknown.
    // The role follows from the method called, so it is "transcribe" although the file lies in the
    // rewrite folder.
    EXPECT_EQ(record,
              (LocalModelRecord{"own", "whisper.cpp", "transcribe", "2", crypto::sha256Hex("12345"),
                                5, std::nullopt, "rewrite/own-2.gguf", then, then}));
    EXPECT_EQ(store.loadManifest().records, std::vector{record});

    // The file exists, so the refusal can only be about where it lies.
    test::writeFileForTest(temp.path() / "outside.gguf", "x");
    EXPECT_EQ(storeErrorOf([&] {
                  store.recordImportedRewriteModel("o", "f", "1", temp.path() / "outside.gguf",
                                                   then, std::nullopt);
              }),
              Kind::unsafeModelPath);
    EXPECT_EQ(storeErrorOf([&] {
                  store.recordImportedRewriteModel("bad id", "f", "1",
                                                   models / "rewrite/own-2.gguf", then, then);
              }),
              Kind::invalidModelID);
}

TEST_F(LocalModelStoreTest, RecordingAnInstalledFileChecksItsDigest) {
    test::writeFileForTest(models / "rewrite/m-1.gguf", "actual");
    // The entry's digest belongs to the text "expected" while the file holds "actual", so nothing
    // may be recorded. Unlike a rejected download, the file stays where it is, and the second call
    // below can still record it.
    EXPECT_EQ(storeErrorOf([&] {
                  store.recordInstalledModel(entryFor("m", "1", "expected"),
                                             models / "rewrite/m-1.gguf", clock.now());
              }),
              Kind::checksumMismatch);
    EXPECT_TRUE(store.loadManifest().records.empty());
    const auto record = store.recordInstalledModel(entryFor("m", "1", "actual"),
                                                   models / "rewrite/m-1.gguf", clock.now());
    EXPECT_EQ(store.loadManifest().records, std::vector{record});
}

// --- removing ---------------------------------------------------------------------------------

TEST_F(LocalModelStoreTest, RemovesAModelsFileAndRecords) {
    install(entryFor("keep", "1", "k"), "k");
    install(entryFor("m", "1", "m"), "m");
    store.removeInstalledModel("m");
    EXPECT_FALSE(fs::exists(models / "rewrite/m-1.gguf"));
    ASSERT_EQ(store.loadManifest().records.size(), 1u);
    EXPECT_EQ(store.loadManifest().records[0].id, "keep");

    // For an unknown id the manifest must keep the very same text.
    const std::string before = manifestText();
    store.removeInstalledModel("unknown");
    EXPECT_EQ(manifestText(), before);
}

TEST_F(LocalModelStoreTest, RemovingFromAnEmptyStoreCreatesNothing) {
    // Removing and pruning with nothing installed must not create the folder as a side effect, for
    // instance by writing an empty manifest.
    store.removeInstalledModel("m");
    EXPECT_FALSE(fs::exists(models));
    EXPECT_EQ(store.pruneOrphanedModelFiles(), LocalModelPruneResult{});
    EXPECT_FALSE(fs::exists(models));
}

TEST_F(LocalModelStoreTest, RemovalKeepsTheManifestWhenTheFileCannotBeDeleted) {
    install(entryFor("m", "1", "m"), "m");
    const std::string before = manifestText();
    // The record may go only once the file has. In the other order a failed deletion would leave a
    // file that no record names and that could not be removed by id.
    files.failOperation(FileOperation::remove);
    EXPECT_THROW(store.removeInstalledModel("m"), std::system_error);
    files.clearFailures();
    EXPECT_EQ(manifestText(), before);
    EXPECT_TRUE(fs::exists(models / "rewrite/m-1.gguf"));

    auto manifest = store.loadManifest();
    // Saving does not check paths, so the test can plant one that leads out of the models folder.
    // Removal has to refuse it before deleting anything, and it keeps the record too.
    manifest.records[0].relativePath = "rewrite/../../escape.gguf";
    store.saveManifest(manifest);
    EXPECT_EQ(storeErrorOf([&] { store.removeInstalledModel("m"); }), Kind::unsafeModelPath);
    EXPECT_EQ(store.loadManifest(), manifest);
}

TEST_F(LocalModelStoreTest, RemovalKeepsAFileAnotherRecordNames) {
    install(entryFor("m", "1", "m"), "m");
    // This gives the same file a second record under another id. Deleting the file along with "m"
    // would leave "alias" pointing at nothing, so it has to stay while another record names it.
    store.recordImportedRewriteModel("alias", "f", "1", models / "rewrite/m-1.gguf", clock.now(),
                                     std::nullopt);
    store.removeInstalledModel("m");
    EXPECT_TRUE(fs::exists(models / "rewrite/m-1.gguf"));
    EXPECT_EQ(store.installedRecord("alias")->relativePath, "rewrite/m-1.gguf");
}

// --- pruning ----------------------------------------------------------------------------------

TEST_F(LocalModelStoreTest, PruneDeletesOnlyStrayModelFiles) {
    // Each file here fails one condition for deletion: wrong extension, a work file, a hidden
    // name, the wrong extension for its role, a space in the name, a record that names it, or a
    // folder that is not a role folder.
    const std::vector<std::string> kept{
        "rewrite/notes.txt",     "rewrite/.install-8D4C1B0A-1111-4222-8333-944455556666",
        "rewrite/.hidden.gguf",  "transcribe/z.gguf",
        "rewrite/bad name.gguf", "rewrite/named-1.gguf",
        "download-resume/p.gguf"};
    for (const auto& file : kept) {
        test::writeFileForTest(models / file, "data");
    }
    test::writeFileForTest(models / "rewrite/x.gguf", "data");
    test::writeFileForTest(models / "transcribe/y.bin", "data");
    // A directory can carry a model file's name; pruning must look at the type as well as the
    // name.
    fs::create_directories(models / "rewrite/d.gguf");

    const LocalModelRecord named{
        "named", "f", "rewrite", "1", "ab", 1, std::nullopt, "rewrite/named-1.gguf", clock.now()};
    // No manifest exists in this test, so named-1.gguf is protected by the list passed in alone.
    const auto result = store.pruneOrphanedModelFiles({named});

    EXPECT_EQ(result.removedRelativePaths,
              (std::vector<std::string>{"rewrite/x.gguf", "transcribe/y.bin"}));
    EXPECT_TRUE(result.failedRelativePaths.empty());
    for (const auto& file : kept) {
        EXPECT_TRUE(fs::exists(models / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(models / "rewrite/d.gguf"));
}

TEST_F(LocalModelStoreTest, PruneReportsFailuresAndNeverFollowsALinkedRoleFolder) {
    const fs::path outside = temp.path() / "outside";
    test::writeFileForTest(outside / "w.bin", "not ours");
    fs::create_directories(models);
    // w.bin has the extension of the transcribe role and no record, so it would count as a stray
    // if pruning followed this link.
    fs::create_directory_symlink(outside, models / "transcribe");
    test::writeFileForTest(models / "rewrite/a.gguf", "data");
    test::writeFileForTest(models / "rewrite/b.gguf", "data");
    // The failure is limited to a.gguf. Pruning has to note it and go on, so b.gguf is still
    // deleted.
    files.failOperation(FileOperation::remove, "a.gguf");

    const auto result = store.pruneOrphanedModelFiles();

    EXPECT_EQ(result.removedRelativePaths, std::vector<std::string>{"rewrite/b.gguf"});
    EXPECT_EQ(result.failedRelativePaths, std::vector<std::string>{"rewrite/a.gguf"});
    EXPECT_TRUE(fs::exists(outside / "w.bin"));
    // Only the linked folder is skipped; the results above show that the rewrite folder was still
    // pruned.
    EXPECT_EQ(result.skippedBecause, "models clean-up skipped in transcribe: the folder is a "
                                     "symbolic link, and nothing it points to is deleted");
}

// A models folder moved to another disk and linked back, beside another program's files: its
// models load through the link, and neither a stray model file nor a partial download there is
// deleted.
TEST_F(LocalModelStoreTest, ALinkedModelsFolderIsUsedAndNeverPruned) {
    const fs::path shared = temp.path() / "other-disk" / "models";
    fs::create_directories(shared);
    // Creating the link needs an existing parent folder, and `models` itself must not exist yet.
    fs::create_directories(models.parent_path());
    fs::create_directory_symlink(shared, models);
    install(entryFor("m", "1", "model m", "transcribe"), "model m");
    // In an ordinary models folder the first two would be pruned as strays. The third stands for a
    // partial download, which is cleaned up by a separate call, tested below.
    const std::vector<std::string> others{"transcribe/other-program.bin", "rewrite/other.gguf",
                                          ".downloads/download-1.part"};
    for (const auto& file : others) {
        test::writeFileForTest(shared / file, "not Murla's");
    }

    const auto result = store.pruneOrphanedModelFiles();
    EXPECT_TRUE(result.removedRelativePaths.empty());
    EXPECT_TRUE(result.failedRelativePaths.empty());
    EXPECT_EQ(result.skippedBecause, "models clean-up skipped: the models folder is a symbolic "
                                     "link, and nothing it points to is deleted");
    const LocalModelInstallCoordinator coordinator(store);
    EXPECT_TRUE(coordinator
                    .prunePartialDownloadsNow(
                        LocalModelDownloadResumeStore::forModelsDirectory(models, files, clock))
                    .empty());
    // Reading the installed models also prunes, so it has to pass on the reason for skipping and
    // still return the records.
    const LocalModelInstalledReading reading = coordinator.readInstalledNow();
    EXPECT_EQ(reading.pruneSkippedBecause, result.skippedBecause);
    for (const auto& file : others) {
        EXPECT_TRUE(fs::exists(shared / file)) << file;
    }

    ASSERT_TRUE(reading.records);
    ASSERT_EQ(reading.records->size(), 1U);
    const auto record = store.installedRecord("m");
    ASSERT_TRUE(record);
    // filePath returns the resolved location, here on the other disk, while the store was only
    // ever given the linked path.
    EXPECT_EQ(store.filePath(*record), fs::canonical(shared / "transcribe/m-1.bin"));
    EXPECT_EQ(test::readFileForTest(store.filePath(*record)), "model m");
}

// A role folder moved to another disk and linked back: its models install, load and are removed
// through the link, named as the role folder's own; a path that leads out of both the models
// folder and that role folder's target is still refused.
TEST_F(LocalModelStoreTest, ALinkedRoleFolderHoldsTheModelsOfItsRole) {
    const fs::path disk = temp.path() / "other-disk" / "transcribe";
    fs::create_directories(disk);
    fs::create_directories(models);
    fs::create_directory_symlink(disk, models / "transcribe");

    install(entryFor("m", "1", "model m", "transcribe"), "model m");
    const auto record = store.installedRecord("m");
    ASSERT_TRUE(record);
    // The record names the role folder and not the link's target, so it stays valid if the link
    // later points somewhere else.
    EXPECT_EQ(record->relativePath, Text("transcribe/m-1.bin"));
    EXPECT_EQ(store.filePath(*record), fs::canonical(disk / "m-1.bin"));
    EXPECT_EQ(test::readFileForTest(store.filePath(*record)), "model m");
    EXPECT_EQ(store.relativePath(models / "transcribe/m-1.bin"), "transcribe/m-1.bin");

    test::writeFileForTest(temp.path() / "other-disk" / "x.bin", "not ours");
    // The first path shows why links must be resolved before "..": as plain text it shortens to
    // x.bin inside the models folder, but through the link it reaches other-disk/x.bin, which lies
    // outside the store.
    for (const fs::path& outside :
         {models / "transcribe/../x.bin", disk / ".." / "x.bin", temp.path() / "x.bin"}) {
        EXPECT_EQ(storeErrorOf([&] { store.validatedPathUnderModelsDirectory(outside); }),
                  Kind::unsafeModelPath)
            << outside;
    }
    // A model file in the linked folder that is itself a link out of it.
    fs::create_symlink(temp.path() / "other-disk" / "x.bin", disk / "escape.bin");
    // The new name meets all the rules for a relative path, so the refusal has to come from
    // resolving the link.
    LocalModelRecord escaping = *record;
    escaping.relativePath = Text("transcribe/escape.bin");
    EXPECT_EQ(storeErrorOf([&] { store.filePath(escaping); }), Kind::unsafeModelPath);

    store.removeInstalledModel("m");
    EXPECT_FALSE(fs::exists(disk / "m-1.bin"));
    // Removal deletes the file behind the link and leaves the link in place for later installs.
    EXPECT_TRUE(fs::is_symlink(models / "transcribe"));
}

TEST_F(LocalModelStoreTest, PruneKeepsWhatTheManifestNamesEvenWithAnOutdatedList) {
    // This list is read before the install and is therefore empty. Going by it alone, pruning
    // would take m-1.gguf for a stray, so the store has to read the current manifest as well.
    const std::vector<LocalModelRecord> readBeforeInstall = store.loadManifest().records;
    install(entryFor("m", "1", "m"), "m");
    EXPECT_EQ(store.pruneOrphanedModelFiles(readBeforeInstall), LocalModelPruneResult{});
    EXPECT_TRUE(fs::exists(models / "rewrite/m-1.gguf"));
}

// The store reads the clock between an installation's rename and its manifest write; pausing
// there holds that window open long enough for a pruner on another thread to step into it.
class DawdlingClock final : public Clock {
public:
    // The date is fixed because only the delay matters here.
    Timestamp now() const override {
        std::this_thread::sleep_for(1ms);
        return Timestamp(std::chrono::seconds(1'800'000'000));
    }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }
};

TEST_F(LocalModelStoreTest, ConcurrentInstallAndPruneNeverLoseTheInstalledModel) {
    DawdlingClock dawdling;
    // Only the installer gets the slow clock, so the pruner loops quickly and is likely to meet
    // the moment when a new file is in place but not yet in the manifest. The two stores are
    // separate objects, so whatever keeps them apart has to work per folder and not per object.
    LocalModelStore installer(models, RealFileSystem::shared(), dawdling);
    LocalModelStore pruner(models); // a second value on the same folder, as another caller holds
    std::atomic<bool> done = false;
    std::atomic<int> pruneFailures = 0;
    std::thread pruning([&] {
        while (!done) {
            // An exception leaving a thread function would end the whole program, so failures are
            // counted here and checked after the join.
            try {
                pruner.pruneOrphanedModelFiles({});
            } catch (...) {
                ++pruneFailures;
            }
        }
    });
    // Each version has its own file name, so each round puts a file in place that the manifest
    // does not yet name and has the previous one deleted.
    for (int version = 0; version < 25; ++version) {
        const std::string contents = "weights " + std::to_string(version);
        const auto entry = entryFor("m", std::to_string(version), contents);
        installer.installDownloadedModel(entry, download(contents), installer.localPath(entry));
        const auto record = installer.installedRecord("m");
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(fs::exists(installer.filePath(*record))) << "version " << version << " lost";
    }
    // The pruning loop ends only on this flag; joining before setting it would wait forever.
    done = true;
    pruning.join();
    EXPECT_EQ(pruneFailures, 0);
    EXPECT_EQ(store.loadManifest().records.size(), 1u);
    // Versions run from 0 to 24, so the last one must be in place with its own contents and the
    // one before it gone.
    EXPECT_EQ(fileAt("rewrite/m-24.gguf"), "weights 24");
    EXPECT_FALSE(fs::exists(models / "rewrite/m-23.gguf"));
}

} // namespace
} // namespace murla
