// The dictation loop on its own, built from its ports with plain published values, a scripted
// microphone, a fake desktop with a text field in front and sibling calls the test records: a
// press reads the field, runs its route's check and opens the microphone, in that order, and the
// next press hands the take to the route that transcribes it; a press a check refuses says why
// and never opens the microphone; a take whose owner changed while the microphone opened is
// stopped and its file deleted.

#include "app/state/flows/DictationFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/FileSystem.hpp"
#include "platform/fake/FakeAccessibility.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "support/TempDir.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

constexpr pid_t kFlowEditorPid = 4242;
constexpr std::string_view kFlowAPI = "https://api.example.test";

// A microphone that hands over the take the test gives it and names each start in `calls`.
class ScriptedRecorder final : public DictationRecorder {
public:
    // Keeps a reference to the list, which therefore has to be constructed before the recorder and
    // outlive it.
    explicit ScriptedRecorder(std::vector<std::string>& calls) : calls_(calls) {}

    int starts = 0;
    int stops = 0;
    // Has to be set before the press that leads to stop(). That is usually the second press, but
    // it is the first one when the loop gives up right after opening.
    std::optional<RecordedAudioFile> nextTake;
    // Runs while the microphone opens, once.
    std::function<void()> duringStart;

    // The call is noted before the hook runs, and isRecording turns true only after it. A change
    // made by the hook thus falls between the loop's checks and the moment the recording is
    // reported as running.
    Task<void> start() override {
        calls_.push_back("microphone");
        ++starts;
        if (duringStart) {
            std::exchange(duringStart, nullptr)();
        }
        isRecording.set(true);
        co_return;
    }
    // The take is handed out once and the slot emptied, so a second stop without a new take fails.
    // isRecording is cleared before that, so the microphone counts as closed even when stop()
    // throws.
    Task<RecordedAudioFile> stop() override {
        ++stops;
        isRecording.set(false);
        if (!nextTake) {
            throw std::runtime_error("no take");
        }
        co_return *std::exchange(nextTake, std::nullopt);
    }
    void discardCurrentFile() override {}
    // Neither counts as a stop nor uses up the take, so a test that expects one stop can tell the
    // two ways of ending a recording apart.
    void stopAndDiscard() override { isRecording.set(false); }

private:
    std::vector<std::string>& calls_;
};

Task<FrontmostApplication::AtPress> frontAtPress(RunningApplication application) {
    co_return FrontmostApplication::AtPress{.application = std::move(application),
                                            .frontRead = false};
}

Task<void> flowStepDone() {
    co_return;
}

Task<CloudSessionResponse> sessionAnswered(CloudSessionResponse session) {
    co_return session;
}

Task<bool> localRouteDone() {
    co_return true;
}

// Repeats one character 64 times, so different characters give different owners: 'a' is the
// account at the start, 'b' the one that takes over.
CloudVoiceOwnerScope flowOwner(char digit) {
    return CloudVoiceOwnerScope(std::string(64, digit));
}

// What the local route was handed.
struct FlowLocalHandOver {
    RecordedAudioFile take;
    std::string targetAppName;
    std::optional<DictationSessionSettingsSnapshot> settings;
    std::optional<DictationInsertionTarget> insertionTarget;
};

// What the cloud route was handed.
struct FlowCloudHandOver {
    RecordedAudioFile take;
    DictationRecordingConfiguration configuration;
    bool retained = false;
};

