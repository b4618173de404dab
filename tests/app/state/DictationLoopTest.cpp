// The dictation hot key end to end on virtual time: capture and preflight, the recorder, the stop,
// the refused takes, the local route and its insertion, and every way back to idle.

#include "app/dictation/DictationRefusal.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/Json.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/wire/CloudVoiceJobRecords.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Replaces the local speech model. A call takes one second of virtual time and then either returns
// the transcript or throws, so a test can look at the loop while a take is still being processed.
class LoopTranscriber final : public LocalWhisperTranscribing {
public:
    std::string transcript = "hello world";
    // When set, every call fails with this text, which the loop is expected to show as its status
    // message.
    std::optional<std::string> failWith;
    int calls = 0;
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord model,
                                                     std::filesystem::path,
                                                     std::optional<std::string> language) override {
        // Counted before the wait, so a call that later throws is counted too. A count of zero
        // therefore proves that no take reached transcription.
        ++calls;
        co_await sleepFor(1s);
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        co_return LocalWhisperTranscriptionResult{transcript, model.id.str(), "whisper.cpp",
                                                  language};
    }
};

// The one model the fixture installs. It can transcribe but not rewrite, which is why a press in
// Fix mode is refused in these tests. The transcriber above ignores the model path it is given, so
// transcription needs no model file behind this record.
LocalModelRecord loopWhisperModel() {
    return LocalModelRecord(Text("whisper-tiny"), "whisper", "transcribe", "v1",
                            std::string(64, 'c'), 1000, 256, "transcribe/whisper-tiny-v1.bin",
                            Timestamp{});
}

constexpr pid_t kLoopEditorPid = 4242;

class DictationLoopTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Builds a state in which a press can succeed: a speech model, a mode that needs no rewrite
    // model, an insertion service that only records, and an editor with a caret. Each test then
    // takes away or changes the one thing it is about.
    DictationLoopTest() {
        make();
        settle();
        test::Internals::localModelStore(*state).saveManifest(
            LocalModelManifest{1, {loopWhisperModel()}});
        state->setLocalWhisperTranscriber(transcriber);
        // Pure needs no rewrite model. Fix would refuse the press with the manifest saved above.
        state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
        // The text is recorded at the moment of the call, while the outcome arrives 500 ms later.
        // The outcome is read from the member at call time, so a test may set it at any point
        // before the insertion begins.
        state->services.insertDictationText = [this](DictationInsertionTarget target,
                                                     std::string text) {
            inserted.emplace_back(target.appName, text);
            return answer(insertionOutcome);
        };

        // An editor in front with a caret in a titled window.
        workspace.addApplication(
            RunningApplication{kLoopEditorPid, "org.example.Editor", "Editor", {}});
        workspace.bringToFront(kLoopEditorPid);
        const AccessibleElement window = accessibility.addElement("window", kLoopEditorPid);
        accessibility.state(window).strings["AXTitle"] = "notes.txt";
        field = accessibility.addElement("field", kLoopEditorPid);
        accessibility.state(field).text = "abc";
        // The caret stands after the last character: offset 3 in "abc", with nothing selected. The
        // frozen insertion target is later compared with this same range.
        accessibility.state(field).selection = UTF16TextRange(3, 0);
        accessibility.state(field).window = window;
        accessibility.setApplicationFocus(kLoopEditorPid, field);
        accessibility.setSystemFocus(field);
        accessibility.failBlockingCallsOn(&main);
        // The dereference relies on bringToFront above having put an application in front.
        test::Internals::recordFrontmostApplication(*state, *workspace.frontmostApplication());
    }

    // Takes the outcome by value because the coroutine outlives the call that started it; its
    // frame keeps its own copy across the wait.
    static Task<DictationInsertionOutcome> answer(DictationInsertionOutcome outcome) {
        co_await sleepFor(500ms);
        co_return outcome;
    }

    // A take the fake recorder hands over at the next stop, with a real file behind it.
    RecordedAudioFile take(VoiceAudioActivityKind kind = VoiceAudioActivityKind::usable,
                           bool hitCap = false) {
        RecordedAudioFile file;
        // The counter gives each take its own path, so a test that records several times can check
        // the deletion of each file separately.
        file.path = dir.path() / ("take-" + std::to_string(++takes) + ".wav");
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the loop gets its path.
        std::ofstream(file.path) << "RIFF";
        // A capped take lasts 300 seconds, the five minutes named in the cap's message. The
        // ordinary 2 seconds come back as the voice seconds in the usage ledger.
        file.durationSeconds = hitCap ? 300 : 2;
        file.byteSize = 64000;
        file.metadata.sessionID = Uuid::random();
        file.metadata.durationSeconds = file.durationSeconds;
        file.metadata.startedAt = state->services.currentDate();
        // Start and end are the same instant, so the length of a take comes only from
        // durationSeconds, never from the difference of the two dates.
        file.metadata.endedAt = file.metadata.startedAt;
        file.metadata.audioActivity.kind = kind;
        file.metadata.hitDurationCap = hitCap;
        return file;
    }

    // The hot key pressed right after another window came to the front, before the news of that
    // activation reached the program: the dictation goes where the user now is. `switchAnswers`:
    // how many times the window manager first names no window, between taking the focus from one
    // window and giving it to the next. `olderNewsMeanwhile`: the news of an activation made
    // before the press (the editor's) arrives while the program asks.
    void pressRightAfterNotesCameToTheFront(int switchAnswers, bool olderNewsMeanwhile = false) {
        constexpr pid_t kNotesPid = 4343;
        workspace.addApplication(RunningApplication{kNotesPid, "org.example.Notes", "Notes", {}});
        const AccessibleElement window = accessibility.addElement("notes window", kNotesPid);
        accessibility.state(window).strings["AXTitle"] = "list.txt";
        const AccessibleElement notes = accessibility.addElement("notes field", kNotesPid);
        accessibility.state(notes).text = "xy";
        accessibility.state(notes).selection = UTF16TextRange(2, 0);
        accessibility.state(notes).window = window;
        accessibility.setApplicationFocus(kNotesPid, notes);
        accessibility.setSystemFocus(notes);
        // The empty answers are queued ahead of the real one. With switchAnswers at 2 the program
        // hears no window, no window, Notes, and must go on asking until the third answer.
        for (int answer = 0; answer < switchAnswers; ++answer) {
            workspace.queueFrontmost(std::nullopt);
        }
        workspace.queueFrontmost(kNotesPid);
        if (olderNewsMeanwhile) {
            // The editor's activation is emitted from inside the question itself, the narrowest
            // moment at which old news could overwrite the newer answer.
            workspace.onNextFrontmostQuestion([this] {
                workspace.applicationActivated().emit(
                    RunningApplication{kLoopEditorPid, "org.example.Editor", "Editor", {}});
            });
        }

        press();
        // A failed ASSERT leaves only this helper, not the test that called it. The callers do
        // nothing afterwards, so no later check runs on a missing configuration.
        ASSERT_TRUE(test::Internals::dictationRecordingConfiguration(*state));
        const DictationRecordingConfiguration& frozen =
            *test::Internals::dictationRecordingConfiguration(*state);
        ASSERT_TRUE(frozen.insertionTarget);
        EXPECT_EQ(frozen.insertionTarget->identity.processID, kNotesPid);
        // The name kept for the previous application must follow the same answer as the insertion
        // target; otherwise messages would name the editor while the text went to Notes.
        EXPECT_EQ(state->previousAppName.value(), "Notes");
    }

    // One press, run until the loop rests.
    void press() {
        // Steps virtual time until the toggle finishes, for at most 200 steps of 100 ms, or 20
        // seconds. A stopping press needs about 1.5 seconds of that: one for the transcription and
        // half for the insertion. Work that waits longer than 20 seconds fails the check below
        // instead of looping for ever.
        auto handle = spawn(main, state->toggleDictation());
        for (int step = 0; step < 200 && !handle.isDone(); ++step) {
            // Ready work runs before the clock moves, so that it has set its timers by the time
            // they are due to be counted.
            settle();
            main.advanceBy(100ms);
        }
        settle();
        ASSERT_TRUE(handle.isDone());
        handle.result();
    }
    // Lets a fixed span pass whether or not anything finishes, for tests that must look at work
    // still under way. The span is rounded up to whole steps: 250 ms runs three steps and passes
    // 300 ms.
    void settleFor(std::chrono::milliseconds span) {
        for (auto done = 0ms; done < span; done += 100ms) {
            settle();
            main.advanceBy(100ms);
        }
        settle();
    }

    std::vector<std::string> statuses;
    // The caller has to keep the returned subscription for as long as it wants messages collected.
    // Empty messages are skipped, so the last entry is the last text shown, even if the status
    // line was cleared afterwards.
    Subscription watchStatus() {
        return state->statusMessage.observe([this](const std::string& message) {
            if (!message.empty()) {
                statuses.push_back(message);
            }
        });
    }
    // Returns a copy of the first event of this kind in the ledger. The test that refuses several
    // takes in a row relies on the newest event standing first, since it expects each row's own
    // error class here.
    std::optional<UsageLedgerEvent> usage(const std::string& kind) {
        for (const auto& event : state->usageLedgerEvents.value()) {
            if (event.kind == kind) {
                return event;
            }
        }
        return std::nullopt;
    }
    bool hasActivity(const std::string& kind) {
        for (const auto& event : state->telemetryEvents.value()) {
            if (event.kind == kind) {
                return true;
            }
        }
        return false;
    }

    // Shared with the state, so a test can change the transcript or the failure after the
    // constructor has handed it over. The initializer runs before the constructor's body, which
    // already uses it.
    std::shared_ptr<LoopTranscriber> transcriber = std::make_shared<LoopTranscriber>();
    AccessibleElement field;
    DictationInsertionOutcome insertionOutcome = DictationInsertionOutcome::confirmed();
    std::vector<std::pair<std::string, std::string>> inserted;
    int takes = 0;
};

