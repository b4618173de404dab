// The local dictation route and Retry processing with scripted engines on virtual time.

#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/dictation/LocalDictationPostProcessingError.hpp"
#include "app/state/StateHelpers.hpp"
#include "base/async/Sleep.hpp"

#include "StateFixture.hpp"

#include "support/state/StandInTextModel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Drives a recording through transcription, optional polishing and insertion, then checks what the
// app state publishes: the result, the voice session record, usage and activity entries and the
// status line. The rewriter goes in with the collaborators before the state is built, the
// transcriber is set on the finished state, and both are scripted through pointers that the
// fixture shares. process() spawns the route, moves the clock until it ends and turns an exception
// into its text. A derived fixture first lets a polish fail, because a retry works on the raw
// transcript which that failure leaves behind.
class ScriptedTranscriber final : public LocalWhisperTranscribing {
public:
    std::string transcript = "hello there";
    int calls = 0;
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord model,
                                                     std::filesystem::path,
                                                     std::optional<std::string> language) override {
        ++calls;
        // Two virtual seconds put the transcription in the "1.5s-5s" latency bucket that the usage
        // test expects.
        co_await sleepFor(2s);
        // The requested language is handed back as the detected one, so the "en" in the result
        // comes from the settings.
        co_return LocalWhisperTranscriptionResult{transcript, model.id.str(), "whisper.cpp",
                                                  language};
    }
};

// The arguments of one polish, kept so that a test can check what the route sent and what it held
// back, such as the style profile under Fix.
struct PolishCall {
    std::string text;
    WritingActionRequest request;
    std::string modelID;
    std::optional<StyleProfileDocument> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
};

// Answers each polish with the next scripted text (an empty script answers with an error).
class ScriptedRewriter final : public test::StandInTextModel {
public:
    std::deque<std::string> answers;
    std::vector<PolishCall> calls;
    Task<LocalTextModelRewriteResult>
    rewrite(std::string text, WritingActionRequest action, LocalModelRecord model,
            std::filesystem::path, std::optional<StyleProfileDocument> styleProfile,
            std::optional<PersonalDictionaryDocument> personalDictionary) override {
        // Recorded before the wait, so a polish that later fails or is still running counts as
        // well.
        calls.push_back({text, action, model.id.str(), styleProfile, personalDictionary});
        // The wait leaves the polish suspended for a virtual second, which gives the retry tests
        // time to press again or replace the result.
        co_await sleepFor(1s);
        // The script is read after the wait, so it is the answers present when the call ends that
        // decide, not those present when it began.
        if (answers.empty()) {
            throw std::runtime_error("model failed");
        }
        std::string answer = answers.front();
        answers.pop_front();
        co_return LocalTextModelRewriteResult{answer, model.id.str()};
    }
};

// Fills in the ID and the role and leaves the rest at defaults. That is enough for frozen
// settings, whose snapshots bring the file path along separately.
LocalModelRecord modelRecord(std::string id, std::string role) {
    LocalModelRecord record;
    record.id = std::move(id);
    record.role = std::move(role);
    return record;
}

class LocalDictationTest : public ::testing::Test {
protected:
    LocalDictationTest() {
        auto collaborators = fixture.collaborators();
        // The rewriter has to be among the collaborators before make() is called, while the
        // transcriber is set afterwards on the running state.
        collaborators.localTextModelRewriter = rewriter;
        fixture.state = MurlaAppState::make(collaborators);
        fixture.settle();
        state().setLocalWhisperTranscriber(transcriber);
        recording.path = fixture.dir.path() / "take.wav";
        recording.durationSeconds = 3;
        recording.byteSize = 96000;
        recording.metadata.sessionID = Uuid::random();
        // The route updates this record when its session ID matches the recording's. Without the
        // shared ID the checks on status and durable stage would see an untouched record.
        state().lastVoiceSession.set(recording.metadata);

        settings.route = ProcessingMode::local;
        settings.postProcessingMode = DictationPostProcessingMode::fix;
        // The scripted engines ignore the paths they are given, so the model files named here and
        // below need not exist.
        settings.transcriptionModel =
            LocalDictationModelSnapshot{modelRecord("whisper-base", "transcribe"), "/m/w.bin"};
        settings.rewriteModel =
            LocalDictationModelSnapshot{modelRecord("qwen-1.5b", "rewrite"), "/m/q.gguf"};
        // Present for every mode, so that its absence from a Fix call shows the route held it
        // back. The tone makes it recognisable when a native polish does receive it.
        settings.styleProfile = StyleProfileDocument{};
        settings.styleProfile->tone = Text("Mine");
        settings.personalDictionary = PersonalDictionaryDocument{};
        settings.transcriptionLanguageCode = "en";
    }

