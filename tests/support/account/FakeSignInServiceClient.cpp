/*
 * Stands in for the sign-in service with canned answers and no network. Each operation passes
 * through record, which logs the call and then throws the next error queued for that operation, if
 * there is one. Otherwise the method answers from the public settings, and signing out or
 * activating a session flips holdsSession, which hasSession reports.
 */
#include "support/account/FakeSignInServiceClient.hpp"

namespace murla::test {

void FakeSignInServiceClient::failNext(const std::string& operation, std::exception_ptr error) {
    failures_[operation].push_back(std::move(error));
}

void FakeSignInServiceClient::record(std::string operation, const std::string& argument) {
    // The log entry carries the argument, but failures are looked up by the bare operation name.
    calls_.push_back(argument.empty() ? operation : operation + " " + argument);
    // Logged before throwing, so a call that fails still appears in calls().
    throwIfScripted(operation);
}

void FakeSignInServiceClient::throwIfScripted(const std::string& operation) {
    auto found = failures_.find(operation);
    if (found != failures_.end() && !found->second.empty()) {
        const auto error = found->second.front();
        // Removed before the throw, so each queued error is used once and the following call sees
        // the next one.
        found->second.pop_front();
        std::rethrow_exception(error);
    }
}

void FakeSignInServiceClient::configure(const std::string& publishableKey,
                                        const SignInServiceOptions& configured) {
    // Stored before record, so the options change even when a failure is scripted; reconfigure
    // stores them afterwards and keeps the old ones in that case.
    options = configured;
    record("configure", publishableKey);
}

Task<void> FakeSignInServiceClient::reconfigure(std::string publishableKey,
                                                SignInServiceOptions configured) {
    record("reconfigure", publishableKey);
    options = std::move(configured);
    co_return;
}

Task<bool> FakeSignInServiceClient::hasSession() {
    record("hasSession");
    co_return holdsSession;
}

Task<void> FakeSignInServiceClient::signOut() {
    // A scripted failure leaves holdsSession as it was.
    record("signOut");
    holdsSession = false;
    co_return;
}

Task<SignInServiceAttempt> FakeSignInServiceClient::startEmailCodeSignIn(std::string emailAddress) {
    record("startEmailCodeSignIn", emailAddress);
    // Sign-ins and sign-ups share the counter: "sia_1" may be followed by "sua_2". A scripted
    // failure uses up no number.
    co_return SignInServiceAttempt{.id = "sia_" + std::to_string(++attempts_),
                                   .emailAddressID = "idn_1"};
}

Task<SignInServiceAttempt> FakeSignInServiceClient::createSignUp(std::string emailAddress,
                                                                 bool legalAccepted) {
    record("createSignUp", emailAddress + (legalAccepted ? " legal" : " no-legal"));
    co_return SignInServiceAttempt{.id = "sua_" + std::to_string(++attempts_)};
}

Task<SignInServiceAttempt>
FakeSignInServiceClient::sendSignUpEmailCode(SignInServiceAttempt signUp) {
    record("sendSignUpEmailCode", signUp.id);
    co_return signUp;
}

Task<SignInServiceAttempt> FakeSignInServiceClient::verifySignInCode(SignInServiceAttempt signIn,
                                                                     std::string code) {
    record("verifySignInCode", signIn.id + " " + code);
    // The code is logged but not checked; a test scripts a rejected code with failNext.
    signIn.createdSessionID = createdSessionID;
    co_return signIn;
}

Task<SignInServiceAttempt> FakeSignInServiceClient::verifySignUpCode(SignInServiceAttempt signUp,
                                                                     std::string code) {
    record("verifySignUpCode", signUp.id + " " + code);
    signUp.createdSessionID = createdSessionID;
    co_return signUp;
}

Task<void> FakeSignInServiceClient::setActiveSession(std::string sessionID) {
    record("setActiveSession", sessionID);
    // Accepts any session ID without comparing it with createdSessionID.
    holdsSession = true;
    co_return;
}

Task<std::optional<std::string>>
FakeSignInServiceClient::activeSessionToken(std::chrono::seconds expirationBuffer) {
    // The buffer is logged in seconds, so one minute reads "activeSessionToken 60"; it has no
    // effect on the token returned.
    record("activeSessionToken", std::to_string(expirationBuffer.count()));
    co_return sessionToken;
}

} // namespace murla::test
