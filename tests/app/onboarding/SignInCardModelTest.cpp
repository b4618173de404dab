// The sign-in card's rules: when it can submit, what it shows busy, where focus goes, where the
// field's text sits.

#include "app/onboarding/SignInCardModel.hpp"
#include "support/account/LegalDocuments.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace murla {
namespace {

// Inputs that meet every submit condition in the chosen step. Both fields are filled whichever
// step is active, so a test can break one thing and know that nothing else stops the submission.
SignInCardInputs submittable(bool codeStep) {
    SignInCardInputs inputs;
    inputs.emailCodeSent = codeStep;
    inputs.emailInput = "ada@example.com";
    inputs.codeInput = "123456";
    inputs.consentAccepted = true;
    inputs.authConfig = test::signInConfigWith();
    return inputs;
}

TEST(SignInCardModel, EachConditionAloneKeepsBothStepsFromSubmitting) {
    // Each entry spoils one condition of inputs that are otherwise ready, by reference, so the
    // change lands in the caller's copy. The blank entry looks at emailCodeSent to hit the active
    // step's field; blanking the other one would leave the card submittable and fail the case.
    const std::vector<std::pair<const char*, std::function<void(SignInCardInputs&)>>> breaks{
        {"own submission pending", [](auto& i) { i.submissionPending = true; }},
        {"signing in elsewhere", [](auto& i) { i.signingIn = true; }},
        {"blank input", [](auto& i) { (i.emailCodeSent ? i.codeInput : i.emailInput) = " \n\t "; }},
        {"no configuration", [](auto& i) { i.authConfig.reset(); }},
        {"no launch gate", [](auto& i) { i.authConfig->providerLaunchGate.reset(); }},
        {"closed launch gate", [](auto& i) { i.authConfig->providerLaunchGate->open = false; }},
        {"no documents", [](auto& i) { i.authConfig->legalDocuments.reset(); }},
        {"documents not effective",
         [](auto& i) { i.authConfig->legalDocuments->effective = false; }},
        {"no consent", [](auto& i) { i.consentAccepted = false; }},
    };
    for (bool codeStep : {false, true}) {
        // The untouched inputs have to pass first, or the refusals below could come from the
        // fixture instead of the broken condition.
        EXPECT_TRUE(canSubmitSignIn(submittable(codeStep)));
        for (const auto& [name, change] : breaks) {
            SCOPED_TRACE(::testing::Message() << name << (codeStep ? " (code)" : " (e-mail)"));
            // Fresh inputs for each case, because a change left over from the previous one would
            // hide a condition that is no longer checked.
            auto inputs = submittable(codeStep);
            change(inputs);
            EXPECT_FALSE(canSubmitSignIn(inputs));
            EXPECT_FALSE(signInCard(inputs).canSubmit);
        }
    }
    // Only the active step's input counts.
    auto inputs = submittable(false);
    inputs.codeInput.clear();
    EXPECT_TRUE(canSubmitSignIn(inputs));
}

TEST(SignInCardModel, StepsBusyLookAndErrorRow) {
    auto email = submittable(false);
    // The padding spaces do not block submitting, as the full opacity below shows, and they
    // reappear untrimmed in the code step's subtitle.
    email.emailInput = " ada@example.com ";
    auto content = signInCard(email);
    EXPECT_EQ(content.title, "Sign in to Murla");
    EXPECT_EQ(content.subtitle, "Your writing, together on your computer.");
    EXPECT_EQ(content.fieldCaption, "Email address");
    EXPECT_EQ(content.placeholder, "name@example.com");
    EXPECT_EQ(content.primaryTitle, "Send sign-in code");
    EXPECT_EQ(content.primaryOpacity, 1.0);
    EXPECT_TRUE(content.showsConsent);
    EXPECT_FALSE(content.showsUseAnotherEmail);
    EXPECT_FALSE(content.errorText);

    auto code = email;
    code.emailCodeSent = true;
    content = signInCard(code);
    EXPECT_EQ(content.title, "Check your inbox");
    EXPECT_EQ(content.subtitle, "Enter the code sent to  ada@example.com .") << "as typed";
    EXPECT_EQ(content.fieldCaption, "Verification code");
    EXPECT_EQ(content.placeholder, "Enter your code");
    EXPECT_EQ(content.primaryTitle, "Verify and continue");
    EXPECT_FALSE(content.showsConsent);
    EXPECT_TRUE(content.showsUseAnotherEmail);
    code.consentAccepted = false;
    EXPECT_TRUE(signInCard(code).showsConsent) << "else the code could never be submitted";

    // Busy because another caller signs in: full opacity, disabled, busy labels.
    auto busy = submittable(false);
    busy.signingIn = true;
    content = signInCard(busy);
    EXPECT_TRUE(content.busy);
    EXPECT_FALSE(content.canSubmit);
    EXPECT_EQ(content.primaryOpacity, 1.0);
    EXPECT_EQ(content.primaryTitle, "Sending\u2026");
    EXPECT_FALSE(content.controlsEnabled);
    busy.emailCodeSent = true;
    EXPECT_EQ(signInCard(busy).primaryTitle, "Verifying\u2026");

    auto waiting = submittable(false);
    waiting.emailInput = "  ";
    // Half opacity marks a button that waits for input. The busy card above cannot submit either
    // but keeps 1.0, so opacity does not simply mirror canSubmit.
    EXPECT_EQ(signInCard(waiting).primaryOpacity, 0.5);

    waiting.errorMessage = " ";
    EXPECT_EQ(signInCard(waiting).errorText, " ") << "a message of one space shows a row";

    auto compact = submittable(false);
    compact.compact = true;
    content = signInCard(compact);
    EXPECT_EQ(content.markSize, 34);
    EXPECT_EQ(content.titlePointSize, 18);
    EXPECT_EQ(content.spacing, 14);
    EXPECT_EQ(content.padding, 16);
}

TEST(SignInCardModel, FocusRequestsSurviveALateBlurOfTheOtherField) {
    SignInFocus focus;
    focus = focus.request(SignInField::email);
    EXPECT_EQ(focus.requested, SignInField::email);
    focus = SignInFocus::afterStepChange(true);
    EXPECT_EQ(focus.requested, SignInField::code);
    // A blur clears the request when it names the requested field. Code is requested here, so the
    // blur of email changes nothing; the next blur names code and leaves nullopt.
    focus = focus.blur(SignInField::email);
    EXPECT_EQ(focus.requested, SignInField::code) << "the old field's late focus-out";
    focus = focus.blur(SignInField::code);
    EXPECT_EQ(focus.requested, std::nullopt);
    EXPECT_EQ(SignInFocus::afterStepChange(false).requested, SignInField::email);
}

TEST(SignInCardModel, TheTextSitsCentredTwelveInFromEitherSide) {
    // Width is 200 - 2 x 12 = 176, and the text, 17 high, is centred by (20 - 17) / 2 = 1.5.
    EXPECT_EQ(signInTextRect({0, 0, 200, 20}, 17), (SignInRect{12, 1.5, 176, 17}));
    // 20 - 24 would be negative, so the width stops at 0, while the left edge still moves in to 10
    // + 12 = 22.
    EXPECT_EQ(signInTextRect({10, 5, 20, 20}, 17), (SignInRect{22, 6.5, 0, 17}));
    // The field is lower than the text, so the height is cut to 10 and the top stays at 0 instead
    // of going to -3.5.
    EXPECT_EQ(signInTextRect({0, 0, 240, 10}, 17), (SignInRect{12, 0, 216, 10}));
}

} // namespace
} // namespace murla
