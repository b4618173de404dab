/*
 * Checks how the style profile document, the profile patch and the feedback suggestion that
 * carries a patch are read from and written to JSON. The expectations are exact texts or whole
 * records, so they pin key spelling, key order and the difference between an absent and an empty
 * value. Failures are expected as DecodingError, also when the fault lies in a nested record.
 */
#include "base/Json.hpp"
#include "core/wire/StyleFeedbackSuggestion.hpp"
#include "core/wire/StyleProfileDocument.hpp"
#include "core/wire/StyleProfilePatch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

TEST(StyleProfileDocumentTest, OptionalFieldsAreOmittedAndReadAsAbsent) {
    // The input has spaces after its colons and commas, while the encoder writes none, so the text
    // comes back compact.
    const auto minimal = decodeJson<StyleProfileDocument>(R"({"version": 1, "dictionary": []})");
    EXPECT_EQ(minimal, (StyleProfileDocument{1, std::nullopt, {}, std::nullopt}));
    EXPECT_EQ(encodeJson(toJson(minimal)), R"({"version":1,"dictionary":[]})");

    // For an optional field null reads the same as a missing key, and an unknown key is skipped
    // even when it holds an object.
    const auto nulls = decodeJson<StyleProfileDocument>(
        R"({"version":7,"tone":null,"dictionary":["a"],"custom_prompt":null,"unknown":{"x":1}})");
    EXPECT_EQ(nulls, (StyleProfileDocument{7, std::nullopt, {"a"}, std::nullopt}));

    // Present but empty texts are kept and written.
    const StyleProfileDocument full{1, Text(""), {"Murla", "API"}, Text("Keep it short/plain.")};
    // The encoder writes a slash as \/, and decoding the text again must give back the plain
    // slash.
    EXPECT_EQ(encodeJson(toJson(full)), R"({"version":1,"tone":"","dictionary":["Murla","API"],)"
                                        R"("custom_prompt":"Keep it short\/plain."})");
    EXPECT_EQ(decodeJson<StyleProfileDocument>(encodeJson(toJson(full))), full);
}

TEST(StyleProfileDocumentTest, DecodingFailures) {
    // The first two entries leave out a required key and the third sets one to null. The rest
    // carry a wrong type: a fraction, a string or a boolean as version, a number in the
    // dictionary, and non-text values for the two optional fields. Being optional excuses absence,
    // not a wrong type.
    const char* const broken[] = {
        R"({"version":1})",
        R"({"dictionary":[]})",
        R"({"version":null,"dictionary":[]})",
        R"({"version":1.5,"dictionary":[]})",
        R"({"version":"1","dictionary":[]})",
        R"({"version":true,"dictionary":[]})",
        R"({"version":1,"dictionary":[1]})",
        R"({"version":1,"dictionary":[],"tone":3})",
        R"({"version":1,"dictionary":[],"custom_prompt":[]})",
    };
    for (const char* json : broken) {
        // The input is added to the failure message, since the loop would otherwise not show which
        // entry was accepted.
        EXPECT_THROW(decodeJson<StyleProfileDocument>(json), DecodingError) << json;
    }
}

TEST(StyleProfileDocumentTest, EqualityIsCanonicalAndOrderSensitive) {
    const StyleProfileDocument composed{1, Text("café"), {"a", "b"}, std::nullopt};
    // Here the accent is a separate combining code point after a plain e, yet the documents must
    // compare equal.
    const StyleProfileDocument decomposed{1, Text("cafe\u0301"), {"a", "b"}, std::nullopt};
    EXPECT_EQ(composed, decomposed);

    StyleProfileDocument reordered = composed;
    reordered.dictionary = {"b", "a"};
    EXPECT_NE(composed, reordered);

    StyleProfileDocument emptyTone = composed;
    // An empty tone is written as "tone":"" and a missing one not at all, so equality has to keep
    // them apart too.
    emptyTone.tone = Text("");
    StyleProfileDocument noTone = composed;
    noTone.tone.reset();
    EXPECT_NE(emptyTone, noTone);
}

TEST(StyleFeedbackSuggestionTest, PatchKeysAndPresence) {
    EXPECT_EQ(decodeJson<StyleProfilePatch>(R"({"dictionary_additions": []})"),
              (StyleProfilePatch{std::nullopt, {}}));
    // Only the prompt text may be left out of a patch; additions are required even when there are
    // none.
    EXPECT_THROW(decodeJson<StyleProfilePatch>(R"({"custom_prompt_append":"x"})"), DecodingError);
    EXPECT_EQ(encodeJson(toJson(StyleProfilePatch{std::nullopt, {}})),
              R"({"dictionary_additions":[]})");

    const StyleFeedbackSuggestion suggestion{"Shorter sentences",
                                             {Text("Prefer short sentences."), {"Murla"}}};
    const std::string json = encodeJson(toJson(suggestion));
    EXPECT_EQ(json, R"({"style_note":"Shorter sentences","profile_patch":)"
                    R"({"custom_prompt_append":"Prefer short sentences.",)"
                    R"("dictionary_additions":["Murla"]}})");
    EXPECT_EQ(decodeJson<StyleFeedbackSuggestion>(json), suggestion);

    // The first input has no patch at all. The second has one that lacks its additions, and that
    // inner failure must reach the caller of the outer decode.
    EXPECT_THROW(decodeJson<StyleFeedbackSuggestion>(R"({"style_note":"x"})"), DecodingError);
    EXPECT_THROW(decodeJson<StyleFeedbackSuggestion>(
                     R"({"style_note":"x","profile_patch":{"custom_prompt_append":"y"}})"),
                 DecodingError);
}

} // namespace
} // namespace murla
