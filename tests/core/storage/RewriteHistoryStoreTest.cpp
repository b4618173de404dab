/*
 * Drives a rewrite history that lives on disk as one JSON array guarded by a separate lock file,
 * using a real temporary folder. A test either appends through the store or writes the array
 * itself with encodedArray, then loads and compares entries or raw bytes. The two orders differ:
 * the file runs oldest first, while load returns newest first. The current time is an argument of
 * load and append, so age limits can be hit to the second. The last test checks that appends from
 * threads and from forked processes do not overwrite each other.
 */
#include "core/storage/RewriteHistoryStore.hpp"
#include "base/Json.hpp"

#include "support/TempDir.hpp"

#include "StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HistoryCase = RewriteHistoryError::Case;

RewriteHistoryEntry entryAt(Timestamp createdAt, std::string input = "teh text") {
    RewriteHistoryEntry entry;
    entry.id = Uuid::random();
    entry.createdAt = createdAt;
    entry.platform = std::string(kRewriteHistoryPlatform);
    entry.processingMode = "local";
    entry.action = std::string(rewriteHistoryActionName(WritingActionKind::edit));
    entry.inputText = Text(std::move(input));
    entry.outputText = Text("the text");
    return entry;
}

// Sorted keys make the text repeatable, so it can be compared byte for byte with what the store
// wrote, and its length can be used to build a file of an exact size.
std::string encodedArray(const std::vector<RewriteHistoryEntry>& entries) {
    OrderedJson array = OrderedJson::array();
    for (const auto& entry : entries) {
        array.push_back(toJson(entry));
    }
    return encodeJson(array, {.sortKeys = true});
}

class RewriteHistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RewriteHistoryStore store{dir.path(), "Murla/RewriteHistory", RealFileSystem::shared()};
    // A fixed instant on a whole second, so ages such as 604,801 seconds are exact and do not
    // depend on when the test runs.
    Timestamp now = Timestamp(std::chrono::seconds(1'800'000'000));
};

TEST_F(RewriteHistoryStoreTest, FirstAppendCreatesPrivateFilesAndEditIsStoredAsFix) {
    auto entry = entryAt(now);
    entry.sourceApplication = Text("org.gnome.TextEditor");
    store.append(entry, now);
    // The folder and both files must be closed to group and others from the first append on, as
    // the entries hold the user's own text.
    EXPECT_EQ(test::fileMode(store.directoryURL()), 0700u);
    EXPECT_EQ(test::fileMode(store.lockURL()), 0600u);
    EXPECT_EQ(test::fileMode(store.fileURL()), 0600u);
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now), std::vector{entry});
    const OrderedJson stored = parseJson(test::readFileForTest(store.fileURL()));
    // The edit kind is stored under the name "fix". Files on disk carry that name, so it cannot
    // follow a rename of the enumerator.
    EXPECT_EQ(stored[0]["action"], "fix");
    EXPECT_EQ(stored[0]["source_application"], "org.gnome.TextEditor");
}

// Loading needs the lock, which in turn needs the folder, but an empty result is not worth a
// history file. Clearing a history that was never written must succeed and leave the lock file in
// place.
TEST_F(RewriteHistoryStoreTest, LoadingAnEmptyHistoryCreatesOnlyTheFolderAndLock) {
    EXPECT_TRUE(store.load(RewriteHistoryPeriod::all, now).empty());
    EXPECT_TRUE(fs::exists(store.lockURL()));
    EXPECT_FALSE(fs::exists(store.fileURL()));
    store.clear();
    EXPECT_TRUE(fs::exists(store.lockURL()));
}

TEST_F(RewriteHistoryStoreTest, AgeAndPeriodBoundaries) {
    // The retention limit is inclusive: an entry exactly that old stays, and one a second older
    // goes.
    const auto oldest = entryAt(now - RewriteHistoryStore::kRetentionInterval);
    const auto tooOld = entryAt(now - RewriteHistoryStore::kRetentionInterval - 1s);
    // Seven days are 7 * 86,400 = 604,800 seconds. That age still counts as within the week,
    // 604,801 does not.
    const auto weekOld = entryAt(now - 604'800s);
    const auto weekAndASecond = entryAt(now - 604'801s);
    // An entry dated after now is dropped as well, from the result and from the file.
    const auto future = entryAt(now + 1s);
    test::writeFileForTest(store.fileURL(),
                           encodedArray({tooOld, oldest, weekAndASecond, weekOld, future}));

    // The period narrows what is returned, not what is stored: after this load the two older
    // entries are still there for the next one.
    EXPECT_EQ(store.load(RewriteHistoryPeriod::last7Days, now), std::vector{weekOld});
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now),
              (std::vector{weekOld, weekAndASecond, oldest}));
    // The pruned history was written back.
    EXPECT_EQ(test::readFileForTest(store.fileURL()),
              encodedArray({oldest, weekAndASecond, weekOld}));
    EXPECT_EQ(displayName(RewriteHistoryPeriod::last30Days), "Last 30 days");
    EXPECT_EQ(rawValue(RewriteHistoryPeriod::last7Days), "last_7_days");
}

