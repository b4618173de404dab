// The sign-in service client over the real transport, against a loopback server that plays the
// service's client API: a sign-in, a sign-up fallback, and a credential that outlives the client.

#include "app/account/ClerkEmailCodeSignInController.hpp"
#include "app/account/HttpsSignInServiceClient.hpp"

#include "base/Crypto.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/InMemorySecretStore.hpp"
#include "platform/linux/CurlHttpTransport.hpp"
#include "support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace murla {
namespace {

// What the loopback service saw, one line per request: method, path, credential, body.
class PlayedSignInService {
public:
    // Plays the service as a chain in which an answer supplies what a later request must carry:
    // idn_1 and sia_1 lead to the prepare and attempt calls, sess_1 to touch and tokens. The
    // handlers note the request before they answer, so the log also holds refused ones. They
    // capture this, so the object must outlive the server.
    void routes(httplib::Server& server) {
        server.Get("/v1/client", [this](const auto& request, auto& response) {
            note(request);
            response.set_content(R"({"response":null,"client":null})", "application/json");
            // The credential travels in a response header, and the client has to send it back in
            // its later requests. Here it gets credential-1, and touch replaces it with
            // credential-2.
            response.set_header("Authorization", "credential-1");
        });
        server.Post("/v1/client/sign_ins", [this](const auto& request, auto& response) {
            note(request);
            // The body is form-encoded, so the @ of the address arrives as %40 and the search must
            // use that spelling. The 422 with form_identifier_not_found is what sends the
            // controller on to a sign-up.
            if (request.body.find("new%40example.com") != std::string::npos) {
                response.status = 422;
                response.set_content(
                    R"({"errors":[{"code":"form_identifier_not_found","message":"not found"}]})",
                    "application/json");
                return;
            }
            response.set_content(R"({"response":{"id":"sia_1","supported_first_factors":)"
                                 R"([{"strategy":"email_code","email_address_id":"idn_1"}]}})",
                                 "application/json");
        });
        // One pattern serves both steps of the sign-in. The path tells them apart, and the attempt
        // alone gets a created_session_id, without which there would be no session to touch.
        server.Post(R"(/v1/client/sign_ins/sia_1/(prepare|attempt)_first_factor)",
                    [this](const auto& request, auto& response) {
                        note(request);
                        const bool attempt = request.path.find("attempt") != std::string::npos;
                        response.set_content(
                            attempt ? R"({"response":{"id":"sia_1","created_session_id":"sess_1"}})"
                                    : R"({"response":{"id":"sia_1"}})",
                            "application/json");
                    });
        server.Post("/v1/client/sign_ups", [this](const auto& request, auto& response) {
            note(request);
            response.set_content(R"({"response":{"id":"sua_1"}})", "application/json");
        });
        server.Post("/v1/client/sign_ups/sua_1/prepare_verification",
                    [this](const auto& request, auto& response) {
                        note(request);
                        response.set_content(R"({"response":{"id":"sua_1"}})", "application/json");
                    });
        server.Post("/v1/client/sessions/sess_1/touch",
                    [this](const auto& request, auto& response) {
                        note(request);
                        response.set_content(R"({"response":{"id":"sess_1"}})", "application/json");
                        // Changes the credential in the middle of the flow, so a client that went
                        // on using the first one would be caught at the tokens request.
                        response.set_header("Authorization", "credential-2");
                    });
        server.Post("/v1/client/sessions/sess_1/tokens", [this](const auto& request,
                                                                auto& response) {
            note(request);
            response.set_content(R"({"object":"token","jwt":"session-jwt"})", "application/json");
        });
    }

    // Returns a copy made under the lock, so the caller can go through it while handlers may still
    // be adding lines.
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // Builds one log line, for example "GET /v1/client true -". The dash stands for a request
    // without a credential. httplib keeps the query out of path, which is why _is_native is read
    // separately, and an empty body adds neither text nor a trailing space.
    void note(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        const std::string credential =
            request.has_header("Authorization") ? request.get_header_value("Authorization") : "-";
        const std::string native = request.get_param_value("_is_native");
        seen_.push_back(request.method + " " + request.path + " " + native + " " + credential +
                        (request.body.empty() ? "" : " " + request.body));
    }

    // Mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

class SignInServiceLoopbackTest : public ::testing::Test {
protected:
    // Pumps the executor until the task is done, then returns its value or rethrows its exception,
    // which the unreachable-service test relies on.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    // Builds the publishable key from a prefix and the base64 of a host name ending in "$". That
    // host is not contacted in these tests: the clients are given the loopback server's address as
    // their base URL.
    static AuthConfigResponse config() {
        const std::string host = "clerk.murla.test$";
        AuthConfigResponse config;
        config.providers = AuthProvidersConfig{
            .clerk = ClerkAuthProviderConfig{
                .publishableKey =
                    "pk_test_" + crypto::base64Encode(Bytes(host.begin(), host.end())),
                .configured = true}};
        return config;
    }

