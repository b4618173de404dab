// The state object as created: initial values, the lazily made transcribers and their idle
// unload, the recorder mirrors, the accessibility answer, and what goes with the object.

#include "StateFixture.hpp"

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/state/StateHelpers.hpp"
#include "base/async/Sleep.hpp"
#include "support/account/FakeSignInServiceClient.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Base of all the tests here, including those on the transcribers. A test changes the fixture's
// collaborators first and then calls make(), because the state picks them up when it is made.
class MurlaAppStateTest : public ::testing::Test, protected StateFixture {};

TEST_F(MurlaAppStateTest, FreshObjectShowsItsInitialValues) {
    const MurlaAppState& s = make();
    // All conditions are worked out while the table is built, so the loop only reports them. The
    // state has not been settled at that point, which means that these are the values before any
    // answer from the blocking executor.
    const std::pair<const char*, bool> checks[] = {
        {"dictation idle", s.dictationState.value() == DictationLoopState::idle()},
        {"edit loop idle", s.loopState.value() == EditLoopState::idle()},
        {"route local", s.activeMode.value() == ProcessingMode::local},
        {"post-processing fix",
         s.dictationPostProcessingMode.value() == DictationPostProcessingMode::fix},
        {"language automatic", s.dictationLanguage.value() == DictationLanguage::automatic},
        {"whisper engine",
         s.localSpeechRecognitionEngine.value() == LocalSpeechRecognitionEngine::whisper},
        {"parakeet not prepared",
         s.parakeetRuntimeState.value() == ParakeetRuntimeState::notPrepared()},
        {"auto-warm on", s.localRewriteAutoWarmEnabled.value()},
        {"keep loaded five minutes",
         s.localRewriteKeepLoadedPolicy.value() == LocalRewriteKeepLoadedPolicy::fiveMinutes},
        {"onboarding step welcome", s.onboardingStepRawValue.value() == "welcome"},
        {"retention 30 days", s.voiceHistoryRetentionDays.value() == 30},
        {"execution policy automatic",
         s.defaultModelExecutionPolicy.value() == ModelExecutionPolicy::automatic},
        {"translation pair English/Spanish",
         s.translationFirstLanguageName.value() == "English" &&
             s.translationFirstLanguageCode.value() == "en" &&
             s.translationSecondLanguageName.value() == "Spanish" &&
             s.translationSecondLanguageCode.value() == "es"},
        {"last action edit", s.lastWritingActionKind.value() == WritingActionKind::edit},
        {"support unsupported",
         s.integrationSupportLevel.value() == IntegrationSupportLevel::unsupported},
        {"adapter capture-only", s.integrationAdapterID.value() == AdapterID::captureOnly},
        {"signed out", s.cloudAuthState.value() == CloudAuthState::signedOut()},
        {"style profile default",
         s.activeStyleProfileID.value() == "default" && s.styleProfileName.value() == "Default"},
        {"preset polished-neutral", s.selectedStylePresetID.value() == "polished-neutral"},
        {"custom preset",
         s.customStylePresetName.value() == "Custom" &&
             s.customStylePresetChannel.value() == GuidedStylePresetChannel::email &&
             s.customStylePresetTone.value() == GuidedStylePresetTone::neutral &&
             s.customStylePresetLength.value() == GuidedStylePresetLength::balanced},
        {"style language en, override off",
         s.selectedStyleLanguageCode.value() == "en" &&
             s.styleLanguageOverrideMode.value() == StyleLanguageOverrideMode::off},
        {"feedback local draft",
         s.styleFeedbackExecutionMode.value() == StylePromptRefinementExecutionMode::localDraft},
        {"iCloud status undetermined", s.cloudKitPrivateSyncAccountStatus.value() ==
                                           CloudKitPrivateSyncAccountStatus::couldNotDetermine},
        {"warm-up idle", s.localModelWarmupState.value() == LocalModelWarmupState::idle()},
        {"everything else empty, off or none",
         !s.voiceHistoryEnabled.value() && !s.voiceAudioRetentionEnabled.value() &&
             !s.clipboardFallbackEnabled.value() && !s.ignoreSmallFixes.value() &&
             s.recordingLevel.value() == 0 && s.recordingElapsedSeconds.value() == 0 &&
             !s.lastVoiceSession.value() && s.voiceSessionHistory.value().empty() &&
             !s.lastDictationResult.value() && s.pendingDictationResults.value().empty() &&
             s.statusMessage.value().empty() && s.telemetryEvents.value().empty() &&
             !s.cloudAuthSession.value() && !s.cloudSession.value() &&
             s.usageLedgerEvents.value().empty() && !s.onboardingCompletedAt.value() &&
             !s.pendingUndo.value() && s.proposedText.value().empty() &&
             !s.rewritePreviewSelectionAnchor.value() && !s.appliedRewriteReceipt.value() &&
             !s.appliedRewriteUndoExpired.value() && !s.rewritePreviewKeyboardFocus.value() &&
             !s.rewritePreviewCopyOnly.value() && !s.selectedTextMetadata.value() &&
             s.rewriteHistoryRevision.value() == 0 && s.diffHunks.value().empty() &&
             !s.styleLabHistoryEnabled.value() && !s.selectedStyleLabExampleID.value() &&
             s.cloudKitPrivateSyncLastRevision.value() == 0 && !s.murlaServerSyncEnabled.value() &&
             !s.cloudVoiceHistoryEnabled.value() && !s.hasAccessibilityPermission.value()},
        {"internal state",
         test::Internals::cloudAuthGeneration(s) == 0 &&
             !test::Internals::parakeetResidentGeneration(s) &&
             test::Internals::rewritePreviewTimeoutSeconds(s) == 75 &&
             test::Internals::acceptedRewritePreviewPostApplyCaptureSuppressionInterval(s) ==
                 0.75 &&
             test::Internals::cloudVoiceRetryPolicy(s) == CloudVoiceRetryPolicy::standard() &&
             test::accountSync(s).activeAccountSettingsOwnerScope ==
                 AccountSettingsOwnerScope::local() &&
             test::accountSync(s).accountDictationSettingsReadyForCloud &&
             !test::Internals::acceptedRewritePreviewReceiptCandidate(s) &&
             !test::Internals::acceptedRewritePreviewPasteCancellation(s) &&
             test::Internals::richSelectionExecutionRolloutDecision(s) ==
                 RichSelectionExecutionRolloutDecision{false, false, false, true} &&
             !MurlaAppStateTestAccess::focusedSelectionExportGate(s) &&
             !MurlaAppStateTestAccess::focusedSelectionExportProbe(s) &&
             !test::Internals::acceptedRewritePreviewApplyInFlight(s) &&
             !test::Internals::dictationRecordingConfiguration(s)},
        {"own application id", test::Internals::ownBundleID(s) == "app.murla.Murla"},
    };
    // EXPECT and not ASSERT, so that one wrong default does not hide the others. The name tells
    // which row failed, as the condition itself is only a bool by now.
    for (const auto& [name, holds] : checks) {
        EXPECT_TRUE(holds) << name;
    }
}

