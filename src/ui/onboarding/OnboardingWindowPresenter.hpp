#pragma once

// The onboarding window: made on demand, brought in front of what the user is doing, and
// forgotten when it closes. While one is open, present() only brings it forward (its view and
// step stay); a closed window is gone, so the next present() builds a new view, which resumes at
// the stored step, or at welcome once the setup was completed.

#include "ui/onboarding/OnboardingOperations.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace murla {
class LocalModelDownloadManager;
class MurlaAppState;
} // namespace murla

namespace murla::ui {

class OnboardingView;

class OnboardingWindowPresenter {
public:
    static constexpr const char* kTitle = "Welcome to Murla";
    static constexpr const char* kObjectName = "MurlaOnboardingWindow";

    // Brings a window to the front: un-minimize, show, raise, activate. X11 focus-stealing
    // prevention may still refuse the activation.
    using WindowActivator = std::function<void(QWidget& window)>;

    OnboardingWindowPresenter() = delete;

    // Main thread. `appState` and `localModels` must outlive the window; `operations` go to the
    // view a new window is made with (a window already open keeps its own).
    static void present(MurlaAppState& appState, LocalModelDownloadManager& localModels,
                        OnboardingOperations operations = {});
    // The open window; null when none is open.
    static QWidget* window();
    static OnboardingView* view();
    // Tests replace the activation; an empty one restores the standard sequence.
    static void setWindowActivator(WindowActivator activator);
    static void activate(QWidget& window);
};

} // namespace murla::ui
