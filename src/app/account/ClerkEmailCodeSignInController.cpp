/*
 * Drives an e-mail code sign-in on top of a SignInServiceClient. prepareEmailCode checks its
 * input, configures the client, deals with a leftover session and stores the new attempt in
 * pendingAttempt_; verifyCode takes that attempt, activates the session it produced and returns
 * the token. Both go through ensureConfigured, which remembers the last applied key so that the
 * client is set up again only when the key changes. signOut relies on the existing configuration
 * and turns to the passed one only when there is none yet.
 */
#include "app/account/ClerkEmailCodeSignInController.hpp"

#include "base/AppPaths.hpp"
#include "base/Unicode.hpp"
#include "core/account/ClerkProviderSessionPolicy.hpp"
#include "core/account/ClerkSignInFallbackPolicy.hpp"

#include <functional>

namespace murla {

namespace {

// Handed to activeSessionToken; HttpsSignInServiceClient ignores the argument, so changing this
// value has no effect with that client.
constexpr auto kSessionTokenExpirationBuffer = std::chrono::seconds(10);

} // namespace

const char* ClerkEmailCodeSignInError::what() const noexcept {
    switch (case_) {
    case Case::invalidEmail:
        return "Enter a valid email address.";
    case Case::invalidCode:
        return "Enter the verification code from your email.";
    case Case::missingConfig:
        return "Clerk is not configured on the Murla backend yet.";
    case Case::missingPublishableKey:
        return "Clerk publishable key is missing from the Murla backend config.";
    case Case::missingPendingAttempt:
        return "Request a new email code before verifying.";
    case Case::missingCreatedSession:
        return "Clerk did not create an active session for this sign-in.";
    case Case::missingSessionToken:
        return "Clerk did not return a session token for this sign-in.";
    case Case::legalConsentRequired:
        return "Agree to the Terms of Service to continue.";
    }
    // Reached only if case_ holds a value outside the enumerators; leaving out a default label
    // lets compilers warn about an unhandled case.
    return "Clerk sign-in failed.";
}

SignInServiceOptions ClerkEmailCodeSignInController::defaultOptions() {
    const std::string id(kApplicationId);
    return SignInServiceOptions{
        .secretStoreService = id + ".clerk",
        .redirectURL = id + "://callback",
        .callbackURLScheme = id,
    };
}

ClerkEmailCodeSignInController::ClerkEmailCodeSignInController(SignInServiceClient& client,
                                                               SignInServiceOptions options)
    : client_(client), options_(std::move(options)) {}

Task<void> ClerkEmailCodeSignInController::ensureConfigured(AuthConfigResponse config) {
    const ClerkAuthProviderConfig* entry =
        config.providers && config.providers->clerk ? &*config.providers->clerk : nullptr;
    // An absent entry and a flag that is not true end in the same error, before the key is looked
    // at.
    if (!entry || entry->configured != true) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::missingConfig);
    }
    const std::string key =
        entry->publishableKey ? unicode::trim(entry->publishableKey->str()) : "";
    if (key.empty()) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::missingPublishableKey);
    }
    // The first key is applied synchronously; a later, different key goes through the awaited
    // reconfigure() below, and an unchanged one costs nothing.
    if (!configuredPublishableKey_) {
        client_.configure(key, options_);
        configuredPublishableKey_ = key;
        co_return;
    }
    if (*configuredPublishableKey_ == key) {
        co_return;
    }
    // A failed reconfiguration keeps the old key recorded, so the next call tries again.
    co_await client_.reconfigure(key, options_);
    configuredPublishableKey_ = key;
}

