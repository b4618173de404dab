/*
 * Checks how a failed answer becomes an error that a user can read and a caller can act on.
 * safeHTTPErrorMessage first reduces a raw body to a compact text; status and text then form the
 * error, from which description, problem code and refresh classification are derived. The retry
 * delay is parsed separately, from a response header and a given time. The tests work on plain
 * values and share no state, so their order does not matter.
 */
#include "core/api/MurlaAPIError.hpp"
#include "core/api/MurlaAPIClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace murla {
namespace {

// Problem bodies: only a non-empty string "code" and "message" survive, sorted, compact.
TEST(MurlaAPIErrorTest, SafeMessageKeepsOnlyTheServersCodeAndMessage) {
    // The two fields are judged separately: a code of 42 is dropped while the message "Try later"
    // beside it stays. If neither survives, the result is an empty string and not an empty error
    // object. Blanks around a code are kept at this stage, and a slash is stored escaped.
    const struct {
        const char* body;
        const char* stored;
    } cases[] = {
        {"<html><body>502 Bad Gateway</body></html>", ""},
        {R"({"error":{"message":"Quota used","code":"quota_exceeded","details":{"a":1},"trace":"at x"},"request":"r"})",
         R"({"error":{"code":"quota_exceeded","message":"Quota used"}})"},
        {R"({"error":{"code":"bad_input","message":""}})", R"({"error":{"code":"bad_input"}})"},
        {R"({"error":{"code":42,"message":"Try later"}})", R"({"error":{"message":"Try later"}})"},
        {R"({"error":{"code":null,"message":{"text":"x"}}})", ""},
        {R"({"error":"something broke"})", ""},
        {R"([{"error":{"code":"x"}}])", ""},
        {R"({"error":{}})", ""},
        {"", ""},
        {R"({"error":{"code":" spaced ","message":"a/b"}})",
         R"({"error":{"code":" spaced ","message":"a\/b"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MurlaAPIClient::safeHTTPErrorMessage(c.body), c.stored) << c.body;
    }
}

TEST(MurlaAPIErrorTest, DescriptionCodeAndRefreshClassification) {
    // Used with two statuses: 503 replaces the server's message by fixed advice, while 400 shows
    // "Upstream down" like an ordinary error.
    const std::string providerFailed =
        R"({"error":{"code":"rewrite_provider_failed","message":"Upstream down"}})";
    // The description prefers the message, falls back to the code, and ends after the status if
    // there is neither. The code is shown there untrimmed, although problemCode trims it: "
    // invalid_refresh_token\n" keeps its blank and line break in the sentence and loses both as a
    // code.
    const struct {
        int status;
        std::string stored;
        std::string description;
        // A code of blanks alone gives an empty string, not nullopt. The difference matters: a 401
        // without any code is terminal, a 401 with a blank code is not.
        std::optional<std::string> code;
        // True for the 401 rows whatever their code, and false for the others.
        bool challenge;
        // Needs a 401 together with either no code or one that condemns the refresh token. Thus
        // session_expired is a challenge without being terminal, and invalid_refresh_token under
        // 403 is neither.
        bool terminal;
    } cases[] = {
        {502, "", "The server returned HTTP 502.", std::nullopt, false, false},
        {400, R"({"error":{"code":"bad_input","message":"Text is empty"}})",
         "The server returned HTTP 400: Text is empty", "bad_input", false, false},
        {422, R"({"error":{"code":"bad_input"}})", "The server returned HTTP 422: bad_input",
         "bad_input", false, false},
        {500, R"({"error":{"message":"Oops"}})", "The server returned HTTP 500: Oops", std::nullopt,
         false, false},
        {401, "", "The server returned HTTP 401.", std::nullopt, true, true},
        {401, R"({"error":{"code":"refresh_token_reused"}})",
         "The server returned HTTP 401: refresh_token_reused", "refresh_token_reused", true, true},
        {401, R"({"error":{"code":" invalid_refresh_token\n"}})",
         "The server returned HTTP 401:  invalid_refresh_token\n", "invalid_refresh_token", true,
         true},
        {401, R"({"error":{"code":"clerk_refresh_account_gone"}})",
         "The server returned HTTP 401: clerk_refresh_account_gone", "clerk_refresh_account_gone",
         true, true},
        {401, R"({"error":{"code":"session_expired"}})",
         "The server returned HTTP 401: session_expired", "session_expired", true, false},
        {401, R"({"error":{"code":"   "}})", "The server returned HTTP 401:    ", "", true, false},
        {403, R"({"error":{"code":"invalid_refresh_token"}})",
         "The server returned HTTP 403: invalid_refresh_token", "invalid_refresh_token", false,
         false},
        {503, providerFailed,
         "Cloud is currently unavailable. Try again later or switch to Local mode.",
         "rewrite_provider_failed", false, false},
        {400, providerFailed, "The server returned HTTP 400: Upstream down",
         "rewrite_provider_failed", false, false},
        // A message made elsewhere (not the problem form) shows as its trimmed text.
        {418, "  teapot says no \n", "The server returned HTTP 418: teapot says no", std::nullopt,
         false, false},
    };
    for (const auto& c : cases) {
        // The stored text is passed in directly, without safeHTTPErrorMessage, so the table can
        // also hold a text that is not in the problem form.
        const auto error = MurlaAPIError::httpStatus(c.status, c.stored);
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(error.errorDescription(), c.description);
        EXPECT_STREQ(error.what(), c.description.c_str());
        EXPECT_EQ(error.problemCode(), c.code);
        EXPECT_EQ(error.isAuthenticationChallenge(), c.challenge);
        EXPECT_EQ(error.isTerminalRefreshFailure(), c.terminal);
        EXPECT_EQ(error.httpStatusCode(), c.status);
    }
}

TEST(MurlaAPIErrorTest, OtherCasesHaveFixedTextsAndNoStatus) {
    const auto decoding = MurlaAPIError::decodingFailed("value: expected a string");
    EXPECT_EQ(decoding.errorDescription(),
              "Could not read the server response: value: expected a string");
    EXPECT_EQ(MurlaAPIError::invalidURL().errorDescription(), "API URL is invalid.");
    EXPECT_EQ(MurlaAPIError::invalidResponse().errorDescription(),
              "The server returned an invalid response.");
    // Errors without a status answer these queries with nullopt or false, so a caller may ask
    // without checking the case first.
    for (const auto& error :
         {decoding, MurlaAPIError::invalidURL(), MurlaAPIError::invalidResponse()}) {
        EXPECT_EQ(error.httpStatusCode(), std::nullopt);
        EXPECT_EQ(error.retryAfterSeconds(), std::nullopt);
        EXPECT_EQ(error.problemCode(), std::nullopt);
        EXPECT_FALSE(error.isAuthenticationChallenge());
        EXPECT_FALSE(error.isTerminalRefreshFailure());
    }
}

TEST(MurlaAPIErrorTest, EqualityComparesEveryValueAndAbsentRetryAfterIsNotZero) {
    // No Retry-After means that the server named no delay, whereas 0.0 means that it allows a
    // retry at once; equality must keep them apart.
    EXPECT_NE(MurlaAPIError::httpStatus(429, ""), MurlaAPIError::httpStatus(429, "", 0.0));
    EXPECT_EQ(MurlaAPIError::httpStatus(429, "", 1.5), MurlaAPIError::httpStatus(429, "", 1.5));
    EXPECT_NE(MurlaAPIError::httpStatus(429, "a"), MurlaAPIError::httpStatus(429, "b"));
    EXPECT_NE(MurlaAPIError::httpStatus(429, ""), MurlaAPIError::httpStatus(430, ""));
    EXPECT_EQ(MurlaAPIError::invalidURL(), MurlaAPIError::invalidURL());
    EXPECT_NE(MurlaAPIError::invalidURL(), MurlaAPIError::invalidResponse());
    EXPECT_EQ(MurlaAPIError::httpStatus(429, "", 2.0).retryAfterSeconds(), 2.0);
}

TEST(MurlaAPIErrorTest, RetryAfterReadsSecondsOrAnHttpDate) {
    using namespace std::chrono;
    // 2026-12-13T12:00:00Z, a Sunday.
    const Timestamp now = Timestamp(seconds(1'797'163'200));
    // A number is taken as seconds after trimming, and a date as its distance from now: 12:02:00
    // against 12:00:00 gives 120. A date already past gives 0, but a negative number gives no
    // value, as do inf, nan and text left over after the number. The older date form with hyphens
    // is not read.
    const struct {
        std::optional<std::string> header;
        std::optional<double> seconds;
    } cases[] = {
        {"120", 120.0},
        {" 1.5\r\n", 1.5},
        {"0", 0.0},
        {"-1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"soon", std::nullopt},
        {"12 s", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Sun, 13 Dec 2026 12:02:00 GMT", 120.0},
        {"Sun, 13 Dec 2026 11:00:00 GMT", 0.0},
        // Over 292 years back: a plain clock difference would wrap round to centuries ahead.
        {"Fri, 01 Jan 1700 00:00:00 GMT", 0.0},
        {"Sunday, 13-Dec-26 12:02:00 GMT", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        HttpResponse response{429, {}};
        // The last row leaves the header out altogether, which is a different input from the empty
        // header above, though both give no delay.
        if (c.header) {
            response.headers.set("retry-after", *c.header);
        }
        EXPECT_EQ(MurlaAPIClient::retryAfterSeconds(response, now), c.seconds)
            << c.header.value_or("(none)");
    }
}

} // namespace
} // namespace murla
