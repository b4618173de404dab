#pragma once

// The five steps of the guided setup, in order, and the two processing tracks it offers. The
// step reached is stored by its raw value ("murla.onboarding.step") so that an interrupted setup
// resumes there; raw values match exactly, letter case included.

#include "base/Enum.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace murla {

enum class MacOnboardingStep { welcome, processing, permissions, tryMurla, success };

template <> struct EnumTable<MacOnboardingStep> {
    static constexpr std::array entries{
        EnumEntry{MacOnboardingStep::welcome, "welcome"},
        EnumEntry{MacOnboardingStep::processing, "processing"},
        EnumEntry{MacOnboardingStep::permissions, "permissions"},
        EnumEntry{MacOnboardingStep::tryMurla, "tryMurla"},
        EnumEntry{MacOnboardingStep::success, "success"},
    };
};

// The step after / before; none after success and before welcome.
std::optional<MacOnboardingStep> next(MacOnboardingStep step);
std::optional<MacOnboardingStep> previous(MacOnboardingStep step);

enum class OnboardingTrack { cloud, local };

template <> struct EnumTable<OnboardingTrack> {
    static constexpr std::array entries{
        EnumEntry{OnboardingTrack::cloud, "cloud"},
        EnumEntry{OnboardingTrack::local, "local"},
    };
};

inline constexpr std::string_view kOnboardingStepKey = "murla.onboarding.step";
inline constexpr std::string_view kOnboardingTrackKey = "murla.onboarding.track";
inline constexpr std::string_view kOnboardingCompletedAtKey = "murla.onboarding.completedAt";

} // namespace murla