TEST_F(MurlaAppStateTest, AccessibilityTrustIsAskedOffTheMainThreadAndPublished) {
    // The answer is set before the state is made, since making it sends the question. Only the
    // trusted round can show the change from false to true; the other one shows that a refusal
    // leaves the value false.
    for (const bool trusted : {true, false}) {
        accessibility.setTrusted(trusted);
        MurlaAppState& appState = make();
        // Runs the main executor alone. The question has been sent but the blocking executor has
        // not answered it, so even a trusted application still reads false here.
        main.runUntilIdle();
        EXPECT_FALSE(appState.hasAccessibilityPermission.value())
            << "answered before the blocking executor ran";
        settle();
        EXPECT_EQ(appState.hasAccessibilityPermission.value(), trusted);
    }
}

TEST_F(MurlaAppStateTest, AnAnswerArrivingAfterTheStateIsGoneIsDropped) {
    make();
    main.runUntilIdle(); // the question is on its way
    // Dropped between question and answer, so the answer has to notice that its receiver is gone.
    // There is no value left to compare: the test passes by getting to its end.
    state.reset();
    settle(); // the answer comes back to nobody
    SUCCEED();
}

TEST_F(MurlaAppStateTest, SignInControllerStartsUnconfiguredWithoutAnAttempt) {
    // Without a service client there is no controller at all, so the pointer is null. With a
    // client set before the second make() there is one, but it holds neither a key nor an attempt.
    EXPECT_FALSE(test::Internals::clerkSignInController(make())) << "no sign-in service given";
    signInServiceClient = std::make_shared<test::FakeSignInServiceClient>();
    const MurlaAppState& appState = make();
    ASSERT_TRUE(test::Internals::clerkSignInController(appState));
    EXPECT_FALSE(test::Internals::clerkSignInController(appState)->configuredPublishableKey());
    EXPECT_FALSE(test::Internals::clerkSignInController(appState)->pendingAttempt());
}

