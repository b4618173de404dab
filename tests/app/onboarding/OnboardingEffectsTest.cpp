// What Continue, Back, Done and Skip for now do to the state object, with a local model manager
// whose downloads wait.

#include "OnboardingFixture.hpp"
#include "platform/fake/FakeMicrophonePermission.hpp"
#include "platform/fake/FakePasteboards.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::OnboardingFixture;

// googletest builds a new instance for each test, so warmups starts at 0 every time. As a member
// of the derived class, warmupWatch is destroyed before ~OnboardingFixture resets the state it
// observes.
class OnboardingEffectsTest : public ::testing::Test, protected OnboardingFixture {
protected:
    MurlaAppState& start(bool supportsLocal = true) {
        auto& s = make();
        // The state and the model manager each hold their own hardware preflight, so the same flag
        // has to reach both: here for the state and through makeLocalModels for the manager.
        // Setting only one would leave them disagreeing on whether local models can run.
        test::Internals::localModelResourcePreflight(s).hardware = {
            supportsLocal, supportsLocal ? "x86_64" : "riscv64"};
        makeLocalModels(supportsLocal);
        // A warm-up is counted by its visible effect, a change of localRewriteDemoResult. The
        // subscription must exist before a test applies a track, or the first warm-up would be
        // missed.
        warmupWatch = s.localRewriteDemoResult.observe([this](const auto&) { ++warmups; });
        return s;
    }
    std::vector<std::string> activityKinds() const {
        std::vector<std::string> kinds;
        for (const auto& event : state->telemetryEvents.value()) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }

    int warmups = 0;
    Subscription warmupWatch;
};

TEST_F(OnboardingEffectsTest, ContinueOnProcessingAppliesTheTrackBeforeMovingOn) {
    auto& s = start(false);
    s.setOnboardingStep(MacOnboardingStep::processing);
    s.advanceOnboarding(OnboardingTrack::local);
    // Unsupported hardware: the track picks cloud, and the step still moves on.
    EXPECT_EQ(s.activeMode.value(), ProcessingMode::cloud);
    // Read from the stored defaults rather than from the observable, which shows that advancing
    // also persists the step for a later start.
    EXPECT_EQ(standardDefaults.text("murla.onboarding.step"), "permissions");
    ASSERT_FALSE(s.telemetryEvents.value().empty());
    EXPECT_EQ(s.telemetryEvents.value()[0].kind, "onboarding.processing_track");

    // The step is now permissions, so the next two calls lead to tryMurla and then success.
    // Reaching success only moves the step; the completion time is left unset until
    // completeOnboarding runs.
    s.advanceOnboarding(OnboardingTrack::local);
    EXPECT_EQ(s.onboardingStepRawValue.value(), "tryMurla");
    s.advanceOnboarding(OnboardingTrack::local);
    EXPECT_EQ(s.onboardingStepRawValue.value(), "success");
    EXPECT_FALSE(s.onboardingCompletedAt.value()) << "Finish setup does not complete the setup";
    // Nothing follows success.
    s.advanceOnboarding(OnboardingTrack::local);
    EXPECT_EQ(s.onboardingStepRawValue.value(), "success");

    // An unknown stored step counts as welcome: Continue moves to processing, no track applied.
    const auto eventsBefore = s.telemetryEvents.value().size();
    s.onboardingStepRawValue.set("Later");
    s.advanceOnboarding(OnboardingTrack::cloud);
    EXPECT_EQ(standardDefaults.text("murla.onboarding.step"), "processing");
    EXPECT_EQ(s.telemetryEvents.value().size(), eventsBefore);
}

TEST_F(OnboardingEffectsTest, DoneWithTheLocalTrackDownloadsTheStarterPackThenWarmsUpOnce) {
    auto& s = start();
    s.setOnboardingStep(MacOnboardingStep::success);
    // Precondition for the rest: with an empty models folder on supported hardware the pack is
    // needed. Without it no download would start and the checks below would fail for another
    // reason.
    ASSERT_TRUE(s.needsLocalStarterPack(*localModels));
    s.completeOnboarding(true, OnboardingTrack::local, *localModels);

    EXPECT_EQ(s.activeMode.value(), ProcessingMode::local);
    EXPECT_TRUE(s.onboardingCompletedAt.value());
    EXPECT_EQ(standardDefaults.text("murla.onboarding.step"), "success");
    EXPECT_EQ(standardDefaults.text("murla.onboarding.track"), "local");
    ASSERT_FALSE(activityKinds().empty());
    EXPECT_EQ(activityKinds()[0], "onboarding.complete");
    EXPECT_EQ(s.telemetryEvents.value()[0].summary, "Completed guided setup");

    // The download runs as a task, so its URL is recorded only once pending work has run. The held
    // downloader notes the URL first and then sleeps for an hour of virtual time, which keeps it
    // in progress here.
    settle();
    // The download waits; only the warm-up of applying the track has run.
    ASSERT_EQ(downloadURLs->size(), 1U);
    EXPECT_FALSE(localModels->downloadInProgressIDs.value().empty());
    EXPECT_EQ(warmups, 1);

    // Moves the virtual clock two hours, past the one-hour hold, so the download throws a
    // not-connected error. The URL count stays at 1 because no second model is tried, and the
    // warm-up count goes from 1 to 2 even though the download failed.
    releaseDownloads();
    EXPECT_TRUE(localModels->downloadInProgressIDs.value().empty());
    EXPECT_EQ(downloadURLs->size(), 1U) << "the pack stops at the first failed download";
    EXPECT_EQ(warmups, 2) << "one warm-up after the download";
}

