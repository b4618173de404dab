// Progress through the guided setup and the processing track it applies.

#include "StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Drives the app state object through guided setup and checks what it remembers: the current step,
// the completion time, the chosen processing track and the mode that track leads to. Tests build
// the state with make(), adjust its session, hardware result or switches, call one operation, then
// compare the live properties with the stored preferences. Time comes from the fixture's clock, so
// expiry and completion times are exact. Warm-ups are queued, so a test calls settle() before
// counting them. The last test covers the preview of a pending import, which is rebuilt when voice
// history is switched.
class StateOnboardingTest : public ::testing::Test, protected StateFixture {
protected:
    // The expiry counts from the fixture clock at the moment of the call, so advancing the clock
    // afterwards shortens what is left. An absent argument leaves expiresAt unset, which stands
    // for a session without an expiry.
    CloudAuthSession sessionExpiringIn(std::optional<std::chrono::seconds> in) {
        CloudAuthSession session;
        session.token = Text("token");
        session.tokenType = Text("Bearer");
        if (in) {
            session.expiresAt = clock.now() + *in;
        }
        return session;
    }
    // Counts warm-ups that started: each one first clears the demo result.
    void watchWarmups(MurlaAppState& s) {
        // The returned subscription is stored in the fixture because the callback writes to this
        // object. As a member it is destroyed before the StateFixture base, so the callback cannot
        // outlive the counter's owner.
        warmupWatch = s.localRewriteDemoResult.observe([this](const auto&) { ++warmups; });
    }
    int warmups = 0;
    Subscription warmupWatch;
};

TEST_F(StateOnboardingTest, StepsAndCompletionAreSaved) {
    auto& s = make();
    s.setOnboardingStep(MacOnboardingStep::tryMurla);
    EXPECT_EQ(s.onboardingStepRawValue.value(), "tryMurla");
    EXPECT_EQ(standardDefaults.text("murla.onboarding.step"), "tryMurla");

    s.markOnboardingCompleted();
    const Timestamp first = clock.now();
    clock.advance(60s);
    s.markOnboardingCompleted();
    // Completing again overwrites the earlier time instead of keeping the first one: the clock
    // moved 60 s between the two calls, and both the property and the store hold first + 60 s.
    EXPECT_EQ(s.onboardingCompletedAt.value(), first + 60s);
    EXPECT_EQ(standardDefaults.date("murla.onboarding.completedAt"), first + 60s);
    EXPECT_EQ(standardDefaults.text("murla.onboarding.step"), "success");
    EXPECT_EQ(s.onboardingStepRawValue.value(), "success");

    // Read back at the next start.
    StateFixture relaunch;
    // Restoring does not validate the step. "Permissions" with a capital P matches no enum name,
    // so parseEnum yields nothing, yet the raw text survives unchanged. This second fixture is
    // seeded by hand.
    relaunch.standardDefaults.set("murla.onboarding.step", "Permissions");
    relaunch.standardDefaults.set("murla.onboarding.track", "local");
    const auto& again = relaunch.make();
    EXPECT_EQ(again.onboardingStepRawValue.value(), "Permissions");
    EXPECT_EQ(parseEnum<MacOnboardingStep>(again.onboardingStepRawValue.value()), std::nullopt);
    EXPECT_EQ(again.preferredOnboardingTrack.value(), "local");
    EXPECT_FALSE(again.onboardingCompletedAt.value());
}

TEST_F(StateOnboardingTest, CloudTrackNeedsAUsableSessionOrADevelopmentIdentity) {
    auto& s = make();
    struct Case {
        std::string name;
        // The two levels keep two cases apart: an empty inner value is a session that has no
        // expiry, while std::nullopt empties the outer one and signs the user out.
        std::optional<std::optional<std::chrono::seconds>> session; // outer absent: no session
        std::string devUser;
        bool can;
    };
    // More than 30 s must remain: exactly 30 s is already refused. The 20 s row shows that a
    // development id does not rescue a session that exists but is about to expire; the id counts
    // when there is no session, and blanks around it are ignored.
    const std::vector<Case> cases{
        {"no expiry", std::optional<std::chrono::seconds>{}, "", true},
        {"expires in an hour", 3600s, "", true},
        {"expires in 20 s", 20s, "dev-user", false},
        {"expires in exactly 30 s", 30s, "", false},
        {"no session, development id", std::nullopt, " dev-user ", true},
        {"no session, blank development id", std::nullopt, " \n ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.cloudAuthSession.set(c.session ? std::optional(sessionExpiringIn(*c.session))
                                         : std::nullopt);
        s.devUnsafeUserID.set(c.devUser);
        EXPECT_EQ(s.canActivateCloudOnboardingTrack(), c.can);
    }
}

