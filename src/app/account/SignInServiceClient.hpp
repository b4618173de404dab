#pragma once

// What the e-mail-code sign-in needs of the hosted sign-in service (Clerk): exactly the operations
// the sign-in controller calls. The application speaks the service's client HTTP API itself
// (HttpsSignInServiceClient); tests script a fake.
//
// Every operation runs on the caller's executor and may suspend; none blocks the thread.

#include "base/async/Task.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace murla {

// Fixed settings the sign-in service client is configured with.
struct SignInServiceOptions {
    // Where the client keeps its own credential in the secret store.
    std::string secretStoreService;
    // Where the service would send a browser-based flow back to; e-mail codes never use it.
    std::string redirectURL;
    std::string callbackURLScheme;

    bool operator==(const SignInServiceOptions&) const = default;
};

// An attempt waiting for, or done with, an e-mail code.
struct SignInServiceAttempt {
    std::string id;
    // Set once the attempt is complete: the session the service created for it.
    std::optional<std::string> createdSessionID{};
    // Of a sign-in: the service's id of the address the code went to.
    std::optional<std::string> emailAddressID{};

    bool operator==(const SignInServiceAttempt&) const = default;
};

// An error the service reported (with its own error code when it gave one), or a reply the client
// could not use. Never carries a code, token or key.
class SignInServiceError : public std::exception {
public:
    SignInServiceError(std::optional<std::string> code, std::string message, int statusCode = 0);

    // The service's error code ("form_identifier_not_found"), when it sent one.
    const std::optional<std::string>& code() const { return code_; }
    // The HTTP status of the reply, 0 when the error did not come from one.
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::optional<std::string> code_;
    std::string message_;
    int statusCode_;
};

class SignInServiceClient {
public:
    virtual ~SignInServiceClient() = default;

    // First configuration with a publishable key; cannot fail (a key that names no usable host
    // fails the first request instead).
    virtual void configure(const std::string& publishableKey,
                           const SignInServiceOptions& options) = 0;
    // Switches to another key. A failure leaves the client on its old key.
    virtual Task<void> reconfigure(std::string publishableKey, SignInServiceOptions options) = 0;
    // Whether the service still holds a current session for this client.
    virtual Task<bool> hasSession() = 0;
    // Signs out of the current session.
    virtual Task<void> signOut() = 0;
    // Starts an e-mail-code sign-in; the service sends the code.
    virtual Task<SignInServiceAttempt> startEmailCodeSignIn(std::string emailAddress) = 0;
    // Creates a sign-up for an address that has no account yet.
    virtual Task<SignInServiceAttempt> createSignUp(std::string emailAddress,
                                                    bool legalAccepted) = 0;
    // Has the service send the sign-up's e-mail code.
    virtual Task<SignInServiceAttempt> sendSignUpEmailCode(SignInServiceAttempt signUp) = 0;
    // Check a code; the updated attempt carries the created session when the code was right.
    virtual Task<SignInServiceAttempt> verifySignInCode(SignInServiceAttempt signIn,
                                                        std::string code) = 0;
    virtual Task<SignInServiceAttempt> verifySignUpCode(SignInServiceAttempt signUp,
                                                        std::string code) = 0;
    // Makes the session the active one (no organization).
    virtual Task<void> setActiveSession(std::string sessionID) = 0;
    // The active session's token, valid for at least `expirationBuffer` more; none when the
    // service returned none.
    virtual Task<std::optional<std::string>>
    activeSessionToken(std::chrono::seconds expirationBuffer) = 0;
};

} // namespace murla
