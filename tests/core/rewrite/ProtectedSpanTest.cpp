/*
 * Covers the way protected stretches of a text are found, swapped for tokens before a rewrite and
 * put back afterwards. The classifier yields spans in UTF-16 units, the plan sorts and checks them
 * and builds the prompt text, and restoring replaces each token with its stretch of the original.
 * Restoring therefore needs the same original text the plan was built from. Invalid spans and lost
 * or doubled tokens raise an error, which the helpers catch and return for comparison.
 */
#include "base/Json.hpp"
#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace murla {
namespace {

using SpanKind = ProtectedSpanKind;
using ErrorCase = ProtectedSpanPlaceholderError::Case;

// Writes each span as kind@location+length followed by a space, such as "url@4+22 ", so a failed
// comparison shows every span at once. Expected strings need that trailing space too.
std::string describeSpans(const std::vector<ProtectedSpan>& spans) {
    std::string out;
    for (const auto& span : spans) {
        out += std::string(rawValue(span.kind)) + "@" + std::to_string(span.location) + "+" +
               std::to_string(span.length) + " ";
    }
    return out;
}

// Returns the error so that callers can inspect its case and span. If nothing is thrown,
// ADD_FAILURE marks the test as failed without leaving the function, and the dummy error below
// only satisfies the return type. Exceptions of other types pass through.
ProtectedSpanPlaceholderError planError(std::string_view text, std::vector<ProtectedSpan> spans) {
    try {
        ProtectedSpanPlaceholderPlan::build(text, std::move(spans));
    } catch (const ProtectedSpanPlaceholderError& error) {
        return error;
    }
    ADD_FAILURE() << "plan building did not fail";
    return ProtectedSpanPlaceholderError::missing("");
}

// Works like planError() but for restoring; the original must be the text the plan was built from,
// since the spans point into it.
ProtectedSpanPlaceholderError restoreError(const ProtectedSpanPlaceholderPlan& plan,
                                           std::string_view rewritten, std::string_view original) {
    try {
        plan.restoredText(rewritten, original);
    } catch (const ProtectedSpanPlaceholderError& error) {
        return error;
    }
    ADD_FAILURE() << "restoring did not fail";
    return ProtectedSpanPlaceholderError::missing("");
}

struct ClassifyCase {
    const char* name;
    std::string text;
    std::vector<ProtectedSpan> expected;
};

TEST(ProtectedSpanClassify, FindsEachKindAtUtf16Positions) {
    const std::vector<ClassifyCase> cases = {
        {"empty", "", {}},
        {"plain prose", "Nothing to protect here, e.g. this.", {}},
        {"link keeps a trailing full stop", "See https://example.com/a.", {{SpanKind::url, 4, 22}}},
        {"address then www link",
         "Mail ann@example.com or www.example.org today",
         {{SpanKind::emailAddress, 5, 15}, {SpanKind::url, 24, 15}}},
        {"bare file name is a domain, an abbreviation is not",
         "Open notes.txt, e.g. now",
         {{SpanKind::url, 5, 9}}},
        {"scheme link is found once", "https://example.com", {{SpanKind::url, 0, 19}}},
        {"address inside inline code is code",
         "`ann@example.com`",
         {{SpanKind::inlineCode, 0, 17}}},
        {"link inside a fenced block is code",
         "```js\nhttps://a.io\n```\nafter",
         {{SpanKind::fencedCodeBlock, 0, 22}}},
        {"fence needs a content line", "```\n```", {}},
        {"tilde fence with spaces", "~~~\nx\n  ~~~  ", {{SpanKind::fencedCodeBlock, 0, 13}}},
        {"adjacent object characters",
         "\uFFFC\uFFFC",
         {{SpanKind::embeddedObjectPlaceholder, 0, 1},
          {SpanKind::embeddedObjectPlaceholder, 1, 1}}},
        {"an object character carrying a mark is no object",
         "\uFFFC\u0301 x \U0001F600\uFFFC",
         {{SpanKind::embeddedObjectPlaceholder, 7, 1}}},
        // The emoji takes two UTF-16 units, the accented letter one.
        {"positions after non-BMP text",
         "\U0001F600 caf\u00E9 ann@example.com",
         {{SpanKind::emailAddress, 8, 15}}},
        {"positions after a flag and a combining mark",
         "\U0001F1E9\U0001F1EA e\u0301 www.a.de",
         {{SpanKind::url, 8, 8}}},
        {"chat mentions",
         "Ping <@U123ABC> and @alice, not x@y or <!here>",
         {{SpanKind::mentionReference, 5, 10},
          {SpanKind::mentionReference, 20, 6},
          {SpanKind::mentionReference, 39, 7}}},
        {"the @ of an address never starts a mention",
         "bob@example.org",
         {{SpanKind::emailAddress, 0, 15}}},
    };
    for (const auto& c : cases) {
        // Comparing the descriptions checks kind, location, length and order in one go.
        EXPECT_EQ(describeSpans(classifyProtectedSpans(c.text)), describeSpans(c.expected))
            << c.name;
    }
}

// Code and mentions are protected spans but not references. The address in the last text lies
// inside inline code, so it does not count either.
TEST(ProtectedSpanClassify, ReportsReferencesOnlyForAddressesAndLinks) {
    EXPECT_TRUE(containsProtectedReference("write to a@b.co"));
    EXPECT_TRUE(containsProtectedReference("see example.com"));
    EXPECT_FALSE(containsProtectedReference("`a@b.co` and @alice"));
}

// Classifying and planning divide the work here: the classifier returns the span even though it
// ends inside a character, and build() then throws, so no prompt text is produced with the address
// left open.
TEST(ProtectedSpanClassify, AMatchEndingInsideACharacterIsKeptAndItsPlanRefusesTheText) {
    // "m" followed by the skin-tone modifier U+1F3FD is one character, and the patterns' word
    // boundary falls between the two: the match ends inside it. Protecting less would send the
    // address unshielded. (A combining mark such as U+031A is no boundary at all, so no address
    // is found there.)
    for (const std::string text : {"see example.com\xF0\x9F\x8F\xBD now",
                                   "write to a@b.co\xF0\x9F\x8F\xBD", "run `make`\xCC\x9A"}) {
        SCOPED_TRACE(text);
        try {
            (void)ProtectedSpanPlaceholderPlan::build(text);
            // Reached only if build() returns normally, since a throw jumps to the handler.
            ADD_FAILURE() << "the plan did not refuse the text";
        } catch (const ProtectedSpanPlaceholderError& error) {
            EXPECT_EQ(error.errorCase(), ProtectedSpanPlaceholderError::Case::invalidSpanRange);
        }
    }
    // The second link ends inside a character, yet both spans are returned: one awkward match
    // neither disappears nor hides the one before it.
    const auto spans = classifyProtectedSpans("see example.com and example.org\xF0\x9F\x8F\xBD");
    ASSERT_EQ(spans.size(), 2U) << describeSpans(spans);
    EXPECT_EQ(spans[0].location, 4);
}

// Three spans start at 3, so length decides next: the two of length 2 come before the one of
// length 4. Those two tie again and are ordered by kind, email_address before inline_code.
TEST(ProtectedSpanOrdering, SortsByLocationThenLengthThenKind) {
    std::vector<ProtectedSpan> spans = {{SpanKind::url, 3, 4},
                                        {SpanKind::inlineCode, 3, 2},
                                        {SpanKind::emailAddress, 3, 2},
                                        {SpanKind::url, 0, 9}};
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(describeSpans(spans), "url@0+9 email_address@3+2 inline_code@3+2 url@3+4 ");

    const auto declared = allCases<SpanKind>();
    std::vector<SpanKind> kinds(declared.begin(), declared.end());
    // Reversing the declared order first shows that the sorted result comes from the comparison
    // and not from the input. The expected order is alphabetical by raw value.
    std::reverse(kinds.begin(), kinds.end());
    std::sort(kinds.begin(), kinds.end());
    std::string names;
    for (auto kind : kinds) {
        names += std::string(rawValue(kind)) + ",";
    }
    EXPECT_EQ(names, "email_address,embedded_object_placeholder,fenced_code_block,inline_code,"
                     "mention_reference,url,");
}

// Decoding keeps negative numbers as stored, while the constructor raises them to 0. A decoded
// span can therefore hold values the constructor would never produce, and code that uses one has
// to check its range.
TEST(ProtectedSpanJson, RoundTripsAndKeepsStoredValuesWhileTheInitialiserClamps) {
    const ProtectedSpan span(SpanKind::mentionReference, 4, 7);
    // The comparison is on the exact text, so it also fixes the order of the keys.
    EXPECT_EQ(encodeJson(toJson(span)), R"({"kind":"mention_reference","location":4,"length":7})");
    EXPECT_EQ(decodeJson<ProtectedSpan>(encodeJson(toJson(span))), span);

    const auto stored = decodeJson<ProtectedSpan>(R"({"kind":"url","location":-2,"length":-1})");
    EXPECT_EQ(stored.location, -2);
    EXPECT_EQ(stored.length, -1);
    const ProtectedSpan clamped(SpanKind::url, -2, -1);
    EXPECT_EQ(clamped.location, 0);
    EXPECT_TRUE(clamped.isEmpty());

    // Neither an unknown kind nor an absent length falls back to a default; both are decoding
    // errors.
    EXPECT_THROW(decodeJson<ProtectedSpan>(R"({"kind":"link","location":0,"length":1})"),
                 DecodingError);
    EXPECT_THROW(decodeJson<ProtectedSpan>(R"({"kind":"url","location":0})"), DecodingError);
}

// Only addresses and links are replaced. The address inside the code span stays readable in the
// prompt, because the whole span counts as code. Numbering runs separately for each kind, so the
// first link is URL_1 although it is the second placeholder.
TEST(ProtectedSpanPlaceholderPlan, ReferencesOnlyPlanShieldsAddressesAndLinksInOrder) {
    const std::string text = "Mail ann@example.com, see https://a.io and b.org. Code `x@y.io`.";
    const auto plan = ProtectedSpanPlaceholderPlan::protectedReferencePlan(text);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->promptText,
              "Mail [[MURLA_PROTECTED_EMAIL_ADDRESS_1]], see [[MURLA_PROTECTED_URL_1]] and "
              "[[MURLA_PROTECTED_URL_2]]. Code `x@y.io`.");
    ASSERT_EQ(plan->placeholders.size(), 3u);
    EXPECT_EQ(plan->placeholders[0].span.kind, SpanKind::emailAddress);
    // The summary holds counts per kind and none of the protected text.
    EXPECT_EQ(plan->metadataSummary(), "protected placeholders: email_address=1,url=2");

