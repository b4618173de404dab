/*
 * Checks the text clean-up, the built-in preset list and the guided builder behind style presets.
 * The normaliser cases come first because the rest lean on it: the StylePreset constructor and
 * makePreset both give back collapsed, de-duplicated and cut text. JSON decoding is the exception
 * and returns stored values untouched, so encoding them again yields the same string. The limits
 * pinned here are 60 characters for a name, 1,200 for a prompt, 80 for a dictionary term and 40
 * terms for a list, with characters counted as the user perceives them.
 */
#include "core/styles/StylePresetCatalog.hpp"
#include "base/Json.hpp"

#include "Repeated.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using PresetNormalizer = StylePresetTextNormalizer;
using Terms = std::vector<Text>;

using test::repeated;

// One user-perceived character of several scalars: the cut must never split it.
const std::string kFlag = "\U0001F1FA\U0001F1F8";
// Three emoji held together by two zero-width joiners: five scalars and 18 bytes for one
// character, so a limit counted in bytes or scalars would give another result than one counted in
// characters.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

TEST(StylePresetTextNormalizerTest, FragmentsNamesAndPrompts) {
    // White space here goes beyond ASCII: the line separator U+2028 and the no-break space
    // collapse or drop off the ends just like tabs and newlines.
    EXPECT_EQ(
        PresetNormalizer::normalizedSentenceFragment("\tKeep\t  it\n\n short \u2028now\u00a0"),
        "Keep it short now");
    EXPECT_EQ(PresetNormalizer::normalizedSentenceFragment(" \n\t\u3000"), "");

    // The fallback steps in only when nothing is left after trimming, and it is returned verbatim,
    // outer blanks included, so a caller has to pass one that is already presentable.
    EXPECT_EQ(PresetNormalizer::normalizedName("  \n ", "Default"), "Default");
    EXPECT_EQ(PresetNormalizer::normalizedName("", " Fallback kept as is "),
              " Fallback kept as is ");
    EXPECT_EQ(PresetNormalizer::normalizedName(repeated("n", 100), "Default"), repeated("n", 60));
    // Each flag is two scalars, so 61 flags are 122 scalars, yet only the last flag is lost.
    EXPECT_EQ(PresetNormalizer::normalizedName(repeated(kFlag, 61), "x"), repeated(kFlag, 60));

    EXPECT_EQ(PresetNormalizer::normalizedPrompt("First sentence.\n\n  Second sentence.  "),
              "First sentence. Second sentence.");
    // Counted after white space is collapsed.
    std::string longPrompt;
    // The 300 pieces collapse to 1,499 characters. The 1,200th is the blank after the 240th "abcd"
    // (240 * 5), and the cut drops it, which leaves 1,199 characters.
    for (int i = 0; i < 300; ++i) {
        longPrompt += "abcd \n ";
    }
    const std::string cutPrompt = PresetNormalizer::normalizedPrompt(longPrompt);
    EXPECT_EQ(cutPrompt, repeated("abcd ", 239) + "abcd");
    EXPECT_EQ(PresetNormalizer::normalizedPrompt(repeated(kFamily, 1500)), repeated(kFamily, 1200));
}

TEST(StylePresetTextNormalizerTest, DictionaryDeduplicatesCaseInsensitivelyAndLimits) {
    // The first spelling wins and keeps its place, so "  api " is dropped in favour of "API".
    // Blank entries vanish, and inner runs of blanks shrink to one.
    EXPECT_EQ(PresetNormalizer::normalizedDictionary({"API", "  api ", "CLI", "", "Git  Hub"}),
              (Terms{"API", "CLI", "Git Hub"}));

    Terms many;
    for (int i = 0; i < 45; ++i) {
        many.emplace_back("term" + std::to_string(i));
    }
    const Terms first40 = PresetNormalizer::normalizedDictionary(many);
    // An assertion rather than an expectation, because back() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(first40.size(), 40u);
    EXPECT_EQ(first40.back(), "term39");

    // Two long terms that differ only after their 80th character are one term once cut, so
    // normalising the result again changes nothing.
    const std::string prefix = repeated("p", 80);
    // The cut has to come before the duplicate check. Comparing the uncut terms would keep both,
    // and a second pass would then merge them.
    const Terms cutTerms =
        PresetNormalizer::normalizedDictionary({Text(prefix + "1"), Text(prefix + "2")});
    EXPECT_EQ(cutTerms, (Terms{Text(prefix)}));
    EXPECT_EQ(PresetNormalizer::normalizedDictionary(cutTerms), cutTerms);
    EXPECT_EQ(PresetNormalizer::normalizedDictionary({Text(repeated(kFlag, 90))}),
              (Terms{Text(repeated(kFlag, 80))}));
}