    MurlaAppState& state() { return *fixture.state; }
    // The job ID follows from the session ID, which lets a test match both the result and the
    // offered retry to this recording.
    std::string jobID() const { return "local-" + recording.metadata.sessionID.string(); }

    // Runs the route to its end; the error text when it throws.
    std::string process(std::optional<DictationInsertionTarget> target = std::nullopt) {
        // The two empty arguments are the mode and the route, which matter when no frozen settings
        // are passed. Here the settings carry both.
        auto handle = spawn(fixture.main,
                            state().processAndApplyLocalDictationRecording(
                                recording, "Editor", std::nullopt, std::nullopt, settings, target));
        // Settling runs what is ready, and the small step of the clock then wakes the sleeping
        // engines. A dictation with a polish needs about thirty rounds: 2 s of transcription and 1
        // s of rewriting in steps of 100 ms.
        while (!handle.isDone()) {
            fixture.settle();
            fixture.main.advanceBy(100ms);
        }
        try {
            // result() rethrows what the route threw, so a refusal ends up in the handler below. A
            // polish that failed does not come that way: the route still answers true.
            EXPECT_TRUE(handle.result());
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    std::vector<std::string> activityKinds() {
        std::vector<std::string> kinds;
        for (const auto& event : state().telemetryEvents.value()) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }
    // Returns the first match. The list has its newest entry in front, as the insertion test
    // relies on, so a kind that occurs several times yields its latest entry.
    std::optional<TelemetryEvent> activity(const std::string& kind) {
        for (const auto& event : state().telemetryEvents.value()) {
            if (event.kind == kind) {
                return event;
            }
        }
        return std::nullopt;
    }
    // Searches from the front as activity() does. The failed polish test runs the route twice and
    // needs the entry of the second run here, not that of the first.
    std::optional<UsageLedgerEvent> usage(const std::string& kind) {
        for (const auto& event : state().usageLedgerEvents.value()) {
            if (event.kind == kind) {
                return event;
            }
        }
        return std::nullopt;
    }

    DictationInsertionTarget target() {
        DictationInsertionTarget target;
        target.appName = "Editor";
        return target;
    }

    test::StateFixture fixture;
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    std::shared_ptr<ScriptedRewriter> rewriter = std::make_shared<ScriptedRewriter>();
    RecordedAudioFile recording;
    DictationSessionSettingsSnapshot settings;
};

TEST_F(LocalDictationTest, FixPolishesTheTranscriptAndPublishesTheFinalResult) {
    // The answer has an en dash, an em dash and blanks around it. The published text must come out
    // trimmed and with plain hyphens, so one string covers both clean-up steps.
    rewriter->answers = {"  Hello \u2013 there \u2014 friend.\n"};
    EXPECT_EQ(process(), "");

    ASSERT_EQ(rewriter->calls.size(), 1u);
    const PolishCall& call = rewriter->calls[0];
    EXPECT_EQ(call.text, "hello there");
    EXPECT_EQ(call.request.kind, WritingActionKind::edit);
    EXPECT_EQ(call.request.inputOrigin, WritingActionInputOrigin::speechToText);
    EXPECT_FALSE(call.request.translationPair);
    EXPECT_FALSE(call.styleProfile) << "Fix sends no style profile";
    EXPECT_TRUE(call.personalDictionary);

    const DictationResult& result = *state().lastDictationResult.value();
    EXPECT_EQ(result.jobID, jobID());
    EXPECT_EQ(result.transcript, "hello there");
    EXPECT_EQ(result.polishedText, "Hello - there - friend.");
    EXPECT_EQ(result.resultText, "Hello - there - friend.");
    EXPECT_EQ(result.provider, "local");
    // A finished polish joins both model IDs with a plus sign. When the polish is skipped or
    // fails, the transcription model stands here alone.
    EXPECT_EQ(result.model, "whisper-base+qwen-1.5b");
    EXPECT_EQ(result.transcriptionProvider, "whisper.cpp");
    EXPECT_EQ(result.transcriptionModel, "whisper-base");
    EXPECT_EQ(result.detectedLanguageCode, "en");
    EXPECT_EQ(result.postProcessingProvider, "llama.cpp");
    EXPECT_EQ(result.postProcessingModel, "qwen-1.5b");
    EXPECT_EQ(result.processingRoute, ProcessingMode::local);
    // A polish that succeeded leaves nothing to retry, so neither the kept retry data nor its
    // published job ID may be set.
    EXPECT_FALSE(test::Internals::localDictationPolishRetry(state()));
    EXPECT_FALSE(state().localDictationPolishRetryJobID.value());

    const VoiceSessionMetadata& record = *state().lastVoiceSession.value();
    EXPECT_EQ(record.status, VoiceSessionStatus::completed);
    EXPECT_EQ(record.durableStage, DurableDictationStage::ready);
    EXPECT_EQ(record.provider, Text("local"));
    EXPECT_EQ(record.model, Text("whisper-base+qwen-1.5b"));

    const auto transcribe = usage("local_voice.transcribe");
    ASSERT_TRUE(transcribe);
    EXPECT_EQ(transcribe->voiceSeconds, 3);
    // "hello there" is 5 + 1 + 5 = 11 characters and two words.
    EXPECT_EQ(transcribe->outputCharacterCount, 11);
    EXPECT_EQ(transcribe->wordEstimate, 2);
    EXPECT_EQ(transcribe->latencyBucket, "1.5s-5s");
    EXPECT_FALSE(transcribe->contentLeftDevice);
    const auto apply = usage("local_voice.apply");
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->model, Text("whisper-base+qwen-1.5b"));
    // Counted on the cleaned text: "Hello - there - friend." is 5 + 3 + 5 + 3 + 7 = 23 characters,
    // without the blanks and the line break of the raw answer.
    EXPECT_EQ(apply->outputCharacterCount, 23);
    // The three recorded seconds are booked on the transcription entry. Booking them here too
    // would make a total over both entries 6 instead of 3.
    EXPECT_EQ(apply->voiceSeconds, 0);
    // The polish alone takes 1 s, which is below this bucket. With the transcription counted in,
    // the time is 2 s + 1 s = 3 s.
    EXPECT_EQ(apply->latencyBucket, "1.5s-5s");

    EXPECT_EQ(activity("local_voice.transcribe")->summary,
              "3s via whisper-base, transcript_chars=11, latency_bucket=1.5s-5s");
    EXPECT_EQ(activity("local_voice.apply")->summary,
              "transcript_chars=11, output_chars=23, post_processing=fix, "
              "models=whisper-base+qwen-1.5b");
    // process() passed no insertion target, so the text is held ready for the user and the reason
    // says so.
    EXPECT_EQ(activity("local_voice.autoinsert.deferred")->summary,
              "reason=no_target_app, target=Editor");
    EXPECT_EQ(state().statusMessage.value(),
              "Local dictation is ready. Use Paste or Copy from Murla.");
    // The route ends with the loop still in its applying stage. Going back to idle is left to the
    // caller, as the retry fixture does by hand.
    EXPECT_EQ(state().dictationState.value(),
              DictationLoopState::processing(DictationProcessingStage::applying));
}

TEST_F(LocalDictationTest, NativeSendsTheStyleProfileAndPureDoesNotPolish) {
    settings.postProcessingMode = DictationPostProcessingMode::native;
    rewriter->answers = {"Hello there."};
    EXPECT_EQ(process(), "");
    ASSERT_EQ(rewriter->calls.size(), 1u);
    EXPECT_EQ(rewriter->calls[0].request.kind, WritingActionKind::native);
    ASSERT_TRUE(rewriter->calls[0].styleProfile);
    EXPECT_EQ(rewriter->calls[0].styleProfile->tone, Text("Mine"));

    // The second run uses the same state and recording, so the rewriter's call count from the
    // first run has to stay at one.
    settings.postProcessingMode = DictationPostProcessingMode::pure;
    // The en dash must survive. Replacing dashes belongs to the handling of a polished answer, and
    // a pure dictation does not go through it.
    transcriber->transcript = "raw \u2013 words";
    EXPECT_EQ(process(), "");
    EXPECT_EQ(rewriter->calls.size(), 1u) << "pure polishes nothing";
    EXPECT_FALSE(test::Internals::localDictationPolishRetry(state()));
    const DictationResult& result = *state().lastDictationResult.value();
    EXPECT_EQ(result.resultText, "raw \u2013 words") << "the transcript as the engine gave it";
    EXPECT_FALSE(result.polishedText);
    EXPECT_EQ(result.model, "whisper-base");
    EXPECT_FALSE(result.postProcessingProvider);
}

TEST_F(LocalDictationTest, AFailedOrEmptyPolishKeepsTheRawTranscriptForRetry) {
    // Two ways for a polish to fail: an answer that is empty once trimmed, and an empty script,
    // for which the rewriter throws. Both must end in the same state and differ in the error class
    // alone.
    for (const bool blankAnswer : {true, false}) {
        SCOPED_TRACE(blankAnswer ? "blank answer" : "model error");
        rewriter->answers.clear();
        if (blankAnswer) {
            rewriter->answers = {" \n\t "};
        }
        // A failed polish does not fail the route. It still answers true, and the failure shows in
        // the status line and the degraded entries.
        EXPECT_EQ(process(), "");
        const DictationResult& result = *state().lastDictationResult.value();
        EXPECT_EQ(result.transcript, "hello there");
        // The raw text stays in the transcript field alone. An empty result text is how the later
        // retry tests recognise that the polish has not succeeded.
        EXPECT_FALSE(result.resultText);
        EXPECT_FALSE(result.polishedText);
        EXPECT_EQ(result.model, "whisper-base");
        EXPECT_EQ(state().localDictationPolishRetryJobID.value(), jobID());
        EXPECT_TRUE(test::Internals::localDictationPolishRetry(state()));
        EXPECT_EQ(state().statusMessage.value(),
                  "Fix processing failed. The raw speech-to-text transcript was preserved. Use "
                  "Paste or Copy from Murla.");
        // The expected class is computed from an exception of the same type instead of being
        // spelled out. The message "x" differs from the rewriter's "model failed", so the class
        // may not depend on the message.
        const std::string errorClass =
            blankAnswer ? usageErrorClass(std::make_exception_ptr(
                              LocalDictationPostProcessingError::emptyResult()))
                        : usageErrorClass(std::make_exception_ptr(std::runtime_error("x")));
        EXPECT_EQ(usage("local_voice.job.degraded")->errorClass, errorClass);
        EXPECT_EQ(activity("local_voice.job.degraded")->summary,
                  "post_processing=fix, raw_transcript_preserved=true, error_class=" + errorClass);
        const VoiceSessionMetadata& record = *state().lastVoiceSession.value();
        // The record says failed because the polish did, yet its durable stage is ready because
        // the raw transcript can still be pasted or copied.
        EXPECT_EQ(record.status, VoiceSessionStatus::failed);
        EXPECT_EQ(record.durableStage, DurableDictationStage::ready);
        EXPECT_EQ(record.model, Text("whisper-base"));
        // The stage stays where the failure happened. A dictation that is polished successfully
        // moves on to applying.
        EXPECT_EQ(state().dictationState.value(),
                  DictationLoopState::processing(DictationProcessingStage::polishing));
    }
}

TEST_F(LocalDictationTest, AnEmptyTranscriptFailsAndLeavesTheTranscriptOnlyResult) {
    settings.postProcessingMode = DictationPostProcessingMode::pure;
    // Nothing is left of this transcript after trimming. Unlike a blank polish, there is no text
    // to fall back on, so the route throws.
    transcriber->transcript = " \n";
    EXPECT_EQ(process(), "Local transcription completed without text.");
    // The result is published before the route gives up, so it carries this job's ID but no result
    // text.
    const DictationResult& result = *state().lastDictationResult.value();
    EXPECT_EQ(result.jobID, jobID());
    EXPECT_FALSE(result.resultText);
}

// The activity entry of a text only made ready says "success" in the diagnostics: the lifecycle
// line is what tells where the text went.
TEST_F(LocalDictationTest, EachInsertionOutcomeHasItsStatusActivityAndLifecycleLine) {
    struct Case {
        std::optional<DictationInsertionOutcome> outcome; // none: no insertion installed
        std::string status;
        std::string kind;
        std::string summary;
        std::string ending;
    };
    // Confirmed and indeterminate insertions share the activity kind and differ in summary and
    // ending. A deferred one puts its reason in both the summary and the lifecycle line. The last
    // case has a target but no installed insertion, and is reported like a missing target.
    const Case cases[] = {
        {DictationInsertionOutcome::confirmed(),
         "Local dictation inserted in Editor. Undo may be available there.", "local_voice.apply",
         "Accessibility value replaced for local dictation",
         "local_dictation ended outcome=inserted reason=none"},
        {DictationInsertionOutcome::indeterminate(),
         "Local dictation may have been inserted in Editor. Murla did not paste it again.",
         "local_voice.apply", "Accessibility value write indeterminate for local dictation",
         "local_dictation ended outcome=unverified reason=none"},
        {DictationInsertionOutcome::deferred(DictationInsertionDeferReason::sensitiveField),
         "Local dictation is ready, but the target is now sensitive. Use Paste or Copy from "
         "Murla.",
         "local_voice.autoinsert.deferred", "reason=sensitive_field, target=Editor",
         "local_dictation ended outcome=held_for_paste reason=sensitive_field"},
        {DictationInsertionOutcome::deferred(DictationInsertionDeferReason::appChanged),
         "Local dictation is ready. The original caret changed; use Paste or Copy from Murla.",
         "local_voice.autoinsert.deferred", "reason=app_changed, target=Editor",
         "local_dictation ended outcome=held_for_paste reason=app_changed"},
        {std::nullopt, "Local dictation is ready. Use Paste or Copy from Murla.",
         "local_voice.autoinsert.deferred", "reason=no_target_app, target=Editor",
         "local_dictation ended outcome=held_for_paste reason=no_target_app"},
    };
    std::vector<std::string> lifecycle;
    state().services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    settings.postProcessingMode = DictationPostProcessingMode::pure;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        std::vector<std::string> inserted;
        // Cleared first, because the callback of the previous case refers to a vector that went
        // away with its loop pass.
        state().services.insertDictationText = nullptr;
        if (c.outcome) {
            // The outcome is copied into the closure while the texts go out by reference. The
            // coroutine reads both through the closure, which therefore has to outlive the call.
            state().services.insertDictationText =
                [&inserted, outcome = *c.outcome](
                    DictationInsertionTarget, std::string text) -> Task<DictationInsertionOutcome> {
                inserted.push_back(text);
                co_return outcome;
            };
        }
        // The log collects lines over all cases, so it is emptied to show that one run writes
        // exactly one ending.
        lifecycle.clear();
        EXPECT_EQ(process(target()), "");
        EXPECT_EQ(lifecycle, std::vector<std::string>{c.ending});
        EXPECT_EQ(state().statusMessage.value(), c.status);
        EXPECT_EQ(state().telemetryEvents.value().front().kind, c.kind);
        EXPECT_EQ(state().telemetryEvents.value().front().summary, c.summary);
        // The text reaches the insertion once, even when the outcome is indeterminate. A second
        // entry would mean that it was inserted again.
        EXPECT_EQ(inserted,
                  c.outcome ? std::vector<std::string>{"hello there"} : std::vector<std::string>{});
        // A confirmed insertion alone moves the record to applied. An indeterminate one stays
        // ready, so the text remains available if it did not arrive.
        EXPECT_EQ(state().lastVoiceSession.value()->durableStage,
                  c.outcome == DictationInsertionOutcome::confirmed()
                      ? DurableDictationStage::applied
                      : DurableDictationStage::ready);
        // The run has changed the record's stage, so the next case gets the original one back.
        state().lastVoiceSession.set(recording.metadata);
    }
}

