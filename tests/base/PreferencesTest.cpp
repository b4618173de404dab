/*
 * Checks a typed key-value store kept in one JSON file per domain, and an in-memory variant with
 * the same interface. Most tests write through one FilePreferenceDomains and read through a second
 * one on the same directory, so that only what reached the file counts. Without a writer a change
 * is saved within the call and a failure is thrown; with a SerialWriter it is saved on another
 * thread and a failure is logged. Damaged files are reported, set aside under a dated name and
 * replaced by an empty domain.
 */
#include "base/Preferences.hpp"

#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <future>
#include <limits>

using namespace murla;
using namespace std::chrono_literals;

namespace {

class FilePreferencesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    // Built from temp's path, so temp must be declared before it: members are initialized in the
    // order of their declaration.
    AppPaths paths = AppPaths::underRoot(temp.path());
    RealFileSystem& fileSystem = RealFileSystem::shared();

    std::filesystem::path standardFile() const {
        return paths.preferencesDir() / "app.murla.Murla.json";
    }
};

struct StoredCase {
    const char* key;
    PreferenceValue value;
};

// The values are chosen to expose lossy storage. -9007199254740993 is -(2^53 + 1), which a double
// cannot hold; 3.0 must stay a double and "42" a text; the data contains zero bytes; one date lies
// before the epoch with a fraction; and empty containers must not vanish.
std::vector<StoredCase> everyKind() {
    // 1767225600 is 2026-01-01 00:00:00 UTC; the nine fractional digits require dates to be stored
    // to the nanosecond.
    const Timestamp withFraction = Timestamp(1'767'225'600s) + 123'456'789ns;
    return {
        {"flag", true},
        {"integer", std::int64_t{-9'007'199'254'740'993}},
        {"integer.as.text", "42"},
        {"double.whole", 3.0},
        {"double.fraction", 0.1},
        {"text", "Grüße / \"quoted\"\n"},
        {"data", Bytes{0x00, 0xff, 0x10, 0x00}},
        {"date", withFraction},
        {"date.before.epoch", Timestamp(-86'400s) + 500ms},
        {"array", PreferenceArray{1, "one", false, PreferenceArray{}}},
        {"map",
         PreferenceMap{{"nested", PreferenceMap{{"deep", 2.5}}}, {"list", PreferenceArray{}}}},
        {"map.empty", PreferenceMap{}},
    };
}

TEST_F(FilePreferencesTest, EveryKindSurvivesAReloadAsItself) {
    {
        // Destroyed at the end of this block, so the second object can learn the values only from
        // the file.
        FilePreferenceDomains domains(paths, fileSystem);
        for (const auto& [key, value] : everyKind()) {
            domains.standard().set(key, value);
        }
    }
    FilePreferenceDomains reloaded(paths, fileSystem);
    Preferences& defaults = reloaded.standard();
    for (const auto& [key, value] : everyKind()) {
        SCOPED_TRACE(key);
        const auto stored = defaults.value(key);
        ASSERT_TRUE(stored.has_value());
        // The kind is compared separately, so a value that came back as another type is reported
        // as such.
        EXPECT_EQ(stored->kind(), value.kind());
        EXPECT_EQ(*stored, value);
    }

    // The integer stored as text is a text, and no integer.
    EXPECT_EQ(defaults.text("integer.as.text"), "42");
    const auto asInteger = defaults.read<std::int64_t>("integer.as.text");
    EXPECT_TRUE(asInteger.hasOtherKind());
    EXPECT_EQ(asInteger.storedKind, PreferenceKind::text);
    EXPECT_EQ(defaults.integer("integer.as.text"), 0);
    // Typed reads do not convert: a stored 3.0 is no integer here, even though it is a whole
    // number.
    EXPECT_FALSE(defaults.read<std::int64_t>("double.whole").value.has_value());
}

TEST(Preferences, MissingKeyAndKeyOfAnotherKindAreTold) {
    InMemoryPreferences defaults;
    defaults.set("flag.as.text", "YES");
    // The texts are out of alphabetical order on purpose; the list must come back in the order it
    // was stored.
    defaults.set("list", PreferenceValue::textList({"b", "a"}));
    defaults.set("list.mixed", PreferenceArray{"a", 1});
    defaults.set("names", PreferenceValue::textMap({{"com.example", "Example"}}));
    defaults.set("names.mixed", PreferenceMap{{"com.example", true}});

    // A read tells three outcomes apart: a value, no key, or a key of another kind. The short
    // accessors below fold the last two into one default.
    const auto missing = defaults.read<bool>("absent");
    EXPECT_TRUE(missing.isMissing());
    EXPECT_FALSE(missing.hasOtherKind());
    const auto otherKind = defaults.read<bool>("flag.as.text");
    EXPECT_FALSE(otherKind.isMissing());
    EXPECT_TRUE(otherKind.hasOtherKind());

    // Missing flags and integers read as off and 0; other kinds read as absent.
    EXPECT_FALSE(defaults.flag("absent"));
    EXPECT_FALSE(defaults.flag("flag.as.text"));
    EXPECT_EQ(defaults.integer("absent"), 0);
    EXPECT_EQ(defaults.text("absent"), std::nullopt);
    EXPECT_EQ(defaults.date("flag.as.text"), std::nullopt);

    EXPECT_EQ(defaults.textList("list"), (std::vector<std::string>{"b", "a"}));
    // A single element of another kind makes the whole list unreadable as texts; it is not
    // returned without that element.
    EXPECT_EQ(defaults.textList("list.mixed"), std::nullopt);
    EXPECT_EQ(defaults.textMap("names"),
              (std::map<std::string, std::string>{{"com.example", "Example"}}));
    EXPECT_EQ(defaults.textMap("names.mixed"), std::nullopt);
}

TEST(Preferences, ValuesAFileCouldNotHoldAreRefused) {
    InMemoryPreferences defaults;
    EXPECT_THROW(defaults.set("nan", std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
    // The infinity sits inside an array, so the check must descend into containers; the invalid
    // UTF-8 below is refused both as a value and as a key of a map.
    EXPECT_THROW(defaults.set("inside", PreferenceArray{PreferenceValue(INFINITY)}),
                 std::invalid_argument);
    EXPECT_THROW(defaults.set("text", std::string("\xC3\x28")), std::invalid_argument);
    EXPECT_THROW(defaults.set("map", PreferenceMap{{std::string("\xFF"), 1}}),
                 std::invalid_argument);
    // A refused set must not leave its key behind, not even with an empty value.
    EXPECT_TRUE(defaults.keys().empty());
}

TEST_F(FilePreferencesTest, CorruptDomainFileIsReportedAndKeptUntilSetAside) {
    // In order: a file cut short, a root that is no object, another version, a fraction as an
    // integer, two kinds for one value, an unknown kind, invalid base64, and a wrong flag inside
    // an array. One bad value is enough to refuse the whole file.
    const std::vector<std::string> corrupt = {
        "{\"values\": {\"murla.voiceHistory.enabled\": {\"flag\": tru",
        "[]",
        "{\"values\": {}, \"version\": 2}",
        "{\"values\": {\"k\": {\"integer\": 1.5}}, \"version\": 1}",
        "{\"values\": {\"k\": {\"integer\": 1, \"text\": \"1\"}}, \"version\": 1}",
        "{\"values\": {\"k\": {\"number\": 1}}, \"version\": 1}",
        "{\"values\": {\"k\": {\"data\": \"not base64!\"}}, \"version\": 1}",
        "{\"values\": {\"k\": {\"array\": [{\"flag\": \"yes\"}]}}, \"version\": 1}",
    };
    for (const auto& contents : corrupt) {
        SCOPED_TRACE(contents);
        test::writeFileForTest(standardFile(), contents);
        FilePreferenceDomains domains(paths, fileSystem);
        try {
            // The file is read when the domain is first asked for, not in the constructor, so the
            // error is expected here.
            domains.standard();
            ADD_FAILURE() << "a corrupt file was accepted";
        } catch (const PreferencesError& error) {
            EXPECT_EQ(error.errorCase(), PreferencesError::Case::corrupt);
            EXPECT_EQ(error.userMessage(),
                      "The settings file \"app.murla.Murla.json\" is damaged and was not loaded.");
        }
        EXPECT_EQ(test::readFileForTest(standardFile()), contents)
            << "the file must stay as it was";

        // The same object recovers: once the file is moved away, standard() opens an empty domain
        // and does not repeat its earlier failure.
        const auto aside = domains.setAsideCorrupt(std::string(kStandardPreferencesDomain),
                                                   Timestamp(1'765'776'240s));
        // The suffix is the given time in UTC: 1765776240 seconds are 2025-12-15 05:24:00.
        EXPECT_EQ(aside.filename(), "app.murla.Murla.json.corrupt-20251215T052400Z");
        EXPECT_EQ(test::readFileForTest(aside), contents);
        EXPECT_TRUE(domains.standard().keys().empty());
        // The next round uses the same time and so the same name; without the removal the two
        // files would collide.
        std::filesystem::remove(aside);
    }
}

// The start of the program opens its settings this way: whatever is in the file, the domain
// opens, the damaged file is kept beside it under a dated name, and other domains are untouched.
TEST_F(FilePreferencesTest, StartingOverSetsEveryKindOfDamageAsideAndKeepsTheOtherDomains) {
    std::string deep;
    // Each round opens two objects and closes none, so the text ends 10,000 levels deep and
    // unfinished.
    for (int level = 0; level < 5000; ++level) {
        deep += "{\"map\": {\"k\": ";
    }
    std::string randomBytes(4096, '\0');
    for (std::size_t i = 0; i < randomBytes.size(); ++i) {
        // A fixed formula gives the same bytes in each run, so a failure can be repeated. The
        // first byte is 13, the second 7932 % 251 = 151.
        randomBytes[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    std::string huge = "{\"values\": {\"k\": {\"text\": \"";
    // 4 << 20 is 4,194,304 characters, and the closing quote never comes.
    huge.append(4U << 20U, 'x');
    struct Damage {
        const char* name;
        std::string contents;
    };
    const std::vector<Damage> damages = {
        {"truncated", "{\"values\": {\"murla.voiceHistory.enabled\": {\"flag\": tru"},
        {"random bytes", randomBytes},
        {"the wrong shape", "[{\"values\": 1}]"},
        {"deeply nested", "{\"version\": 1, \"values\": {\"k\": " + deep},
        {"4 MB cut short", huge},
        {"empty", ""},
    };
    const Timestamp now = Timestamp(1'765'776'240s);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        {
            // The other domain is saved before the damage is done, so that the check further down
            // can show it was left alone.
            FilePreferenceDomains seeding(paths, fileSystem);
            seeding.domain("dictionary").set("murla.personalDictionary.terms", "Murla");
        }
        test::writeFileForTest(standardFile(), damage.contents);

        FilePreferenceDomains domains(paths, fileSystem);
        auto opened = domains.openStartingOver(kStandardPreferencesDomain, now);
        ASSERT_TRUE(opened.startedOver);
        // The result refers to the domain that `domains` owns, so later calls to standard() reach
        // the same settings.
        EXPECT_EQ(&opened.domain, &domains.standard());
        // Empty but for when it started over, which the fresh file keeps.
        EXPECT_EQ(opened.domain.keys(), std::vector<std::string>{std::string(kStartedOverAtKey)});
        EXPECT_EQ(opened.domain.date(kStartedOverAtKey), now);
        ASSERT_TRUE(opened.startedOver->setAside);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, one of which is 4
        // MB long.
        EXPECT_TRUE(test::readFileForTest(*opened.startedOver->setAside) == damage.contents);
        EXPECT_EQ(opened.startedOver->userMessage(),
                  "The settings file \"app.murla.Murla.json\" is damaged and was not loaded. It "
                  "was set aside as \"app.murla.Murla.json.corrupt-20251215T052400Z\" and Murla "
                  "started with default settings. The voice history and its recordings were "
                  "kept.");
        EXPECT_EQ(domains.domain("dictionary").text("murla.personalDictionary.terms"), "Murla");

        // The fresh domain saves again, and a second start finds nothing wrong.
        opened.domain.set("murla.dictation.language", "en");
        // Reads from disk while the first object still exists, so the change above must already
        // have been saved by its own call.
        FilePreferenceDomains restarted(paths, fileSystem);
        auto reopened = restarted.openStartingOver(kStandardPreferencesDomain, now);
        EXPECT_FALSE(reopened.startedOver);
        EXPECT_EQ(reopened.domain.text("murla.dictation.language"), "en");
        EXPECT_EQ(reopened.domain.date(kStartedOverAtKey), now);
        // Clears the directory for the next kind of damage, which would set its file aside under
        // the same dated name.
        std::filesystem::remove_all(paths.preferencesDir());
    }
}

TEST_F(FilePreferencesTest, StartingOverWhenTheFileCanNeitherBeReadNorMovedLeavesItAlone) {
    // The contents are valid; only access to them fails, so the outcome must be "unreadable" and
    // not "corrupt".
    test::writeFileForTest(standardFile(), "{\"values\": {}, \"version\": 1}");
    FailingFileSystem failing(fileSystem);
    failing.failOperation(FileOperation::readFile);
    // With renaming blocked too, the file cannot be set aside, which is the one case where
    // setAside stays empty.
    failing.failOperation(FileOperation::rename);
    FilePreferenceDomains domains(paths, failing);

    auto opened = domains.openStartingOver(kStandardPreferencesDomain, Timestamp(0s));
    ASSERT_TRUE(opened.startedOver);
    EXPECT_EQ(opened.startedOver->error.errorCase(), PreferencesError::Case::unreadable);
    EXPECT_FALSE(opened.startedOver->setAside);
    EXPECT_EQ(opened.startedOver->userMessage(),
              "The settings file \"app.murla.Murla.json\" could not be read. Murla started with "
              "default settings and will not save them until it is started again. The voice "
              "history and its recordings were kept.");
    // The time of starting over is noted in memory as well, although it cannot be saved.
    EXPECT_TRUE(opened.domain.contains(kStartedOverAtKey));
    // The run goes on in memory: the file is never overwritten by an empty domain.
    opened.domain.set("murla.dictation.language", "en");
    EXPECT_EQ(domains.standard().text("murla.dictation.language"), "en");
    // Read directly and not through the failing file system, to see what is really on disk.
    EXPECT_EQ(test::readFileForTest(standardFile()), "{\"values\": {}, \"version\": 1}");
}

TEST_F(FilePreferencesTest, FailedWriteChangesNothing) {
    FailingFileSystem failing(fileSystem);
    FilePreferenceDomains domains(paths, failing);
    Preferences& defaults = domains.standard();
    // Saved before the failure is switched on, so there is an older value that must survive.
    defaults.set("murla.styleLab.historyEnabled", true);

    failing.failOperation(FileOperation::writeAtomic);
    try {
        defaults.set("murla.styleLab.historyEnabled", false);
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const PreferencesError& error) {
        EXPECT_EQ(error.errorCase(), PreferencesError::Case::writeFailed);
    }
    // Removing a key writes the file too, so it fails in the same way and must leave the key in
    // place.
    EXPECT_THROW(defaults.remove("murla.styleLab.historyEnabled"), PreferencesError);
    // Memory must still match the file: a change whose write failed is not kept.
    EXPECT_TRUE(defaults.flag("murla.styleLab.historyEnabled"));

    failing.clearFailures();
    // Uses the real file system to confirm that the failed writes left the old file whole.
    FilePreferenceDomains reloaded(paths, fileSystem);
    EXPECT_TRUE(reloaded.standard().flag("murla.styleLab.historyEnabled"));
}

TEST_F(FilePreferencesTest, OnePrivateFilePerDomain) {
    FilePreferenceDomains domains(paths, fileSystem);
    // A domain is created once and then shared; two objects for one file could overwrite each
    // other's changes.
    EXPECT_EQ(&domains.standard(), &domains.domain("app.murla.Murla"));
    domains.standard().set("murla.dictation.language", "en");
    domains.domain("dictionary").set("murla.personalDictionary.terms", "Murla");
    domains.domain("dictionary").set("gone", 1);
    // Set and then removed, so the reload below shows that a removal reaches the file as well.
    domains.domain("dictionary").remove("gone");

    EXPECT_FALSE(domains.standard().contains("murla.personalDictionary.terms"));
    const auto dictionaryFile = paths.preferencesDir() / "dictionary.json";
    EXPECT_EQ(domains.fileFor("dictionary"), dictionaryFile);
    // Octal modes: only the owner may read and write the file, and only the owner may enter the
    // directory.
    EXPECT_EQ(fileSystem.permissions(dictionaryFile), 0600);
    EXPECT_EQ(fileSystem.permissions(paths.preferencesDir()), 0700);

    FilePreferenceDomains reloaded(paths, fileSystem);
    EXPECT_EQ(reloaded.domain("dictionary").keys(),
              std::vector<std::string>{"murla.personalDictionary.terms"});
    EXPECT_EQ(reloaded.standard().text("murla.dictation.language"), "en");

    // Domain names become file names, so an empty name, a dot name or one with a slash would point
    // at something other than a file in the preferences directory.
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(domains.domain(name), std::invalid_argument) << name;
    }
}

// The program's way: changes are visible at once and reach the file on the writer's thread.
class WrittenInBackgroundTest : public FilePreferencesTest {
protected:
    // Holds the writer until released, so that the test sees what happens before a write.
    void holdWriter() {
        // Blocks the writer's thread, so tasks posted later wait behind this one. share() makes
        // the future copyable, and with it the lambda. get_future may be called only once per
        // promise, so a test can hold the writer only once.
        writer.post([gate = gate_.get_future().share()] { gate.wait(); });
    }
    // Must come before a flush; the held writer could not finish the work that the flush waits
    // for.
    void releaseWriter() { gate_.set_value(); }

    // Declared before the writer, so it is destroyed after it and is still there for anything the
    // writer's thread logs.
    CapturingLogger logger;
    SerialWriter writer{"test-writer"};

private:
    // Declared after the writer, so it is destroyed first; a promise dropped without a value also
    // ends the wait on its future.
    std::promise<void> gate_;
};

TEST_F(WrittenInBackgroundTest, AChangeJustBeforeQuitIsOnDiskAfterIt) {
    {
        FilePreferenceDomains domains(paths, fileSystem, &writer, logger);
        Preferences& defaults = domains.standard();
        holdWriter();
        defaults.set("murla.dictation.language", "de");
        defaults.set("murla.ignoreSmallFixes", true);
        // Set and removed again while the writer is held, so the key must not show up in the file
        // at all.
        defaults.remove("murla.ignoreSmallFixes");
        // Visible before any file has it.
        EXPECT_EQ(defaults.text("murla.dictation.language"), "de");
        // The writer is still blocked here, which proves that the value above came from memory.
        EXPECT_FALSE(fileSystem.exists(standardFile()));
        releaseWriter();
        // Returns only when the pending changes are on disk; the fresh object below reads the file
        // right away.
        domains.flush();
        FilePreferenceDomains read(paths, fileSystem);
        EXPECT_EQ(read.standard().keys(), std::vector<std::string>{"murla.dictation.language"});

        // Quitting: the last change is made and the domains go at once.
        defaults.set("murla.dictation.language", "fr");
    }
    // No flush followed the last change, so "fr" is found only if destroying the domains waits for
    // the write. The writer belongs to the fixture and outlives them.
    FilePreferenceDomains reloaded(paths, fileSystem);
    EXPECT_EQ(reloaded.standard().text("murla.dictation.language"), "fr");
    EXPECT_TRUE(logger.entries().empty());
}

TEST_F(WrittenInBackgroundTest, AFailedWriteIsLoggedByKeyAndTriedAgain) {
    FailingFileSystem failing(fileSystem);
    FilePreferenceDomains domains(paths, failing, &writer, logger);
    Preferences& defaults = domains.standard();

    failing.failOperation(FileOperation::writeAtomic);
    // The write happens later on another thread, so the caller gets no exception; the log is the
    // only report.
    EXPECT_NO_THROW(defaults.set("murla.personalDictionary.terms", "Private Term"));
    domains.flush();
    // Unlike a failed direct write, the change stays in memory, so the running program keeps using
    // it.
    EXPECT_EQ(defaults.text("murla.personalDictionary.terms"), "Private Term");
    bool keyLogged = false;
    for (const auto& entry : logger.entries()) {
        // The log may name the key but must not contain the value, which can be private.
        EXPECT_EQ(entry.line.find("Private Term"), std::string::npos) << entry.line;
        keyLogged =
            keyLogged || entry.line.find("Murla could not save preference "
                                         "murla.personalDictionary.terms") != std::string::npos;
    }
    EXPECT_TRUE(keyLogged);
    EXPECT_FALSE(fileSystem.exists(standardFile()));

    // The disk takes writes again: the next flush (as at quit) saves what the failed write lost.
    failing.clearFailures();
    // Nothing was set since the failure, so flush itself has to remember the unsaved change and
    // write it again.
    domains.flush();
    FilePreferenceDomains reloaded(paths, fileSystem);
    EXPECT_EQ(reloaded.standard().text("murla.personalDictionary.terms"), "Private Term");
}

} // namespace