// The defaults describe a desktop and an account with which a press succeeds on either route. A
// test changes only what its case is about, before the press.
struct LoopHarness {
    LoopHarness() {
        // An editor in front with a caret at the end of a field in a titled window.
        workspace.addApplication(editor);
        workspace.bringToFront(kFlowEditorPid);
        const AccessibleElement window = accessibility.addElement("window", kFlowEditorPid);
        accessibility.state(window).strings["AXTitle"] = "notes.txt";
        const AccessibleElement field = accessibility.addElement("field", kFlowEditorPid);
        accessibility.state(field).text = "abc";
        // "abc" is three UTF-16 units long, so position 3 with length 0 is a caret behind the last
        // letter with nothing selected.
        accessibility.state(field).selection = UTF16TextRange(3, 0);
        accessibility.state(field).window = window;
        // The field is given as the focus of the editor and, in the next line, of the whole
        // system, so both ways of asking lead to the same element.
        accessibility.setApplicationFocus(kFlowEditorPid, field);
        accessibility.setSystemFocus(field);

        CloudAuthSession session;
        session.token = Text("token-ada");
        session.userID = Text("ada");
        authSession.set(session);
        apiBaseURL.set(std::string(kFlowAPI));
        // The account starts with cloud voice, post-processing and 600 seconds left, so no check
        // refuses unless a case takes one of them away.
        sessionAnswer.cloudVoice = true;
        sessionAnswer.cloudVoicePolish = true;
        sessionAnswer.quotas.cloudVoiceSecondsRemaining = 600;
    }

    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main;
    ManualExecutor blocking;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    RunningApplication editor{kFlowEditorPid, "org.example.Editor", "Editor", {}};
    // Stands above the microphone because the recorder binds a reference to it while the members
    // are built.
    std::vector<std::string> calls;
    std::shared_ptr<ScriptedRecorder> microphone = std::make_shared<ScriptedRecorder>(calls);
    // The same object under its base type. The loop is given this pointer, while microphone keeps
    // the object alive and readable after a test has reset this one.
    std::shared_ptr<DictationRecorder> recorder = microphone;
    std::shared_ptr<VoiceSessionHistoryStore> historyStore =
        std::make_shared<VoiceSessionHistoryStore>(dir / "history.json", RealFileSystem::shared(),
                                                   VoiceSessionHistoryStore::KeyProvider{});

    Published<ProcessingMode> activeMode{ProcessingMode::local};
    Published<DictationPostProcessingMode> postProcessingMode{DictationPostProcessingMode::pure};
    Published<DictationLanguage> language{DictationLanguage::automatic};
    Published<std::string> styleProfileID{std::string("default")};
    Published<std::optional<std::int64_t>> styleProfileRevision{std::nullopt};
    Published<bool> historyEnabled{false};
    Published<bool> audioRetentionEnabled{false};
    Published<std::int64_t> retentionDays{30};
    Published<std::string> apiBaseURL{std::string()};
    Published<std::string> devUser{std::string()};
    Published<std::optional<CloudAuthSession>> authSession{std::nullopt};
    Published<DictationLoopState> dictationState{DictationLoopState::idle()};
    Published<std::optional<VoiceSessionMetadata>> lastVoiceSession{std::nullopt};
    Published<std::vector<VoiceSessionMetadata>> history;
    // Empty at the start, so a session found here after a press was published by the loop.
    Published<std::optional<CloudSessionResponse>> sessionDocument{std::nullopt};

    // What the siblings answer.
    std::optional<CloudVoiceOwnerScope> currentOwner = flowOwner('a');
    // Only whether there is a token matters here: the session request is answered without using
    // it.
    std::optional<std::string> bearer = std::string("bearer-of-the-session");
    bool accountSettingsReady = true;
    // Returned as it stands at the time of the request, so a case can change its rights and quota
    // after the loop was built.
    CloudSessionResponse sessionAnswer;

    std::vector<std::string> statuses;
    std::vector<std::string> lifecycle;
    std::vector<std::string> usageKinds;
    // Holds an entry per call, so the checks see how often the queue was told of an owner as well
    // as which one.
    std::vector<std::optional<CloudVoiceOwnerScope>> reconciledOwners;
    std::optional<FlowLocalHandOver> local;
    std::optional<FlowCloudHandOver> cloud;