TEST_F(MurlaAppStateTest, InitialIgnoreSmallFixesIsTaken) {
    // Both values are tried, so a fixed default could not pass.
    EXPECT_TRUE(make(true).ignoreSmallFixes.value());
    EXPECT_FALSE(make(false).ignoreSmallFixes.value());
}

TEST_F(MurlaAppStateTest, RecorderLevelAndElapsedTimeAreMirroredWhileTheStateLives) {
    MurlaAppState& appState = make();
    std::vector<float> levels;
    // The list ends up with just the two levels set below, so observing does not deliver the value
    // already there. The subscription is destroyed at the end of the test, after the state it
    // watches, and must cope with that.
    Subscription watching =
        appState.recordingLevel.observe([&](const float& level) { levels.push_back(level); });
    recorder->audioLevel.set(0.25F);
    recorder->audioLevel.set(0.25F);
    recorder->elapsedSeconds.set(3);
    EXPECT_EQ(appState.recordingLevel.value(), 0.25F);
    EXPECT_EQ(levels, (std::vector<float>{0.25F, 0.25F})) << "every value, equal ones too";
    EXPECT_EQ(appState.recordingElapsedSeconds.value(), 3);

    // The recorder belongs to the fixture and outlives the state. The two values set next have
    // nobody to go to, and the observer count of zero shows that the state took its level
    // subscription with it.
    state.reset();
    recorder->audioLevel.set(0.5F);
    recorder->elapsedSeconds.set(4);
    EXPECT_EQ(recorder->audioLevel.observerCount(), 0U);
}

TEST_F(MurlaAppStateTest, ScrubbingDropsOnlyTheRetainedAudioAndKeepsTheOrder) {
    // An empty history is valid input and gives an empty one back.
    EXPECT_TRUE(scrubRetainedAudio({}).empty());
    VoiceSessionMetadata retained;
    retained.sessionID = Uuid::random();
    retained.durationSeconds = 12;
    retained.rawAudioRetained = true;
    retained.audioFilePath = Text("/data/audio/a.wav");
    retained.transcriptFilePath = Text("/data/t.txt");
    retained.polishedTextFilePath = Text("/data/p.txt");
    retained.cloudJobID = Text("job-9");
    // An entry without retained audio, which must come through unchanged and stay in second place.
    VoiceSessionMetadata plain;
    plain.sessionID = Uuid::random();
    plain.durationSeconds = 3;

    const auto scrubbed = scrubRetainedAudio({retained, plain});
    ASSERT_EQ(scrubbed.size(), 2U);
    // Starts from the original entry and takes away only the flag and the audio path. The
    // transcript, the polished text and the job keep their values, so scrubbing audio must not
    // cost the user any text.
    VoiceSessionMetadata expected = retained;
    expected.rawAudioRetained = false;
    expected.audioFilePath.reset();
    EXPECT_EQ(scrubbed[0], expected);
    EXPECT_EQ(scrubbed[1], plain);
}

// ---- Speech transcribers and the idle unload ----------------------------------------------------

// A Parakeet engine whose model loads in one virtual millisecond.
class InstantEngine final : public SpeechRecognitionEngine {
public:
    class Recognizer final : public SpeechRecognizer {
    public:
        Task<std::string> transcribe(std::filesystem::path, std::optional<std::string>) override {
            co_return "hello";
        }
        Task<void> cleanUp() override { co_return; }
    };
    Task<std::filesystem::path> fetchModel() override { co_return "/cache/parakeet"; }
    // The sleep makes preparing a real suspension on the virtual clock. A test that prepares a
    // transcriber therefore has to advance the main executor before the task can be done.
    Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path) override {
        co_await sleepFor(1ms);
        co_return std::make_shared<SpeechModelSet>();
    }
    std::shared_ptr<SpeechRecognizer> createRecognizer() override {
        return std::make_shared<Recognizer>();
    }
    // Takes any recognizer with any model set and finishes at once, so the load above is the only
    // step that takes time.
    Task<void> initialize(std::shared_ptr<SpeechRecognizer>,
                          std::shared_ptr<SpeechModelSet>) override {
        co_return;
    }
    std::optional<std::string> languageHint(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
    std::string providerLabel() const override { return "instant"; }
};

