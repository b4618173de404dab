/*
 * Checks the JSON form of the records that list, store and return style profiles, all of which
 * embed the same profile document. One sample document is built into a summary, and the summary
 * into the responses, so key rules are tested at several depths. The last test embeds a document
 * in records from other headers and looks for its key spelling in each encoded text.
 */
#include "core/wire/StyleProfiles.hpp"
#include "base/Json.hpp"

#include "core/styles/StyleOverrideRouting.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "core/wire/Feedback.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Both optional texts are set, so paths to them resolve wherever this document is embedded.
constexpr const char* kDocument =
    R"({"version":1,"tone":"warm","dictionary":["Murla","API"],"custom_prompt":"Keep it short."})";

// Wraps the document in a summary with all optional keys present. The leading std::string is
// needed because the literal and the pointer cannot be added to each other.
std::string summaryJson() {
    return std::string(R"({"id":"p1","name":"Work","profile":)") + kDocument +
           R"(,"is_default":true,"revision":4,"created_at":"2026-11-30T08:00:00Z",)"
           R"("updated_at":"2026-12-01 09:00"})";
}

TEST(StyleProfileRecordsTest, FollowThePresenceRules) {
    test::expectWireContract<StyleProfileDocument>(
        kDocument, {requiredKey("/version"), optionalKey("/tone"), requiredKey("/dictionary"),
                    optionalKey("/custom_prompt")});
    // The last two paths reach into the embedded document, where dictionary stays required and
    // tone stays optional, just as when it stands alone.
    test::expectWireContract<StyleProfileSummary>(
        summaryJson(), {requiredKey("/id"), requiredKey("/name"), requiredKey("/profile"),
                        requiredKey("/is_default"), requiredKey("/revision"),
                        optionalKey("/created_at"), optionalKey("/updated_at"),
                        requiredKey("/profile/dictionary"), optionalKey("/profile/tone")});
    test::expectWireContract<StyleProfilesResponse>(
        R"({"user_id":"u1","profiles":[)" + summaryJson() + "]}",
        {requiredKey("/user_id"), requiredKey("/profiles"), requiredKey("/profiles/0/revision")});
    // In the request, profile holds the bare document. In the response below, the same key holds a
    // whole summary, hence the required /profile/id there.
    test::expectWireContract<StyleProfilePutRequest>(
        std::string(R"({"name":"Work","profile":)") + kDocument +
            R"(,"expected_revision":3,"is_default":false,"dev_unsafe_user_id":"dev-1"})",
        {requiredKey("/name"), requiredKey("/profile"), optionalKey("/expected_revision"),
         optionalKey("/is_default"), optionalKey("/dev_unsafe_user_id")});
    test::expectWireContract<StyleProfilePutResponse>(
        R"({"ok":true,"profile":)" + summaryJson() + "}",
        {requiredKey("/ok"), requiredKey("/profile"), requiredKey("/profile/id")});
}

TEST(StyleProfileRecordsTest, SmallestFormsKeepOnlyTheirRequiredKeys) {
    const StyleProfileDocument bare{1, std::nullopt, {}, std::nullopt};
    // The unset revision, default flag and user id are left out; an unset flag must not turn into
    // false on the wire.
    EXPECT_EQ(encodeJson(toJson(StyleProfilePutRequest{.name = "Work", .profile = bare})),
              R"({"name":"Work","profile":{"version":1,"dictionary":[]}})");

    const auto empty = decodeJson<StyleProfilesResponse>(R"({"user_id":"u1","profiles":[]})");
    EXPECT_TRUE(empty.profiles.empty());
    EXPECT_EQ(encodeJson(toJson(empty)), R"({"user_id":"u1","profiles":[]})");
}

TEST(StyleProfileRecordsTest, DictionaryOrderAndCanonicalTextMatter) {
    StyleProfileSummary summary = decodeJson<StyleProfileSummary>(summaryJson());
    // The name is changed before the copy is made, so the two summaries differ only in how the
    // accented letter is composed.
    summary.name = "Caf\u00e9";
    StyleProfileSummary decomposed = summary;
    decomposed.name = "Cafe\u0301";
    EXPECT_EQ(summary, decomposed);

    StyleProfileSummary reordered = summary;
    // Swapping turns Murla, API into API, Murla: the same words, but a different profile.
    std::swap(reordered.profile.dictionary[0], reordered.profile.dictionary[1]);
    EXPECT_NE(summary, reordered);
}

// The document brings its own snake_case keys wherever it is embedded, camelCase local documents
// and the other wire records alike.
TEST(StyleProfileRecordsTest, DocumentKeepsItsOwnKeysWhereverEmbedded) {
    // The custom prompt must be set, because its key is the one whose snake_case and camelCase
    // spellings differ; tone or version would look alike in both.
    const StyleProfileDocument document{1, Text("plain"), {"Murla"}, Text("No emoji.")};
    const PerAppStyleDefaultDocument local("com.example.mail", "Mail", "Plain", document);
    CloudRewriteRequest rewrite{.text = "hi"};
    rewrite.styleProfile = document;
    StyleFeedbackRequest feedback{.feedback = "too formal"};
    feedback.profile = document;

    const std::string expected = R"("custom_prompt":"No emoji.")";
    // A braced list in a range-for needs one common element type, which works because toJson gives
    // the same type for all four records.
    for (const auto& json : {toJson(local), toJson(rewrite), toJson(feedback),
                             toJson(StyleProfileSummary{"p", "n", document, false, 1})}) {
        const std::string text = encodeJson(json);
        // The two checks belong together: the first finds the snake_case key with its value, the
        // second rules out a camelCase spelling anywhere in the same text.
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(text.find("customPrompt"), std::string::npos) << text;
    }
}

} // namespace
} // namespace murla