// The fixture has recorded the editor as the front application, and nothing tells the state
// otherwise. Only a press that asks the window manager itself can arrive at Notes.
TEST_F(DictationLoopTest, APressBeforeTheNewsOfANewFrontWindowDictatesIntoThatWindow) {
    pressRightAfterNotesCameToTheFront(0);
}

TEST_F(DictationLoopTest, APressWhileTheWindowManagerSwitchesWindowsDictatesIntoTheNewWindow) {
    pressRightAfterNotesCameToTheFront(2);
}

TEST_F(DictationLoopTest, OlderNewsOfAnActivationArrivingAtThePressDoesNotRedirectTheDictation) {
    pressRightAfterNotesCameToTheFront(0, true);
}

TEST_F(DictationLoopTest, TwoPressesRecordTranscribeAndInsertWhereTheDictationStarted) {
    const Subscription watching = watchStatus();
    press();
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::recording());
    EXPECT_EQ(recorder->starts, 1);
    ASSERT_TRUE(test::Internals::dictationRecordingConfiguration(*state));
    // This reference points into the state's own optional, which the second press empties. It must
    // not be used after that press.
    const DictationRecordingConfiguration& frozen =
        *test::Internals::dictationRecordingConfiguration(*state);
    EXPECT_EQ(frozen.settings.route, ProcessingMode::local);
    ASSERT_TRUE(frozen.settings.transcriptionModel);
    EXPECT_EQ(frozen.settings.transcriptionModel->record.id, Text("whisper-tiny"));
    ASSERT_TRUE(frozen.insertionTarget) << "the caret in the editor is the target";
    EXPECT_EQ(frozen.insertionTarget->identity.processID, kLoopEditorPid);
    EXPECT_EQ(frozen.insertionTarget->identity.selectedRange, (DictationTextRange{3, 0}));
    EXPECT_EQ(statuses.back(), "Recording...");
    EXPECT_TRUE(hasActivity("dictation.record.start"));
    ASSERT_TRUE(usage("dictation.record.start"));
    EXPECT_EQ(usage("dictation.record.start")->mode, ProcessingMode::local);

    // A setting changed while speaking is for the next dictation only.
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::fix);
    // The recorder needs its take before the stopping press. The Fix setting just made would
    // refuse a new dictation, as no rewrite model is installed, so a plain insertion below shows
    // that the stop used the settings frozen at the start.
    recorder->nextTake = take();
    // The path is copied while the take is still at hand, because the deletion is checked after
    // the loop has consumed it.
    const std::filesystem::path file = recorder->nextTake->path;
    press();

    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_FALSE(test::Internals::dictationRecordingConfiguration(*state));
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0], (std::pair<std::string, std::string>{"Editor", "hello world"}));
    EXPECT_EQ(statuses.back(), "Local dictation inserted in Editor. Undo may be available there.");
    EXPECT_EQ(state->lastDictationResult.value()->resultText, "hello world");
    EXPECT_EQ(state->lastVoiceSession.value()->mode, ProcessingMode::local);
    EXPECT_TRUE(hasActivity("dictation.record"));
    EXPECT_EQ(usage("dictation.record")->voiceSeconds, 2);
    EXPECT_FALSE(usage("dictation.record")->errorClass);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the take is deleted once processed";
    EXPECT_FALSE(state->hasActiveDictationSession());
}

