/*
 * Pins the JSON form of a cloud rewrite request and its answer. Presence tables cover the outer
 * records and reach into the nested action, style profile, usage and transparency objects. Further
 * tests fix the exact text written for sparse and full requests, the refusal of unknown action
 * kinds, and the unchanged passage of extreme counts.
 */
#include "core/wire/CloudRewrite.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Reused as the transparency value of the full response, which is why that table can name paths
// below "/transparency".
constexpr const char* kTransparency =
    R"({"content_left_device":true,"request_hash":"sha256:9f2c",)"
    R"("provider_metadata":{"capability":"rewrite","provider":"alpha","latency_ms":640,)"
    R"("retention_class":"zero_retention","dpa_status":"signed"}})";

TEST(CloudRewriteRecordsTest, FollowThePresenceRules) {
    // Key styles are mixed on purpose in this sample: the outer record uses snake case, while the
    // language fields inside action use camel case, so one naming rule cannot be applied to both.
    test::expectWireContract<CloudRewriteRequest>(
        R"({"text":"teh cat","style_preset":"concise",)"
        R"("action":{"kind":"translate",)"
        R"("translationPair":{"firstLanguageName":"English","firstLanguageCode":"en",)"
        R"("secondLanguageName":"Spanish","secondLanguageCode":"es"},)"
        R"("translationDirection":{"sourceLanguageName":"English","sourceLanguageCode":"en",)"
        R"("targetLanguageName":"Spanish","targetLanguageCode":"es"},)"
        R"("inputOrigin":"speech_to_text"},)"
        R"("style_profile":{"version":1,"dictionary":["Murla"],"custom_prompt":"Be brief."},)"
        R"("dev_unsafe_user_id":"dev-user"})",
        {requiredKey("/text"), optionalKey("/style_preset"), optionalKey("/action"),
         optionalKey("/style_profile"), optionalKey("/dev_unsafe_user_id"),
         // The nested records keep their own presence rules and keys.
         requiredKey("/action/kind"), optionalKey("/action/translationPair"),
         requiredKey("/action/translationDirection/targetLanguageCode"),
         optionalKey("/action/inputOrigin"), requiredKey("/style_profile/dictionary")});
    test::expectWireContract<CloudRewriteTransparency>(
        kTransparency,
        {requiredKey("/content_left_device"), requiredKey("/request_hash"),
         optionalKey("/provider_metadata"), requiredKey("/provider_metadata/latency_ms")});
    test::expectWireContract<CloudRewriteResponse>(
        std::string(R"({"text":"The cat.","provider":"alpha","model":"alpha-large",)"
                    R"("usage":{"cloud_edit_units_used":1,"cloud_edit_units_remaining":99},)"
                    R"("transparency":)") +
            kTransparency + "}",
        {requiredKey("/text"), requiredKey("/provider"), requiredKey("/model"),
         requiredKey("/usage"), requiredKey("/transparency"),
         requiredKey("/usage/cloud_edit_units_used"),
         requiredKey("/usage/cloud_edit_units_remaining"),
         requiredKey("/transparency/request_hash"),
         optionalKey("/transparency/provider_metadata")});
}

TEST(CloudRewriteRecordsTest, RequestsWriteOnlyWhatTheyCarry) {
    // Text is the only required field, so a request with nothing else set writes a single key.
    EXPECT_EQ(encodeJson(toJson(CloudRewriteRequest{.text = "hello"})), R"({"text":"hello"})");

    CloudRewriteRequest fix{.text = "hello"};
    // Fields are filled by position: kind, language pair, direction, input origin. The three empty
    // ones must leave no keys, so only kind appears in the action.
    fix.action =
        WritingActionRequest{WritingActionKind::edit, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encodeJson(toJson(fix)), R"({"text":"hello","action":{"kind":"edit"}})");

    // The pair lists English first while the direction runs from Spanish to English. The pair's
    // order therefore does not fix the direction, and a mix-up of the two would show in the
    // expected text.
    CloudRewriteRequest translate{.text = "hola"};
    translate.action = WritingActionRequest{
        WritingActionKind::translate, TranslationLanguagePair{"English", "en", "Spanish", "es"},
        TranslationDirection{"Spanish", "es", "English", "en"}, std::nullopt};
    EXPECT_EQ(encodeJson(toJson(translate)),
              R"({"text":"hola","action":{"kind":"translate",)"
              R"("translationPair":{"firstLanguageName":"English","firstLanguageCode":"en",)"
              R"("secondLanguageName":"Spanish","secondLanguageCode":"es"},)"
              R"("translationDirection":{"sourceLanguageName":"Spanish","sourceLanguageCode":"es",)"
              R"("targetLanguageName":"English","targetLanguageCode":"en"}}})");
    // Decoding the encoder's own output must give an equal record, including the absent input
    // origin.
    EXPECT_EQ(decodeJson<CloudRewriteRequest>(encodeJson(toJson(translate))), translate);
}

// The edit and translate kinds exist, but "Edit" and "Translate" differ in case and "fix" is not a
// kind, so matching is exact. The error is not confined to the optional action: the whole request
// fails to decode.
TEST(CloudRewriteRecordsTest, UnknownActionKindFailsTheRequest) {
    for (const char* kind : {"fix", "Edit", "Translate"}) {
        EXPECT_THROW(decodeJson<CloudRewriteRequest>(
                         std::string(R"({"text":"x","action":{"kind":")") + kind + R"("}})"),
                     DecodingError)
            << kind;
    }
}

TEST(CloudRewriteRecordsTest, CountsPassThroughUnchanged) {
    // The extremes catch a detour through floating point, since a double cannot hold every 64-bit
    // integer exactly. The value -5 shows that negative counts are neither refused nor raised to
    // zero.
    for (const std::int64_t count :
         {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min()}) {
        const CloudRewriteUsage usage{count, count};
        const std::string json = encodeJson(toJson(usage));
        EXPECT_EQ(decodeJson<CloudRewriteUsage>(json), usage) << json;
    }
}

} // namespace
} // namespace murla
