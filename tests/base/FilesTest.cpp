/*
 * Checks how application folders are chosen from the environment, how the real file system writes,
 * moves, lists and removes, and how private temporary folders behave. Failures are mostly real
 * ones, provoked by a file size limit, a missing folder or a link in the way, and their errno
 * values are compared. After a write or move the tests look at contents, at permissions and at
 * what else is left in the folder, so a forgotten temp file is noticed. A wrapper that fails
 * chosen operations on request is tested here as well.
 */
#include "base/AppPaths.hpp"
#include "base/FileSystem.hpp"

#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace murla {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentGuard {
public:
    // A null value unsets the variable, which is not the same as setting it to an empty string.
    void set(const char* name, const char* value) {
        // Only the first change to a name saves its old value; a later one would record the test's
        // own value and restore that. The text is copied, since the pointer from getenv may not
        // survive the next setenv.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A name saved as nullopt was not set before, so it is unset again instead of being left
    // empty.
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the body and returns the error code of the system_error it throws, or 0 if it returns
// normally. Other exceptions pass through.
int errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

// errorOf `body` while the file size limit is 4 KiB: a write past it is a real short write
// (write(2) fails with EFBIG part way through).
int errorUnderFileSizeLimit(const std::function<void()>& body) {
    struct rlimit saved {};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        ADD_FAILURE() << "getrlimit failed";
        return 0;
    }
    // By default SIGXFSZ ends the process when a write crosses the limit; with the signal ignored,
    // write returns EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the saved limit can be put
    // back without privileges.
    small.rlim_cur = 4096;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = errorOf(body);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so the default action can't strike while the small limit still
    // applies.
    std::signal(SIGXFSZ, oldHandler);
    return error;
}

// Everything in `folder` except the names listed: leftovers such as temp files.
std::vector<std::string> strayEntries(const fs::path& folder,
                                      const std::vector<std::string>& expected) {
    // Reports extra names only. An expected name that is missing goes unnoticed here, so callers
    // check separately for files that have to exist.
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            stray.push_back(name);
        }
    }
    return stray;
}

TEST(AppPathsTest, ReadsAbsoluteXdgFoldersAndFallsBackToHome) {
    struct Case {
        const char* name;
        // A null pointer here means the variable is unset for the case.
        std::map<std::string, const char*> environment;
        AppPaths expected;
    };
    // Expected folders are in the order data, cache, config, runtime, temp. The first three fall
    // back to a folder under HOME and temp falls back to /tmp, but the runtime folder has no
    // fallback and stays nullopt.
    const std::vector<Case> cases = {
        {"everything set",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", "/x/data"},
          {"XDG_CACHE_HOME", "/x/cache"},
          {"XDG_CONFIG_HOME", "/x/config"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"TMPDIR", "/x/tmp"}},
         {"/x/data", "/x/cache", "/x/config", fs::path("/run/user/1000"), "/x/tmp"}},
        {"relative or empty values are ignored",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", "data"},
          {"XDG_CACHE_HOME", ""},
          {"XDG_CONFIG_HOME", "./config"},
          {"XDG_RUNTIME_DIR", "run"},
          {"TMPDIR", "tmp"}},
         {"/home/ada/.local/share", "/home/ada/.cache", "/home/ada/.config", std::nullopt, "/tmp"}},
        {"nothing but HOME",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", nullptr},
          {"XDG_CACHE_HOME", nullptr},
          {"XDG_CONFIG_HOME", nullptr},
          {"XDG_RUNTIME_DIR", nullptr},
          {"TMPDIR", nullptr}},
         {"/home/ada/.local/share", "/home/ada/.cache", "/home/ada/.config", std::nullopt, "/tmp"}},
        {"no HOME needed when every folder is given",
         {{"HOME", nullptr},
          {"XDG_DATA_HOME", "/x/data"},
          {"XDG_CACHE_HOME", "/x/cache"},
          {"XDG_CONFIG_HOME", "/x/config"},
          {"XDG_RUNTIME_DIR", nullptr},
          {"TMPDIR", nullptr}},
         {"/x/data", "/x/cache", "/x/config", std::nullopt, "/tmp"}},
    };
    for (const Case& c : cases) {
        // One guard per case, so each starts from the real environment and not from the previous
        // case's values.
        EnvironmentGuard environment;
        for (const auto& [name, value] : c.environment) {
            environment.set(name.c_str(), value);
        }
        EXPECT_EQ(AppPaths::fromEnvironment(), c.expected) << c.name;
    }
}