TEST_F(DictationLoopTest, PressesWhilePermissionIsAskedOrATakeIsProcessedDoNothing) {
    // A gate the test opens by hand. The preflight polls it every 100 ms of virtual time, so the
    // first toggle stays in the permission stage for as long as the test needs.
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
    state->services.dictationPreflightOverride =
        [release](DictationRecordingConfiguration) -> Task<void> {
        while (!*release) {
            co_await sleepFor(100ms);
        }
    };
    auto first = spawn(main, state->toggleDictation());
    settleFor(300ms);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::requestingPermission());
    EXPECT_TRUE(state->hasActiveDictationSession()) << "before the recorder runs";
    const std::string before = state->statusMessage.value();
    std::vector<std::string> lines;
    state->services.logLifecycle = [&lines](const std::string& line) { lines.push_back(line); };
    // This toggle returns at once although the first is still waiting. The handle of the first is
    // kept apart, so its completion can be checked after the release.
    press();
    EXPECT_EQ(state->statusMessage.value(), before);
    // Nothing shows, but the press is not lost without a word.
    EXPECT_EQ(lines, std::vector<std::string>{"local_dictation refused reason=busy"});
    *release = true;
    settleFor(300ms);
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(recorder->starts, 1);

    transcriber->transcript = "slow";
    recorder->nextTake = take();
    auto stopping = spawn(main, state->toggleDictation());
    // 200 ms lies well inside the transcriber's one second, so the next press meets a take in the
    // middle of processing.
    settleFor(200ms);
    ASSERT_EQ(state->dictationState.value().kind(), DictationLoopState::Kind::processing);
    press();
    // Still one stop: the extra press neither stopped the recorder again nor, as the single
    // insertion below shows, had the take processed twice.
    EXPECT_EQ(recorder->stops, 1);
    settleFor(3s);
    EXPECT_TRUE(stopping.isDone());
    EXPECT_EQ(inserted.size(), 1u);
}

TEST_F(DictationLoopTest, FailuresBeforeTheTakeEndIdleWithTheirMessage) {
    // The model choice refuses: nothing recorded, nothing held.
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::fix);
    press();
    EXPECT_EQ(state->statusMessage.value(),
              "Download a GGUF rewrite model before using Fix dictation.");
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_FALSE(test::Internals::dictationRecordingConfiguration(*state));
    EXPECT_EQ(recorder->starts, 0);

    // The preflight refuses.
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
    state->services.dictationPreflightOverride = [](DictationRecordingConfiguration) -> Task<void> {
        throw std::runtime_error("Parakeet could not be prepared.");
        // Never reached, but its presence makes the lambda a coroutine. The exception then travels
        // through the returned task to whoever awaits it, instead of leaving the call itself.
        co_return;
    };
    press();
    EXPECT_EQ(state->statusMessage.value(), "Parakeet could not be prepared.");
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_FALSE(test::Internals::dictationRecordingConfiguration(*state));

    // The configuration is replaced (the recorder's failure path) while the preflight waits.
    state->services.dictationPreflightOverride = [](DictationRecordingConfiguration) -> Task<void> {
        co_await sleepFor(1s);
    };
    auto replaced = spawn(main, state->toggleDictation());
    settleFor(300ms);
    // The reset falls 300 ms into the preflight's one second. When the wait ends, the toggle finds
    // its configuration gone and must end as cancelled without starting the recorder.
    test::Internals::dictationRecordingConfiguration(*state).reset();
    settleFor(2s);
    ASSERT_TRUE(replaced.isDone());
    EXPECT_EQ(state->statusMessage.value(), "The operation was cancelled.");
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
}

