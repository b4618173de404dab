#include "ui/onboarding/OnboardingPage.hpp"

#include "ui/onboarding/OnboardingTryPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"

namespace murla::ui {

OnboardingPage::OnboardingPage(MacOnboardingStep step, OnboardingView& view)
    : QWidget(&view), step_(step), view_(view) {}

OnboardingPage* makeOnboardingPage(MacOnboardingStep step, OnboardingView& view) {
    switch (step) {
    case MacOnboardingStep::tryMurla: return new OnboardingTryPage(view);
    case MacOnboardingStep::success: return new OnboardingSuccessPage(view);
    case MacOnboardingStep::welcome:
    case MacOnboardingStep::processing:
    case MacOnboardingStep::permissions: break;
    }
    return new OnboardingPage(step, view);
}

} // namespace murla::ui
