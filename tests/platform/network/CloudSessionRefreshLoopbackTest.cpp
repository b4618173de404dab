// The state object's authenticated requests over the real curl transport against a loopback
// server playing the API: a 401 refreshes the session once and the call runs again with the new
// token; a refresh the server never answers ends at its 3 s deadline and the still-usable token
// carries the call.

#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/StateFixture.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/linux/CurlHttpTransport.hpp"
#include "support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// Both tests recognise a delivered reply by its cloud_edit_units_remaining of 10, so that number
// and the expectations on it must change together.
constexpr const char* kUsage = R"({"user_id":"user-1",
  "period":{"start":"2026-12-01T00:00:00Z","end":"2027-01-01T00:00:00Z"},
  "entitlements":{"cloud_text":true,"cloud_voice":false,"cloud_voice_polish":false,
    "style_refinement_cloud":false},
  "limits":{"cloud_edit_units":10,"cloud_voice_seconds":60,"style_refinement_messages":1},
  "usage":{"cloud_edit_units":0,"cloud_voice_seconds":0,"cloud_voice_polish_units":0,
    "style_refinement_messages":0},
  "remaining":{"cloud_edit_units_remaining":10,"cloud_voice_seconds_remaining":60,
    "style_refinement_messages_remaining":1}})";

// Joins the state fixture, whose executors the test turns by hand, to a real socket. Handlers run
// on the server's own threads and report back through `seen`, while the state's work advances when
// a test turns both executors.
class CloudSessionRefreshLoopbackTest : public ::testing::Test {
protected:
    // `validity` counts from the fixture's clock and decides which refresh path a test takes: 1h
    // leaves the token far from expiry, while 100s puts it inside the last two minutes. The
    // session goes into the store before the state is built over the same collaborators, so the
    // state starts out signed in.
    MurlaAppState& make(const LoopbackHttpServer& server, std::chrono::seconds validity) {
        CloudAuthSession session{.token = Text("old-token"),
                                 .tokenType = "Bearer",
                                 .userID = Text("user-1"),
                                 .email = Text("ada@example.com"),
                                 .generation = Uuid::parse("33333333-3333-4333-8333-333333333333"),
                                 .issuedAt = fixture.clock.now() - 1h,
                                 .expiresAt = fixture.clock.now() + validity};
        session.refreshToken = Text("refresh-1");
        MacCloudAuthSessionCoordinator::install(session, *fixture.cloudAuthStore,
                                                &*fixture.coordinationStore);
        auto parts = fixture.collaborators();
        // Replaces just the transport; the stores, clock and executors stay the fixture's, so time
        // is still virtual while the bytes are real.
        parts.httpTransport = std::make_shared<CurlHttpTransport>();
        fixture.state = MurlaAppState::make(parts);
        fixture.settle();
        fixture.state->apiBaseURLString.set(server.baseURL());
        return *fixture.state;
    }

    // The account usage through the authenticated request path.
    TaskHandle<AccountUsageResponse> requestUsage(MurlaAppState& state) {
        // Reads the base URL that make() set, so make() has to come first. The client lives in the
        // fixture because the lambda below reaches it through `this` and runs a second time after
        // a refresh, long after this method has returned.
        client.emplace(state.services.makeAPIClient(state.apiBaseURLString.value()));
        return spawn(
            fixture.main,
            test::Internals::cloudSession(state).performAuthenticatedCloudRequest(
                [this](std::string token) { return client->accountUsage(std::move(token)); }));
    }

