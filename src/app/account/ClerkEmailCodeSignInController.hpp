#pragma once

// The one place the application talks to the hosted sign-in service: it turns an e-mail address
// into an attempt waiting for a one-time code (a sign-in, or a sign-up when the service knows no
// such account), verifies the code, makes the created session the active one and hands back its
// token, which the sign-in flow exchanges for the product's own session. It also signs the
// service out, and configures its client on demand from the API's sign-in configuration.
//
// Main thread only. Overlapping calls are not guarded against: the call that finishes last decides
// what is pending.

#include "app/account/SignInServiceClient.hpp"
#include "base/async/Task.hpp"
#include "core/wire/AuthConfigResponse.hpp"

#include <exception>
#include <optional>
#include <string>

namespace murla {

class ClerkEmailCodeSignInError : public std::exception {
public:
    enum class Case {
        invalidEmail,
        invalidCode,
        missingConfig,
        missingPublishableKey,
        missingPendingAttempt,
        missingCreatedSession,
        missingSessionToken,
        legalConsentRequired,
    };

    explicit ClerkEmailCodeSignInError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    std::string userMessage() const { return what(); }
    const char* what() const noexcept override;

    bool operator==(const ClerkEmailCodeSignInError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

class ClerkEmailCodeSignInController final {
public:
    struct PendingAttempt {
        enum class Kind { signIn, signUp };
        Kind kind = Kind::signIn;
        SignInServiceAttempt attempt;

        bool operator==(const PendingAttempt&) const = default;
    };

    // The options every configuration uses: the client keeps its credential under the
    // application id followed by ".clerk"; redirects go to "<application id>://callback".
    static SignInServiceOptions defaultOptions();

    explicit ClerkEmailCodeSignInController(SignInServiceClient& client,
                                            SignInServiceOptions options = defaultOptions());

    // Has the service e-mail a code to the address; afterwards an attempt is pending. Checks, in
    // this order: the address, the consent, the configuration.
    Task<void> prepareEmailCode(std::string email, bool legalAccepted, AuthConfigResponse config);
    // Verifies the code of the pending attempt, activates the created session and returns its
    // token. Checks, in this order: the code, the configuration, the pending attempt. A wrong
    // code keeps the attempt pending.
    Task<std::string> verifyCode(std::string code, AuthConfigResponse config);
    // Never throws: false when the service could not be asked or refused. Always drops the
    // pending attempt.
    Task<bool> signOut(std::optional<AuthConfigResponse> config);
    void discardPendingAttempt() { pendingAttempt_.reset(); }

    const std::optional<std::string>& configuredPublishableKey() const {
        return configuredPublishableKey_;
    }
    const std::optional<PendingAttempt>& pendingAttempt() const { return pendingAttempt_; }

private:
    Task<void> ensureConfigured(AuthConfigResponse config);

    SignInServiceClient& client_;
    SignInServiceOptions options_;
    std::optional<std::string> configuredPublishableKey_;
    std::optional<PendingAttempt> pendingAttempt_;
};

} // namespace murla