TEST(AppPathsTest, RefusesToGuessWithoutHome) {
    // Without $HOME a missing folder must not silently become the shared temp folder.
    for (const char* home : {static_cast<const char*>(nullptr), "relative/home"}) {
        EnvironmentGuard environment;
        environment.set("HOME", home);
        environment.set("XDG_DATA_HOME", "/x/data");
        // The cache folder is the one left without a value, so it alone needs HOME. A relative
        // HOME is no better than none and also throws.
        environment.set("XDG_CACHE_HOME", nullptr);
        environment.set("XDG_CONFIG_HOME", "/x/config");
        EXPECT_THROW(AppPaths::fromEnvironment(), std::runtime_error);
    }
}

TEST(AppPathsTest, ApplicationFoldersSitUnderTheRoot) {
    const AppPaths paths = AppPaths::underRoot("/r");
    EXPECT_EQ(paths.applicationDataDir(), "/r/data/Murla");
    // The cache and preferences folders use the application's identifier, while the data folder
    // uses its plain name.
    EXPECT_EQ(paths.applicationCacheDir(), "/r/cache/app.murla.Murla");
    EXPECT_EQ(paths.preferencesDir(), "/r/config/app.murla.Murla");
    EXPECT_EQ(paths.runtimeDir, fs::path("/r/runtime"));
    EXPECT_EQ(paths.tempDir, "/r/tmp");
}

// Gives each test a fresh temporary folder, while the file system object is shared by the whole
// process.
class FileSystemTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RealFileSystem& files = RealFileSystem::shared();
};

TEST_F(FileSystemTest, WriteAtomicCreatesPrivateFilesAndReplacesContents) {
    const fs::path path = dir / "history.json";
    files.writeAtomic(path, "first");
    EXPECT_EQ(files.readFile(path), "first");
    EXPECT_EQ(files.permissions(path), 0600u);

    // The length is spelled out, 6 + 1 + 6 = 13, because a string built from the bare literal
    // would end at the null byte.
    files.writeAtomic(path, std::string("second\0binary", 13), 0644);
    EXPECT_EQ(files.readFile(path), std::string("second\0binary", 13));
    EXPECT_EQ(files.permissions(path), 0644u);

    files.writeAtomic(path, "");
    EXPECT_EQ(files.readFile(path), "");
    // The mode comes from the call and not from the file being replaced: without an argument it
    // goes back to 0600, although the old file had 0644.
    EXPECT_EQ(files.permissions(path), 0600u);
    EXPECT_TRUE(strayEntries(dir.path(), {"history.json"}).empty());
}

// A store's file is read only as the file itself: a link put in its place is refused, so a
// store never reads (or sets aside) what the link points to.
TEST_F(FileSystemTest, ReadFileRefusesALinkInPlaceOfTheFile) {
    files.writeAtomic(dir / "elsewhere.json", "other");
    fs::create_symlink(dir / "elsewhere.json", dir / "history.json");
    try {
        files.readFile(dir / "history.json");
        ADD_FAILURE() << "read through the link";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ELOOP);
    }
    // Read by its own path the same file opens normally, so the refusal above was about the link.
    EXPECT_EQ(files.readFile(dir / "elsewhere.json"), "other");
}

