#pragma once

// The e-mail code sign-in card, decided without widgets: which step shows, its texts, whether
// it can submit, the busy look, where keyboard focus goes, and where the field's text sits.

#include "core/wire/AuthConfigResponse.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace murla {

enum class SignInField { email, code };

struct SignInCardInputs {
    bool emailCodeSent = false;
    std::string emailInput;
    std::string codeInput;
    bool consentAccepted = false;
    // The state object's sign-in state is signingIn (whoever started it).
    bool signingIn = false;
    // This card's own submission is running.
    bool submissionPending = false;
    std::optional<AuthConfigResponse> authConfig;
    std::string errorMessage;
    bool compact = false;
};

struct SignInCardContent {
    SignInField field = SignInField::email;
    bool busy = false;
    bool canSubmit = false;
    std::string title;
    std::string subtitle;
    std::string fieldCaption;
    std::string placeholder;
    std::string fieldLabel;
    bool showsConsent = true;
    // None: no error row (an error of one space still shows one).
    std::optional<std::string> errorText;
    std::string primaryTitle;
    // 1 while it can submit or a request runs, 0.5 while it waits for input.
    double primaryOpacity = 0.5;
    bool showsUseAnotherEmail = false;
    // Field, consent and "Use another email" take input only while not busy.
    bool controlsEnabled = true;
    double markSize = 40;
    double titlePointSize = 22;
    double spacing = 18;
    double padding = 22;

    bool operator==(const SignInCardContent&) const = default;
};

inline constexpr std::string_view kSignInEmailPlaceholder = "name@example.com";

bool canSubmitSignIn(const SignInCardInputs& inputs);
SignInCardContent signInCard(const SignInCardInputs& inputs);

// Which field should hold keyboard focus. A blur reported by a field clears only its own
// request, so a late focus-out of the old field cannot undo a newer request.
struct SignInFocus {
    std::optional<SignInField> requested;

    SignInFocus request(SignInField field) const { return {field}; }
    SignInFocus blur(SignInField field) const { return requested == field ? SignInFocus{} : *this; }
    // After the step changed (not on first appearance): the new step's field.
    static SignInFocus afterStepChange(bool emailCodeSent) {
        return {emailCodeSent ? SignInField::code : SignInField::email};
    }

    bool operator==(const SignInFocus&) const = default;
};

struct SignInRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const SignInRect&) const = default;
};

// The field's text inside its bounds: at most its natural height, centred vertically, 12 in from
// either side (no negative width).
SignInRect signInTextRect(SignInRect bounds, double naturalHeight);

} // namespace murla