TEST_F(RewriteHistoryStoreTest, KeepsTheNewest2000AndEqualDatesKeepTheirOrder) {
    std::vector<RewriteHistoryEntry> entries;
    // One entry over the cap, written oldest first: i = 0 is 2001 seconds old and i = 2000 is one
    // second old. Dropping the oldest leaves entries[1] as the last one loaded.
    for (int i = 0; i < 2001; ++i) {
        entries.push_back(entryAt(now - std::chrono::seconds(2001 - i)));
    }
    test::writeFileForTest(store.fileURL(), encodedArray(entries));
    const auto loaded = store.load(RewriteHistoryPeriod::all, now);
    ASSERT_EQ(loaded.size(), 2000u);
    EXPECT_EQ(loaded.front(), entries.back());
    EXPECT_EQ(loaded.back(), entries[1]);

    store.clear();
    // With equal dates, newest first gives no order, so the entries must stay as they were
    // appended instead of being reversed.
    const auto first = entryAt(now);
    const auto second = entryAt(now);
    store.append(first, now);
    store.append(second, now);
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now), (std::vector{first, second}));
}

TEST_F(RewriteHistoryStoreTest, SizeLimitOnReadAndWrite) {
    // With an empty input text, base is the size of everything around the text. Each 'a' adds one
    // byte in JSON, so padding by the limit minus base lands exactly on the limit, which must
    // still load.
    const auto template_ = entryAt(now - 1s, "");
    const std::size_t base = encodedArray({template_}).size();
    auto exact = template_;
    exact.inputText = Text(std::string(RewriteHistoryStore::kMaximumStoreBytes - base, 'a'));
    const std::string fits = encodedArray({exact});
    ASSERT_EQ(fits.size(), RewriteHistoryStore::kMaximumStoreBytes);
    test::writeFileForTest(store.fileURL(), fits);
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now).size(), 1u);

    // A trailing space is valid JSON, so size alone can be the reason this file is refused.
    test::writeFileForTest(store.fileURL(), fits + " ");
    EXPECT_EQ(
        test::errorCaseOf<RewriteHistoryError>([&] { store.load(RewriteHistoryPeriod::all, now); }),
        HistoryCase::invalidStore);
    EXPECT_STREQ(RewriteHistoryError(HistoryCase::invalidStore).what(),
                 "Rewrite history could not be read.");

    // Over the limit, the oldest go first until the history fits.
    store.clear();
    // Three texts of 6 MiB come to 18 MiB before any JSON around them. The third append must push
    // out big[0], the oldest, and keep the other two.
    const std::string sixMiB(6 << 20, 'b');
    std::vector<RewriteHistoryEntry> big;
    for (int i = 0; i < 3; ++i) {
        big.push_back(entryAt(now - std::chrono::seconds(10 - i), sixMiB));
        store.append(big.back(), now);
    }
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now), (std::vector{big[2], big[1]}));

    const std::string before = test::readFileForTest(store.fileURL());
    // The text alone fills the limit, so the entry could not fit even in an empty history. It has
    // to be refused before older entries are dropped for it, hence the byte comparison below.
    const auto tooLarge = entryAt(now, std::string(RewriteHistoryStore::kMaximumStoreBytes, 'c'));
    EXPECT_EQ(test::errorCaseOf<RewriteHistoryError>([&] { store.append(tooLarge, now); }),
              HistoryCase::entryTooLarge);
    EXPECT_EQ(test::readFileForTest(store.fileURL()), before);
}

TEST_F(RewriteHistoryStoreTest, UnreadableContentIsReportedAndKept) {
    // Valid JSON, but not a valid entry. Append has to read the existing history first, and
    // starting afresh here would destroy content that might still be recovered.
    test::writeFileForTest(store.fileURL(), R"([{"id":"x"}])");
    EXPECT_EQ(test::errorCaseOf<RewriteHistoryError>([&] { store.append(entryAt(now), now); }),
              HistoryCase::invalidStore);
    EXPECT_EQ(test::readFileForTest(store.fileURL()), R"([{"id":"x"}])");
}

TEST_F(RewriteHistoryStoreTest, TwoStoresAndTwoProcessesAppendingKeepEveryEntry) {
    // A second object on the same folder. An append that read the history outside the lock would
    // lose entries written in between, and the counts of 2 * 20 and later 4 * 20 would come up
    // short.
    RewriteHistoryStore other{dir.path(), "Murla/RewriteHistory", RealFileSystem::shared()};
    constexpr int kEach = 20;
    std::thread first([&] {
        for (int i = 0; i < kEach; ++i) {
            store.append(entryAt(now), now);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kEach; ++i) {
            other.append(entryAt(now), now);
        }
    });
    // Both threads must be finished before the fork: a child gets a copy of the calling thread
    // alone, and a mutex held by another thread would stay locked in it for good.
    first.join();
    second.join();
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now).size(), 2u * kEach);

    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                // The child opens its own store, as a separate process would, instead of using the
                // one copied from the parent.
                RewriteHistoryStore own{dir.path(), "Murla/RewriteHistory",
                                        RealFileSystem::shared()};
                for (int i = 0; i < kEach; ++i) {
                    own.append(entryAt(now), now);
                }
            } catch (...) {
                // An exception must not leave the child's block, or it would unwind into the test
                // runner and carry on as a second copy of it. The exit status carries the failure,
                // and _exit skips destructors and exit handlers that belong to the parent.
                status = 1;
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children) {
        // The low bits of -1 do not read as a normal exit, so a waitpid that fails also fails the
        // check.
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store.load(RewriteHistoryPeriod::all, now).size(), 4u * kEach);
}

} // namespace
} // namespace murla