    FlowContext context() {
        FlowContext context = test::flowContext(main, blocking, clock);
        context.showStatus = [this](const std::string& message) { statuses.push_back(message); };
        context.recordUsage = [this](const UsageLedgerEvent& event) {
            usageKinds.push_back(event.kind);
        };
        context.logLifecycle = [this](const std::string& line) { lifecycle.push_back(line); };
        return context;
    }
    test::FakeCloudVoiceQueue cloudQueue() {
        test::FakeCloudVoiceQueue queue;
        // Reads the field on each call, so an owner changed while the microphone opens is seen by
        // the next question.
        queue.currentOwner = [this] { return currentOwner; };
        queue.reconcile = [this](const std::optional<CloudVoiceOwnerScope>& scope) {
            reconciledOwners.push_back(scope);
        };
        // The hand-over is only recorded. It neither moves the dictation state nor deletes the
        // file, so what the first test finds afterwards is the loop's own doing.
        queue.handOver = [this](RecordedAudioFile take,
                                DictationRecordingConfiguration configuration, bool retained) {
            calls.push_back("cloud route");
            cloud = FlowCloudHandOver{std::move(take), std::move(configuration), retained};
            return flowStepDone();
        };
        return queue;
    }
    // Has to be built before the loop, which receives it as a port.
    test::FakeCloudVoiceQueue queue = cloudQueue();

    // Comes after the fields its ports refer to, as members are constructed in the order they are
    // declared and destroyed in reverse.
    std::shared_ptr<DictationFlow> loop = DictationFlow::make(DictationFlow::Ports{
        .context = context(),
        .recorder = recorder,
        .historyStore = historyStore,
        .activeMode = activeMode,
        .postProcessingMode = postProcessingMode,
        .language = language,
        .activeStyleProfileID = styleProfileID,
        .activeStyleProfileRevision = styleProfileRevision,
        .historyEnabled = historyEnabled,
        .audioRetentionEnabled = audioRetentionEnabled,
        .historyRetentionDays = retentionDays,
        .apiBaseURL = apiBaseURL,
        .devUnsafeUserID = devUser,
        .authSession = authSession,
        .dictationState = dictationState,
        .lastVoiceSession = lastVoiceSession,
        .voiceSessionHistory = history,
        .sessionDocument = sessionDocument,
        .accessibility = accessibility,
        .workspace = workspace,
        .preflightOverride = [] { return DictationFlow::Preflight(); },
        .applicationAtPress =
            [this](std::function<void(const RunningApplication&)>) {
                // The callback is left unnamed and not called; the front application reaches the
                // loop through the returned task alone.
                calls.push_back("front");
                return frontAtPress(editor);
            },
        .personalDictionary = [] { return PersonalDictionaryDocument(); },
        .styleProfile = [](std::optional<std::string_view>,
                           std::optional<std::string_view>) { return StyleProfileDocument(); },
        .localModelContexts =
            [this](DictationPostProcessingMode, ProcessingMode) {
                calls.push_back("models");
                return LocalDictationModelContexts();
            },
        .prepareParakeet =
            [this] {
                calls.push_back("parakeet");
                return flowStepDone();
            },
        .historyRetentionStored = [] { return true; },
        .accountSettingsReadyForCloud =
            [this](const CloudAuthSession&) { return accountSettingsReady; },
        .authGeneration = [] { return std::uint64_t{1}; },
        .bearerToken = [this] { return bearer; },
        .authenticatedRequest =
            [this](DictationFlow::SessionAttempt) {
                // The attempt is not run, so no bearer is passed on and the session comes straight
                // from the harness.
                calls.push_back("session");
                return sessionAnswered(sessionAnswer);
            },
        .cloudVoice = queue,
        .processLocalTake =
            [this](RecordedAudioFile take, std::string targetAppName,
                   std::optional<DictationPostProcessingMode>, std::optional<ProcessingMode>,
                   std::optional<DictationSessionSettingsSnapshot> settings,
                   std::optional<DictationInsertionTarget> insertionTarget) {
                // The two unnamed mode arguments are dropped; the checks read the route from the
                // settings snapshot instead.
                calls.push_back("local route");
                local = FlowLocalHandOver{std::move(take), std::move(targetAppName),
                                          std::move(settings), std::move(insertionTarget)};
                return localRouteDone();
            }});