    // Without a reference there is no plan at all, even if other spans such as code are present.
    // build() differs: it returns a plan with no placeholders.
    EXPECT_FALSE(
        ProtectedSpanPlaceholderPlan::protectedReferencePlan("Just `code` here").has_value());
    EXPECT_FALSE(ProtectedSpanPlaceholderPlan::protectedReferencePlan("").has_value());
}

// With no placeholders, restoring has nothing to look for, so a token-like string in the rewritten
// text passes through unchanged and raises no error.
TEST(ProtectedSpanPlaceholderPlan, PlanWithoutSpansKeepsTheText) {
    const auto plan = ProtectedSpanPlaceholderPlan::build("No spans in here");
    EXPECT_EQ(plan.promptText, "No spans in here");
    EXPECT_TRUE(plan.placeholders.empty());
    EXPECT_EQ(plan.metadataSummary(), "protected placeholders: none");
    EXPECT_EQ(plan.restoredText("Anything [[MURLA_PROTECTED_URL_1]]", "No spans in here"),
              "Anything [[MURLA_PROTECTED_URL_1]]");
}

// A token must not already occur in the source, or restoring could not tell it from the user's own
// text. URL_1 and URL_1_2 are taken, so the first link gets URL_1_3. The second link gets plain
// URL_2, as that one is free.
TEST(ProtectedSpanPlaceholderPlan, TokensAvoidTextAlreadyInTheSourceAndNumberPerKind) {
    const std::string text =
        "[[MURLA_PROTECTED_URL_1]] [[MURLA_PROTECTED_URL_1_2]] https://a.io https://b.io";
    const auto plan = ProtectedSpanPlaceholderPlan::build(text);
    ASSERT_EQ(plan.placeholders.size(), 2u);
    EXPECT_EQ(plan.placeholders[0].placeholder, "[[MURLA_PROTECTED_URL_1_3]]");
    EXPECT_EQ(plan.placeholders[1].placeholder, "[[MURLA_PROTECTED_URL_2]]");

    // Touching spans are allowed and stay separate: each object character gets its own token, with
    // nothing between them.
    const auto objects = ProtectedSpanPlaceholderPlan::build("a\uFFFC\uFFFCb");
    EXPECT_EQ(objects.promptText, "a[[MURLA_PROTECTED_EMBEDDED_OBJECT_PLACEHOLDER_1]]"
                                  "[[MURLA_PROTECTED_EMBEDDED_OBJECT_PLACEHOLDER_2]]b");
}