    // Runs both executors until `handle` ends, waiting for the transfer thread between turns.
    template <class T> void finish(const TaskHandle<T>& handle) {
        // The turn count is bounded so that a stuck request fails the test instead of hanging it.
        // If every turn is idle, 20,000 sleeps of 1 ms give the transfer at least 20 s of real
        // time.
        for (int turn = 0; turn < 20'000 && !handle.isDone(); ++turn) {
            // The sum makes both executors run on each turn, where a short-circuiting test could
            // skip the second. The sleep is taken when neither had work, which means the next step
            // must come from the transfer thread.
            if (fixture.main.runUntilIdle() + fixture.blocking.runUntilIdle() == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_TRUE(handle.isDone()) << "the request never ended";
    }

    void record(const httplib::Request& request) {
        // Handlers call this from server threads, so the list needs the lock.
        std::lock_guard lock(mutex);
        // A request without an Authorization header yields an empty value, which leaves a trailing
        // space: the refresh is recorded as "/v1/auth/refresh ".
        seen.push_back(request.path + " " + request.get_header_value("Authorization"));
    }

    test::StateFixture fixture;
    std::mutex mutex;
    std::vector<std::string> seen;
    // Empty until requestUsage(), since building the client needs a state whose base URL is
    // already set.
    std::optional<MurlaAPIClient> client;
};

TEST_F(CloudSessionRefreshLoopbackTest, A401RefreshesOnceAndTheCallRunsAgainWithTheNewToken) {
    LoopbackHttpServer server([this](httplib::Server& s) {
        s.Get("/v1/account/usage", [this](const httplib::Request& request,
                                          httplib::Response& response) {
            record(request);
            // The answer depends on the token alone, so one route serves both attempts: "Bearer
            // old-token" gets the 401, and the repeat with "Bearer new-token" gets the usage.
            if (request.get_header_value("Authorization") == "Bearer new-token") {
                response.set_content(kUsage, "application/json");
            } else {
                response.status = 401;
                response.set_content(R"({"error":{"code":"unauthorized"}})", "application/json");
            }
        });
        s.Post("/v1/auth/refresh",
               [this](const httplib::Request& request, httplib::Response& response) {
                   record(request);
                   response.set_content(R"({"ok":true,"token":"new-token","token_type":"Bearer",
                "expires_at":"2099-01-15T09:00:00Z","refresh_token":"refresh-2"})",
                                        "application/json");
               });
    });
    // With an hour left no refresh is due beforehand, so the 401 is what triggers it.
    MurlaAppState& state = make(server, 1h);
    auto usage = requestUsage(state);
    finish(usage);
    EXPECT_EQ(usage.result().remaining.cloudEditUnitsRemaining, 10);
    // Comparing the whole list checks order and count at once: a second refresh or a third usage
    // call would fail here. Handlers record before they answer, so the list is complete once the
    // call has ended.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"/v1/account/usage Bearer old-token", "/v1/auth/refresh ",
                                        "/v1/account/usage Bearer new-token"}));
    // The new token has to reach both the store and the state's own session; updating one of them
    // would leave the old token in use or bring it back later.
    ASSERT_TRUE(fixture.cloudAuthStore->load());
    EXPECT_EQ(fixture.cloudAuthStore->load()->token.str(), "new-token");
    EXPECT_EQ(state.cloudAuthSession.value()->token.str(), "new-token");
}

TEST_F(CloudSessionRefreshLoopbackTest,
       AHangingRefreshEndsAtItsDeadlineAndTheUsableTokenCarriesOn) {
    // Set on a server thread and polled by the test thread, hence atomic.
    std::atomic<bool> refreshArrived = false;
    // The optional gives the handlers a name for the server they belong to. They dereference it
    // when a request arrives, after emplace has returned.
    std::optional<LoopbackHttpServer> server;
    server.emplace([&](httplib::Server& s) {
        s.Get("/v1/account/usage",
              [this](const httplib::Request& request, httplib::Response& response) {
                  record(request);
                  response.set_content(kUsage, "application/json");
              });
        s.Post("/v1/auth/refresh",
               [&](const httplib::Request& request, httplib::Response& response) {
                   record(request);
                   refreshArrived = true;
                   server->holdUntilReleased();
                   response.status = 503;
               });
    });
    // Due for a refresh (inside the last two minutes) but still usable.
    MurlaAppState& state = make(*server, 100s);
    auto usage = requestUsage(state);
    // finish() would not do here, because the call cannot end while the refresh is held and
    // virtual time stands still. The loop stops as soon as the refresh has reached the server, so
    // the clock is moved with that request in flight.
    for (int turn = 0; turn < 20'000 && !refreshArrived; ++turn) {
        if (fixture.main.runUntilIdle() + fixture.blocking.runUntilIdle() == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(refreshArrived);
    // The deadline runs on the main thread's (virtual) clock; the server keeps holding.
    fixture.main.advanceBy(3s);
    // Runs before release(), so the 503 cannot be what ended the refresh; the deadline did.
    finish(usage);
    server->release();
    EXPECT_EQ(usage.result().remaining.cloudEditUnitsRemaining, 10);
    // The refresh comes first because 100 s is less than the two-minute window, and the usage call
    // then goes out with the old token, which is still valid for those 100 s.
    EXPECT_EQ(seen, (std::vector<std::string>{"/v1/auth/refresh ",
                                              "/v1/account/usage Bearer old-token"}));
    ASSERT_TRUE(fixture.cloudAuthStore->load());
    // A refresh that timed out must leave the session as it was, both in the store and in the
    // state.
    EXPECT_EQ(fixture.cloudAuthStore->load()->token.str(), "old-token");
    EXPECT_EQ(state.cloudAuthSession.value()->token.str(), "old-token");
}

} // namespace
} // namespace murla
