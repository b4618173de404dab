/*
 * Drives the e-mail code sign-in controller against a fake service that records its calls as text
 * and can be told to fail the next call of a given name. A preparation checks its input,
 * configures the service, signs out a lingering session and requests a code, which leaves a
 * pending attempt. A verification uses that attempt and ends with a session token. The tests
 * compare the recorded calls and the pending attempt, so both the order of calls and the state
 * left after a failure are fixed here.
 */
#include "app/account/ClerkEmailCodeSignInController.hpp"

#include "base/async/TaskHandle.hpp"
#include "support/account/FakeSignInServiceClient.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace murla {
namespace {

using SignInCase = ClerkEmailCodeSignInError::Case;
using AttemptKind = ClerkEmailCodeSignInController::PendingAttempt::Kind;

// Only the Clerk entry varies; the outer configured flag stays true. A refusal in a test that
// passes std::nullopt or false here therefore comes from the entry itself.
AuthConfigResponse signInConfig(std::optional<Text> key = Text("pk_test_one"),
                                std::optional<bool> configured = true) {
    AuthConfigResponse config;
    config.provider = "clerk";
    config.configured = true;
    config.providers =
        AuthProvidersConfig{.clerk = ClerkAuthProviderConfig{.publishableKey = std::move(key),
                                                             .configured = configured}};
    return config;
}

class SignInControllerTest : public ::testing::Test {
protected:
    // Runs the task to its end on the calling thread. An exception from the task comes out of
    // result(), which is what errorOf and the EXPECT_THROW checks rely on.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntilIdle();
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }
    // The controller's own error case of a call, or none when it succeeded or failed otherwise.
    template <class T> std::optional<SignInCase> errorOf(Task<T> task) {
        // Only the controller's error type is caught; another exception goes on to the caller.
        try {
            run(std::move(task));
        } catch (const ClerkEmailCodeSignInError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }

    // The controller is built on the service, so the service must be declared before it and
    // outlive it.
    ManualExecutor executor;
    test::FakeSignInServiceClient service;
    ClerkEmailCodeSignInController controller{service};
};

TEST(ClerkEmailCodeSignInErrorTest, MessagesAreTheOnesUsersSee) {
    const std::pair<SignInCase, const char*> messages[] = {
        {SignInCase::invalidEmail, "Enter a valid email address."},
        {SignInCase::invalidCode, "Enter the verification code from your email."},
        {SignInCase::missingConfig, "Clerk is not configured on the Murla backend yet."},
        {SignInCase::missingPublishableKey,
         "Clerk publishable key is missing from the Murla backend config."},
        {SignInCase::missingPendingAttempt, "Request a new email code before verifying."},
        {SignInCase::missingCreatedSession,
         "Clerk did not create an active session for this sign-in."},
        {SignInCase::missingSessionToken, "Clerk did not return a session token for this sign-in."},
        {SignInCase::legalConsentRequired, "Agree to the Terms of Service to continue."},
    };
    for (const auto& [errorCase, message] : messages) {
        // EXPECT_STREQ compares the characters; a plain comparison of two C strings would compare
        // pointers.
        EXPECT_STREQ(ClerkEmailCodeSignInError(errorCase).what(), message);
    }
}

// Rows with two faults fix the order of the checks: address, consent, configuration, key.
// "ada.example.com" without consent reports the address, and a missing consent is reported
// although the configuration is empty too.
TEST_F(SignInControllerTest, RefusesBadInputInTheCheckOrderBeforeTouchingTheService) {
    const struct {
        const char* name;
        std::string email;
        bool consent;
        AuthConfigResponse config;
        SignInCase expected;
    } cases[] = {
        {"no @, no consent", "ada.example.com", false, signInConfig(), SignInCase::invalidEmail},
        {"blank address", " \n\t ", true, signInConfig(), SignInCase::invalidEmail},
        {"no consent", "ada@example.com", false, AuthConfigResponse{},
         SignInCase::legalConsentRequired},
        {"no providers", "ada@example.com", true, AuthConfigResponse{}, SignInCase::missingConfig},
        {"entry not marked configured", "ada@example.com", true,
         signInConfig(Text("pk_test_one"), std::nullopt), SignInCase::missingConfig},
        {"entry configured false", "ada@example.com", true,
         signInConfig(Text("pk_test_one"), false), SignInCase::missingConfig},
        {"key of spaces", "ada@example.com", true, signInConfig(Text("   ")),
         SignInCase::missingPublishableKey},
        {"no key", "ada@example.com", true, signInConfig(std::nullopt),
         SignInCase::missingPublishableKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One controller serves the whole table, so a row that left an attempt or a service call
        // behind would also fail the rows after it.
        EXPECT_EQ(errorOf(controller.prepareEmailCode(c.email, c.consent, c.config)), c.expected);
        EXPECT_TRUE(service.calls().empty());
        EXPECT_FALSE(controller.pendingAttempt());
    }

    // Verification has its own order: code, configuration, pending attempt. The blank code is
    // reported although the configuration is empty as well.
    EXPECT_EQ(errorOf(controller.verifyCode("  \n", AuthConfigResponse{})),
              SignInCase::invalidCode);
    EXPECT_EQ(errorOf(controller.verifyCode("123456", AuthConfigResponse{})),
              SignInCase::missingConfig);
    EXPECT_EQ(errorOf(controller.verifyCode("123456", signInConfig())),
              SignInCase::missingPendingAttempt);
    // The single call comes from the third verification, which configures the service before it
    // finds that no attempt is pending.
    EXPECT_EQ(service.calls(), std::vector<std::string>{"configure pk_test_one"});
}

// Trimming removes outer white space only: the address keeps its capitals on the way to the
// service, unlike the lower-cased owner subject of account settings.
TEST_F(SignInControllerTest, SignsInWithATrimmedAddressAndCode) {
    run(controller.prepareEmailCode("  Ada@Example.com\n", true,
                                    signInConfig(Text(" pk_test_one "))));
    ASSERT_TRUE(controller.pendingAttempt());
    EXPECT_EQ(controller.pendingAttempt()->kind, AttemptKind::signIn);
    EXPECT_EQ(controller.configuredPublishableKey(), "pk_test_one");
    EXPECT_EQ(service.options, ClerkEmailCodeSignInController::defaultOptions());
    EXPECT_EQ(service.options.secretStoreService, "app.murla.Murla.clerk");
    EXPECT_EQ(service.options.redirectURL, "app.murla.Murla://callback");

    // The key is given without spaces this time. It equals the trimmed key already configured, so
    // the call list below holds one "configure".
    EXPECT_EQ(run(controller.verifyCode(" 123456 ", signInConfig())), "service-session-token");
    EXPECT_FALSE(controller.pendingAttempt());
    EXPECT_EQ(service.calls(), (std::vector<std::string>{
                                   "configure pk_test_one",
                                   "hasSession",
                                   "startEmailCodeSignIn Ada@Example.com",
                                   "verifySignInCode sia_1 123456",
                                   "setActiveSession sess_1",
                                   "activeSessionToken 10",
                               }));
    // Done: a second verification has nothing to verify.
    EXPECT_EQ(errorOf(controller.verifyCode("123456", signInConfig())),
              SignInCase::missingPendingAttempt);
}

// A refused sign-in becomes a sign-up only for these two codes. Other refusals must reach the
// caller, or a mistake with an existing account would start a new one.
TEST_F(SignInControllerTest, OnlyTheTwoNoAccountCodesFallBackToASignUp) {
    for (const char* code : {"form_identifier_not_found", "invitation_account_not_exists"}) {
        SCOPED_TRACE(code);
        service.clearCalls();
        service.failNext("startEmailCodeSignIn", SignInServiceError(code, "no account", 422));
        run(controller.prepareEmailCode("new@example.com", true, signInConfig()));
        ASSERT_TRUE(controller.pendingAttempt());
        EXPECT_EQ(controller.pendingAttempt()->kind, AttemptKind::signUp);
        // The last three calls are the refused sign-in, the creation of the sign-up and the
        // sending of its code. Counting from the end matters because only the first round also
        // configures the service.
        const std::vector<std::string> tail(service.calls().end() - 3, service.calls().end());
        EXPECT_EQ(tail[1], "createSignUp new@example.com legal");
        // Only the start is compared, so the test does not depend on which number the fake gives
        // the sign-up.
        EXPECT_EQ(tail[2].rfind("sendSignUpEmailCode sua_", 0), 0u) << tail[2];
    }
    run(controller.verifyCode("654321", signInConfig()));
    // Third from the end, because a successful verification is followed by activating the session
    // and fetching its token. The kind of the pending attempt selects the sign-up check here.
    EXPECT_EQ(service.calls().at(service.calls().size() - 3).rfind("verifySignUpCode sua_", 0), 0u);

    // A different code and no code at all are both treated as plain refusals.
    for (const std::optional<std::string>& code :
         {std::optional<std::string>("form_password_incorrect"), std::optional<std::string>()}) {
        service.clearCalls();
        // A failed preparation keeps an earlier attempt, so none may be pending here if the check
        // below is to show that this one made none.
        controller.discardPendingAttempt();
        service.failNext("startEmailCodeSignIn", SignInServiceError(code, "refused", 422));
        EXPECT_THROW(run(controller.prepareEmailCode("ada@example.com", true, signInConfig())),
                     SignInServiceError);
        EXPECT_EQ(service.calls().back(), "startEmailCodeSignIn ada@example.com");
        EXPECT_FALSE(controller.pendingAttempt());
    }
}

// The old session has to be gone before a code is requested. If signing it out fails, the
// preparation stops there with the service's own error.
TEST_F(SignInControllerTest, ALingeringSessionIsSignedOutFirstAndItsFailureSendsNoCode) {
    service.holdsSession = true;
    service.failNext("signOut", SignInServiceError(std::nullopt, "sign-out refused", 500));
    try {
        run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
        ADD_FAILURE() << "a code was requested";
    } catch (const SignInServiceError& error) {
        EXPECT_EQ(error.message(), "sign-out refused");
    }
    EXPECT_EQ(service.calls().back(), "signOut");

    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    // The list covers both preparations. The first ends at its failed "signOut"; the second asks
    // for the session again, signs out and only then requests the code, without configuring anew.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"configure pk_test_one", "hasSession",
                                                         "signOut", "hasSession", "signOut",
                                                         "startEmailCodeSignIn ada@example.com"}));
}

