/*
 * Checks a history of text-editing examples kept in one JSON file, newest first and limited in
 * number. Saving normalises the given list and writes it; appending reads the file, puts the new
 * example in front, normalises, writes and returns the result. The fixture gives each test its own
 * temporary folder, and a wrapper around the real file system injects failures where a test needs
 * them. Examples are told apart by the last byte of their id and ordered by seconds since the
 * reference date, so expected orders can be written as short lists of numbers.
 */
#include "core/styles/StyleLabHistory.hpp"
#include "base/Json.hpp"

#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace murla {
namespace {

using Outcome = StyleLabExampleOutcome;

// Only the last byte varies, so one small number names an example: uuid(2) is written
// AB000000-0000-0000-0000-000000000002. The leading 0xab puts letters into the text form, without
// which upper and lower case could not be told apart.
Uuid uuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0xab;
    bytes[15] = n;
    return Uuid(bytes);
}

// Whole seconds after the reference date, so dates survive the file's number form exactly.
StyleLabExample example(std::uint8_t id, double seconds, std::string original = "Selected text.") {
    return StyleLabExample{uuid(id),
                           timestampFromReferenceDateSeconds(seconds),
                           WritingActionKind::edit,
                           ModelExecutionPolicy::local,
                           "Qwen 3 4B",
                           "Mail",
                           std::move(original),
                           "Revised text.",
                           Outcome::preview};
}

// Reads back the number given to uuid, so that a whole list compares as, say, {2, 1, 3}.
std::vector<std::uint8_t> ids(const std::vector<StyleLabExample>& examples) {
    std::vector<std::uint8_t> out;
    for (const auto& e : examples) {
        out.push_back(e.id.bytes()[15]);
    }
    return out;
}

// The members are initialised in the order they are declared, and each needs the one before it:
// the folder gives the paths, the paths give the file, the file gives the store. Moving one up
// would make it read a member that does not exist yet.
class StyleLabHistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir root;
    AppPaths paths = AppPaths::underRoot(root.path());
    std::filesystem::path file = StyleLabHistoryStore::defaultFilePath(paths);
    StyleLabHistoryStore store{file, RealFileSystem::shared()};

    // Puts text into the history file without going through the store, for contents that saving
    // would not produce.
    void writeRaw(const std::string& contents) { test::writeFileForTest(file, contents); }
};

TEST_F(StyleLabHistoryStoreTest, FirstAppendCreatesPrivateFolderAndFile) {
    EXPECT_EQ(file.filename(), "StyleLabHistory.json");
    EXPECT_EQ(file.parent_path(), paths.dataHome / "Murla");
    // A file that is not there counts as an empty history, not as an error.
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(std::filesystem::exists(paths.dataHome)) << "load must create nothing";

    const auto first = example(1, 100);
    EXPECT_EQ(store.append(first), std::vector{first});
    EXPECT_EQ(store.load(), std::vector{first});

    // The mask 0777 strips the file type bits from st_mode. What is left must grant access to the
    // owner alone: 0700 for the folder, 0600 for the file.
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StyleLabHistoryStoreTest, FileHoldsSortedKeysReferenceDateSecondsAndUpperCaseIds) {
    // The id ends in a letter, to show the case of the digits at both ends, and 1.5 has an exact
    // binary form, so the fraction can be compared with plain equality.
    auto e = example(0x1f, 1.5);
    e.action = WritingActionKind::translate;
    e.mode = ModelExecutionPolicy::automatic;
    e.outcome = Outcome::accepted;
    e.appName = "a/b";
    store.save({e});

    const OrderedJson written = parseJson(test::readFileForTest(file));
    ASSERT_TRUE(written.is_array());
    ASSERT_EQ(written.size(), 1u);
    // The keys are gathered in the order the parsed object yields them. This says something about
    // the file only while OrderedJson keeps the order read; a type that sorted its keys would pass
    // whatever was written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written[0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "appName", "createdAt", "id", "mode",
                                              "modelDescription", "originalText", "outcome",
                                              "revisedText"}));
    EXPECT_EQ(written[0]["createdAt"], 1.5);
    EXPECT_EQ(written[0]["id"], "AB000000-0000-0000-0000-00000000001F");
    EXPECT_EQ(written[0]["action"], "translate");
    EXPECT_EQ(written[0]["mode"], "automatic");
    EXPECT_EQ(written[0]["outcome"], "accepted");
    EXPECT_EQ(written[0]["appName"], "a/b");
    EXPECT_EQ(store.load(), std::vector{e});
}