Task<void> ClerkEmailCodeSignInController::prepareEmailCode(std::string email, bool legalAccepted,
                                                            AuthConfigResponse config) {
    const std::string address = unicode::trim(email);
    if (address.empty() || address.find('@') == std::string::npos) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::invalidEmail);
    }
    if (!legalAccepted) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::legalConsentRequired);
    }
    co_await ensureConfigured(std::move(config));

    // Needs the configured client, so it comes after ensureConfigured. The policy receives the
    // answer and a sign-out callback, and finishes before the new attempt starts.
    const bool lingering = co_await client_.hasSession();
    std::function<Task<void>()> signOut = [this] { return client_.signOut(); };
    co_await ClerkProviderSessionPolicy::reconcileBeforeEmailCode(lingering, signOut);

    // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
    // sign-up requests run after it.
    bool createAccount = false;
    try {
        SignInServiceAttempt attempt = co_await client_.startEmailCodeSignIn(address);
        pendingAttempt_ = PendingAttempt{PendingAttempt::Kind::signIn, std::move(attempt)};
        co_return;
    } catch (const SignInServiceError& error) {
        // An error without a service code, or with one the policy does not accept, goes to the
        // caller; pendingAttempt_ then keeps its earlier value.
        if (!error.code() || !ClerkSignInFallbackPolicy::shouldCreateAccount(*error.code())) {
            throw;
        }
        createAccount = true;
    }
    if (createAccount) {
        // Passing true is correct here because a missing consent was already refused above.
        // Creating the sign-up and sending its code are separate calls, the second using the
        // attempt returned by the first.
        SignInServiceAttempt signUp = co_await client_.createSignUp(address, true);
        SignInServiceAttempt sent = co_await client_.sendSignUpEmailCode(std::move(signUp));
        pendingAttempt_ = PendingAttempt{PendingAttempt::Kind::signUp, std::move(sent)};
    }
}

Task<std::string> ClerkEmailCodeSignInController::verifyCode(std::string code,
                                                             AuthConfigResponse config) {
    const std::string trimmedCode = unicode::trim(code);
    if (trimmedCode.empty()) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::invalidCode);
    }
    co_await ensureConfigured(std::move(config));
    if (!pendingAttempt_) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::missingPendingAttempt);
    }
    // A copy, because discardPendingAttempt() or another call may change the member while this
    // coroutine is suspended.
    const PendingAttempt pending = *pendingAttempt_;
    SignInServiceAttempt updated;
    if (pending.kind == PendingAttempt::Kind::signIn) {
        updated = co_await client_.verifySignInCode(pending.attempt, trimmedCode);
    } else {
        updated = co_await client_.verifySignUpCode(pending.attempt, trimmedCode);
    }
    // Stored before the session check, so a reply without a session still leaves the updated
    // attempt pending.
    pendingAttempt_ = PendingAttempt{pending.kind, updated};
    if (!updated.createdSessionID || updated.createdSessionID->empty()) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::missingCreatedSession);
    }
    // Must precede the token request, which asks for the token of the active session.
    co_await client_.setActiveSession(*updated.createdSessionID);
    const std::optional<std::string> token =
        co_await client_.activeSessionToken(kSessionTokenExpirationBuffer);
    if (!token || token->empty()) {
        throw ClerkEmailCodeSignInError(ClerkEmailCodeSignInError::Case::missingSessionToken);
    }
    // Dropped only once a token is in hand; a failure in any step above leaves an attempt pending.
    pendingAttempt_.reset();
    co_return *token;
}

Task<bool> ClerkEmailCodeSignInController::signOut(std::optional<AuthConfigResponse> config) {
    // With neither an applied key nor a config there is no service to ask, so the result is false
    // without a request.
    if (!configuredPublishableKey_) {
        if (!config) {
            pendingAttempt_.reset();
            co_return false;
        }
        bool configured = true;
        try {
            co_await ensureConfigured(std::move(*config));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            configured = false;
        }
        if (!configured) {
            pendingAttempt_.reset();
            co_return false;
        }
    }
    bool signedOut = true;
    try {
        co_await client_.signOut();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        signedOut = false;
    }
    pendingAttempt_.reset();
    co_return signedOut;
}

} // namespace murla