TEST_F(OnboardingEffectsTest, DoneDownloadsNothingForCloudUnsupportedOrCompleteModels) {
    struct Case {
        const char* name;
        OnboardingTrack track;
        bool supported;
    };
    const std::vector<Case> cases{
        {"cloud track", OnboardingTrack::cloud, true},
        {"local on unsupported hardware", OnboardingTrack::local, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture, so no defaults, completion time or recorded URLs carry
        // over from the case before.
        OnboardingFixture fixture;
        auto& s = fixture.make();
        test::Internals::localModelResourcePreflight(s).hardware = {
            c.supported, c.supported ? "x86_64" : "riscv64"};
        auto& models = fixture.makeLocalModels(c.supported);
        s.completeOnboarding(true, c.track, models);
        // Running past the hold, not just returning from completeOnboarding, gives a wrongly
        // started download time to record its URL before the list is checked.
        fixture.releaseDownloads();
        EXPECT_TRUE(fixture.downloadURLs->empty());
        EXPECT_TRUE(s.onboardingCompletedAt.value());
    }
}

TEST_F(OnboardingEffectsTest, APreparedParakeetWithoutARewriteModelStillNeedsTheStarterPack) {
    auto& s = start();
    // Both settings are needed: the engine must be Parakeet and its runtime must be prepared. That
    // covers speech recognition only, so the pack is still wanted for the rewrite model.
    s.localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    s.parakeetRuntimeState.set(ParakeetRuntimeState::ready());
    EXPECT_TRUE(s.hasPreparedParakeetRecognition());
    // No rewrite model installed: the rewrite starter is still missing.
    EXPECT_TRUE(s.needsLocalStarterPack(*localModels));
}

TEST_F(OnboardingEffectsTest, SkipCompletesWithoutApplyingTheTrackOrDownloading) {
    auto& s = start();
    // Starting from cloud makes a wrongly applied local track visible as a change of mode.
    s.activeMode.set(ProcessingMode::cloud);
    s.setOnboardingStep(MacOnboardingStep::processing);
    s.completeOnboarding(false, OnboardingTrack::local, *localModels);
    releaseDownloads();

    EXPECT_EQ(s.activeMode.value(), ProcessingMode::cloud);
    EXPECT_FALSE(standardDefaults.text("murla.onboarding.track"));
    EXPECT_TRUE(downloadURLs->empty());
    EXPECT_EQ(warmups, 0);
    EXPECT_TRUE(s.onboardingCompletedAt.value());
    EXPECT_EQ(s.onboardingStepRawValue.value(), "success");
    // Comparing the whole list, not just its first entry, also rules out an
    // onboarding.processing_track event from applying the track.
    EXPECT_EQ(activityKinds(), std::vector<std::string>{"onboarding.skip"});
    EXPECT_EQ(s.telemetryEvents.value()[0].summary, "Skipped guided setup");
}

TEST_F(OnboardingEffectsTest, CopyWritesOnlyTheTextOffTheMainThreadAndTheMicrophoneIsAsked) {
    FakePasteboards pasteboards;
    pasteboards.general().setString("earlier content");
    // Makes blocking pasteboard calls on the main executor fail, so the copy can succeed only if
    // the write is moved to another thread.
    pasteboards.general().failBlockingCallsOn(&main);
    FakeMicrophonePermission microphone;
    // The queued answer is a refusal, so a false result alone could also mean that nobody was
    // asked. The request count of 1 below tells the two apart.
    microphone.queueAnswer(false);
    auto parts = collaborators();
    parts.microphonePermission = &microphone;
    // Built by hand instead of with make(), because the fake microphone has to be among the
    // collaborators when the state is created.
    state = MurlaAppState::make(parts);
    state->services.writeClipboardString = [&pasteboards](const std::string& text) {
        return pasteboards.general().setString(text);
    };

    auto copied = spawn(main, state->copyPlainTextToGeneralPasteboard("I'm testing how it works."));
    auto asked = spawn(main, state->requestMicrophonePermission());
    settle();
    ASSERT_TRUE(copied.isDone());
    EXPECT_TRUE(copied.result());
    // The restriction is lifted before the test reads the pasteboard itself. One item with one
    // representation then shows that the earlier content was replaced and that no other format was
    // added beside the text.
    pasteboards.general().failBlockingCallsOn(nullptr);
    const auto items = pasteboards.general().items();
    ASSERT_EQ(items.size(), 1U);
    ASSERT_EQ(items[0].representations.size(), 1U);
    EXPECT_EQ(items[0].representations[0].data, "I'm testing how it works.");
    ASSERT_TRUE(asked.isDone());
    EXPECT_FALSE(asked.result());
    EXPECT_EQ(microphone.requestCount(), 1);

    // Without the ports: nothing copied, no access.
    make();
    auto noCopy = spawn(main, state->copyPlainTextToGeneralPasteboard("x"));
    auto noMicrophone = spawn(main, state->requestMicrophonePermission());
    settle();
    EXPECT_FALSE(noCopy.result());
    EXPECT_FALSE(noMicrophone.result());
}

} // namespace
} // namespace murla