// A press that cannot start a recording writes one line naming why, beside the message the
// status line shows; the line never carries the message, which may name a file.
TEST_F(DictationLoopTest, APressThatCannotStartLeavesItsRefusedLineAndItsMessage) {
    std::vector<std::string> lines;
    state->services.logLifecycle = [&lines](const std::string& line) { lines.push_back(line); };
    // One row for each reason: arrange breaks a single precondition, and line and status are the
    // exact log line and message expected for it.
    struct Refusal {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        std::string status;
    };
    const std::vector<Refusal> refusals{
        {"no speech model installed",
         [this] {
             test::Internals::localModelStore(*state).saveManifest(LocalModelManifest{1, {}});
         },
         "local_dictation refused reason=no_speech_model",
         "Prepare Parakeet or download a Whisper transcription model before using Local "
         "dictation."},
        {"no rewrite model for Fix",
         [this] { state->dictationPostProcessingMode.set(DictationPostProcessingMode::fix); },
         "local_dictation refused reason=no_rewrite_model",
         "Download a GGUF rewrite model before using Fix dictation."},
        {"no microphone",
         [this] { recorder->startFailure = AudioRecorderError::Case::microphoneUnavailable; },
         "local_dictation refused reason=no_microphone", "No microphone is available."},
        {"signed out on the cloud route", [this] { state->activeMode.set(ProcessingMode::cloud); },
         "cloud_dictation refused reason=signed_out", "Sign in to Murla before cloud dictation."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Every row starts again from a state that could record, since what the previous row
        // arranged stays in force. Without this the emptied manifest of the first row would decide
        // the later local ones as well.
        test::Internals::localModelStore(*state).saveManifest(
            LocalModelManifest{1, {loopWhisperModel()}});
        state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
        state->activeMode.set(ProcessingMode::local);
        recorder->startFailure.reset();
        refusal.arrange();
        // Cleared after arranging, so the exact comparison below sees only what the press wrote,
        // and a second line would fail it.
        lines.clear();
        press();
        EXPECT_EQ(lines, std::vector<std::string>{refusal.line});
        EXPECT_EQ(state->statusMessage.value(), refusal.status);
        EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
        EXPECT_FALSE(recorder->isRecording.value());
    }

    // A press that starts writes no such line.
    test::Internals::localModelStore(*state).saveManifest(
        LocalModelManifest{1, {loopWhisperModel()}});
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
    // The last row left the state on the cloud route, where this press would be refused as signed
    // out.
    state->activeMode.set(ProcessingMode::local);
    recorder->startFailure.reset();
    lines.clear();
    press();
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::recording());
    EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(DictationLoopTest, AStopWithoutItsConfigurationDiscardsTheTake) {
    press();
    // Takes the configuration away in the middle of a recording. The stopping press then no longer
    // knows the route, the model or the target, so the audio has to be dropped rather than
    // processed by guesswork.
    test::Internals::dictationRecordingConfiguration(*state).reset();
    press();
    EXPECT_EQ(state->statusMessage.value(),
              "The recording session snapshot was lost. Please record again.");
    EXPECT_EQ(recorder->discards, 1);
    EXPECT_EQ(recorder->stopsAndDiscards, 1);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_TRUE(inserted.empty());
}

TEST_F(DictationLoopTest, TakesWithoutUsableAudioAreRefusedAndDeleted) {
    const struct {
        VoiceAudioActivityKind kind;
        std::string status;
        std::string errorClass;
    } rows[] = {
        {VoiceAudioActivityKind::tooShort, "Recording was too short to transcribe.", "too_short"},
        {VoiceAudioActivityKind::silence, "No usable audio detected.", "silence"},
        {VoiceAudioActivityKind::transientNoise, "Only brief noise was detected.",
         "transient_noise"},
    };
    // All rows run on one state, so each also shows that the refusal before it left the loop able
    // to record again.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.errorClass);
        press();
        recorder->nextTake = take(row.kind);
        const std::filesystem::path file = recorder->nextTake->path;
        press();
        EXPECT_EQ(state->statusMessage.value(), row.status);
        EXPECT_EQ(state->lastVoiceSession.value()->status, VoiceSessionStatus::noUsableAudio);
        EXPECT_EQ(usage("dictation.record")->errorClass, row.errorClass);
        EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // Checked after the loop, so it covers every row: no refused take got as far as the
    // transcriber.
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_TRUE(inserted.empty());
}

TEST_F(DictationLoopTest, TheCapStopsTheTakeAndItIsProcessedAsUsual) {
    const Subscription watching = watchStatus();
    press();
    recorder->nextTake = take(VoiceAudioActivityKind::usable, true);
    // Calls the recorder's callback directly instead of letting five minutes pass. No second press
    // is made, so the stop and the processing must both follow from this call, and there is no
    // handle to wait on, only time.
    recorder->onHardCapReached();
    settleFor(3s);
    // Searched for among all the messages, because the processing that follows replaces it on the
    // status line.
    EXPECT_NE(std::ranges::find(statuses, "Recording stopped at the 5-minute cap."),
              statuses.end());
    EXPECT_EQ(inserted.size(), 1u);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
}

TEST_F(DictationLoopTest, AFailedTranscriptionMarksTheRecordAndEndsIdle) {
    transcriber->failWith = "The Whisper helper failed.";
    press();
    recorder->nextTake = take();
    const std::filesystem::path file = recorder->nextTake->path;
    press();
    EXPECT_EQ(state->statusMessage.value(), "The Whisper helper failed.");
    EXPECT_EQ(state->lastVoiceSession.value()->status, VoiceSessionStatus::failed);
    // The failure is filed under a kind of its own, separate from the record event that the
    // refused takes use.
    ASSERT_TRUE(usage("local_voice.error"));
    EXPECT_EQ(usage("local_voice.error")->mode, ProcessingMode::local);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DictationLoopTest, ARetainedTakeBelongsToTheHistoryAndIsKept) {
    state->voiceHistoryEnabled.set(true);
    state->voiceAudioRetentionEnabled.set(true);
    press();
    recorder->nextTake = take();
    press();
    const VoiceSessionMetadata& record = *state->lastVoiceSession.value();
    ASSERT_TRUE(record.rawAudioRetained);
    ASSERT_TRUE(record.audioFilePath);
    // Follows the path held by the history record, not the one the recorder handed over, since the
    // record is what later leads back to the audio.
    EXPECT_TRUE(std::filesystem::exists(record.audioFilePath->str()));
    EXPECT_EQ(state->voiceSessionHistory.value().size(), 1u);
    EXPECT_EQ(inserted.size(), 1u);
}

TEST_F(DictationLoopTest, ADeferredInsertionLeavesTheTextForPasteAndCopy) {
    insertionOutcome = DictationInsertionOutcome::deferred(DictationDeferReason::caretChanged);
    press();
    recorder->nextTake = take();
    press();
    EXPECT_EQ(state->statusMessage.value(),
              "Local dictation is ready. The original caret changed; use Paste or Copy from "
              "Murla.");
    EXPECT_EQ(state->lastDictationResult.value()->resultText, "hello world");
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
}

// A cloud take left in the queue by an earlier run, and a server that hangs: each attempt to send
// it holds the loop only while its request is on its way (45 s, until the request times out). A
// press then says that an earlier dictation is still being sent; between attempts, which wait
// their back-off, a press dictates; and the take is sent once the server answers.
TEST_F(DictationLoopTest, AServerThatHangsNeverLocksThePressesOutInSilence) {
    // The development id's requests go to an API on this machine only.
    constexpr std::string_view kAPI = "http://127.0.0.1:8080";
    state->apiBaseURLString.set(std::string(kAPI));
    state->devUnsafeUserID.set(std::string("dev"));
    // A constant jitter makes the back-off predictable: the retries can be checked at exactly 500
    // ms and then 1 second.
    state->services.cloudVoiceRetryJitter = [] { return 0.5; };
    const CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::development("dev");
    const std::filesystem::path queuedTake = dir.path() / "queued.wav";
    std::ofstream(queuedTake) << "RIFF";
    PendingCloudVoiceJob fields;
    // The job carries the same owner and API address as the settings above, so it counts as this
    // user's own. Its 24 hours of life far exceed the few virtual minutes of the test, and its 4
    // bytes match the "RIFF" just written.
    fields.ownerScopeID = owner.id();
    fields.clientRequestID = Uuid::random().lowercaseString();
    fields.sessionID = Uuid::random();
    fields.createdAt = state->services.currentDate();
    fields.expiresAt = fields.createdAt + 24h;
    fields.apiBaseURL = std::string(kAPI);
    fields.durationSeconds = 2;
    fields.byteSize = 4;
    auto& queue = *test::Internals::pendingCloudVoiceJobStore(*state);
    queue.stageAudioJob(PendingCloudVoiceJob::make(fields), queuedTake, owner, true,
                        fields.createdAt);
    // Two uploads the server never answers; then it answers everything.
    transport->hang();
    transport->hang();
    // Answers by path once the API prefix is cut off: the exact transcribe path creates the job, a
    // path going on to a job id reports it completed, and everything else gets the upload's reply.
    // The exact comparison comes first, and the "/j" in the second fits the id "job-12345678".
    transport->setFallback([kAPI](const HttpRequest& request) {
        const std::string path = request.url.substr(kAPI.size());
        std::string body = R"({"object_key":"obj-1","byte_size":4,"content_type":"audio/wav"})";
        if (path == "/v1/transcribe") {
            body = R"({"job_id":"job-12345678","status":"queued","upload":{"mode":"object"},)"
                   R"("usage":{"cloud_voice_seconds_used":2,"cloud_voice_seconds_remaining":58}})";
        } else if (path.starts_with("/v1/transcribe/j")) {
            CloudVoiceJobStatusResponse answer;
            answer.jobID = Text("job-12345678");
            answer.status = Text("completed");
            answer.transcript = Text("sent at last");
            answer.provider = Text("murla");
            answer.model = Text("voice-1");
            body = toJson(answer).dump();
        }
        return HttpReply{toBytes(body), HttpResponse{200, {}}};
    });
    std::vector<std::string> lines;
    state->services.logLifecycle = [&lines](const std::string& line) { lines.push_back(line); };
    const Subscription watching = watchStatus();
    const std::string message(kEarlierDictationSendingMessage);
    const auto uploading = DictationLoopState::processing(DictationProcessingStage::uploading);
    // Dictate and Fix while an attempt holds the loop: each says why it did nothing.
    const auto pressBothDuringAnAttempt = [&] {
        ASSERT_EQ(state->dictationState.value(), uploading);
        statuses.clear();
        lines.clear();
        // Spawned and settled without moving the clock, unlike press(), which advances at least
        // 100 ms. That proves the refusal is immediate and leaves the 45 seconds of the hanging
        // request untouched.
        const auto pressed = spawn(main, state->toggleDictation());
        settle();
        EXPECT_TRUE(pressed.isDone()) << "a refused press ends at once";
        state->startWritingActionFromHotKey(WritingActionKind::edit);
        settle();
        // Exactly two equal messages, one from each key, so the second refusal must be announced
        // even though its text is the same as the first.
        EXPECT_EQ(statuses, std::vector<std::string>(2, message));
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "local_dictation refused reason=earlier_dictation_sending",
                             "rewrite ended outcome=ignored reason=earlier_dictation_sending"}));
    };

    (void)spawn(main, state->resumePendingCloudVoiceJobs());
    settle();
    pressBothDuringAnAttempt();
    EXPECT_EQ(recorder->starts, 0);

    // The attempt times out: the loop is free until its retry, the back-off's first step.
    main.advanceBy(45s);
    settle();
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    // The clock already stands at the timeout, so the retry is counted from the end of the failed
    // attempt, not from its start.
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 500ms);
    press();
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::recording());
    // The retry finds the user dictating and waits for the take to be done.
    settleFor(3s);
    // Three seconds are well past the retry's 500 ms, yet the first request is still the only one:
    // the queue holds back while the user is recording.
    EXPECT_EQ(transport->exchanges().size(), 1u);
    recorder->nextTake = take();
    press();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].second, "hello world");

    // The next attempt, at most two seconds after the take, hangs as well.
    for (auto waited = 0ms; waited <= 2s && transport->exchanges().size() < 2; waited += 100ms) {
        main.advanceBy(100ms);
        settle();
    }
    ASSERT_EQ(transport->exchanges().size(), 2u);
    pressBothDuringAnAttempt();
    main.advanceBy(45s);
    settle();
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 1s)
        << "the back-off's second step";

    // The server answers: the take is sent, and its text waits for Paste.
    settleFor(2s);
    // Two seconds cover the one-second back-off and the exchanges after it. The late text is kept
    // as a pending result and not inserted, as the user may have moved on since it was spoken.
    ASSERT_EQ(state->pendingDictationResults.value().size(), 1u);
    EXPECT_EQ(state->pendingDictationResults.value()[0].displayText(), "sent at last");
    // The finished job stays in the store, marked completed, rather than vanishing once its text
    // has arrived.
    const auto jobs = queue.load(owner, state->services.currentDate());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::completed);
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    // Ends whatever the queue still has scheduled, and the settle after it lets the cancelled work
    // finish while the state still exists.
    test::Internals::cloudVoiceQueue(*state).cancelPendingCloudVoiceOperations();
    settle();
}

} // namespace
} // namespace murla
