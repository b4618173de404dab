/*
 * Covers the request that describes one writing action, from its JSON form to the instruction text
 * given to the model for translations. Kind is the only required field; translation pair,
 * direction and input origin are left out of the JSON when absent. Reading is more lenient than
 * writing in a few set ways: an old kind value is mapped to a current one, null means absent, and
 * unknown keys are ignored. The language pair builds its instruction either with a detected
 * direction or by asking the model to detect one.
 */
#include "core/vocabulary/WritingAction.hpp"
#include "base/Json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using ::testing::HasSubstr;

std::string encode(const WritingActionRequest& request) {
    return encodeJson(toJson(request));
}

WritingActionRequest decode(const std::string& text) {
    return decodeJson<WritingActionRequest>(text);
}

// Runs against the order of the default pair, English then Spanish, so a mix-up between the pair's
// order and the direction shows in the expected texts.
TranslationDirection spanishToEnglish() {
    return {"Spanish", "es", "English", "en"};
}

TEST(WritingActionKindTest, DecodingAcceptsTheLegacyRewriteValueOnlyFromJson) {
    EXPECT_EQ(decode(R"({"kind":"edit"})").kind, WritingActionKind::edit);
    EXPECT_EQ(decode(R"({"kind":"translate"})").kind, WritingActionKind::translate);

    // The old value is read as native and written back as native, so stored data moves to the
    // current form the next time it is saved. Writing never produces "rewrite".
    const WritingActionRequest legacy = decode(R"({"kind":"rewrite"})");
    EXPECT_EQ(legacy.kind, WritingActionKind::native);
    EXPECT_EQ(encode(legacy), R"({"kind":"native"})");

    // The generic enumeration reader takes the same path.
    const OrderedJson stored = parseJson(R"("rewrite")");
    EXPECT_EQ(JsonReader(stored).asEnum<WritingActionKind>(), WritingActionKind::native);

    // Settings go through the raw value, which knows only the three current values.
    EXPECT_FALSE(parseEnum<WritingActionKind>("rewrite"));
    EXPECT_EQ(parseEnum<WritingActionKind>("native"), WritingActionKind::native);
}

TEST(WritingActionKindTest, UnknownValuesFailWithTheValueNamed) {
    // The last entry shows that the old value must match exactly too: with a trailing blank it is
    // unknown. The empty string is reported like the others, with nothing after the colon.
    for (const char* raw : {"Edit", "fix", "", "rewrite "}) {
        try {
            decode(std::string(R"({"kind":")") + raw + "\"}");
            // Without this line the test would pass silently if decoding stopped throwing, since
            // the checks sit in the catch block.
            ADD_FAILURE() << "decoded \"" << raw << "\"";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.problem(), std::string("Unknown writing action: ") + raw);
            EXPECT_THAT(error.path(), HasSubstr("kind"));
        }
    }
}

TEST(WritingActionKindTest, NamesAndOrder) {
    EXPECT_EQ(allCases<WritingActionKind>(),
              (std::array{WritingActionKind::edit, WritingActionKind::native,
                          WritingActionKind::translate}));
    // The label and the stored value differ: edit is shown as "Fix" but saved as "edit". Changing
    // the label leaves saved data alone, while changing the raw value does not.
    EXPECT_EQ(displayName(WritingActionKind::edit), "Fix");
    EXPECT_EQ(displayName(WritingActionKind::translate), "Translate");

    EXPECT_EQ(allCases<ModelExecutionPolicy>(),
              (std::array{ModelExecutionPolicy::automatic, ModelExecutionPolicy::local,
                          ModelExecutionPolicy::cloud}));
    // Here too the label "Auto" is for display only, and the parser accepts just the raw value
    // "automatic".
    EXPECT_EQ(displayName(ModelExecutionPolicy::automatic), "Auto");
    EXPECT_EQ(rawValue(ModelExecutionPolicy::automatic), "automatic");
    EXPECT_FALSE(parseEnum<ModelExecutionPolicy>("auto"));
}

TEST(WritingActionRequestTest, EncodesOnlyThePresentFieldsWithCamelCaseKeys) {
    // The braces fill kind, pair, direction and origin in that order, and an empty pair of braces
    // means absent. An absent field leaves no key behind, not even a null. The comparison is on
    // text, so key order matters as well.
    EXPECT_EQ(encode({WritingActionKind::edit, {}, {}, {}}), R"({"kind":"edit"})");
    EXPECT_EQ(
        encode({WritingActionKind::translate, TranslationLanguagePair::defaultPair(), {}, {}}),
        R"({"kind":"translate","translationPair":{"firstLanguageName":"English",)"
        R"("firstLanguageCode":"en","secondLanguageName":"Spanish","secondLanguageCode":"es"}})");
    EXPECT_EQ(
        encode({WritingActionKind::native,
                {},
                spanishToEnglish(),
                WritingActionInputOrigin::speechToText}),
        R"({"kind":"native","translationDirection":{"sourceLanguageName":"Spanish",)"
        R"("sourceLanguageCode":"es","targetLanguageName":"English","targetLanguageCode":"en"},)"
        R"("inputOrigin":"speech_to_text"})");
}