// The spans arrive with locations 8, 0 and 4 and are sorted before numbering, so the link at 4
// becomes URL_1 and the one at 8 becomes URL_2.
TEST(ProtectedSpanPlaceholderPlan, GivenSpansAreSortedAndChecked) {
    const std::string text = "abc def ghi";
    const auto plan = ProtectedSpanPlaceholderPlan::build(
        text, {{SpanKind::url, 8, 3}, {SpanKind::inlineCode, 0, 3}, {SpanKind::url, 4, 3}});
    EXPECT_EQ(plan.promptText, "[[MURLA_PROTECTED_INLINE_CODE_1]] [[MURLA_PROTECTED_URL_1]] "
                               "[[MURLA_PROTECTED_URL_2]]");

    // Holds the error case and the span to be blamed, since the error has to name the offending
    // span and not just the kind of fault.
    struct Bad {
        const char* name;
        std::string text;
        std::vector<ProtectedSpan> spans;
        ErrorCase expectedCase;
        ProtectedSpan expectedSpan;
    };
    // Ranges are half-open: the text has 11 units, so location 8 with length 3 is valid and length
    // 4 is not. In the overlap case the span from 0 ends at 3, after the other begins at 2; the
    // one at 2 is blamed though it is listed first. With the largest 64-bit location, adding the
    // length would overflow, so the check has to refuse the span without relying on that sum.
    const std::vector<Bad> cases = {
        {"overlap reports the later span",
         text,
         {{SpanKind::url, 2, 4}, {SpanKind::url, 0, 3}},
         ErrorCase::overlappingSpan,
         {SpanKind::url, 2, 4}},
        {"empty span",
         text,
         {{SpanKind::url, 2, 0}},
         ErrorCase::invalidSpanRange,
         {SpanKind::url, 2, 0}},
        {"past the end",
         text,
         {{SpanKind::url, 8, 4}},
         ErrorCase::invalidSpanRange,
         {SpanKind::url, 8, 4}},
        // A stored span from a capture record is decoded without clamping.
        {"end beyond every position",
         text,
         {{SpanKind::url, std::numeric_limits<std::int64_t>::max(), 1}},
         ErrorCase::invalidSpanRange,
         {SpanKind::url, std::numeric_limits<std::int64_t>::max(), 1}},
        {"inside a surrogate pair",
         "\U0001F600x",
         {{SpanKind::url, 1, 2}},
         ErrorCase::invalidSpanRange,
         {SpanKind::url, 1, 2}},
        {"between a letter and its combining mark",
         "e\u0301x",
         {{SpanKind::url, 0, 1}},
         ErrorCase::invalidSpanRange,
         {SpanKind::url, 0, 1}},
    };
    for (const auto& c : cases) {
        const auto error = planError(c.text, c.spans);
        EXPECT_EQ(error.errorCase(), c.expectedCase) << c.name;
        EXPECT_EQ(error.span(), c.expectedSpan) << c.name;
    }
}