// The user can retype a code after a wrong one, and a failed request for another address does not
// cost them the code they already hold.
TEST_F(SignInControllerTest, AWrongCodeKeepsTheAttemptAndAFailedPreparationKeepsTheOldOne) {
    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    // Held as a copy, so the comparisons below notice a change to the controller's attempt.
    const auto pending = controller.pendingAttempt();
    service.failNext("verifySignInCode",
                     SignInServiceError("form_code_incorrect", "Incorrect code", 422));
    EXPECT_THROW(run(controller.verifyCode("000000", signInConfig())), SignInServiceError);
    EXPECT_EQ(controller.pendingAttempt(), pending);

    service.failNext("startEmailCodeSignIn", SignInServiceError(std::nullopt, "offline", 0));
    EXPECT_THROW(run(controller.prepareEmailCode("bob@example.com", true, signInConfig())),
                 SignInServiceError);
    EXPECT_EQ(controller.pendingAttempt(), pending);

    EXPECT_EQ(run(controller.verifyCode("123456", signInConfig())), "service-session-token");
}

TEST_F(SignInControllerTest, ACompletedCheckWithoutSessionOrTokenIsAnError) {
    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    // The service now accepts the code but names no session to activate.
    service.createdSessionID.reset();
    EXPECT_EQ(errorOf(controller.verifyCode("123456", signInConfig())),
              SignInCase::missingCreatedSession);
    // The updated attempt is what stays pending.
    ASSERT_TRUE(controller.pendingAttempt());
    EXPECT_EQ(controller.pendingAttempt()->attempt.createdSessionID, std::nullopt);

    // The same pending attempt is verified again, now with a session but no token, so the failure
    // moves one step further along.
    service.createdSessionID = "sess_2";
    service.sessionToken.reset();
    EXPECT_EQ(errorOf(controller.verifyCode("123456", signInConfig())),
              SignInCase::missingSessionToken);
    EXPECT_TRUE(controller.pendingAttempt());
}