TEST(WritingActionRequestTest, DecodingReadsNullAsAbsentAndRoundTrips) {
    // The explicit nulls give the same request as missing keys, and the unknown key "extra" does
    // no harm, so data carrying additional fields can still be read.
    const WritingActionRequest nulls = decode(
        R"({"kind":"translate","translationPair":null,"translationDirection":null,"inputOrigin":null,"extra":1})");
    EXPECT_EQ(nulls, (WritingActionRequest{WritingActionKind::translate, {}, {}, {}}));

    const WritingActionRequest full{WritingActionKind::translate,
                                    TranslationLanguagePair::defaultPair(), spanishToEnglish(),
                                    WritingActionInputOrigin::speechToText};
    EXPECT_EQ(decode(encode(full)), full);
}

TEST(WritingActionRequestTest, DecodingFailures) {
    // Leniency ends at null for the optional fields. Kind may be neither missing nor null, and an
    // optional field that is present must be complete and of the right type: a pair lacking one
    // code, or given as the string "en-es", fails the whole request instead of being read as
    // absent.
    const char* const broken[] = {
        R"({})",
        R"({"kind":null})",
        R"({"kind":"edit","inputOrigin":"speechToText"})",
        R"({"kind":"translate","translationPair":{"firstLanguageName":"English","firstLanguageCode":"en","secondLanguageName":"Spanish"}})",
        R"({"kind":"translate","translationDirection":{"sourceLanguageName":"English"}})",
        R"({"kind":"translate","translationPair":"en-es"})",
    };
    for (const char* json : broken) {
        EXPECT_THROW(decode(json), DecodingError) << json;
    }
}

TEST(WritingActionRequestTest, EqualityIsFieldByField) {
    const WritingActionRequest plain{WritingActionKind::native, {}, {}, {}};
    WritingActionRequest dictated = plain;
    // The origin takes part in equality, so a dictated request differs from a typed one even if
    // the rest matches.
    dictated.inputOrigin = WritingActionInputOrigin::speechToText;
    EXPECT_NE(plain, dictated);

    TranslationLanguagePair lower = TranslationLanguagePair::defaultPair();
    // Equality is case-sensitive, unlike the matching of dictionary terms.
    lower.firstLanguageName = "english";
    EXPECT_NE(lower, TranslationLanguagePair::defaultPair());
    // Texts compare by canonical equivalence: a decomposed accent equals the precomposed one.
    TranslationLanguagePair composed{"Español", "es", "English", "en"};
    // An "n" followed by the combining tilde U+0303 stands for the single letter "ñ". The bytes
    // differ, so a plain byte comparison would call these two pairs unequal.
    TranslationLanguagePair decomposed{"Espan\u0303ol", "es", "English", "en"};
    EXPECT_EQ(composed, decomposed);
}

TEST(TranslationLanguagePairTest, InstructionWithoutDirectionLetsTheModelDetect) {
    // Without a direction, the second language of the pair is the target for ambiguous text, so
    // the order of the pair affects the result. The model receives this wording as it stands,
    // which is why the whole text is compared.
    EXPECT_EQ(TranslationLanguagePair::defaultPair().instruction(),
              "Translate between English (en) and Spanish (es). First detect whether the selected "
              "text is primarily English or Spanish. If it is primarily English, translate it to "
              "Spanish. If it is primarily Spanish, translate it to English. If the language is "
              "ambiguous or different, translate it to Spanish. This is a translation-only action: "
              "output must be in the target language, not the source language. Do not merely edit, "
              "paraphrase, or leave the text in the same language.");
}

TEST(TranslationLanguagePairTest, InstructionWithDirectionUsesTheDirectionAsGiven) {
    // The direction need not belong to the pair; it is written as given.
    const TranslationLanguagePair pair{"German", "de", "French", "fr"};
    // The pair appears only in the opening sentence, while the direction supplies source and
    // target in the rest. The two closing sentences are the same as in the form without a
    // direction.
    EXPECT_EQ(pair.instruction(spanishToEnglish()),
              "Translate between German (de) and French (fr). Detected Spanish (es) as the source "
              "language and English (en) as the target language. Use this direction unless the "
              "selected text is unmistakably already English; for short or ambiguous text, trust "
              "this detected direction. This is a translation-only action: output must be in the "
              "target language, not the source language. Do not merely edit, paraphrase, or leave "
              "the text in the same language.");
}

} // namespace
} // namespace murla
