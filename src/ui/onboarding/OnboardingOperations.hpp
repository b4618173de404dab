#pragma once

// What the onboarding view's buttons start outside it, handed in by whoever makes the view (the
// window's presenter, from the composition root).

#include "base/async/Task.hpp"

#include <functional>

namespace murla {
class MurlaAppState;
} // namespace murla

namespace murla::ui {

struct OnboardingOperations {
    // The dictation Try Dictate starts; the composition root passes the hot key's toggle. Empty:
    // Try Dictate ends after the microphone answer.
    std::function<Task<void>(MurlaAppState&)> toggleDictation;
};

} // namespace murla::ui
