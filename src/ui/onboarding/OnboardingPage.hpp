#pragma once

// One step's page of the guided setup. A page reads the view's own state and the state object's
// values afresh on every refresh and calls the view's actions from its controls.

#include "app/onboarding/MacOnboardingStep.hpp"

#include <QWidget>

#include <memory>

namespace murla::ui {

class OnboardingView;

class OnboardingPage : public QWidget {
    Q_OBJECT

public:
    OnboardingPage(MacOnboardingStep step, OnboardingView& view);

    MacOnboardingStep step() const { return step_; }
    virtual void refresh() {}

protected:
    OnboardingView& view() const { return view_; }

private:
    MacOnboardingStep step_;
    OnboardingView& view_;
};

// The page of a step.
OnboardingPage* makeOnboardingPage(MacOnboardingStep step, OnboardingView& view);

} // namespace murla::ui
