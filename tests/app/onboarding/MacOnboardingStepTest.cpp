/*
 * Checks that the guided setup's steps form one chain that can be walked both ways, with nullopt
 * beyond either end, and that steps and tracks are parsed from their exact raw names.
 */
#include "app/onboarding/MacOnboardingStep.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

TEST(MacOnboardingStep, StepsRunForwardAndBackInOrder) {
    using S = MacOnboardingStep;
    const S order[] = {S::welcome, S::processing, S::permissions, S::tryMurla, S::success};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(next(order[i]), order[i + 1]);
        EXPECT_EQ(previous(order[i + 1]), order[i]);
    }
    EXPECT_EQ(next(S::success), std::nullopt);
    EXPECT_EQ(previous(S::welcome), std::nullopt);
}

TEST(MacOnboardingStep, RawValuesMatchExactly) {
    EXPECT_EQ(rawValue(MacOnboardingStep::tryMurla), "tryMurla");
    EXPECT_EQ(parseEnum<MacOnboardingStep>("permissions"), MacOnboardingStep::permissions);
    // Parsing neither folds case nor trims: "trymurla" and " welcome" each differ from a real name
    // by one character and must give nullopt.
    for (const char* other : {"Welcome", "trymurla", "SUCCESS", " welcome", ""}) {
        EXPECT_EQ(parseEnum<MacOnboardingStep>(other), std::nullopt) << other;
    }
    EXPECT_EQ(parseEnum<OnboardingTrack>("local"), OnboardingTrack::local);
    EXPECT_EQ(parseEnum<OnboardingTrack>("Cloud"), std::nullopt);
}

} // namespace