TEST_F(LocalDictationTest, WithoutFrozenSettingsACloudRouteIsRefusedBeforeAnythingIsPublished) {
    auto handle = spawn(fixture.main, state().processAndApplyLocalDictationRecording(
                                          recording, "Editor", DictationPostProcessingMode::fix,
                                          ProcessingMode::cloud, std::nullopt, std::nullopt));
    // Settling without moving the clock is enough, because the refusal comes before the first
    // timed step.
    fixture.settle();
    ASSERT_TRUE(handle.isDone());
    try {
        handle.result();
        ADD_FAILURE() << "ran without a local route";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Switch to Local processing before using Local dictation.");
    }
    // The loop state matters as much as the result here: a refused dictation must not leave it in
    // a processing stage that nobody ends.
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_FALSE(state().lastDictationResult.value());
    EXPECT_TRUE(state().dictationState.value().isIdle());
}

TEST_F(LocalDictationTest, WithoutFrozenSettingsTheModelsTheCurrentSettingsChooseAreUsed) {
    // Selects Whisper, so that the model in the manifest below is used and the take does not go to
    // Parakeet.
    state().localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::whisper);
    // The manifest holds a transcription model and no rewrite model. That lets the pure run
    // succeed and makes the Fix run fail on the same state.
    test::Internals::localModelStore(state()).saveManifest(LocalModelManifest{
        1,
        {LocalModelRecord(Text("whisper-now"), "whisper", "transcribe", "v1", std::string(64, 'c'),
                          1000, 256, "transcribe/now-v1.bin", Timestamp{})}});
    // Unlike process(), this passes a mode and a route but no frozen settings, so the route has to
    // look up the models itself.
    const auto run = [&](DictationPostProcessingMode mode) -> std::string {
        auto handle = spawn(fixture.main, state().processAndApplyLocalDictationRecording(
                                              recording, "Editor", mode, ProcessingMode::local,
                                              std::nullopt, std::nullopt));
        while (!handle.isDone()) {
            fixture.settle();
            fixture.main.advanceBy(100ms);
        }
        try {
            handle.result();
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    };

    EXPECT_EQ(run(DictationPostProcessingMode::pure), "");
    EXPECT_EQ(transcriber->calls, 1);
    ASSERT_TRUE(state().lastDictationResult.value());
    EXPECT_EQ(state().lastDictationResult.value()->transcriptionModel, "whisper-now");
    EXPECT_TRUE(rewriter->calls.empty());

    // Fix needs a rewrite model, and none is installed: refused before anything runs.
    EXPECT_EQ(run(DictationPostProcessingMode::fix),
              "Download a GGUF rewrite model before using Fix dictation.");
    // The count is still that of the pure run: the missing rewrite model is noticed before any
    // audio is transcribed.
    EXPECT_EQ(transcriber->calls, 1);
}