    void settle() {
        // A round with no work on either executor ends the loop. There is no cap on the rounds, so
        // the work a press starts has to come to an end by itself.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }

    // The handle is dropped, so an outcome shows only in what the harness recorded. The same call
    // starts a recording or ends it, depending on the state the loop is in.
    void press() {
        (void)spawn(main, loop->toggleDictation());
        settle();
    }

    // A take the microphone hands over at the next stop, with a real file behind it.
    RecordedAudioFile take(VoiceAudioActivityKind kind = VoiceAudioActivityKind::usable) {
        // Creates the file but does not load the microphone: the caller still has to put the
        // result in nextTake.
        RecordedAudioFile file;
        file.path = dir.path() / "take.wav";
        std::ofstream(file.path) << "RIFF";
        file.durationSeconds = 2;
        // The size is only stated. The file holds four bytes, and the tests look at whether it
        // exists, not at its content.
        file.byteSize = 64000;
        file.metadata.sessionID = Uuid::random();
        file.metadata.durationSeconds = file.durationSeconds;
        file.metadata.audioActivity.kind = kind;
        return file;
    }
};

TEST(DictationFlowTest, APressReadsTheFieldChecksTheRouteAndOpensTheMicrophoneTheNextHandsOver) {
    // The expected calls cover both presses. The last entry of each row comes from the second
    // press, the ones before it from the first.
    const struct {
        const char* name;
        ProcessingMode route;
        std::vector<std::string> calls;
        // The local route's take is done with once it returns; the cloud route keeps its own.
        bool loopDeletesTheFile;
    } cases[] = {
        {"local",
         ProcessingMode::local,
         {"models", "front", "parakeet", "microphone", "local route"},
         true},
        {"cloud", ProcessingMode::cloud, {"front", "session", "microphone", "cloud route"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness h;
        h.activeMode.set(c.route);

        h.press();
        EXPECT_EQ(h.dictationState.value(), DictationLoopState::recording());
        EXPECT_TRUE(h.loop->holdsRecordingConfiguration());
        // Checked before the second press, while the only message so far is the one for the start.
        // Nothing has been handed to a route at this point either.
        EXPECT_EQ(h.statuses, std::vector<std::string>{"Recording..."});
        EXPECT_FALSE(h.local || h.cloud);

        const RecordedAudioFile recorded = h.take();
        h.microphone->nextTake = recorded;
        h.press();

        // Models are prepared only for the local route and the session is asked for only on the
        // cloud route. In both rows the microphone comes after everything that could still refuse
        // the press.
        EXPECT_EQ(h.calls, c.calls);
        // One event belongs to the start and one to the finished recording, so neither press
        // counts twice.
        EXPECT_EQ(h.usageKinds,
                  (std::vector<std::string>{"dictation.record.start", "dictation.record"}));
        // The configuration taken at the first press is given up with the hand-over; were it kept,
        // the next recording could run with old settings.
        EXPECT_FALSE(h.loop->holdsRecordingConfiguration());
        ASSERT_TRUE(h.lastVoiceSession.value());
        EXPECT_EQ(h.lastVoiceSession.value()->sessionID, recorded.metadata.sessionID);
        // take() sets no mode, so for at least one of the two routes the value has to come from
        // the loop.
        EXPECT_EQ(h.lastVoiceSession.value()->mode, c.route);
        EXPECT_TRUE(h.lifecycle.empty());
        // After the local route has returned, the loop deletes the recording. On the cloud route
        // it must leave the file alone, since the queue was given its path and may still need it.
        EXPECT_EQ(std::filesystem::exists(recorded.path), !c.loopDeletesTheFile);

        // The take goes with the field read at the first press.
        std::optional<DictationInsertionTarget> target;
        if (c.route == ProcessingMode::local) {
            ASSERT_TRUE(h.local);
            EXPECT_EQ(h.local->take.path, recorded.path);
            EXPECT_EQ(h.local->targetAppName, "Editor");
            ASSERT_TRUE(h.local->settings);
            EXPECT_EQ(h.local->settings->route, ProcessingMode::local);
            target = h.local->insertionTarget;
            // Checked for the local route only, because the recorded cloud hand-over does nothing
            // that would bring the state back to idle.
            EXPECT_EQ(h.dictationState.value(), DictationLoopState::idle());
        } else {
            ASSERT_TRUE(h.cloud);
            EXPECT_EQ(h.cloud->take.path, recorded.path);
            EXPECT_FALSE(h.cloud->retained);
            EXPECT_EQ(h.cloud->configuration.settings.ownerScope, flowOwner('a'));
            target = h.cloud->configuration.insertionTarget;
            // The session fetched by the check is published and its owner made the queue's.
            EXPECT_EQ(h.sessionDocument.value(), h.sessionAnswer);
            // Exactly one entry, so the owner was passed on once in the whole recording and not
            // again at the second press.
            EXPECT_EQ(h.reconciledOwners,
                      std::vector<std::optional<CloudVoiceOwnerScope>>{flowOwner('a')});
        }
        // Both branches filled the same variable, so the field's application is checked once for
        // either route. The process ID and bundle identifier are those of the editor that was in
        // front.
        ASSERT_TRUE(target);
        EXPECT_EQ(target->appName, "Editor");
        EXPECT_EQ(target->identity.processID, kFlowEditorPid);
        EXPECT_EQ(target->identity.bundleIdentifier, "org.example.Editor");
    }
}

TEST(DictationFlowTest, APressACheckRefusesSaysWhyAndNeverOpensTheMicrophone) {
    // The member defaults let a cloud press through, so each row names just what makes it fail.
    // The microphone row also switches to the local route, and the fix row needs two changes: the
    // mode and the missing access to post-processing.
    const struct {
        const char* name;
        ProcessingMode route = ProcessingMode::cloud;
        bool microphone = true;
        // Spelled out, but equal to flowOwner('a'), the owner the harness starts with.
        std::optional<CloudVoiceOwnerScope> owner = CloudVoiceOwnerScope(std::string(64, 'a'));
        bool accountSettingsReady = true;
        std::string apiBaseURL = std::string(kFlowAPI);
        std::optional<std::string> bearer = std::string("bearer");
        DictationPostProcessingMode mode = DictationPostProcessingMode::pure;
        bool cloudVoice = true;
        bool cloudVoicePolish = true;
        std::int64_t secondsRemaining = 600;
        std::string status;
        std::string line;
    } cases[] = {
        {.name = "no microphone",
         .route = ProcessingMode::local,
         .microphone = false,
         .status = "Microphone permission is required for dictation.",
         .line = "local_dictation refused reason=no_microphone"},
        {.name = "no owner",
         .owner = std::nullopt,
         .status = "Sign in to Murla before cloud dictation.",
         .line = "cloud_dictation refused reason=signed_out"},
        {.name = "account settings not loaded",
         .accountSettingsReady = false,
         .status = "Cloud dictation settings are not available yet. Refresh Account settings and "
                   "try again. No audio was uploaded.",
         .line = "cloud_dictation refused reason=account_settings_not_ready"},
        {.name = "an API in the clear",
         .apiBaseURL = "http://api.example.test",
         .status = "API URL is invalid.",
         .line = "cloud_dictation refused reason=invalid_api_url"},
        {.name = "no bearer",
         .bearer = std::nullopt,
         .status = "Sign in to Murla before cloud dictation.",
         .line = "cloud_dictation refused reason=signed_out"},
        {.name = "no cloud voice",
         .cloudVoice = false,
         .status = "Cloud Voice is not included in this account.",
         .line = "cloud_dictation refused reason=cloud_voice_not_included"},
        {.name = "fix without post-processing",
         .mode = DictationPostProcessingMode::fix,
         .cloudVoicePolish = false,
         .status = "Fix dictation requires Cloud Voice post-processing access. Choose Pure or "
                   "update your plan.",
         .line = "cloud_dictation refused reason=post_processing_not_included"},
        {.name = "quota spent",
         .secondsRemaining = 0,
         .status = "Cloud Voice quota reached.",
         .line = "cloud_dictation refused reason=quota_reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per row, so a refusal leaves no message, call or state behind for the next
        // one.
        LoopHarness h;
        h.activeMode.set(c.route);
        h.postProcessingMode.set(c.mode);
        if (!c.microphone) {
            // The loop already exists at this point, so the case depends on it looking at this
            // pointer at the press instead of at a copy of its own.
            h.recorder.reset();
        }
        h.currentOwner = c.owner;
        h.accountSettingsReady = c.accountSettingsReady;
        h.apiBaseURL.set(c.apiBaseURL);
        h.bearer = c.bearer;
        h.sessionAnswer.cloudVoice = c.cloudVoice;
        h.sessionAnswer.cloudVoicePolish = c.cloudVoicePolish;
        h.sessionAnswer.quotas.cloudVoiceSecondsRemaining = c.secondsRemaining;

        h.press();

        // The whole lists are compared, so a refusal gives exactly one message and one log line. A
        // missing owner and a missing bearer share both texts, and only the row name tells them
        // apart.
        EXPECT_EQ(h.statuses, std::vector<std::string>{c.status});
        EXPECT_EQ(h.lifecycle, std::vector<std::string>{c.line});
        // Still readable in the row without a microphone, because only the pointer given to the
        // loop was reset.
        EXPECT_EQ(h.microphone->starts, 0);
        EXPECT_EQ(h.dictationState.value(), DictationLoopState::idle());
        EXPECT_FALSE(h.loop->holdsRecordingConfiguration());
        EXPECT_FALSE(h.loop->hasActiveDictationSession());
        // A refused press must not count as a recording, so not even the start event may be there.
        EXPECT_TRUE(h.usageKinds.empty());
    }
}

TEST(DictationFlowTest, ATakeWhoseOwnerChangedWhileTheMicrophoneOpenedIsStoppedAndDeleted) {
    LoopHarness h;
    h.activeMode.set(ProcessingMode::cloud);
    const RecordedAudioFile recorded = h.take();
    // Loaded before the only press of this test, because the loop stops the microphone within that
    // same press.
    h.microphone->nextTake = recorded;
    // The checks have passed for owner 'a' by then, so only a second look at the owner after the
    // microphone has opened can notice 'b'. The session and the generation stay as they were.
    h.microphone->duringStart = [&h] { h.currentOwner = flowOwner('b'); };

    h.press();

    // The list ends with the microphone: the take reached no route, although the session check had
    // succeeded.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"front", "session", "microphone"}));
    // One regular stop, which hands over the take and with it the path of the file to delete.
    EXPECT_EQ(h.microphone->stops, 1);
    EXPECT_FALSE(h.microphone->isRecording.value());
    // With no route to take the file over, the loop has to delete it itself, or audio of the
    // earlier owner would stay on disk.
    EXPECT_FALSE(std::filesystem::exists(recorded.path));
    // "Recording..." is missing, so the start is announced only once the owner has been looked at
    // again.
    EXPECT_EQ(h.statuses, std::vector<std::string>{"The operation was cancelled."});
    EXPECT_EQ(h.lifecycle, std::vector<std::string>{"cloud_dictation refused reason=cancelled"});
    EXPECT_EQ(h.dictationState.value(), DictationLoopState::idle());
    EXPECT_FALSE(h.loop->hasActiveDictationSession());
    EXPECT_FALSE(h.cloud);
    // The start event is missing too, although the microphone was open for a moment: usage counts
    // only a recording that was let through.
    EXPECT_TRUE(h.usageKinds.empty());
}

} // namespace
} // namespace murla
