/*
 * Checks the HTTPS client of the sign-in service against a fake transport that plays back queued
 * replies and keeps the requests sent. The host comes from the publishable key, and the credential
 * the service returns in a header goes into the secret store and onto later requests. Two tests
 * put the real controller on top of the client to follow a whole sign-in and the fallback to a
 * sign-up. Replies are used in the order they are queued, so that order must match the order of
 * requests.
 */
#include "app/account/HttpsSignInServiceClient.hpp"
#include "app/account/ClerkEmailCodeSignInController.hpp"

#include "base/Crypto.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "platform/fake/InMemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

// Builds a key in the form frontendHost takes apart: a prefix, then the Base64 of the host and its
// closing "$".
std::string keyFor(const std::string& decoded, const std::string& prefix = "pk_test_") {
    return prefix + crypto::base64Encode(Bytes(decoded.begin(), decoded.end()));
}

// The service name equals the secretStoreService of the controller's default options, which the
// fixture passes to configure. A change to one needs the other.
const SecretItemKey kCredentialItem{"app.murla.Murla.clerk", "client"};

// A request without a body reads as empty text, so GET and POST rows can share one comparison.
std::string bodyText(const HttpRequest& request) {
    return request.body ? std::string(asStringView(*request.body)) : std::string();
}

class HttpsSignInServiceClientTest : public ::testing::Test {
protected:
    HttpsSignInServiceClientTest() {
        client.configure(keyFor("clerk.murla.test$"),
                         ClerkEmailCodeSignInController::defaultOptions());
    }

    // Waits for the task itself, not for an idle executor: the client also gets a thread pool, and
    // the executor can have nothing to do while work is still running there.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    ManualExecutor executor;
    ThreadPool blocking{1};
    FakeHttpTransport transport;
    InMemorySecretStore secrets;
    // Declared last because it is built on the transport, the secrets and the pool, and so is
    // destroyed before them.
    HttpsSignInServiceClient client{transport, secrets, blocking};
};

// The key decides where sign-in data is sent, so its decoded text must be a bare host name of at
// least two labels followed by "$". Both the test and the live prefix are accepted.
TEST(HttpsSignInServiceClientHostTest, OnlyAPlainDnsHostIsTakenFromTheKey) {
    EXPECT_EQ(HttpsSignInServiceClient::frontendHost(keyFor("clerk.murla.test$")),
              "clerk.murla.test");
    EXPECT_EQ(HttpsSignInServiceClient::frontendHost(keyFor("clerk.murla.app$", "pk_live_")),
              "clerk.murla.app");
    // Keys are often written without Base64 padding.
    std::string unpadded = keyFor("clerk.example.io$");
    // The 17 bytes of "clerk.example.io$" encode to 24 characters ending in one "=", so this does
    // shorten the key.
    while (unpadded.back() == '=') {
        unpadded.pop_back();
    }
    EXPECT_EQ(HttpsSignInServiceClient::frontendHost(unpadded), "clerk.example.io");

    // The rows add a path, a port, a scheme or a user name, leave out the "$", use a single label,
    // a leading hyphen, an empty label or no host at all, and then break the prefix or the Base64
    // part.
    for (const std::string& refused : {
             keyFor("evil.example/path$"),
             keyFor("host.example:444$"),
             keyFor("http://evil.example$"),
             keyFor("user@evil.example$"),
             keyFor("evil.example"),
             keyFor("localhost$"),
             keyFor("-bad.example$"),
             keyFor("evil..example$"),
             keyFor("$"),
             keyFor("clerk.murla.test$", "sk_test_"),
             std::string("pk_test_%%%"),
             std::string("pk_test_"),
         }) {
        EXPECT_EQ(HttpsSignInServiceClient::frontendHost(refused), std::nullopt) << refused;
    }
}

TEST_F(HttpsSignInServiceClientTest, AKeyNamingNoPlainHostIsRefusedBeforeAnyRequest) {
    const std::string bad = keyFor("evil.example/path$");
    // reconfigure reports the bad key itself, whereas configure below accepts the call and leaves
    // the refusal to the calls that would need the host.
    EXPECT_THROW(run(client.reconfigure(bad, ClerkEmailCodeSignInController::defaultOptions())),
                 SignInServiceError);
    client.configure(bad, ClerkEmailCodeSignInController::defaultOptions());
    EXPECT_THROW(run(client.hasSession()), SignInServiceError);
    EXPECT_THROW(run(client.startEmailCodeSignIn("ada@example.com")), SignInServiceError);
    EXPECT_TRUE(transport.exchanges().empty());
}