TEST_F(FileSystemTest, FailedWriteAtomicLeavesTheOldFileAndNoTemp) {
    const fs::path path = dir / "history.json";
    files.writeAtomic(path, "old contents");

    // 100,000 bytes pass the 4096-byte limit part way through, so the new contents are incomplete
    // when the write fails. The old file must be untouched by then.
    EXPECT_EQ(errorUnderFileSizeLimit([&] { files.writeAtomic(path, std::string(100'000, 'x')); }),
              EFBIG);
    EXPECT_EQ(files.readFile(path), "old contents");

    // A real failing rename: the destination is a folder that is not empty.
    const fs::path folder = dir / "folder";
    test::writeFileForTest(folder / "keep", "kept");
    // Only the failure itself is asserted here, not which error number it carries.
    EXPECT_NE(errorOf([&] { files.writeAtomic(folder, "x"); }), 0);
    EXPECT_EQ(files.readFile(folder / "keep"), "kept");

    // No folder to write into.
    EXPECT_EQ(errorOf([&] { files.writeAtomic(dir / "missing" / "x.json", "x"); }), ENOENT);

    // Checked once after all three failures, so a temp file left by the size limit or by the
    // failed rename would show up.
    EXPECT_TRUE(strayEntries(dir.path(), {"history.json", "folder"}).empty());
}

TEST_F(FileSystemTest, ReplaceWithoutSyncIsStillAllOrNothing) {
    const fs::path path = dir / "transcript.txt";
    files.replaceWithoutSync(path, "first");
    files.replaceWithoutSync(path, "second");
    EXPECT_EQ(files.readFile(path), "second");
    EXPECT_EQ(files.permissions(path), 0600u);

    // Skipping the sync gives up durability, not atomicity: a write that fails half way still
    // leaves the previous contents in place.
    EXPECT_EQ(
        errorUnderFileSizeLimit([&] { files.replaceWithoutSync(path, std::string(100'000, 'x')); }),
        EFBIG);
    EXPECT_EQ(files.readFile(path), "second");
    EXPECT_TRUE(strayEntries(dir.path(), {"transcript.txt"}).empty());
}

TEST_F(FileSystemTest, RemoveAbandonedTempsKeepsLiveWritesAndOtherFiles) {
    const fs::path path = dir / "history.json";
    files.writeAtomic(path, "contents");
    // A temp name is a dot, the target's name, a dot, twelve lower-case hex digits and .tmp. The
    // entries after the first each miss that shape or belong elsewhere, except the last, which
    // fits and is spared only because it is locked. It has to stay last, since the code below
    // finds it with back().
    const std::vector<std::string> kept{
        "history.json",
        ".history.json.0123456789ab.tmp.keep", // not a temp name
        ".history.json.0123456789AB.tmp",      // upper-case tag: not ours
        ".other.json.0123456789ab.tmp",        // the temp of another file
        ".history.json.live00000000.tmp",      // not hex
        ".history.json.aaaaaaaaaaaa.tmp",      // a write still in progress (locked below)
    };
    // Starts at 1 because history.json already holds the contents that are compared at the end.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        test::writeFileForTest(dir / kept[i], "x");
    }
    test::writeFileForTest(dir / ".history.json.0123456789ab.tmp", "abandoned");
    test::writeFileForTest(dir / ".history.json.ffffffffffff.tmp", "abandoned");
    const int live = ::open((dir / kept.back()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // Stands in for a writer at work. A lock taken through a separate open conflicts even within
    // one process, so the clean-up can see it.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    // Has to run before the descriptor is closed, which would drop the lock and make that temp
    // look abandoned.
    files.removeAbandonedTemps(path);
    ::close(live);

    // Shows that the two abandoned temps are gone; the loop after it shows that nothing else went
    // with them.
    EXPECT_TRUE(strayEntries(dir.path(), {kept.begin(), kept.end()}).empty());
    for (const auto& name : kept) {
        EXPECT_TRUE(files.exists(dir / name)) << name;
    }
    EXPECT_EQ(files.readFile(path), "contents");
    files.removeAbandonedTemps(dir / "missing" / "x.json"); // no folder: nothing to do
}

TEST_F(FileSystemTest, FailingFileSystemFailsNamedOperations) {
    FailingFileSystem failing(files);
    const fs::path history = dir / "history.json";
    const fs::path ledger = dir / "usage-ledger.json";
    failing.writeAtomic(history, "old");

    failing.failOperation(FileOperation::writeAtomic, "history");
    // An empty fragment matches any path. The third argument picks the error, which is EIO when it
    // is left out, as for the write above.
    failing.failOperation(FileOperation::move, "", ENOSPC);
    EXPECT_EQ(errorOf([&] { failing.writeAtomic(history, "new"); }), EIO);
    EXPECT_EQ(failing.readFile(history), "old");
    failing.writeAtomic(ledger, "ledger"); // the fragment limits the failure
    EXPECT_EQ(files.readFile(ledger), "ledger");
    // Either path of a two-path operation can match; a failing call never reaches the inner one.
    EXPECT_EQ(errorOf([&] { failing.move(ledger, dir / "elsewhere"); }), ENOSPC);
    EXPECT_TRUE(files.exists(ledger));
    // Failed calls are counted too: the first write, the refused one and the ledger make three.
    // Reads made directly through the inner file system are not counted, so readFile stays at 1.
    EXPECT_EQ(failing.callCount(FileOperation::writeAtomic), 3);
    EXPECT_EQ(failing.callCount(FileOperation::move), 1);
    EXPECT_EQ(failing.callCount(FileOperation::readFile), 1);

    failing.clearFailures();
    failing.writeAtomic(history, "new");
    EXPECT_EQ(files.readFile(history), "new");
}

TEST_F(FileSystemTest, MoveByCopyReplacesTheDestinationAndRemovesTheSource) {
    const fs::path from = dir / "download.part";
    const fs::path to = dir / "models" / "model.gguf";
    files.createDirectories(to.parent_path());
    // A mode other than the default 0600, so the check below can tell that it was copied from the
    // source.
    files.writeAtomic(from, "weights", 0640);
    files.writeAtomic(to, "older weights");

    // Called directly because both paths lie on one file system, where a plain rename would do and
    // the copying would go untested.
    RealFileSystem::moveByCopy(from, to);
    EXPECT_FALSE(files.exists(from));
    EXPECT_EQ(files.readFile(to), "weights");
    EXPECT_EQ(files.permissions(to), 0640u);
    EXPECT_TRUE(strayEntries(to.parent_path(), {"model.gguf"}).empty());

    // No destination folder: the source stays where it is.
    files.writeAtomic(from, "weights");
    EXPECT_EQ(errorOf([&] { RealFileSystem::moveByCopy(from, dir / "nowhere" / "m"); }), ENOENT);
    EXPECT_EQ(files.readFile(from), "weights");
    // A folder as the source is refused with EISDIR; this copies single files.
    EXPECT_EQ(errorOf([&] { RealFileSystem::moveByCopy(to.parent_path(), dir / "m"); }), EISDIR);

    files.move(from, dir / "renamed");
    EXPECT_FALSE(files.exists(from));
    EXPECT_EQ(files.readFile(dir / "renamed"), "weights");
    // The source went away with the successful move just before, so a second one finds nothing.
    EXPECT_EQ(errorOf([&] { files.move(from, dir / "again"); }), ENOENT);
}

TEST_F(FileSystemTest, MoveCrossesFileSystems) {
    char pattern[] = "/dev/shm/murla-move-XXXXXX";
    struct stat shm {
    }, tmp{};
    // The order matters: mkdtemp runs last, only once the two device numbers are known to differ,
    // so a skipped test leaves no folder behind.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no second file system next to the temp folder";
    }
    // Read after mkdtemp, which replaces the X characters in the array with the name it made.
    const fs::path other = pattern;
    // 3 MiB plus 5 bytes is 3145733, which is no multiple of a power-of-two buffer, so the copy
    // has to handle a short last piece.
    const std::string big(3 * 1024 * 1024 + 5, 'w');
    files.writeAtomic(other / "recording.wav", big);

    files.move(other / "recording.wav", dir / "recording.wav");
    EXPECT_FALSE(files.exists(other / "recording.wav"));
    EXPECT_EQ(files.readFile(dir / "recording.wav"), big);
    EXPECT_EQ(files.permissions(dir / "recording.wav"), 0600u);

    files.move(dir / "recording.wav", other / "back.wav");
    EXPECT_EQ(files.fileSize(other / "back.wav"), big.size());
    EXPECT_TRUE(strayEntries(dir.path(), {}).empty());
    // This folder lies outside the fixture's temporary one, so nothing else would remove it.
    fs::remove_all(other);
}

TEST_F(FileSystemTest, CreateDirectoriesMakesPrivateFoldersAndKeepsExistingOnes) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    // The existing folder was set to 0755 with chmod, which the umask doesn't affect. Only the
    // levels created here get 0700, and making them twice is no error.
    files.createDirectories(shared / "a" / "b");
    files.createDirectories(shared / "a" / "b"); // already there
    EXPECT_EQ(files.permissions(shared), 0755u);
    EXPECT_EQ(files.permissions(shared / "a"), 0700u);
    EXPECT_EQ(files.permissions(shared / "a" / "b"), 0700u);

    files.writeAtomic(dir / "file", "x");
    // A regular file in the middle of the path can't be turned into a folder.
    EXPECT_EQ(errorOf([&] { files.createDirectories(dir / "file" / "sub"); }), ENOTDIR);
}

TEST_F(FileSystemTest, RemovalListingAndQueries) {
    files.createDirectories(dir / "folder" / "inner");
    files.writeAtomic(dir / "folder" / "inner" / "f", "x");
    files.writeAtomic(dir / "b.json", "1");
    files.writeAtomic(dir / "a.json", "22");
    fs::create_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // Sorted by path and one level deep: folder/inner is not listed, and links appear as
    // themselves, even the dangling one.
    EXPECT_EQ(files.listDirectory(dir.path()),
              (std::vector<fs::path>{dir / "a.json", dir / "b.json", dir / "dangling",
                                     dir / "folder", dir / "link"}));
    EXPECT_TRUE(files.isDirectory(dir / "folder"));
    // The queries look at the link and not at its target, so a link to a folder is no folder and a
    // dangling link still exists.
    EXPECT_FALSE(files.isDirectory(dir / "link"));
    EXPECT_TRUE(files.isSymlink(dir / "link"));
    EXPECT_TRUE(files.exists(dir / "dangling"));
    EXPECT_FALSE(files.isRegularFile(dir / "dangling"));
    EXPECT_EQ(files.fileSize(dir / "a.json"), 2u);
    // For a missing path the queries return nullopt instead of throwing.
    EXPECT_EQ(files.fileSize(dir / "missing"), std::nullopt);
    EXPECT_EQ(files.permissions(dir / "missing"), std::nullopt);

    // The result tells whether something was removed, so a missing file gives false, while a
    // folder with contents is an error.
    EXPECT_TRUE(files.remove(dir / "a.json"));
    EXPECT_FALSE(files.remove(dir / "a.json"));
    EXPECT_EQ(errorOf([&] { files.remove(dir / "folder"); }), ENOTEMPTY);
    EXPECT_EQ(errorOf([&] { files.listDirectory(dir / "missing"); }), ENOENT);
    // Removing through the link must not reach the folder it points to.
    files.removeAll(dir / "link");
    EXPECT_TRUE(files.exists(dir / "folder" / "inner" / "f"));
    files.removeAll(dir / "folder");
    // The second call finds nothing to remove and must not fail.
    files.removeAll(dir / "folder");
    EXPECT_FALSE(files.exists(dir / "folder"));
}

TEST(PrivateTempDirTest, CreatesAPrivateFolderAndExclusiveFiles) {
    test::TempDir root;
    fs::path created;
    for (bool withRuntime : {true, false}) {
        const std::optional<fs::path> runtime =
            withRuntime ? std::optional<fs::path>(root / "runtime") : std::nullopt;
        // The runtime folder is preferred when there is one, otherwise the temp folder is used.
        // The test makes neither beforehand.
        PrivateTempDir work(runtime, root / "tmp");
        // Kept outside the loop so that the path can be checked after the object that owns the
        // folder is gone.
        created = work.path();
        EXPECT_EQ(work.path().parent_path(), withRuntime ? root / "runtime" : root / "tmp");
        EXPECT_EQ(RealFileSystem::shared().permissions(work.path()), 0700u);

        const fs::path audio = work.createFile("audio.wav", "RIFF");
        EXPECT_EQ(test::readFileForTest(audio), "RIFF");
        EXPECT_EQ(RealFileSystem::shared().permissions(audio), 0600u);
        // The name is taken by the file just written, and creation is exclusive, so it throws
        // instead of overwriting.
        EXPECT_THROW(work.createFile("audio.wav"), std::system_error);

        // A planted link is refused, not followed.
        fs::create_symlink(root / "victim", work.path() / "planted");
        EXPECT_THROW(work.createFile("planted", "x"), std::system_error);
        EXPECT_FALSE(fs::exists(root / "victim"));

        // A name has to be a single plain component. These are refused as invalid arguments, not
        // as failures of the file system.
        for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
            EXPECT_THROW(work.createFile(name), std::invalid_argument) << name;
        }
    }
    // Holds the path from the last round, the one under tmp, whose owner was destroyed with its
    // contents at the end of the loop body.
    EXPECT_FALSE(fs::exists(created));
}

} // namespace
} // namespace murla