// Tokens are matched by their text and not by their position, so the model may reorder the
// sentence. Here the link comes before the address, the opposite of the source.
TEST(ProtectedSpanPlaceholderPlan, RestoresSourceStretchesWhereverTheModelPutThem) {
    const std::string original = "Write ann@example.com about https://a.io/x?q=1 today";
    const auto plan = ProtectedSpanPlaceholderPlan::build(original);
    ASSERT_EQ(plan.placeholders.size(), 2u);
    // Restoring the untouched prompt has to give back the original exactly.
    EXPECT_EQ(plan.restoredText(plan.promptText.str(), original), original);
    EXPECT_EQ(plan.restoredText("Today, see [[MURLA_PROTECTED_URL_1]] and mail "
                                "[[MURLA_PROTECTED_EMAIL_ADDRESS_1]].",
                                original),
              "Today, see https://a.io/x?q=1 and mail ann@example.com.");
}

// A stored plan may list its placeholders in any order, so restoring must not assume ascending
// locations. The emoji is two UTF-16 units but four UTF-8 bytes, and each accented letter one unit
// but two bytes, so using unit positions as byte offsets would cut out the wrong stretches.
TEST(ProtectedSpanPlaceholderPlan, RestoresAStoredPlanWhateverTheOrderOfItsSpans) {
    const std::string original =
        "\U0001F600 ann@example.com, caf\u00E9 https://a.io/\u00E9 \uFFFC!";
    auto plan = ProtectedSpanPlaceholderPlan::build(original);
    ASSERT_EQ(plan.placeholders.size(), 3u);
    std::reverse(plan.placeholders.begin(), plan.placeholders.end());
    EXPECT_EQ(plan.restoredText(plan.promptText.str(), original), original);
}

