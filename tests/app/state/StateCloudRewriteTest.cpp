// The cloud route of a writing action against a scripted transport: what is sent and with which
// bearer, the one retry after a challenge of a session-backed call, the usage and activity records
// of success and of every failure, and the messages before anything is sent.

#include "StateFixture.hpp"

#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "base/Json.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// As Unix time this is 2027-01-15T08:00:00Z. The session expiries below are offsets from it, so it
// has to agree with the fixture's clock or a session meant to be valid would count as expired.
const Timestamp kCloudNow = Timestamp(std::chrono::seconds(1'800'000'000));

// Passing std::nullopt as the last argument gives a session that can't be renewed. Leaving it out
// gives one with the token refresh-1.
CloudAuthSession cloudRouteSession(std::string token, std::optional<Timestamp> expiresAt,
                                   std::optional<std::string> refreshToken = "refresh-1") {
    CloudAuthSession session{.token = Text(token),
                             .tokenType = "Bearer",
                             .userID = Text("user-1"),
                             .email = Text("ada@example.com"),
                             .generation = Uuid::parse("44444444-4444-4444-8444-444444444444"),
                             .issuedAt = kCloudNow - 1h,
                             .expiresAt = expiresAt};
    if (refreshToken) {
        session.refreshToken = Text(*refreshToken);
    }
    return session;
}

// The text is inserted without escaping, so it may not contain quotes or backslashes. The metadata
// brings the provider's own latency of 640 ms and its retention terms; without it those have to
// come out as measured or empty.
std::string cloudRewriteReply(const std::string& text, bool withMetadata) {
    // The object is left open so that the metadata can be appended; the closing brace is added
    // after the condition.
    std::string transparency = R"({"content_left_device":true,"request_hash":"sha256:1")";
    if (withMetadata) {
        transparency +=
            R"(,"provider_metadata":{"capability":"rewrite","provider":"alpha","latency_ms":640,)"
            R"("retention_class":"zero_retention","dpa_status":"signed"})";
    }
    transparency += "}";
    return R"({"text":")" + text +
           R"(","provider":"alpha","model":"alpha-large",)"
           R"("usage":{"cloud_edit_units_used":2,"cloud_edit_units_remaining":98},)"
           R"("transparency":)" +
           transparency + "}";
}

// What one rewrite request carried. The authorization is empty if the header was missing, which is
// different from an empty header.
struct CloudRouteCall {
    std::optional<std::string> authorization;
    std::string body;
};

class StateCloudRewriteTest : public ::testing::Test {
protected:
    // An empty session leaves the store untouched. The address is set after the start has settled,
    // and a test can pass another one to reach the local or the refused case.
    MurlaAppState& make(std::optional<CloudAuthSession> stored,
                        std::string baseURL = "https://api.example.com") {
        if (stored) {
            MacCloudAuthSessionCoordinator::install(*stored, *fixture.cloudAuthStore,
                                                    &*fixture.coordinationStore);
        }
        MurlaAppState& state = fixture.make();
        fixture.settle();
        state.apiBaseURLString.set(std::move(baseURL));
        return state;
    }

    // Settles once but doesn't move the time. With an undelayed reply the handle is done on
    // return, which the callers assert; a delayed one would still be open.
    TaskHandle<std::string> rewrite(std::string text,
                                    WritingActionKind kind = WritingActionKind::edit) {
        WritingActionRequest request;
        request.kind = kind;
        auto handle =
            spawn(fixture.main, fixture.state->rewriteWithCloud(std::move(text), request));
        fixture.settle();
        return handle;
    }

    std::vector<CloudRouteCall> rewriteCalls() const {
        std::vector<CloudRouteCall> calls;
        for (const auto& exchange : fixture.transport->exchanges()) {
            // Leaves out other traffic such as the token refresh. The challenge test scripts three
            // replies but expects two calls here.
            if (exchange.request.url.ends_with("/v1/rewrite")) {
                // Built whole: g++ 12 at -O1 takes assigning into a default optional<string> as a
                // read of uninitialised memory.
                calls.push_back(
                    CloudRouteCall{.authorization = exchange.request.headers.value("Authorization"),
                                   .body = std::string(exchange.request.body->begin(),
                                                       exchange.request.body->end())});
            }
        }
        return calls;
    }