// The user may have begun another session before this one finished. The route still completes, but
// it may write to the voice record only when the session IDs agree.
TEST_F(LocalDictationTest, AnotherSessionsVoiceRecordIsLeftAlone) {
    VoiceSessionMetadata other;
    other.sessionID = Uuid::random();
    state().lastVoiceSession.set(other);
    rewriter->answers = {"Hello."};
    EXPECT_EQ(process(), "");
    EXPECT_EQ(state().lastVoiceSession.value(), other);
}

class LocalPolishRetryTest : public LocalDictationTest {
protected:
    // A dictation whose polish failed, so Retry processing is offered.
    // The caller returns the loop to idle after the route.
    void SetUp() override {
        // The script is still empty, so the rewriter throws under the inherited Fix settings and a
        // retry is left behind. This call is already in the rewriter's list, which is why the
        // tests compare with a count taken beforehand.
        EXPECT_EQ(process(), "");
        state().dictationState.set(DictationLoopState::idle());
    }

    // Settles without moving the clock. An accepted press therefore comes back suspended in the
    // rewriter's one-second wait, while a refused one is already done.
    TaskHandle<void> pressRetry() {
        auto handle = spawn(fixture.main, state().retryLastLocalDictationPolish());
        fixture.settle();
        return handle;
    }
    // Moves the clock before settling, since pressRetry() has already run everything that was
    // ready.
    void finish(const TaskHandle<void>& handle) {
        while (!handle.isDone()) {
            fixture.main.advanceBy(100ms);
            fixture.settle();
        }
    }
};

