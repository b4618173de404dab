#include "app/dictation/DictationSessionSettingsSnapshot.hpp"

#include "base/Unicode.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

using Strings = std::vector<std::string>;

Strings recognitionTerms(const Strings& terms) {
    return DictationSessionSettingsSnapshot::normalizedRecognitionTerms(terms);
}

TEST(DictationRecognitionTerms, TrimmedComposedAndOncePerSpelling) {
    EXPECT_TRUE(recognitionTerms({}).empty());
    EXPECT_EQ(recognitionTerms({"  Murla\n", "murla", "MURLA ", "Kubernetes"}),
              (Strings{"Murla", "Kubernetes"}));
    // A letter with a combining accent and its precomposed form are one term, kept composed.
    EXPECT_EQ(recognitionTerms({"Cafe\u0301", "Café"}), Strings{"Café"});
    EXPECT_EQ(recognitionTerms({"tab\tinside", " fine ", "bell\x07"}), Strings{"fine"});
    EXPECT_EQ(recognitionTerms({"", " \n "}), Strings{});
}

TEST(DictationRecognitionTerms, EachTermIsCutToWholeCharactersWithin50Units) {
    EXPECT_EQ(recognitionTerms({std::string(60, 'a')}), Strings{std::string(50, 'a')});
    // 49 letters, then an emoji of two UTF-16 units that would end at unit 51.
    const std::string cut = std::string(49, 'b') + "😀" + "c";
    EXPECT_EQ(recognitionTerms({cut}), Strings{std::string(49, 'b')});
    const std::string fits = std::string(48, 'b') + "😀" + "c";
    EXPECT_EQ(recognitionTerms({fits}), Strings{std::string(48, 'b') + "😀"});
}

TEST(DictationRecognitionTerms, AtMost32TermsAnd512UnitsInAll) {
    Strings forty;
    for (int i = 0; i < 40; ++i) {
        forty.push_back("term" + std::to_string(i));
    }
    const auto first32 = recognitionTerms(forty);
    ASSERT_EQ(first32.size(), 32U);
    EXPECT_EQ(first32.back(), "term31");

    Strings long11;
    for (char c = 'a'; c < 'a' + 11; ++c) {
        long11.push_back(std::string(50, c));
    }
    auto twelve = long11;
    twelve.push_back(std::string(12, 'z'));
    const auto withTwelve = recognitionTerms(twelve);
    EXPECT_EQ(withTwelve.size(), 11U) << "ten long terms (500 units) and the 12-unit one";
    EXPECT_EQ(withTwelve.back(), std::string(12, 'z'));
    auto thirteen = long11;
    thirteen.push_back(std::string(13, 'z'));
    EXPECT_EQ(recognitionTerms(thirteen).size(), 10U);

    // A term refused for the budget still blocks its case variant.
    auto variant = long11;
    variant.push_back(std::string(50, 'K'));
    EXPECT_EQ(recognitionTerms(variant).size(), 10U);
}

TEST(DictationSessionSettingsSnapshot, DurableCloudSettingsKeepTheStyleOnlyForNative) {
    DictationSessionSettingsSnapshot snapshot;
    snapshot.route = ProcessingMode::cloud;
    snapshot.postProcessingMode = DictationPostProcessingMode::fix;
    snapshot.transcriptionLanguageCode = "de";
    snapshot.styleProfileID = "style-1";
    snapshot.styleProfileRevision = 4;
    StyleProfileDocument style;
    style.dictionary = {Text("Murla"), Text(" kubectl ")};
    snapshot.styleProfile = style;
    snapshot.personalDictionary =
        PersonalDictionaryDocument({Text("murla"), Text("Grafana")}, {Text("LaTeX")}, false);
    snapshot.historyEnabled = true;
    snapshot.retentionDays = 7;

    const auto fix = snapshot.durableCloudSettings();
    EXPECT_EQ(fix.postProcessingMode, DictationPostProcessingMode::fix);
    EXPECT_EQ(fix.languageCode, Text("de"));
    EXPECT_EQ(fix.styleProfileID, Text("style-1"));
    EXPECT_EQ(fix.styleProfileRevision, 4);
    EXPECT_EQ(fix.styleDictionaryTermCount, 2);
    EXPECT_EQ(fix.personalDictionaryTermCount,
              static_cast<std::int64_t>(snapshot.personalDictionary->preferredTerms.size() +
                                        snapshot.personalDictionary->neverCorrectTerms.size()));
    ASSERT_TRUE(fix.recognitionTerms);
    EXPECT_EQ(fix.recognitionTerms->front(), Text("Murla"));
    EXPECT_EQ((*fix.recognitionTerms)[1], Text("kubectl"));
    EXPECT_EQ(fix.styleProfile, std::nullopt) << "a fix dictation never stores the style";
    EXPECT_TRUE(fix.historyEnabled);
    EXPECT_EQ(fix.retentionDays, 7);
    EXPECT_EQ(fix.transcriptionModelID, std::nullopt);

    snapshot.postProcessingMode = DictationPostProcessingMode::native;
    EXPECT_EQ(snapshot.durableCloudSettings().styleProfile, style);
    snapshot.styleProfile.reset();
    snapshot.personalDictionary.reset();
    const auto bare = snapshot.durableCloudSettings();
    EXPECT_EQ(bare.styleDictionaryTermCount, 0);
    EXPECT_EQ(bare.personalDictionaryTermCount, 0);
    EXPECT_EQ(bare.recognitionTerms, std::vector<Text>{}) << "always present, possibly empty";
}

} // namespace