    // result() throws the error the task ended with, and its text is returned. A call that
    // succeeded gives "no error", so a comparison with an expected message fails readably. The
    // handle has to be done before this is called.
    static std::string errorOf(const TaskHandle<std::string>& handle) {
        try {
            handle.result();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // New usage records are at the back of their list, while activity records are at the front of
    // theirs. Both lists have to be non-empty, and the reference shouldn't be kept across another
    // call that adds a record.
    const UsageLedgerEvent& lastUsage() const {
        return fixture.state->usageLedgerEvents.value().back();
    }
    const TelemetryEvent& newestActivity() const {
        return fixture.state->telemetryEvents.value().front();
    }

    test::StateFixture fixture;
};

TEST_F(StateCloudRewriteTest, ASignedInFixSendsTheTextWithTheSessionAndRecordsItsUsage) {
    MurlaAppState& state = make(cloudRouteSession("session-token", kCloudNow + 2h));
    // Set although a session exists, to show that the session takes precedence: the bearer is the
    // session's token and the body carries no developer id.
    state.devUnsafeUserID.set("dev-user");
    state.translationFirstLanguageCode.set("en");
    fixture.transport->reply(200, cloudRewriteReply("The cat sat.", true));

    const auto handle = rewrite("teh cat sat");
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.result(), "The cat sat.");

    const auto calls = rewriteCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].authorization, std::optional<std::string>("Bearer session-token"));
    const Json body = Json::parse(calls[0].body);
    EXPECT_EQ(body.at("text"), "teh cat sat");
    EXPECT_EQ(body.at("action").at("kind"), "edit");
    // Never a style, and the developer id only without a session.
    EXPECT_FALSE(body.contains("style_preset"));
    EXPECT_FALSE(body.contains("style_profile"));
    EXPECT_FALSE(body.contains("dev_unsafe_user_id"));

    const UsageLedgerEvent& usage = lastUsage();
    EXPECT_EQ(usage.kind, "cloud.rewrite");
    EXPECT_EQ(usage.mode, ProcessingMode::cloud);
    EXPECT_TRUE(usage.contentLeftDevice);
    EXPECT_EQ(usage.provider, Text("alpha"));
    EXPECT_EQ(usage.model, Text("alpha-large"));
    EXPECT_EQ(usage.retentionClass, Text("zero_retention"));
    EXPECT_EQ(usage.dpaStatus, Text("signed"));
    // "teh cat sat" has 3 + 1 + 3 + 1 + 3 = 11 characters. The corrected text has 12 because of
    // the full stop.
    EXPECT_EQ(usage.inputCharacterCount, 11);
    EXPECT_EQ(usage.outputCharacterCount, 12);
    EXPECT_EQ(usage.wordEstimate, 3);
    EXPECT_EQ(usage.cloudEditUnits, 2);
    // The reported 640 ms lies between 500 ms and 1.5 s. No time passes in this test, so a
    // measured value would have landed in "<500ms".
    EXPECT_EQ(usage.latencyBucket, std::optional<std::string>("500ms-1.5s"))
        << "the provider's latency";
    ASSERT_TRUE(usage.quotaRemaining);
    EXPECT_EQ(usage.quotaRemaining->cloudEditUnits, 98);
    EXPECT_EQ(newestActivity().kind, "cloud.rewrite");
    EXPECT_EQ(newestActivity().summary.str(), "alpha/alpha-large used 2 unit(s)");
    EXPECT_TRUE(newestActivity().contentLeftDevice);
    EXPECT_EQ(state.rewritePreviewModelDescription.value(), "Cloud");
}

