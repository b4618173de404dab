#pragma once

// The hosted sign-in service (Clerk) spoken directly: its client HTTP API in native-client mode,
// over the HttpTransport port. The service's host comes only from the publishable key the
// product's API serves ("pk_test_" or "pk_live_", then the Base64 of "<host>$"); a key that does
// not name a plain DNS host is refused before any request, and requests go to https only.
//
// Native-client mode: every request carries "_is_native=true" and, once the service has issued
// one, the client's credential in "Authorization"; a reply that carries a new credential in its
// own "Authorization" header replaces it. The credential lives only in the secret store (service
// from the options, account "client"), read and written on the blocking executor.
//
// Nothing here logs; errors carry the service's error code and message, never a code, token, key
// or request body.

#include "app/account/SignInServiceClient.hpp"
#include "base/async/Executor.hpp"
#include "platform/HttpTransport.hpp"
#include "platform/SecretStore.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

class HttpsSignInServiceClient final : public SignInServiceClient {
public:
    static constexpr std::string_view kClientCredentialAccount = "client";

    // `baseURLOverride` replaces "https://<host of the key>" (tests point it at a loopback
    // server); the key is still checked.
    HttpsSignInServiceClient(HttpTransport& transport, SecretStore& secrets, Executor& blocking,
                             std::optional<std::string> baseURLOverride = std::nullopt);

    // The host a publishable key names, or none when it names no plain DNS host (a scheme, user,
    // port or path, or no key form at all).
    static std::optional<std::string> frontendHost(std::string_view publishableKey);

    void configure(const std::string& publishableKey, const SignInServiceOptions& options) override;
    Task<void> reconfigure(std::string publishableKey, SignInServiceOptions options) override;
    Task<bool> hasSession() override;
    Task<void> signOut() override;
    Task<SignInServiceAttempt> startEmailCodeSignIn(std::string emailAddress) override;
    Task<SignInServiceAttempt> createSignUp(std::string emailAddress, bool legalAccepted) override;
    Task<SignInServiceAttempt> sendSignUpEmailCode(SignInServiceAttempt signUp) override;
    Task<SignInServiceAttempt> verifySignInCode(SignInServiceAttempt signIn,
                                                std::string code) override;
    Task<SignInServiceAttempt> verifySignUpCode(SignInServiceAttempt signUp,
                                                std::string code) override;
    Task<void> setActiveSession(std::string sessionID) override;
    // Asks the service for a fresh token each time, so it is always valid well past the buffer.
    Task<std::optional<std::string>>
    activeSessionToken(std::chrono::seconds expirationBuffer) override;

private:
    using Form = std::vector<std::pair<std::string, std::string>>;

    // The reply's JSON document; a refused status throws SignInServiceError with the service's
    // code, a transport failure throws the transport's error.
    Task<std::string> send(std::string method, std::string path, Form form);
    Task<std::optional<std::string>> credential();
    Task<void> keepCredential(std::string credential);
    Task<std::optional<std::string>> lastActiveSessionID();
    SecretItemKey credentialKey() const;

    HttpTransport& transport_;
    SecretStore& secrets_;
    Executor& blocking_;
    std::optional<std::string> baseURLOverride_;
    std::string publishableKey_;
    SignInServiceOptions options_;
    // Read from the secret store once, then kept in step with it.
    bool credentialLoaded_ = false;
    std::optional<std::string> credential_;
    std::optional<std::string> activeSessionID_;
};

} // namespace murla