// The configured key changes only after the service accepts the new one. Were it recorded earlier,
// the retry with "pk_test_two" would look already configured and be skipped.
TEST_F(SignInControllerTest, TheSameKeyConfiguresOnceAndAFailedReconfigurationKeepsTheOldKey) {
    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    service.failNext("reconfigure", SignInServiceError(std::nullopt, "bad key", 0));
    EXPECT_THROW(run(controller.prepareEmailCode("ada@example.com", true,
                                                 signInConfig(Text("pk_test_two")))),
                 SignInServiceError);
    EXPECT_EQ(controller.configuredPublishableKey(), "pk_test_one");
    run(controller.prepareEmailCode("ada@example.com", true, signInConfig(Text("pk_test_two"))));
    EXPECT_EQ(controller.configuredPublishableKey(), "pk_test_two");

    std::vector<std::string> configurations;
    for (const auto& call : service.calls()) {
        // The search also matches "reconfigure", so both kinds of call are collected in order.
        if (call.find("configure") != std::string::npos) {
            configurations.push_back(call);
        }
    }
    // Two preparations with the first key give one "configure". The second key appears twice
    // because the refused call is recorded as well as the retry.
    EXPECT_EQ(configurations,
              (std::vector<std::string>{"configure pk_test_one", "reconfigure pk_test_two",
                                        "reconfigure pk_test_two"}));
}

// Failure is reported as false instead of an exception, and a pending attempt is dropped in either
// case.
TEST_F(SignInControllerTest, SignOutNeverThrowsAndAlwaysDropsTheAttempt) {
    // Without configuration and without a config: false, and the service is not asked.
    EXPECT_FALSE(run(controller.signOut(std::nullopt)));
    EXPECT_TRUE(service.calls().empty());
    // A config that cannot configure: false.
    EXPECT_FALSE(run(controller.signOut(AuthConfigResponse{})));
    EXPECT_TRUE(service.calls().empty());

    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    ASSERT_TRUE(controller.pendingAttempt());
    // No config is needed from here on, since the preparation above has configured the service.
    service.failNext("signOut", SignInServiceError(std::nullopt, "offline", 0));
    EXPECT_FALSE(run(controller.signOut(std::nullopt)));
    EXPECT_FALSE(controller.pendingAttempt());

    run(controller.prepareEmailCode("ada@example.com", true, signInConfig()));
    EXPECT_TRUE(run(controller.signOut(std::nullopt)));
    EXPECT_FALSE(controller.pendingAttempt());
}

// On a fresh controller the given config makes sign-out possible. The service is told to sign out
// without first being asked whether it holds a session.
TEST_F(SignInControllerTest, SignOutConfiguresFromTheGivenConfigFirst) {
    EXPECT_TRUE(run(controller.signOut(signInConfig())));
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"configure pk_test_one", "signOut"}));
}

} // namespace
} // namespace murla