TEST_F(LocalPolishRetryTest, TwoQuickPressesPolishOnceAndSuccessUpgradesTheResult) {
    rewriter->answers = {"Hello \u2014 there."};
    const std::size_t callsBefore = rewriter->calls.size();
    auto first = pressRetry();
    auto second = pressRetry();
    EXPECT_TRUE(second.isDone()) << "the second press does nothing";
    // The first press is still waiting for its answer. This flag is published for as long as a
    // retry runs and must drop again on success and on failure.
    EXPECT_TRUE(state().isRetryingLocalDictationPolish.value());
    finish(first);
    EXPECT_EQ(rewriter->calls.size(), callsBefore + 1);
    EXPECT_EQ(rewriter->calls.back().text, "hello there");
    EXPECT_EQ(rewriter->calls.back().request.kind, WritingActionKind::edit);

    const DictationResult& result = *state().lastDictationResult.value();
    EXPECT_EQ(result.polishedText, "Hello - there.");
    EXPECT_EQ(result.resultText, "Hello - there.");
    EXPECT_EQ(result.postProcessingProvider, "llama.cpp");
    EXPECT_EQ(result.postProcessingModel, "qwen-1.5b");
    // A polish within the route would give "whisper-base+qwen-1.5b" here. After a retry the
    // rewrite model is named in postProcessingModel alone.
    EXPECT_EQ(result.model, "whisper-base") << "the transcription model stays";
    EXPECT_FALSE(state().localDictationPolishRetryJobID.value());
    EXPECT_FALSE(test::Internals::localDictationPolishRetry(state()));
    EXPECT_FALSE(state().isRetryingLocalDictationPolish.value());
    EXPECT_EQ(state().statusMessage.value(), "Dictation processing complete. Use Copy or Paste.");
}