    // Declared before server, whose handlers write into it; members are destroyed in reverse
    // order, so the server goes first.
    PlayedSignInService played;
    test::LoopbackHttpServer server{[this](httplib::Server& s) { played.routes(s); }};
    ManualExecutor executor;
    ThreadPool blocking{1};
    CurlHttpTransport transport;
    // Belongs to the fixture rather than to a client, so what one client stores is there for the
    // next.
    InMemorySecretStore secrets;
};

TEST_F(SignInServiceLoopbackTest, SignsInAndKeepsTheServiceCredentialAcrossARestart) {
    {
        // The inner scope destroys the client and the controller, which leaves secrets as the
        // carrier of the credential to the second client.
        HttpsSignInServiceClient client(transport, secrets, blocking, server.baseURL());
        ClerkEmailCodeSignInController controller(client);
        run(controller.prepareEmailCode("ada@example.com", true, config()));
        EXPECT_EQ(run(controller.verifyCode("123456", config())), "session-jwt");
    }
    // The whole log is compared, so an extra, missing or reordered request fails the test. The
    // first three lines come from prepareEmailCode and the last three from verifyCode. Touch still
    // goes out with credential-1, since its answer is what brings credential-2.
    EXPECT_EQ(played.seen(),
              (std::vector<std::string>{
                  "GET /v1/client true -",
                  "POST /v1/client/sign_ins true credential-1 identifier=ada%40example.com",
                  "POST /v1/client/sign_ins/sia_1/prepare_first_factor true credential-1 "
                  "strategy=email_code&email_address_id=idn_1",
                  "POST /v1/client/sign_ins/sia_1/attempt_first_factor true credential-1 "
                  "strategy=email_code&code=123456",
                  "POST /v1/client/sessions/sess_1/touch true credential-1 "
                  "active_organization_id=",
                  "POST /v1/client/sessions/sess_1/tokens true credential-2",
              }));

    // A new client (the next start) presents the credential the service issued last.
    HttpsSignInServiceClient restarted(transport, secrets, blocking, server.baseURL());
    // There is no controller in this half, so the client is configured directly, with the same key
    // as before.
    restarted.configure(config().providers->clerk->publishableKey->str(),
                        ClerkEmailCodeSignInController::defaultOptions());
    // The returned value is not checked; the call is made for the request it sends.
    run(restarted.hasSession());
    EXPECT_EQ(played.seen().back(), "GET /v1/client true credential-2");
}

TEST_F(SignInServiceLoopbackTest, AnUnknownAddressFallsBackToASignUp) {
    HttpsSignInServiceClient client(transport, secrets, blocking, server.baseURL());
    ClerkEmailCodeSignInController controller(client);
    // Leads to four requests: the client, the refused sign-in, the sign-up and its verification.
    // The sign-up pair is therefore at indexes 2 and 3.
    run(controller.prepareEmailCode("new@example.com", true, config()));
    // Stops the test here if there is no attempt, because the next check dereferences it.
    ASSERT_TRUE(controller.pendingAttempt());
    EXPECT_EQ(controller.pendingAttempt()->kind,
              ClerkEmailCodeSignInController::PendingAttempt::Kind::signUp);
    const auto seen = played.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], "POST /v1/client/sign_ups true credential-1 "
                       "email_address=new%40example.com&legal_accepted=true");
    EXPECT_EQ(seen[3], "POST /v1/client/sign_ups/sua_1/prepare_verification true credential-1 "
                       "strategy=email_code");
}

// Offline, the card shows a sentence a person can act on, not a transport code; once the service
// answers again, sending the code a second time simply works.
TEST_F(SignInServiceLoopbackTest, AnUnreachableServiceIsOneSentenceAndTheNextTryGoesThrough) {
    int port = 0;
    {
        // Starting a server and destroying it at the end of the scope yields a port number on
        // which nothing listens any more, so a connection is refused.
        const test::LoopbackHttpServer gone{[](httplib::Server&) {}};
        port = gone.port();
    }
    HttpsSignInServiceClient client(transport, secrets, blocking,
                                    "http://127.0.0.1:" + std::to_string(port));
    ClerkEmailCodeSignInController controller(client);
    try {
        run(controller.prepareEmailCode("ada@example.com", true, config()));
        ADD_FAILURE() << "a service that is not there answered";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::cannotConnectToHost);
        EXPECT_STREQ(error.what(),
                     "Could not connect to the server. Check your connection and try again.");
    }
    // A failed start must not leave an attempt behind that a code could be entered for.
    EXPECT_FALSE(controller.pendingAttempt());

    const test::LoopbackHttpServer back{[this](httplib::Server& s) { played.routes(s); }, port};
    // The client was built with this port in its base URL, so the second try can reach the server
    // just when it got the same port again.
    ASSERT_EQ(back.port(), port);
    run(controller.prepareEmailCode("ada@example.com", true, config()));
    ASSERT_TRUE(controller.pendingAttempt());
    // The failed try reached no server, so the three lines belong to the second one, which starts
    // over from the client request.
    EXPECT_EQ(played.seen().size(), 3u) << "client, sign-in, prepare";
}

} // namespace
} // namespace murla