TEST_F(HttpsSignInServiceClientTest, SignsInThroughTheNativeClientAPIAndKeepsItsCredential) {
    // Answers the session question: no client yet, so nothing to sign out. The header hands over
    // the first credential, which the requests after this one must carry.
    transport.reply(200, R"({"response":null,"client":null})",
                    HttpHeaders{{"Authorization", "client-credential-1"}});
    // Password is listed first on purpose: the client has to pick the factor by its strategy and
    // take idn_7 from that entry.
    transport.reply(200, R"({"response":{"id":"sia_1","status":"needs_first_factor",)"
                         R"("supported_first_factors":[{"strategy":"password"},)"
                         R"({"strategy":"email_code","email_address_id":"idn_7"}]}})");
    transport.reply(200, R"({"response":{"id":"sia_1","status":"needs_first_factor"}})");
    // The accepted code brings a second credential, which replaces the first for the two session
    // requests that follow.
    transport.reply(200,
                    R"({"response":{"id":"sia_1","status":"complete",)"
                    R"("created_session_id":"sess_9"}})",
                    HttpHeaders{{"Authorization", "client-credential-2"}});
    transport.reply(200, R"({"response":{"id":"sess_9"}})");
    transport.reply(200, R"({"object":"token","jwt":"session-jwt"})");

    ClerkEmailCodeSignInController controller(client);
    AuthConfigResponse config;
    config.providers =
        AuthProvidersConfig{.clerk = ClerkAuthProviderConfig{
                                .publishableKey = keyFor("clerk.murla.test$"), .configured = true}};
    run(controller.prepareEmailCode("ada+murla@example.com", true, config));
    // The space inside the code is not trimmed by the controller and must arrive encoded, as
    // "123%20456".
    EXPECT_EQ(run(controller.verifyCode("123 456", config)), "session-jwt");

    const auto exchanges = transport.exchanges();
    ASSERT_EQ(exchanges.size(), 6u);
    const std::string base = "https://clerk.murla.test";
    // The credential column follows the replies above: none on the first request, the first
    // credential on the next three, the second on the last two.
    const struct {
        const char* method;
        std::string url;
        std::string body;
        std::optional<std::string> credential;
    } expected[] = {
        {"GET", base + "/v1/client?_is_native=true", "", std::nullopt},
        {"POST", base + "/v1/client/sign_ins?_is_native=true",
         "identifier=ada%2Bmurla%40example.com", "client-credential-1"},
        {"POST", base + "/v1/client/sign_ins/sia_1/prepare_first_factor?_is_native=true",
         "strategy=email_code&email_address_id=idn_7", "client-credential-1"},
        {"POST", base + "/v1/client/sign_ins/sia_1/attempt_first_factor?_is_native=true",
         "strategy=email_code&code=123%20456", "client-credential-1"},
        {"POST", base + "/v1/client/sessions/sess_9/touch?_is_native=true",
         "active_organization_id=", "client-credential-2"},
        {"POST", base + "/v1/client/sessions/sess_9/tokens?_is_native=true", "",
         "client-credential-2"},
    };
    // The index in the trace tells which request of the sequence differs.
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& request = exchanges[i].request;
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.url, expected[i].url);
        EXPECT_EQ(bodyText(request), expected[i].body);
        EXPECT_EQ(request.headers.value("Authorization"), expected[i].credential);
        if (request.method == "POST") {
            EXPECT_EQ(request.headers.value("Content-Type"), "application/x-www-form-urlencoded");
        }
    }
    // Only the newest credential may remain; a client started later would otherwise present the
    // replaced one.
    const auto stored = secrets.stored(kCredentialItem);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(asStringView(*stored)), "client-credential-2");

    // A new client, as after a restart, presents the stored credential.
    HttpsSignInServiceClient restarted(transport, secrets, blocking);
    restarted.configure(keyFor("clerk.murla.test$"),
                        ClerkEmailCodeSignInController::defaultOptions());
    // The last active session id in this reply is what makes hasSession answer true.
    transport.reply(200, R"({"response":{"id":"client_1","last_active_session_id":"sess_9"}})");
    EXPECT_TRUE(run(restarted.hasSession()));
    EXPECT_EQ(transport.exchanges().back().request.headers.value("Authorization"),
              "client-credential-2");
    transport.reply(200, R"({"response":{"object":"client"}})");
    EXPECT_NO_THROW(run(restarted.signOut()));
    EXPECT_EQ(transport.exchanges().back().request.method, "DELETE");
    EXPECT_EQ(transport.exchanges().back().request.url,
              base + "/v1/client/sessions?_is_native=true");
}

