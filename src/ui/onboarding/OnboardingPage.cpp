/*
 * Creates the page widget for a setup step, as a child of the view, which therefore owns it and
 * must outlive the reference the page keeps.
 */
#include "ui/onboarding/OnboardingPage.hpp"

#include "ui/onboarding/OnboardingSetupPages.hpp"
#include "ui/onboarding/OnboardingTryPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"

namespace murla::ui {

OnboardingPage::OnboardingPage(MacOnboardingStep step, OnboardingView& view)
    : QWidget(&view), step_(step), view_(view) {}

OnboardingPage* makeOnboardingPage(MacOnboardingStep step, OnboardingView& view) {
    switch (step) {
    case MacOnboardingStep::tryMurla:
        return new OnboardingTryPage(view);
    case MacOnboardingStep::success:
        return new OnboardingSuccessPage(view);
    case MacOnboardingStep::processing:
        return new OnboardingProcessingPage(view);
    case MacOnboardingStep::permissions:
        return new OnboardingPermissionsPage(view);
    case MacOnboardingStep::welcome:
        // Leaves the switch so that welcome and any value without a case share the return below;
        // the result is never null.
        break;
    }
    return new OnboardingWelcomePage(view);
}

} // namespace murla::ui