TEST_F(LocalPolishRetryTest, ABlankRetryFailsAgainAndStaysRetryable) {
    // An answer of nothing but blanks counts as a failure in a retry too, with the same error
    // class as in the route.
    rewriter->answers = {"\n  "};
    finish(pressRetry());
    EXPECT_EQ(state().statusMessage.value(),
              "Processing failed again. The raw transcript remains available.");
    EXPECT_EQ(activity("local_voice.polish_retry_failed")->summary,
              "error_class=" + usageErrorClass(std::make_exception_ptr(
                                   LocalDictationPostProcessingError::emptyResult())));
    EXPECT_FALSE(state().lastDictationResult.value()->resultText);
    // The job ID has to stay published, or the next press would find nothing to work on.
    EXPECT_EQ(state().localDictationPolishRetryJobID.value(), jobID());
    EXPECT_FALSE(state().isRetryingLocalDictationPolish.value());

    rewriter->answers = {"Hello."};
    finish(pressRetry());
    EXPECT_EQ(state().lastDictationResult.value()->resultText, "Hello.");
}

TEST_F(LocalPolishRetryTest, NothingRunsDuringADictationAndAReplacedResultStaysReplaced) {
    const std::size_t callsBefore = rewriter->calls.size();
    // While a recording runs, the press must return at once and leave the rewriter alone, although
    // a retry is on offer.
    state().dictationState.set(DictationLoopState::recording());
    EXPECT_TRUE(pressRetry().isDone());
    EXPECT_EQ(rewriter->calls.size(), callsBefore);
    state().dictationState.set(DictationLoopState::idle());

    rewriter->answers = {"Hello."};
    auto running = pressRetry();
    // The retry is suspended in its polish when a result with another job ID takes the place of
    // the one it started from. Its answer must then be dropped, not written over the newer text.
    DictationResult newer;
    newer.jobID = "local-NEWER";
    state().lastDictationResult.set(newer);
    finish(running);
    EXPECT_EQ(state().lastDictationResult.value(), newer);
    EXPECT_FALSE(state().isRetryingLocalDictationPolish.value());
    // The dropped answer does not use up the retry: the offer for the original job remains.
    EXPECT_EQ(state().localDictationPolishRetryJobID.value(), jobID());
}

TEST(UsageWordEstimate, CountsRunsOfNonBlankCharacters) {
    EXPECT_EQ(usageWordEstimate(""), 0);
    EXPECT_EQ(usageWordEstimate(" \n\t "), 0);
    EXPECT_EQ(usageWordEstimate("  one\ttwo\n\nthree "), 3);
    // The accented letters take several bytes each but do not break a word, while the no-break
    // space between the words does, which gives two.
    EXPECT_EQ(usageWordEstimate("na\u00efve\u00a0caf\u00e9"), 2);
}

} // namespace
} // namespace murla