TEST(StylePresetTextNormalizerTest, DictionaryFromFreeText) {
    // Commas and line breaks separate terms, and the empty piece between two line breaks yields no
    // term. The list then goes through the same case-insensitive de-duplication, so "A" is lost to
    // "a".
    EXPECT_EQ(PresetNormalizer::dictionary("a,A,b\n\nc"), (Terms{"a", "b", "c"}));
    // A Windows line ending leaves no stray carriage return in a term, and a semicolon is not a
    // separator.
    EXPECT_EQ(PresetNormalizer::dictionary("Murla\r\nAPI;CLI"), (Terms{"Murla", "API;CLI"}));
    EXPECT_EQ(PresetNormalizer::dictionary(" , \n"), Terms{});
}

TEST(StylePresetTextNormalizerTest, NormalisingTwiceChangesNothing) {
    // Each cut lands right after a blank, which must not survive as a trailing blank.
    const std::string name = repeated("x", 59) + " tail";
    const std::string prompt = repeated("y", 1199) + "\n\ntail";
    const std::string term = repeated("z", 79) + "\t tail";

    // The name collapses to 64 characters with its blank in 60th place, so the cut must also trim:
    // 59 characters remain. The prompt (1,199) and the term (79) work the same way. If the blank
    // stayed, a second pass would remove it and the two results would differ.
    const std::string name1 = PresetNormalizer::normalizedName(name, "Default");
    EXPECT_EQ(name1, repeated("x", 59));
    EXPECT_EQ(PresetNormalizer::normalizedName(name1, "Default"), name1);

    const std::string prompt1 = PresetNormalizer::normalizedPrompt(prompt);
    EXPECT_EQ(prompt1, repeated("y", 1199));
    EXPECT_EQ(PresetNormalizer::normalizedPrompt(prompt1), prompt1);

    const Terms terms1 = PresetNormalizer::normalizedDictionary({Text(term), "b", "B "});
    EXPECT_EQ(terms1, (Terms{Text(repeated("z", 79)), "b"}));
    EXPECT_EQ(PresetNormalizer::normalizedDictionary(terms1), terms1);
}

TEST(StylePresetCatalogTest, LaunchPresetsAndLookup) {
    // Ids are collected in list order, so the comparison after the loop pins the order of the
    // presets as well as their presence.
    const auto& presets = StylePresetCatalog::launchPresets();
    std::vector<std::string> ids;
    for (const auto& preset : presets) {
        ids.push_back(preset.id.str());
        // The built-in texts are already normal.
        EXPECT_EQ(preset.customPrompt, PresetNormalizer::normalizedPrompt(preset.customPrompt));
        EXPECT_EQ(preset.dictionary, PresetNormalizer::normalizedDictionary(preset.dictionary));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"casual-slack", "professional-email", "concise",
                                             "friendly", "technical", "polished-neutral"}));

    const auto technical = StylePresetCatalog::preset("technical");
    ASSERT_TRUE(technical);
    EXPECT_EQ(technical->dictionary, (Terms{"API", "CLI", "GitHub", "Swift", "Murla"}));
    EXPECT_EQ(technical->name, "Technical");

    const auto neutral = StylePresetCatalog::preset(StylePresetCatalog::polishedNeutralID);
    ASSERT_TRUE(neutral);
    EXPECT_EQ(neutral->profileDocument(),
              (StyleProfileDocument{1,
                                    Text("polished, neutral, clear"),
                                    {"Murla"},
                                    Text("Improve grammar, clarity, and flow while keeping the "
                                         "author's voice. Avoid changing meaning, adding claims, "
                                         "or making the text sound overly formal.")}));

    // Lookup is by exact id: neither case nor a leading blank is forgiven, and the display name
    // "Technical" is no substitute for the id "technical". An unknown id gives an empty result
    // rather than a default preset.
    for (const char* missing : {"Technical", " technical", "custom", ""}) {
        EXPECT_FALSE(StylePresetCatalog::preset(missing)) << missing;
    }
}

TEST(StylePresetTest, InitialiserNormalisesButDecodingKeepsStoredValues) {
    // Dictionary and prompt are normalised on construction: "A" falls to "a", " b " is trimmed,
    // and the blank line in the prompt becomes one blank.
    const StylePreset built("id", "Name", "Cat", "Sum", "", {"a", "A", " b "}, "one\n\ntwo");
    EXPECT_EQ(built.dictionary, (Terms{"a", "b"}));
    EXPECT_EQ(built.customPrompt, "one two");
    // An empty tone stays present in the profile document.
    EXPECT_EQ(built.profileDocument().tone, Text(""));
    EXPECT_EQ(built.profileDocument().customPrompt, Text("one two"));

    // The keys stand in the order the encoder writes them, because the test later compares the
    // encoded text with this string character for character.
    const std::string stored = R"({"id":"x","name":" N ","category":"c","summary":"s","tone":"t",)"
                               R"("dictionary":["a","a"],"customPrompt":"p\n"})";
    const auto decoded = decodeJson<StylePreset>(stored);
    EXPECT_EQ(decoded.dictionary, (Terms{"a", "a"}));
    EXPECT_EQ(decoded.name, " N ");
    EXPECT_EQ(decoded.customPrompt, "p\n");
    EXPECT_EQ(encodeJson(toJson(decoded)), stored);

    // The customPrompt key is missing here. Decoding has no default for it and throws.
    EXPECT_THROW(
        decodeJson<StylePreset>(
            R"({"id":"x","name":"n","category":"c","summary":"s","tone":"t","dictionary":[]})"),
        DecodingError);
}

