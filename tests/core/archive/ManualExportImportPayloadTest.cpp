/*
 * Tests the payload without its envelope: its canonical bytes, the normalising of each section,
 * and the rules for reading keys. Normalising trims text, fills in defaults, drops duplicates,
 * cuts lists to their limits and rebuilds the scopes from the sections present. Reading is
 * separate: it keeps the stated version and scopes, and refuses malformed input with a
 * DecodingError. Many inputs carry distinct names or durations so that the assertions can tell
 * which entry survived and where it landed.
 */
#include "ArchiveFixtures.hpp"
#include "base/Json.hpp"

#include "core/archive/ManualExportImportArchive.hpp"
#include "support/TempDir.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace murla {
namespace {

using test::at;
using test::samplePayload;
using test::voiceRecord;

// Without the environment variable the path starts at the current directory, so the test must then
// run from the source root.
std::string fixture(const std::string& name) {
    const char* source = std::getenv("MURLA_TEST_SOURCE_DIR");
    return test::readFileForTest(std::filesystem::path(source ? source : ".") / "tests" / "core" /
                                 "archive" / "fixtures" / name);
}

TEST(ManualExportImportPayload, CanonicalBytesAndDigestOfTheSample) {
    const std::string canonical =
        ManualExportImportCodec::canonicalJson(samplePayload().normalized());
    // Comparing the text as well as its digest shows what moved when the two disagree. A change in
    // canonical output matters beyond this test: files already exported would no longer match
    // their stored checksum.
    EXPECT_EQ(canonical, fixture("payload.canonical.json"));
    // sha256sum of the fixture file.
    EXPECT_EQ(manualExportImportSHA256Hex(canonical),
              "d4eb0676d4dc9905fb579de82d0bf4757b5bb3f2bb918c76b9fbbd6ed796332c");
}

TEST(ManualExportImportPayload, NormalisesTheStyleProfile) {
    ManualExportImportStyleProfile profile;
    profile.name = " \n ";
    profile.selectedPresetID = Text("   ");
    // Only the outer blanks go; the two spaces inside the ID must survive.
    profile.activeDefaultPresetID = Text("  inner  id ");
    profile.activeDefaultPresetName = Text(" \t");
    // An unknown language code falls back to "en" instead of failing.
    profile.selectedLanguageCode = "klingon";
    const auto entry = [](const char* bundleID, const char* appName, const char* presetName) {
        PerAppStyleDefaultDocument document;
        document.bundleID = bundleID;
        document.appName = appName;
        document.presetName = presetName;
        return document;
    };
    // The first two IDs are both "com.mail" once trimmed and lower-cased, and the earlier entry
    // wins. Its empty app name becomes the bundle ID and its empty preset name becomes "Style".
    // The third entry has a blank ID and is dropped.
    profile.perAppDefaults = {entry(" Com.Mail ", "", ""), entry("com.mail", "Second", "P"),
                              entry("  ", "Blank", "P")};
    // With "com.mail" there are now 46 usable entries for 40 places. Dropped entries take no
    // place, so app0 lands at index 1 and app38 at index 39, while app39 to app44 are cut.
    for (int i = 0; i < 45; ++i) {
        profile.perAppDefaults.push_back(entry(("app" + std::to_string(i)).c_str(), "A", "P"));
    }
    LanguageStyleOverrideDocument german;
    german.languageCode = "de";
    german.languageName = "";
    LanguageStyleOverrideDocument germanAgain = german;
    germanAgain.languageCode = " DE ";
    LanguageStyleOverrideDocument unknown = german;
    unknown.languageCode = "de-AT";
    // Only the first survives: " DE " repeats "de" after trimming and folding case, and "de-AT" is
    // not reduced to "de" but dropped. The empty language name is replaced by the code.
    profile.languageOverrides = {german, germanAgain, unknown};

    const auto normalized = profile.normalized();
    EXPECT_EQ(normalized.name, "Default");
    EXPECT_EQ(normalized.selectedPresetID, std::nullopt);
    EXPECT_EQ(normalized.activeDefaultPresetID, Text("inner  id"));
    EXPECT_EQ(normalized.activeDefaultPresetName, std::nullopt);
    EXPECT_EQ(normalized.selectedLanguageCode, "en");
    ASSERT_EQ(normalized.perAppDefaults.size(), 40u);
    EXPECT_EQ(normalized.perAppDefaults[0].bundleID, "com.mail");
    EXPECT_EQ(normalized.perAppDefaults[0].appName, "com.mail");
    EXPECT_EQ(normalized.perAppDefaults[0].presetName, "Style");
    EXPECT_EQ(normalized.perAppDefaults[1].bundleID, "app0");
    EXPECT_EQ(normalized.perAppDefaults[39].bundleID, "app38");
    ASSERT_EQ(normalized.languageOverrides.size(), 1u);
    EXPECT_EQ(normalized.languageOverrides[0].languageName, "de");

    const std::string longName(100, 'n');
    profile.name = longName;
    EXPECT_EQ(profile.normalized().name, std::string(60, 'n'));
}

TEST(ManualExportImportPayload, NormalisesSectionsAndRebuildsScopes) {
    ManualExportImportPayload payload;
    // Deliberately wrong: there is no voice history section, so normalising must discard this
    // scope and list the dictionary instead.
    payload.scopes = {ManualExportImportScope::voiceHistory};
    PersonalDictionaryDocument dictionary;
    // "SYSTEMD" goes because it matches a never-correct term regardless of case, and "linux"
    // because it repeats "Linux", whose first spelling is kept.
    dictionary.preferredTerms = {"Linux", "SYSTEMD", "linux"};
    dictionary.neverCorrectTerms = {"systemd"};
    payload.personalDictionary = dictionary;

    auto normalized = payload.normalized();
    EXPECT_EQ(normalized.scopes, std::vector{ManualExportImportScope::personalDictionary});
    EXPECT_EQ(normalized.personalDictionary->preferredTerms, std::vector<Text>{"Linux"});
    EXPECT_EQ(normalized.personalDictionary->neverCorrectTerms, std::vector<Text>{"systemd"});

    // Present but empty is not the same as absent: the section still counts as a scope and is
    // written as an empty array.
    payload.voiceHistory = std::vector<VoiceSessionMetadata>{};
    normalized = payload.normalized();
    EXPECT_EQ(normalized.scopes, (std::vector{ManualExportImportScope::personalDictionary,
                                              ManualExportImportScope::voiceHistory}));
    EXPECT_EQ(toJson(normalized)["voiceHistory"], OrderedJson::array());

    const auto empty = ManualExportImportPayload().normalized();
    EXPECT_TRUE(empty.scopes.empty());
    // Keys are compared in written order, which toJson does not sort. Absent sections leave no
    // key, but an empty scopes list is still written.
    EXPECT_EQ(test::jsonKeys(toJson(empty)),
              (std::vector<std::string>{"version", "exportedAt", "scopes"}));
}

TEST(ManualExportImportPayload, KeepsTheHundredLatestVoiceRecordsWithoutDeviceLocalMembers) {
    std::vector<VoiceSessionMetadata> records;
    for (int i = 0; i < 150; ++i) {
        auto record = voiceRecord("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
        // End times rise by a second per record, so the input is oldest first and the result must
        // be reversed. The duration repeats the index to identify each record afterwards.
        record.endedAt += std::chrono::seconds(i);
        record.durationSeconds = i;
        records.push_back(record);
    }
    // Same end: the later start first; equal in both: input order.
    auto sameEndEarlyStart = voiceRecord("2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z");
    auto sameEndLateStart = voiceRecord("2026-01-02T12:00:00Z", "2026-01-03T00:00:00Z");
    // The twins share both times with sameEndEarlyStart, so only their place in the input can
    // order these three.
    auto twinA = voiceRecord("2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z");
    twinA.durationSeconds = 1000;
    auto twinB = twinA;
    twinB.durationSeconds = 1001;
    // Input order is early, twinA, late, twinB; the expected order is late, early, twinA, twinB. A
    // sort that is not stable could mix up the last three.
    records.insert(records.begin(), {sameEndEarlyStart, twinA, sameEndLateStart, twinB});

    const auto kept = ManualExportImportPayload::normalizedVoiceHistory(records);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept[0].startedAt, sameEndLateStart.startedAt);
    EXPECT_EQ(kept[1].durationSeconds, 0 + sameEndEarlyStart.durationSeconds);
    EXPECT_EQ(kept[2].durationSeconds, 1000);
    EXPECT_EQ(kept[3].durationSeconds, 1001);
    EXPECT_EQ(kept[4].durationSeconds, 149);
    // Four places are taken by the records above, leaving 96: durations 149 down to 54.
    EXPECT_EQ(kept[99].durationSeconds, 54);
    for (const auto& record : kept) {
        EXPECT_FALSE(record.cloudJobID || record.audioFilePath || record.transcriptFilePath ||
                     record.polishedTextFilePath || record.rawAudioRetained);
        EXPECT_EQ(record.provider, Text("local/whisper"));
    }
}

TEST(ManualExportImportMobileSettings, ReadsMissingAndNullKeysByTheirOwnRules) {
    struct Case {
        const char* json;
        std::optional<ManualExportImportMobileSettings> expected; // none: the read fails
        std::vector<std::string> writtenKeys;
    };
    // The last two arguments record whether the optional keys were in the source, which decides
    // whether they are written back.
    const auto settings = [](const char* source, const char* target, bool polish, bool ignore,
                             bool capitalize, bool encodesIgnore, bool encodesCapitalize) {
        ManualExportImportMobileSettings value;
        value.sourceLanguageCode = source;
        value.targetLanguageCode = target;
        value.autoApplyDictationPolish = polish;
        value.ignoreSmallFixes = ignore;
        value.keyboardAutoCapitalizationEnabled = capitalize;
        value.encodesIgnoreSmallFixes = encodesIgnore;
        value.encodesKeyboardAutoCapitalizationEnabled = encodesCapitalize;
        return value;
    };
    const std::vector<std::string> fourKeys{"version", "sourceLanguageCode", "targetLanguageCode",
                                            "autoApplyDictationPolish"};
    const std::vector<std::string> sixKeys{"version",
                                           "sourceLanguageCode",
                                           "targetLanguageCode",
                                           "autoApplyDictationPolish",
                                           "ignoreSmallFixes",
                                           "keyboardAutoCapitalizationEnabled"};
    // Null counts as missing for the two language codes and the polish flag, but is an error for
    // the two later switches. Wrong types fail. Version 7 is read as 1, " FR " becomes "fr", and
    // "pt-BR" falls back to the default target "es".
    const std::vector<Case> cases{
        {"{}", settings("en", "es", false, false, true, false, false), fourKeys},
        {R"({"version":7,"sourceLanguageCode":null,"targetLanguageCode":null,
             "autoApplyDictationPolish":null})",
         settings("en", "es", false, false, true, false, false), fourKeys},
        {R"({"sourceLanguageCode":" FR ","targetLanguageCode":"pt-BR","ignoreSmallFixes":true,
             "keyboardAutoCapitalizationEnabled":false,"autoApplyDictationPolish":true})",
         settings("fr", "es", true, true, false, true, true), sixKeys},
        {R"({"ignoreSmallFixes":null})", std::nullopt, {}},
        {R"({"keyboardAutoCapitalizationEnabled":null})", std::nullopt, {}},
        {R"({"autoApplyDictationPolish":"yes"})", std::nullopt, {}},
        {R"({"sourceLanguageCode":1})", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (!c.expected) {
            EXPECT_THROW(decodeJson<ManualExportImportMobileSettings>(c.json), DecodingError);
            continue;
        }
        const auto read = decodeJson<ManualExportImportMobileSettings>(c.json);
        EXPECT_EQ(read, *c.expected);
        EXPECT_EQ(read.version, 1);
        // The flags are compared one by one because equality ignores them; the check of the whole
        // value would not notice a wrong one.
        EXPECT_EQ(read.encodesIgnoreSmallFixes, c.expected->encodesIgnoreSmallFixes);
        EXPECT_EQ(read.encodesKeyboardAutoCapitalizationEnabled,
                  c.expected->encodesKeyboardAutoCapitalizationEnabled);
        EXPECT_EQ(test::jsonKeys(toJson(read)), c.writtenKeys);
    }
    // The presence flags play no part in equality, and built settings write every key.
    EXPECT_EQ(settings("en", "es", false, false, true, true, true),
              settings("en", "es", false, false, true, false, false));
    EXPECT_EQ(
        test::jsonKeys(toJson(ManualExportImportMobileSettings("de", "it", false, true, true))),
        sixKeys);
}

TEST(ManualExportImportPayload, ReadsSectionsOnlyWhenPresentAndRefusesUnknownScopes) {
    // Reading does not judge or repair: version 2 is left for the codec to refuse, and the scope
    // stays although its section is missing. A null section reads as absent and the unknown key is
    // ignored.
    const auto read = decodeJson<ManualExportImportPayload>(
        R"({"version":2,"exportedAt":"2026-03-01T12:00:00Z","scopes":["voice_history"],
            "styleProfile":null,"extra":1})");
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(read.scopes, std::vector{ManualExportImportScope::voiceHistory});
    EXPECT_FALSE(read.styleProfile || read.personalDictionary || read.mobileSettings ||
                 read.voiceHistory);
    // In turn: an unknown scope, a time without "T" and zone, and no export time at all.
    for (const char* bad : {
             R"({"version":1,"exportedAt":"2026-03-01T12:00:00Z","scopes":["everything"]})",
             R"({"version":1,"exportedAt":"2026-03-01 12:00:00","scopes":[]})",
             R"({"version":1,"scopes":[]})",
         }) {
        EXPECT_THROW(decodeJson<ManualExportImportPayload>(bad), DecodingError) << bad;
    }
}

} // namespace
} // namespace murla