TEST_F(HttpsSignInServiceClientTest, TheServiceErrorCodeReachesTheSignUpFallback) {
    transport.reply(200, R"({"response":null})");
    // The client must keep the code from the error body, because the controller chooses the
    // sign-up by comparing that code.
    transport.reply(422, R"({"errors":[{"code":"form_identifier_not_found","message":"not found",)"
                         R"("long_message":"Couldn't find your account."}]})");
    transport.reply(200, R"({"response":{"id":"sua_1","status":"missing_requirements"}})");
    transport.reply(200, R"({"response":{"id":"sua_1","status":"missing_requirements"}})");

    ClerkEmailCodeSignInController controller(client);
    AuthConfigResponse config;
    config.providers =
        AuthProvidersConfig{.clerk = ClerkAuthProviderConfig{
                                .publishableKey = keyFor("clerk.murla.test$"), .configured = true}};
    run(controller.prepareEmailCode("new@example.com", true, config));
    ASSERT_TRUE(controller.pendingAttempt());
    EXPECT_EQ(controller.pendingAttempt()->kind,
              ClerkEmailCodeSignInController::PendingAttempt::Kind::signUp);
    const auto exchanges = transport.exchanges();
    // Session question, refused sign-in, new sign-up, request for its code: the checks below look
    // at the last two.
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[2].request.url,
              "https://clerk.murla.test/v1/client/sign_ups?_is_native=true");
    EXPECT_EQ(bodyText(exchanges[2].request),
              "email_address=new%40example.com&legal_accepted=true");
    EXPECT_EQ(
        exchanges[3].request.url,
        "https://clerk.murla.test/v1/client/sign_ups/sua_1/prepare_verification?_is_native=true");
    EXPECT_EQ(bodyText(exchanges[3].request), "strategy=email_code");
}

// The long message is preferred to the short one, the code stays empty if the service sends none,
// and a body that is not JSON gives a general message with the HTTP status.
TEST_F(HttpsSignInServiceClientTest, RefusalsCarryTheServiceCodeAndMessageOnly) {
    const struct {
        int status;
        std::string body;
        std::optional<std::string> code;
        std::string message;
    } cases[] = {
        {422, R"({"errors":[{"code":"form_code_incorrect","message":"Incorrect code"}]})",
         "form_code_incorrect", "Incorrect code"},
        {429, R"({"errors":[{"message":"m","long_message":"Too many requests."}]})", std::nullopt,
         "Too many requests."},
        {500, "<html>oops</html>", std::nullopt,
         "The sign-in service refused the request (HTTP 500)."},
    };
    for (const auto& c : cases) {
        transport.reply(c.status, c.body);
        try {
            // The attempt needs nothing but its id here, and the submitted code must not show up
            // in the error's message, which is compared in full.
            run(client.verifySignInCode(SignInServiceAttempt{.id = "sia_1"}, "secret-code"));
            ADD_FAILURE() << "accepted";
        } catch (const SignInServiceError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.statusCode(), c.status);
        }
    }
    // Ids from the service travel as one path segment; a traversal is refused unsent.
    const auto sent = transport.exchanges().size();
    // As a path segment ".." would step up to another address, so it is refused. "sess/1" can be
    // sent because its slash becomes "%2F".
    EXPECT_THROW(run(client.setActiveSession("..")), SignInServiceError);
    transport.reply(200, R"({"response":{}})");
    run(client.setActiveSession("sess/1"));
    // Two calls but one more request: the refused id never reached the transport.
    EXPECT_EQ(transport.exchanges().size(), sent + 1);
    EXPECT_EQ(transport.exchanges().back().request.url,
              "https://clerk.murla.test/v1/client/sessions/sess%2F1/touch?_is_native=true");
}

// The stored credential cannot be read, so the call fails with the store's own error type instead
// of going out without it.
TEST_F(HttpsSignInServiceClientTest, ALockedKeyringFailsTheCallUnsent) {
    secrets.setLocked(true);
    EXPECT_THROW(run(client.hasSession()), SecretStoreError);
    EXPECT_TRUE(transport.exchanges().empty());
}

} // namespace
} // namespace murla
