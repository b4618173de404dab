/*
 * Pins the JSON form of general feedback and of style feedback, requests and answers alike.
 * Presence tables come first, followed by checks that unset optional fields are not written.
 * Metadata gets the closest look because it is a map with free names: the tests cover empty
 * against absent, comparison, output order and the path reported for a bad value.
 */
#include "core/wire/Feedback.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::optionalMapKey;
using test::requiredKey;

TEST(FeedbackRecordsTest, FollowThePresenceRules) {
    // Metadata has its own kind of path entry because its value is a map with free names, not a
    // record with a fixed set of keys.
    test::expectWireContract<FeedbackRequest>(
        R"({"category":"bug","message":"Paste failed","email":"a@example.com",)"
        R"("content_included":false,"metadata":{"app":"Mail","build":"42"},)"
        R"("dev_unsafe_user_id":"dev-user"})",
        {requiredKey("/category"), requiredKey("/message"), optionalKey("/email"),
         requiredKey("/content_included"), optionalMapKey("/metadata"),
         optionalKey("/dev_unsafe_user_id")});
    test::expectWireContract<FeedbackResponse>(
        R"({"ok":true,"accepted":true,"feedback_id":"fb_1"})",
        {requiredKey("/ok"), requiredKey("/accepted"), requiredKey("/feedback_id")});
    test::expectWireContract<StyleFeedbackRequest>(
        R"({"feedback":"Too formal","selected_text":"hi","rewritten_text":"Greetings",)"
        R"("profile":{"version":1,"tone":"casual","dictionary":[],"custom_prompt":"Relax."},)"
        R"("dev_unsafe_user_id":"dev-user"})",
        {requiredKey("/feedback"), optionalKey("/selected_text"), optionalKey("/rewritten_text"),
         optionalKey("/profile"), optionalKey("/dev_unsafe_user_id"),
         requiredKey("/profile/version")});
    // Requirements go down into the nested patch: the list of dictionary additions must be there,
    // while the text to append to the prompt may be missing.
    test::expectWireContract<StyleFeedbackResponse>(
        R"({"ok":true,"suggestion":{"style_note":"Use a lighter tone.","profile_patch":)"
        R"({"custom_prompt_append":"Keep it casual.","dictionary_additions":["Murla"]}},)"
        R"("provider":"alpha","model":"alpha-small",)"
        R"("usage":{"style_refinement_messages_used":3,"style_refinement_messages_remaining":7},)"
        R"("transparency":{"content_left_device":true,"request_hash":"h1"}})",
        {requiredKey("/ok"), requiredKey("/suggestion"), requiredKey("/provider"),
         requiredKey("/model"), requiredKey("/usage"), requiredKey("/transparency"),
         requiredKey("/suggestion/profile_patch/dictionary_additions"),
         optionalKey("/suggestion/profile_patch/custom_prompt_append"),
         requiredKey("/usage/style_refinement_messages_used"),
         requiredKey("/usage/style_refinement_messages_remaining"),
         requiredKey("/transparency/request_hash")});
}

TEST(FeedbackRecordsTest, RequestsWriteOnlyWhatTheyCarry) {
    // The content flag was not set here and is still written, as false. It is required on the
    // wire, so the default has to be sent and not left out.
    EXPECT_EQ(encodeJson(toJson(FeedbackRequest{.category = "bug", .message = "m"})),
              R"({"category":"bug","message":"m","content_included":false})");
    EXPECT_EQ(encodeJson(toJson(StyleFeedbackRequest{.feedback = "shorter"})),
              R"({"feedback":"shorter"})");
}

TEST(FeedbackRecordsTest, MetadataIsAMapOfTexts) {
    // Ends in a comma inside an open object, so each use must add the metadata key and the closing
    // brace. It doubles as the start of the expected output, which works because metadata is
    // encoded after these three keys.
    const std::string head = R"({"category":"c","message":"m","content_included":true,)";
    const auto one = decodeJson<FeedbackRequest>(head + R"("metadata":{"a":"b"}})");
    EXPECT_EQ(one.metadata, (FeedbackMetadata{{"a", "b"}}));

    // An empty map is present, and differs from no map at all.
    const auto empty = decodeJson<FeedbackRequest>(head + R"("metadata":{}})");
    ASSERT_TRUE(empty.metadata.has_value());
    EXPECT_TRUE(empty.metadata->empty());
    // A null reads as no map, so it must compare unequal to the empty map decoded above.
    EXPECT_NE(empty, decodeJson<FeedbackRequest>(head + R"("metadata":null})"));
    EXPECT_EQ(encodeJson(toJson(empty)), head + R"("metadata":{}})");

    // Pairs compare in any order, names and values by canonical equivalence.
    const auto ordered =
        decodeJson<FeedbackRequest>(head + R"("metadata":{"x":"1","y":"caf\u00e9"}})");
    // The pairs arrive in the other order, and the accent is a separate combining mark: e followed
    // by U+0301 where the first text has the single character U+00E9. Equality must see through
    // both differences.
    const auto reversed =
        decodeJson<FeedbackRequest>(head + R"("metadata":{"y":"cafe\u0301","x":"1"}})");
    EXPECT_EQ(ordered, reversed);
    // Names in byte order, values as received.
    EXPECT_EQ(encodeJson(toJson(reversed)),
              head + "\"metadata\":{\"x\":\"1\",\"y\":\"cafe\u0301\"}}");

    // A number, a null and a list are all refused as metadata values. Null is accepted for the map
    // as a whole but not for an entry inside it.
    for (const char* bad : {R"({"a":1})", R"({"a":null})", R"({"a":["b"]})"}) {
        try {
            decodeJson<FeedbackRequest>(head + R"("metadata":)" + bad + "}");
            // Reached only if decoding returned normally. The try block is used in place of
            // EXPECT_THROW because the caught error's path is checked too.
            ADD_FAILURE() << "decoded metadata " << bad;
        } catch (const DecodingError& error) {
            // The path joins the map's key and the entry's name with a dot, which points to the
            // bad entry and not merely to the map.
            EXPECT_EQ(error.path(), "metadata.a") << bad;
        }
    }
}

} // namespace
} // namespace murla