TEST_F(StyleLabHistoryStoreTest, ReadsLowerCaseIdsLegacyActionAndAnyWhiteSpace) {
    writeRaw(R"([{"id":"ab000000-0000-0000-0000-000000000002","createdAt":-3600,"action":"rewrite",
        "mode":"cloud","modelDescription":"","appName":"","originalText":"x","revisedText":"",
        "outcome":"dismissed"}])");
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, uuid(2));
    // Negative seconds are valid: -3600 is one hour before the reference date.
    EXPECT_EQ(loaded[0].createdAt, timestampFromReferenceDateSeconds(-3600));
    // The stored word "rewrite" is still accepted and is read as the native action.
    EXPECT_EQ(loaded[0].action, WritingActionKind::native);
    EXPECT_EQ(loaded[0].revisedText, "") << "an empty proposal is kept";
}

TEST_F(StyleLabHistoryStoreTest, NormalisationDropsBlanksThenDuplicatesThenSortsAndCuts) {
    // Blank removal comes before de-duplication: the blank first copy of id 1 does not shadow
    // the second.
    const std::vector<StyleLabExample> input{
        example(1, 10, " \t\n\u2028\u00a0"),
        example(2, 20),
        example(1, 30, "  kept as typed  "),
        example(3, 20),
        example(2, 40),
        example(4, 5, ""),
    };
    // Traced: id 1 at 10 and id 4 are blank and go first, the line separator and no-break space
    // counting as white space. Of 2 at 20, 1 at 30, 3 at 20 and 2 at 40, the last is a repeat and
    // goes. Sorting newest first gives 1, 2, 3, where 2 and 3 share a date and keep their input
    // order.
    const auto result = StyleLabHistoryStore::normalized(input);
    EXPECT_EQ(ids(result), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(result[0].originalText.str(), "  kept as typed  ");
    EXPECT_EQ(result[1].createdAt, timestampFromReferenceDateSeconds(20))
        << "the first copy of id 2 wins, even though the later copy is newer";

    std::vector<StyleLabExample> many;
    for (std::uint8_t i = 0; i < 60; ++i) {
        many.push_back(example(i, i));
    }
    // Ids 0 to 59 are dated by their own number, so the 50 newest run from 59 down to 10.
    const auto cut = StyleLabHistoryStore::normalized(many);
    ASSERT_EQ(cut.size(), StyleLabHistoryStore::maximumExamples);
    EXPECT_EQ(cut.front().id, uuid(59));
    EXPECT_EQ(cut.back().id, uuid(10));
    EXPECT_EQ(StyleLabHistoryStore::normalized(cut), cut);
}

TEST_F(StyleLabHistoryStoreTest, AppendPutsTheNewExampleFirst) {
    store.save({example(1, 100), example(2, 50), example(3, 10)});

    // Same id as a stored example, wherever it stood: replaced; same date: ahead of stored ones.
    auto edited = example(2, 100);
    edited.outcome = Outcome::rejected;
    // Ids 2 and 1 now both stand at 100 seconds. The new example leads only because it is put in
    // front before a sort that leaves equal dates in place.
    EXPECT_EQ(ids(store.append(edited)), (std::vector<std::uint8_t>{2, 1, 3}));
    EXPECT_EQ(store.load()[0], edited);

    // A blank new example is dropped before de-duplication, so the stored one with its id stays.
    EXPECT_EQ(ids(store.append(example(3, 500, "\n "))), (std::vector<std::uint8_t>{2, 1, 3}));
}

TEST_F(StyleLabHistoryStoreTest, AppendToAFullHistoryDropsTheOldest) {
    std::vector<StyleLabExample> full;
    // Dates run from 100 to 149, which leaves room for one example newer than all of them and one
    // older.
    for (std::uint8_t i = 0; i < 50; ++i) {
        full.push_back(example(i, 100 + i));
    }
    store.save(full);

    const auto newer = store.append(example(200, 1000));
    ASSERT_EQ(newer.size(), 50u);
    EXPECT_EQ(newer.front().id, uuid(200));
    EXPECT_EQ(newer.back().id, uuid(1)) << "id 0 was the oldest";

    // At 1 second the new example sorts to place 51 and is cut again. The caller gets no error,
    // only a list that does not contain it.
    const auto older = store.append(example(201, 1));
    EXPECT_EQ(older, newer) << "an example older than all fifty is itself the one dropped";
    EXPECT_EQ(store.load(), newer);
}

TEST_F(StyleLabHistoryStoreTest, SaveRewritesInNormalFormAndClearRemovesOnlyTheFile) {
    writeRaw(R"([])");
    // The only example is blank, so nothing is left to store; the file is then rewritten as an
    // empty array, not removed.
    store.save({example(1, 10, "  ")});
    EXPECT_EQ(parseJson(test::readFileForTest(file)), OrderedJson::array());

    store.save({example(1, 10), example(1, 20), example(2, 30)});
    // The copy of id 1 dated 10 comes first in the input and wins over the one dated 20, so id 2
    // at 30 leads.
    EXPECT_EQ(ids(store.load()), (std::vector<std::uint8_t>{2, 1}));
    EXPECT_EQ(store.load()[1].createdAt, timestampFromReferenceDateSeconds(10));

    store.clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
    // Clearing twice is allowed: a file that is already gone is not a failure.
    EXPECT_NO_THROW(store.clear());
    EXPECT_TRUE(store.load().empty());
}

TEST_F(StyleLabHistoryStoreTest, UndecodableFileFailsWholeAndAppendLeavesItAlone) {
    // One complete, valid entry. The variants below each change a single thing in it, so a refusal
    // can be traced to that change.
    const std::string valid =
        R"({"id":"AB000000-0000-0000-0000-000000000001","createdAt":1,"action":"edit",)"
        R"("mode":"local","modelDescription":"m","appName":"a","originalText":"o",)"
        R"("revisedText":"r","outcome":"preview"})";
    std::string withoutOutcome = valid;
    // The number 20 is the length of the searched text, its leading comma included; leaving the
    // comma behind would make the JSON malformed and hide the case of a missing key.
    withoutOutcome.replace(withoutOutcome.find(R"(,"outcome":"preview")"), 20, "");
    std::string unknownOutcome = valid;
    unknownOutcome.replace(unknownOutcome.find("\"preview\""), 9, "\"applied\"");
    std::string badId = valid;
    // Both texts have 8 characters, so the id keeps its full length and must be refused for its
    // content.
    badId.replace(badId.find("AB000000"), 8, "not-uuid");
    std::string editCapital = valid;
    // Action words are matched with exact case, unlike ids, which may be written in either case.
    editCapital.replace(editCapital.find("\"edit\""), 6, "\"Edit\"");

    // In the first two a valid entry precedes the damaged one, so skipping bad entries would show
    // up as a successful load. The rest are a bad id, a wrongly capitalised action, an object
    // without its array, an unclosed array, an empty file, which unlike an absent one is an error,
    // and a byte that is not valid UTF-8.
    const std::vector<std::string> damaged{
        "[" + valid + "," + withoutOutcome + "]",
        "[" + valid + "," + unknownOutcome + "]",
        "[" + badId + "]",
        "[" + editCapital + "]",
        valid,
        "[" + valid,
        "",
        "[\"\xff\"]",
    };
    for (const auto& contents : damaged) {
        SCOPED_TRACE(contents);
        writeRaw(contents);
        // Caught by hand because the error's case and message are checked, not just its type.
        try {
            store.load();
            ADD_FAILURE() << "expected the history to be refused";
        } catch (const StyleLabHistoryStoreError& error) {
            EXPECT_EQ(error.errorCase(), StyleLabHistoryStoreError::Case::invalidData);
            EXPECT_EQ(error.userMessage(), "Style Lab history could not be decoded.");
        }
        // Appending has to stop at the failed read. Treating the file as empty would overwrite its
        // contents with the one new example.
        EXPECT_THROW(store.append(example(9, 9)), StyleLabHistoryStoreError);
        EXPECT_EQ(test::readFileForTest(file), contents);
    }
}

TEST_F(StyleLabHistoryStoreTest, FileSystemFailuresReachTheCallerAndKeepTheOldFile) {
    store.save({example(1, 10)});
    const std::string before = test::readFileForTest(file);
    // Both stores use the same path, so the file written through the real file system is the one
    // put at risk by the failing store.
    FailingFileSystem failing(RealFileSystem::shared());
    StyleLabHistoryStore failingStore(file, failing);

    failing.failOperation(FileOperation::readFile);
    EXPECT_THROW(failingStore.load(), std::system_error);
    EXPECT_THROW(failingStore.append(example(2, 20)), std::system_error);
    // No write may even be attempted after a failed read, since the list to be written would lack
    // the stored examples.
    EXPECT_EQ(failing.callCount(FileOperation::writeAtomic), 0);

    // The read failure must be lifted first, or append would throw while reading and never reach
    // the write under test.
    failing.clearFailures();
    failing.failOperation(FileOperation::writeAtomic);
    EXPECT_THROW(failingStore.save({example(3, 30)}), std::system_error);
    EXPECT_THROW(failingStore.append(example(3, 30)), std::system_error);
    EXPECT_EQ(test::readFileForTest(file), before);

    failing.clearFailures();
    failing.failOperation(FileOperation::remove);
    EXPECT_THROW(failingStore.clear(), std::system_error);
    EXPECT_TRUE(std::filesystem::exists(file));

    // A folder that cannot be created: nothing is written anywhere.
    failing.clearFailures();
    failing.failOperation(FileOperation::createDirectories);
    failingStore.setFilePath(root / "elsewhere" / "StyleLabHistory.json");
    EXPECT_THROW(failingStore.save({example(4, 40)}), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
}

TEST_F(StyleLabHistoryStoreTest, ConcurrentAppendsFromSeveralProcessesKeepEveryExample) {
    constexpr int kProcesses = 4;
    constexpr int kAppendsEach = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Separate processes share no memory, so a lock held inside one store object cannot
        // protect the file here. Each append reads, changes and rewrites the whole list; if two
        // overlapped, the later write would drop the other's example.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit and let no exception out. Otherwise it would return
        // into the test runner and destroy its copy of the fixture, removing the temporary folder
        // the other processes still use.
        if (pid == 0) {
            int status = 0;
            try {
                StyleLabHistoryStore own(file, RealFileSystem::shared());
                for (int i = 0; i < kAppendsEach; ++i) {
                    // Numbers run from 0 to 39 without repeats. De-duplication therefore removes
                    // nothing, and 40 examples stay below the limit of 50, so a smaller count at
                    // the end can only mean a lost append.
                    const int n = p * kAppendsEach + i;
                    own.append(example(static_cast<std::uint8_t>(n), n));
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    // The file is read only after every child has ended; before that the count could still grow.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store.load().size(), static_cast<std::size_t>(kProcesses * kAppendsEach));
}

TEST(StyleLabExampleTest, SummaryNamesActionAppAndOutcome) {
    struct Case {
        WritingActionKind action;
        std::string app;
        Outcome outcome;
        std::string expected;
    };
    // An edit is shown as "Fix". Only an empty app name is replaced by "Unknown app"; three blanks
    // are kept as they are, which together with the blanks around the name makes five in a row.
    const std::vector<Case> cases{
        {WritingActionKind::edit, "Mail", Outcome::accepted, "Fix in Mail - accepted"},
        {WritingActionKind::translate, "", Outcome::preview, "Translate in Unknown app - preview"},
        {WritingActionKind::native, "   ", Outcome::dismissed, "Native in     - dismissed"},
    };
    for (const auto& c : cases) {
        auto e = example(1, 1);
        e.action = c.action;
        e.appName = c.app;
        e.outcome = c.outcome;
        EXPECT_EQ(e.summary(), c.expected);
    }
}

} // namespace
} // namespace murla
