#pragma once

// A scriptable sign-in service for tests: every call is recorded in order ("startEmailCodeSignIn
// ada@example.com"), answers come from the settings below, and any operation can be told to
// fail its next calls with a given error.

#include "app/account/SignInServiceClient.hpp"

#include <deque>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace murla::test {

class FakeSignInServiceClient final : public SignInServiceClient {
public:
    // The operation's next call throws `error` instead of answering (queued per operation, by the
    // names used in calls()).
    void failNext(const std::string& operation, std::exception_ptr error);
    void failNext(const std::string& operation, const SignInServiceError& error) {
        failNext(operation, std::make_exception_ptr(error));
    }

    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // Whether the service holds a session; signOut clears it.
    bool holdsSession = false;
    // The session a correct code creates (none: the attempt completes without one).
    std::optional<std::string> createdSessionID = "sess_1";
    // What activeSessionToken returns.
    std::optional<std::string> sessionToken = "service-session-token";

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
    Task<std::optional<std::string>>
    activeSessionToken(std::chrono::seconds expirationBuffer) override;

    // The options of the last configure or reconfigure.
    SignInServiceOptions options;

private:
    void record(std::string operation, const std::string& argument = {});
    void throwIfScripted(const std::string& operation);

    std::vector<std::string> calls_;
    std::map<std::string, std::deque<std::exception_ptr>> failures_;
    int attempts_ = 0;
};

} // namespace murla::test