// A draft holding raw user input: untidy blanks in the name and a repeated term in another case.
// Tests change single fields of their own copy, so edits here shift the expected texts in several
// of them.
GuidedStylePresetDraft teamDraft() {
    return {"  Team \t updates ",
            GuidedStylePresetChannel::chat,
            GuidedStylePresetTone::friendly,
            GuidedStylePresetLength::compact,
            "my team",
            "Murla, API\nmurla",
            ""};
}

TEST(GuidedStylePresetDraftTest, ComposesAPresetFromTheChoices) {
    const StylePreset preset = teamDraft().makePreset("custom");
    EXPECT_EQ(preset.id, "custom");
    EXPECT_EQ(preset.name, "Team updates");
    EXPECT_EQ(preset.category, "Custom");
    EXPECT_EQ(preset.summary, "Chat - Friendly - Compact");
    EXPECT_EQ(preset.tone, "friendly, clear, human");
    EXPECT_EQ(preset.dictionary, (Terms{"Murla", "API"}));
    // The sentences come in a fixed order: channel, length, tone, the constant "Preserve"
    // sentence, then audience and extra instructions if they hold text.
    EXPECT_EQ(preset.customPrompt,
              "Write for a chat message. Prefer the shortest clear version. Use a friendly, clear, "
              "human tone. Preserve meaning, names, numbers, links, commands, and user intent. "
              "Audience: my team.");
}

TEST(GuidedStylePresetDraftTest, OptionalPartsAndTheCut) {
    GuidedStylePresetDraft draft = teamDraft();
    draft.name = " \n ";
    draft.audience = "   ";
    draft.extraInstructions = "Line one.\n\nLine two.";
    draft.channel = GuidedStylePresetChannel::docs;
    draft.tone = GuidedStylePresetTone::direct;
    draft.length = GuidedStylePresetLength::detailed;
    // The id is passed through as given, even when empty, whereas a blank name becomes "Custom". A
    // blank audience leaves out its whole sentence instead of producing "Audience: .".
    StylePreset preset = draft.makePreset("");
    EXPECT_EQ(preset.id, "");
    EXPECT_EQ(preset.name, "Custom");
    EXPECT_EQ(preset.summary, "Docs - Direct - Detailed");
    EXPECT_EQ(preset.customPrompt,
              "Write for a document or note. Keep useful nuance while improving structure. Use a "
              "direct, concise, clear tone. Preserve meaning, names, numbers, links, commands, and "
              "user intent. Line one. Line two.");

    // An audience that already ends in "." still gets its own.
    draft.audience = "engineers.";
    draft.extraInstructions = "";
    EXPECT_NE(draft.makePreset("u").customPrompt.str().find("Audience: engineers.."),
              std::string::npos);

    // Long extra instructions lose their tail at 1,200 characters.
    draft.extraInstructions = Text(repeated("w ", 1000));
    const std::string cutPrompt = draft.makePreset("u").customPrompt.str();
    // Bytes equal characters here because the text is plain ASCII. The four fixed sentences take
    // 179 characters and the audience 22, so the instructions start at offset 201. The cut then
    // falls after a "w", not a blank, and the length is exactly 1,200.
    EXPECT_EQ(cutPrompt.size(), 1200u);
    EXPECT_EQ(cutPrompt.substr(0, 26), "Write for a document or no");
    EXPECT_EQ(cutPrompt.substr(179, 25), "Audience: engineers.. w w");
}

TEST(GuidedStylePresetDraftTest, JsonRoundTripAndStrictEnumerations) {
    const GuidedStylePresetDraft draft = teamDraft();
    const std::string json = encodeJson(toJson(draft));
    EXPECT_EQ(json,
              R"({"name":"  Team \t updates ","channel":"chat","tone":"friendly",)"
              R"("length":"compact","audience":"my team","dictionaryText":"Murla, API\nmurla",)"
              R"("extraInstructions":""})");
    EXPECT_EQ(decodeJson<GuidedStylePresetDraft>(json), draft);

    std::string badTone = json;
    // Ten is the length of the word with its two quotes. Only the first letter changes case, which
    // is enough for decoding to refuse it.
    badTone.replace(badTone.find("\"friendly\""), 10, "\"Friendly\"");
    EXPECT_THROW(decodeJson<GuidedStylePresetDraft>(badTone), DecodingError);
    EXPECT_EQ(parseEnum<GuidedStylePresetChannel>("docs"), GuidedStylePresetChannel::docs);
    EXPECT_FALSE(parseEnum<GuidedStylePresetLength>("Compact"));
}

} // namespace
} // namespace murla