class TranscriberTest : public MurlaAppStateTest {
protected:
    // Put in place in the constructor, ahead of any make() in a test body. The factory captures
    // this fixture and counts its calls, which lets the tests see when an engine is made and not
    // just that there is one.
    TranscriberTest() {
        makeParakeetEngine = [this] {
            ++enginesMade;
            return std::make_shared<InstantEngine>();
        };
    }
    int enginesMade = 0;
};

TEST_F(TranscriberTest, LocalWhisperTranscriberIsTheHybridTranscriberMadeOnFirstRead) {
    MurlaAppState& appState = make();
    EXPECT_EQ(enginesMade, 0) << "made before first use";
    // The first read makes the engine, raising the count from 0 to 1. The later reads, under
    // either name, must return the same object and leave the count at 1.
    const auto first = test::Internals::localModels(appState).localWhisperTranscriber();
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(first, test::Internals::localModels(appState).hybridSpeechTranscriber());
    EXPECT_EQ(test::Internals::localModels(appState).localWhisperTranscriber(), first);
    EXPECT_EQ(enginesMade, 1);
    // 300,000,000,000 nanoseconds are 300 seconds, the limit that the idle unload test below steps
    // across.
    EXPECT_EQ(
        test::Internals::localModels(appState).hybridSpeechTranscriber()->idleTimeoutNanoseconds(),
        300'000'000'000U);
}

TEST_F(TranscriberTest, ATranscriberSetBeforeTheFirstReadIsKept) {
    MurlaAppState& appState = make();
    // This engine is made directly and not through the factory, so it is not counted. A count that
    // is still 0 after the read shows that no second transcriber was built behind the one set.
    auto own = std::make_shared<HybridSpeechTranscriber>(nullptr, std::make_shared<InstantEngine>(),
                                                         1, nullptr, main);
    appState.setLocalWhisperTranscriber(own);
    EXPECT_EQ(test::Internals::localModels(appState).localWhisperTranscriber(), own);
    EXPECT_EQ(enginesMade, 0);
}

TEST_F(TranscriberTest, IdleUnloadMarksOnlyTheResidentReadyModelCached) {
    // One row of the table: the state before the unload, whether the unload names the resident
    // generation, and the state expected after it. Of the ten combinations only ready with the
    // same generation changes, to cached.
    struct Case {
        ParakeetRuntimeState before;
        bool sameGeneration;
        ParakeetRuntimeState after;
    };
    const ParakeetRuntimeState failed = ParakeetRuntimeState::failed("Could not load.");
    const Case cases[] = {
        {ParakeetRuntimeState::ready(), true, ParakeetRuntimeState::cached()},
        {ParakeetRuntimeState::cached(), true, ParakeetRuntimeState::cached()},
        {ParakeetRuntimeState::preparing(), true, ParakeetRuntimeState::preparing()},
        {ParakeetRuntimeState::notPrepared(), true, ParakeetRuntimeState::notPrepared()},
        {failed, true, failed},
        {ParakeetRuntimeState::ready(), false, ParakeetRuntimeState::ready()},
        {ParakeetRuntimeState::cached(), false, ParakeetRuntimeState::cached()},
        {ParakeetRuntimeState::preparing(), false, ParakeetRuntimeState::preparing()},
        {ParakeetRuntimeState::notPrepared(), false, ParakeetRuntimeState::notPrepared()},
        {failed, false, failed},
    };
    MurlaAppState& appState = make();
    for (const Case& c : cases) {
        // Set again in each round, so no row depends on what the one before left behind. The
        // unload then reports 7 for a match or 8 for a mismatch; with 8 a ready model stays ready,
        // because the message is about a different load.
        test::Internals::parakeetResidentGeneration(appState) = 7;
        appState.parakeetRuntimeState.set(c.before);
        test::Internals::localModels(appState).handleParakeetIdleUnload(c.sameGeneration ? 7 : 8);
        EXPECT_EQ(appState.parakeetRuntimeState.value(), c.after)
            << c.before << (c.sameGeneration ? " same" : " other") << " generation";
    }
    // With no resident generation, an unload reporting 0 must not match either. This would catch
    // code that treats a missing generation as the number 0.
    test::Internals::parakeetResidentGeneration(appState).reset();
    appState.parakeetRuntimeState.set(ParakeetRuntimeState::ready());
    test::Internals::localModels(appState).handleParakeetIdleUnload(0);
    EXPECT_EQ(appState.parakeetRuntimeState.value(), ParakeetRuntimeState::ready())
        << "no resident generation";
}

// Takes the pointer by value, so the coroutine holds the transcriber for as long as prepare() is
// suspended. The result is the generation of the loaded model.
Task<std::uint64_t> prepareOn(std::shared_ptr<HybridSpeechTranscriber> transcriber) {
    co_return co_await transcriber->prepare();
}

TEST_F(TranscriberTest, TheTranscribersIdleUnloadReachesTheStateOnTheMainThread) {
    MurlaAppState& appState = make();
    settle();
    auto prepared =
        spawn(main, prepareOn(test::Internals::localModels(appState).hybridSpeechTranscriber()));
    // Enough for the engine's load of one millisecond, so the preparation is done and the idle
    // time has begun.
    main.advanceBy(10ms);
    ASSERT_TRUE(prepared.isDone());
    // The transcriber was prepared directly and not through the state, so the test enters the
    // generation and the ready state itself. Without a matching generation the idle unload would
    // be ignored.
    test::Internals::parakeetResidentGeneration(appState) = prepared.result();
    appState.parakeetRuntimeState.set(ParakeetRuntimeState::ready());

    // The load took 1 of the 10 milliseconds, so about 299.009 seconds have now passed since it,
    // just short of the limit of 300. The next 2 seconds bring that to about 301.009, and the
    // model counts as cached.
    main.advanceBy(299s);
    EXPECT_EQ(appState.parakeetRuntimeState.value(), ParakeetRuntimeState::ready());
    main.advanceBy(2s);
    EXPECT_EQ(appState.parakeetRuntimeState.value(), ParakeetRuntimeState::cached());
}

TEST_F(TranscriberTest, AnIdleUnloadAfterTheStateIsGoneDoesNothing) {
    MurlaAppState& appState = make();
    settle();
    // A second owner, which keeps the transcriber and its idle timer alive once the state has let
    // go of its own pointer.
    std::shared_ptr<HybridSpeechTranscriber> transcriber =
        test::Internals::localModels(appState).hybridSpeechTranscriber();
    auto prepared = spawn(main, prepareOn(transcriber));
    main.advanceBy(10ms);
    ASSERT_TRUE(prepared.isDone());
    state.reset(); // the transcriber lives on elsewhere
    // Passes the limit of 300 seconds with the state already gone, so the unload is reported to
    // nobody. As above, getting to the end is what is tested.
    main.advanceBy(301s);
    SUCCEED();
    // Gives up the last pointer the test holds and then runs whatever that leaves on the main
    // executor, while the fixture is still there.
    transcriber.reset();
    main.runUntilIdle();
}

// ---- What goes with the object ------------------------------------------------------------------

Task<void> waitForever() {
    // The time is virtual and this test never advances it, so the sleep does not run out. A task
    // waiting here can only be done because it was cancelled.
    co_await sleepFor(24h);
}

TEST_F(MurlaAppStateTest, DestructionCancelsTheAccountSettingTasksAndReleasesTheOthers) {
    MurlaAppState& appState = make();
    test::accountSync(appState).accountSettingsSaveTask = spawn(main, waitForever());
    test::accountSync(appState).accountSettingsRefreshTask = spawn(main, waitForever());
    test::Internals::pendingCloudVoiceRetryTask(appState) = spawn(main, waitForever());
    // The handles are copied because the state's own ones go with it, and the tasks have to be
    // looked at afterwards.
    const TaskHandle<void> save = *test::accountSync(appState).accountSettingsSaveTask;
    const TaskHandle<void> refresh = *test::accountSync(appState).accountSettingsRefreshTask;
    const TaskHandle<void> retry = *test::Internals::pendingCloudVoiceRetryTask(appState);
    // Lets all three tasks reach their sleep, so the reset meets tasks that are under way and not
    // merely queued.
    main.runUntilIdle();
    state.reset();
    // A cancelled task still needs the main executor to run before it counts as done.
    main.runUntilIdle();
    EXPECT_TRUE(save.isDone());
    EXPECT_TRUE(refresh.isDone());
    EXPECT_FALSE(retry.isDone()) << "released, not cancelled";
    // Nobody else will end this task, so the test cancels it and lets it finish before the fixture
    // goes.
    retry.cancel();
    main.runUntilIdle();
}

} // namespace
} // namespace murla