TEST_F(StateCloudRewriteTest, AChallengeOfTheSessionsTokenRefreshesItAndRetriesOnce) {
    // The token still has two hours to run, so nothing calls for renewing it beforehand. It is the
    // 401 that triggers the refresh.
    make(cloudRouteSession("old-token", kCloudNow + 2h));
    fixture.transport->reply(401, R"({"error":{"code":"token_expired","message":"expired"}})");
    // Answers the refresh between the two rewrite calls. The expiry is an hour and 250 ms after
    // kCloudNow, so the new token is valid for the retry, and the date has to be parsed with its
    // fraction of a second.
    fixture.transport->reply(
        200, R"({"ok":true,"token":"new-token","token_type":"Bearer",)"
             R"("expires_at":"2027-01-15T09:00:00.250Z","refresh_token":"refresh-2"})");
    fixture.transport->reply(200, cloudRewriteReply("The cat.", false));

    const auto handle = rewrite("teh cat");
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.result(), "The cat.");
    const auto calls = rewriteCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].authorization, std::optional<std::string>("Bearer old-token"));
    EXPECT_EQ(calls[1].authorization, std::optional<std::string>("Bearer new-token"));
    // Without the provider's figure the measured latency counts (nothing took time here).
    EXPECT_EQ(lastUsage().latencyBucket, std::optional<std::string>("<500ms"));
    // The reply was built without metadata, so the retention class stays empty and isn't filled
    // with a default.
    EXPECT_EQ(lastUsage().retentionClass, std::nullopt);
}

TEST_F(StateCloudRewriteTest, ADeveloperIdWithoutASessionIsSentToAnApiOnThisMachineAndNotRetried) {
    // Plain http is accepted for this loopback address, while the same scheme with another host is
    // refused as invalid further down.
    MurlaAppState& state = make(std::nullopt, "http://127.0.0.1:8787");
    // The spaces around the id are deliberate. They have to be trimmed, as both the bearer and the
    // body are expected to hold "dev-user".
    state.devUnsafeUserID.set("  dev-user ");
    fixture.transport->reply(401, R"({"error":{"code":"dev_user_unknown","message":"no"}})");

    const auto handle = rewrite("teh cat", WritingActionKind::native);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(errorOf(handle), "The server returned HTTP 401: no");
    const auto calls = rewriteCalls();
    ASSERT_EQ(calls.size(), 1u) << "a developer bearer is never retried";
    EXPECT_EQ(calls[0].authorization, std::optional<std::string>("Bearer dev-unsafe:dev-user"));
    EXPECT_EQ(Json::parse(calls[0].body).at("dev_unsafe_user_id"), "dev-user");
    EXPECT_EQ(lastUsage().kind, "cloud.native.error");
    // The server refused the call, but the text had already been sent, so the record has to say
    // that it left the device.
    EXPECT_TRUE(lastUsage().contentLeftDevice);
    // The kind is put together from the action, "failed.auth" for the authentication failure and
    // the server's error code. The usage record above just says "cloud.native.error".
    EXPECT_EQ(newestActivity().kind, "cloud.native.failed.auth.dev_user_unknown");
    EXPECT_EQ(newestActivity().summary.str(),
              "Cloud processing failed with HTTP 401, code=dev_user_unknown.");
}

TEST_F(StateCloudRewriteTest, WithoutAnyBearerNothingIsSentAndTheFailureStaysOnTheMachine) {
    // The default address is valid, so the missing bearer is the reason left for the failure.
    make(std::nullopt);
    const auto handle = rewrite("teh cat");
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(errorOf(handle), "Sign in to Murla before cloud processing.");
    EXPECT_TRUE(fixture.transport->exchanges().empty());
    // The failed attempt still gets a usage record, unlike an invalid address. It counts no output
    // and is marked as having stayed on the device.
    EXPECT_EQ(lastUsage().kind, "cloud.rewrite.error");
    EXPECT_FALSE(lastUsage().contentLeftDevice);
    EXPECT_EQ(lastUsage().outputCharacterCount, 0);
    EXPECT_EQ(newestActivity().kind, "cloud.rewrite.failed.auth.sign_in_required");
    EXPECT_EQ(newestActivity().summary.str(),
              "Cloud processing stopped locally because no session was available.");
    EXPECT_FALSE(newestActivity().contentLeftDevice);
}