TEST_F(StateOnboardingTest, LocalTrackOnAComputerWithoutLocalModelsSelectsCloud) {
    auto& s = make();
    watchWarmups(s);
    test::Internals::localModelResourcePreflight(s).hardware.supportsLocalTextModels = false;
    test::Internals::localModelResourcePreflight(s).hardware.architectureName = "Intel";
    s.applyOnboardingTrack(OnboardingTrack::local);
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::cloud);
    EXPECT_EQ(s.statusMessage.value(),
              "Local models are unavailable on this computer. Cloud processing selected.");
    // The saved track and the activity entry name the track that took effect, not the local one
    // that was requested.
    EXPECT_EQ(s.preferredOnboardingTrack.value(), "cloud");
    EXPECT_EQ(standardDefaults.text("murla.onboarding.track"), "cloud");
    ASSERT_FALSE(s.telemetryEvents.value().empty());
    EXPECT_EQ(s.telemetryEvents.value().front().kind, "onboarding.processing_track");
    EXPECT_EQ(s.telemetryEvents.value().front().summary, Text("Selected cloud track"));

    // The cloud track without a usable session and without local models: stays cloud.
    s.activeMode.set(ProcessingMode::local);
    s.applyOnboardingTrack(OnboardingTrack::cloud);
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::local) << "nothing to switch to";
    settle();
    EXPECT_GT(warmups, 0);
}

TEST_F(StateOnboardingTest, CloudTrackWithoutASessionFallsBackToLocalAndWarmsItUp) {
    auto& s = make();
    watchWarmups(s);
    s.activeMode.set(ProcessingMode::cloud);
    s.applyOnboardingTrack(OnboardingTrack::cloud);
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::local);
    EXPECT_EQ(s.statusMessage.value(), "") << "no status for this fallback";
    // Here the preference keeps the requested cloud track although the mode fell back to local,
    // unlike the forced move from local to cloud, which rewrites it.
    EXPECT_EQ(standardDefaults.text("murla.onboarding.track"), "cloud");
    EXPECT_EQ(warmups, 0) << "the warm-up starts on a later turn";
    settle();
    EXPECT_EQ(warmups, 1);

    // With a usable session the cloud track starts no warm-up.
    s.cloudAuthSession.set(sessionExpiringIn(std::nullopt));
    s.applyOnboardingTrack(OnboardingTrack::cloud);
    settle();
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::cloud);
    EXPECT_EQ(warmups, 1);

    // The counter is never reset, so it reads 1 after the fallback, still 1 after the cloud track,
    // and 2 after this explicit local choice.
    s.applyOnboardingTrack(OnboardingTrack::local);
    settle();
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::local);
    EXPECT_EQ(s.preferredOnboardingTrack.value(), "local");
    EXPECT_EQ(warmups, 2);
}

TEST_F(StateOnboardingTest, ThePendingImportPreviewFollowsTheVoiceHistorySwitch) {
    auto& s = make();
    s.refreshManualImportPreviewAvailability();
    EXPECT_FALSE(s.manualImportPreview.value()) << "nothing pending";

    // Placing the envelope builds no preview by itself; setting the switch does. The expected
    // previews are made from the same pending payload, so the switch value passed as second
    // argument is what differs between the two checks.
    test::Internals::pendingManualImportEnvelope(s) = ManualExportImportEnvelope{};
    s.voiceHistoryEnabled.set(true);
    ASSERT_TRUE(s.manualImportPreview.value());
    EXPECT_EQ(
        *s.manualImportPreview.value(),
        ManualExportImportPreview(test::Internals::pendingManualImportEnvelope(s)->payload, true));
    s.voiceHistoryEnabled.set(false);
    EXPECT_EQ(
        *s.manualImportPreview.value(),
        ManualExportImportPreview(test::Internals::pendingManualImportEnvelope(s)->payload, false));
}

} // namespace
} // namespace murla