// Each token has to occur exactly once in the rewritten text. Checking all of them before the
// first replacement means that a refused text yields an error and never a half-restored result.
TEST(ProtectedSpanPlaceholderPlan, RefusesMissingOrDoubledTokensBeforeReplacingAnything) {
    const std::string original = "ann@example.com and https://a.io";
    const auto plan = ProtectedSpanPlaceholderPlan::build(original);
    const std::string email = "[[MURLA_PROTECTED_EMAIL_ADDRESS_1]]";
    const std::string url = "[[MURLA_PROTECTED_URL_1]]";

    struct Broken {
        const char* name;
        std::string rewritten;
        ProtectedSpanPlaceholderError expected;
    };
    // In the third case the address token occurs zero times and the link token twice; the address
    // is first in the plan, so the error is missing and not duplicated. Matching is
    // case-sensitive, so the token with lower-case "url" counts as missing.
    const std::vector<Broken> cases = {
        {"link dropped", email + " and more", ProtectedSpanPlaceholderError::missing(url)},
        {"address doubled", email + email + url, ProtectedSpanPlaceholderError::duplicated(email)},
        // The first token in plan order decides, whatever comes later.
        {"address missing, link doubled", url + url, ProtectedSpanPlaceholderError::missing(email)},
        {"token altered", email + " [[MURLA_PROTECTED_url_1]]",
         ProtectedSpanPlaceholderError::missing(url)},
    };
    for (const auto& c : cases) {
        // Compares the whole error, so both the case and the token it names have to agree.
        EXPECT_EQ(restoreError(plan, c.rewritten, original), c.expected) << c.name;
    }
}

} // namespace
} // namespace murla