TEST_F(StateCloudRewriteTest, AnExpiredSessionWithoutARefreshTokenAsksToSignInAgain) {
    // Expired a minute ago and without a refresh token, so it can be neither used nor renewed.
    MurlaAppState& state = make(cloudRouteSession("old-token", kCloudNow - 1min, std::nullopt));
    const auto handle = rewrite("teh cat");
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(errorOf(handle), "Cloud session expired. Please sign in again.");
    EXPECT_TRUE(rewriteCalls().empty());
    EXPECT_EQ(state.cloudAuthSession.value(), std::nullopt) << "the dead session is dropped";
    // A different kind from the "sign_in_required" of a missing session, so the activity list
    // tells the two situations apart.
    EXPECT_EQ(newestActivity().kind, "cloud.rewrite.failed.auth.session_expired");
    EXPECT_EQ(newestActivity().summary.str(),
              "Cloud processing stopped because the saved session expired.");
}

TEST_F(StateCloudRewriteTest, AnInvalidAddressIsRefusedWithoutARecord) {
    // An empty address, one that can't be parsed, and plain http to a host other than this
    // machine. There is no bearer either, yet the message is about the address, so the address is
    // checked first.
    for (const std::string address : {"", "not a url", "http://api.example.com"}) {
        make(std::nullopt, address);
        // The count is compared before and after the call, so records that exist already don't
        // matter.
        const std::size_t usageBefore = fixture.state->usageLedgerEvents.value().size();
        const auto handle = rewrite("teh cat");
        ASSERT_TRUE(handle.isDone());
        EXPECT_EQ(errorOf(handle), "API URL is invalid.") << address;
        EXPECT_EQ(fixture.state->usageLedgerEvents.value().size(), usageBefore) << address;
        EXPECT_TRUE(fixture.transport->exchanges().empty()) << address;
    }
}

TEST_F(StateCloudRewriteTest,
       AServerFailureAfterSendingIsRecordedAsLeavingTheMachineWithMeasuredLatency) {
    make(cloudRouteSession("session-token", kCloudNow + 2h));
    // The reply comes after two seconds, which gives the failed call a latency to measure.
    fixture.transport->reply(503, R"({"error":{"code":"overloaded","message":"busy"}})", {}, 2s);

    const auto handle =
        spawn(fixture.main, fixture.state->rewriteWithCloud("teh cat", WritingActionRequest{}));
    // The first settle() gets the request under way with the clock standing still. Advancing by
    // two seconds then makes the reply due, and the second settle() lets the call finish with it.
    fixture.settle();
    fixture.main.advanceBy(2s);
    fixture.settle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(errorOf(handle), "The server returned HTTP 503: busy");
    EXPECT_EQ(rewriteCalls().size(), 1u) << "only an authentication challenge is retried";
    EXPECT_EQ(lastUsage().kind, "cloud.rewrite.error");
    EXPECT_TRUE(lastUsage().contentLeftDevice);
    // An error reply carries no provider latency, so the measured two seconds count, and they fall
    // between 1.5 s and 5 s.
    EXPECT_EQ(lastUsage().latencyBucket, std::optional<std::string>("1.5s-5s"));
    // A 503 is not an authentication failure, so the kind has neither the "auth" part nor the
    // code. The code "overloaded" appears in the summary.
    EXPECT_EQ(newestActivity().kind, "cloud.rewrite.failed");
    EXPECT_EQ(newestActivity().summary.str(),
              "Cloud processing failed with HTTP 503, code=overloaded.");
}

} // namespace
} // namespace murla
