/*
 * Moves through the guided setup by position in the step table, so reordering the entries there
 * changes both directions.
 */
#include "app/onboarding/MacOnboardingStep.hpp"

namespace murla {

namespace {
constexpr auto& kSteps = EnumTable<MacOnboardingStep>::entries;

std::size_t indexOf(MacOnboardingStep step) {
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        if (kSteps[i].value == step) {
            return i;
        }
    }
    // A value the table lacks counts as the first entry: next would then give processing and
    // previous nothing.
    return 0;
}
} // namespace

std::optional<MacOnboardingStep> next(MacOnboardingStep step) {
    const std::size_t index = indexOf(step);
    if (index + 1 >= kSteps.size()) {
        return std::nullopt;
    }
    return kSteps[index + 1].value;
}

std::optional<MacOnboardingStep> previous(MacOnboardingStep step) {
    const std::size_t index = indexOf(step);
    if (index == 0) {
        return std::nullopt;
    }
    return kSteps[index - 1].value;
}

} // namespace murla
