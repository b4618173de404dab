/*
 * Turns one snapshot of the sign-in state into the content the card draws. signInCard picks the
 * e-mail or the code step from emailCodeSent, asks canSubmitSignIn whether the button may act, and
 * derives the texts, the button's opacity and the enabled controls from that. Nothing is kept
 * between calls, so the content has to be built again when an input changes.
 */
#include "app/onboarding/SignInCardModel.hpp"

#include "base/Unicode.hpp"

#include <algorithm>

namespace murla {

bool canSubmitSignIn(const SignInCardInputs& inputs) {
    if (inputs.submissionPending || inputs.signingIn) {
        return false;
    }
    // Only the current step's field counts: an e-mail left from the first step does not make an
    // empty code submittable.
    const std::string& active = inputs.emailCodeSent ? inputs.codeInput : inputs.emailInput;
    if (unicode::trim(active).empty() || !inputs.authConfig) {
        return false;
    }
    // An absent gate counts as closed, and absent documents below as not ready.
    const auto& gate = inputs.authConfig->providerLaunchGate;
    if (!gate || !gate->open) {
        return false;
    }
    const auto& documents = inputs.authConfig->legalDocuments;
    if (!documents || !documents->isReadyForAcceptance()) {
        return false;
    }
    return inputs.consentAccepted;
}

SignInCardContent signInCard(const SignInCardInputs& inputs) {
    SignInCardContent content;
    const bool code = inputs.emailCodeSent;
    content.field = code ? SignInField::code : SignInField::email;
    content.busy = inputs.submissionPending || inputs.signingIn;
    content.canSubmit = canSubmitSignIn(inputs);
    if (code) {
        content.title = "Check your inbox";
        content.subtitle = "Enter the code sent to " + inputs.emailInput + ".";
        content.fieldCaption = "Verification code";
        content.placeholder = "Enter your code";
        content.fieldLabel = "Verification code";
        content.primaryTitle = content.busy ? "Verifying\u2026" : "Verify and continue";
    } else {
        content.title = "Sign in to Murla";
        content.subtitle = "Your writing, together on your computer.";
        content.fieldCaption = "Email address";
        content.placeholder = std::string(kSignInEmailPlaceholder);
        content.fieldLabel = "Email address";
        content.primaryTitle = content.busy ? "Sending\u2026" : "Send sign-in code";
    }
    // The code needs the consent too: while it is missing the controls stay on the code step,
    // or the code could never be submitted.
    content.showsConsent = !code || !inputs.consentAccepted;
    if (!inputs.errorMessage.empty()) {
        content.errorText = inputs.errorMessage;
    }
    // A busy card cannot submit, so busy is tested as well to keep the button at full strength
    // while a request runs.
    content.primaryOpacity = content.canSubmit || content.busy ? 1.0 : 0.5;
    content.showsUseAnotherEmail = code;
    content.controlsEnabled = !content.busy;
    content.markSize = inputs.compact ? 34 : 40;
    content.titlePointSize = inputs.compact ? 18 : 22;
    content.spacing = inputs.compact ? 14 : 18;
    content.padding = inputs.compact ? 16 : 22;
    return content;
}

SignInRect signInTextRect(SignInRect bounds, double naturalHeight) {
    // Bounds at y 10 and 40 high with a natural height of 18 give y 10 + 20 - 9 = 21.
    const double height = std::min(bounds.height, naturalHeight);
    return SignInRect{
        .x = bounds.x + 12,
        .y = bounds.y + bounds.height / 2 - height / 2,
        .width = std::max(0.0, bounds.width - 24),
        .height = height,
    };
}

} // namespace murla
