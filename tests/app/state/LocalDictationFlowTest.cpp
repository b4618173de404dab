// The local dictation flow on its own, built from its ports with plain published values, scripted
// engines on virtual time and recording function values: a take is transcribed (by a Whisper
// model or by Parakeet), polished in Fix and Native and handed to its target or kept for Paste; a
// failing engine or model choice ends the take with its own message; a failed polish keeps the
// raw transcript for Retry processing; a take cancelled part way stops where it stood; and a take
// whose owner lets go of the flow still ends.

#include "app/state/flows/LocalDictationFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/SpeechRecognitionEngine.hpp"
#include "base/Clock.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include "support/state/StandInTextModel.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using M = DictationPostProcessingMode;
using InsertionOutcome = DictationInsertionOutcome;

// Transcribes in two seconds of virtual time, or fails with the error it is given.
class TakeTranscriber final : public LocalWhisperTranscribing {
public:
    // No spaces around the default text, so tests can compare it directly with what the flow
    // publishes and sends to the polish.
    std::string transcript = "hello there";
    // Null means success. When set, it is thrown after the two seconds have passed, so the failure
    // comes out of a running transcription and not out of the call itself.
    std::exception_ptr failure;
    std::vector<std::string> models;

    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord model,
                                                     std::filesystem::path,
                                                     std::optional<std::string> language) override {
        // Recorded before the sleep. The cancellation test waits for this entry and then cancels
        // while the two seconds are still running; recorded afterwards, that moment could not be
        // caught.
        models.push_back(model.id.str());
        co_await sleepFor(2s);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return LocalWhisperTranscriptionResult{transcript, model.id.str(), "whisper.cpp",
                                                  language};
    }
};

// What the flow asked for in one polish. For the style, just its presence is kept, which is enough
// to tell a Native request from a Fix request.
struct PolishAttempt {
    std::string text;
    WritingActionKind kind;
    bool styled;
};

// Answers each polish after a second with the next scripted text; an empty script fails.
class PolishRewriter final : public test::StandInTextModel {
public:
    // Used up from the front, one text for each polish that succeeds. A test can start with it
    // empty to make the first polish fail, then fill it so that the retry succeeds.
    std::deque<std::string> answers;
    std::vector<PolishAttempt> calls;

    Task<LocalTextModelRewriteResult> rewrite(std::string text, WritingActionRequest request,
                                              LocalModelRecord model, std::filesystem::path,
                                              std::optional<StyleProfileDocument> style,
                                              std::optional<PersonalDictionaryDocument>) override {
        // Recorded before the sleep and before the script is looked at, so failed attempts count
        // too: the retry test sees one call after the failure and two after the retry.
        calls.push_back({text, request.kind, style.has_value()});
        co_await sleepFor(1s);
        if (answers.empty()) {
            throw std::runtime_error("the model ran out of memory");
        }
        std::string answer = answers.front();
        answers.pop_front();
        co_return LocalTextModelRewriteResult{answer, model.id.str()};
    }
};

// The on-device engine: loads at once and hears the same words every time.
class OnDeviceRecognizer final : public SpeechRecognizer {
public:
    Task<std::string> transcribe(std::filesystem::path, std::optional<std::string>) override {
        // The spaces at both ends are deliberate. The Parakeet row expects "bonjour tout le
        // monde", so the test also covers the trimming between the engine and the published
        // result.
        co_return std::string(" bonjour tout le monde ");
    }
    Task<void> cleanUp() override { co_return; }
};

// Stands in for the Parakeet engine. Each of its coroutines finishes without sleeping, so a
// Parakeet take spends no virtual time on fetching, loading or transcribing, and the paths and
// model sets it hands out are placeholders whose content is not read here.
class OnDeviceEngine final : public SpeechRecognitionEngine {
public:
    Task<std::filesystem::path> fetchModel() override { co_return std::filesystem::path("/m"); }
    Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path) override {
        co_return std::make_shared<SpeechModelSet>();
    }
    std::shared_ptr<SpeechRecognizer> createRecognizer() override {
        return std::make_shared<OnDeviceRecognizer>();
    }
    Task<void> initialize(std::shared_ptr<SpeechRecognizer>,
                          std::shared_ptr<SpeechModelSet>) override {
        co_return;
    }
    std::optional<std::string> languageHint(const std::optional<std::string>& code) const override {
        return code;
    }
    // The same label is expected as the result's transcription provider and as the first engine
    // named in the record, which is how the table tells a Parakeet take from a Whisper one.
    std::string providerLabel() const override { return "parakeet.cpp"; }
};

// Builds a model choice from plain strings. The scripted engines ignore the path and report the
// id, so the id is what later shows up in the result's model name.
LocalDictationModelSnapshot modelSnapshot(std::string id, std::string role, std::string file) {
    LocalModelRecord record;
    record.id = Text(id);
    record.role = Text(role);
    return LocalDictationModelSnapshot{std::move(record), std::move(file)};
}

// Everything one take needs, on a single manual executor and clock. Members are initialised in the
// order they are declared and the flow is built from those above it, so `flow` has to stay last,
// `main` after `clock`, and `hybrid` after `transcriber` and `main`. The constructor body runs
// after the flow exists; that works because the settings are passed to each take when it starts.
struct LocalDictationHarness {
    LocalDictationHarness() {
        take.path = "/tmp/take.wav";
        take.durationSeconds = 3;
        take.metadata.sessionID = Uuid::random();
        // Copied after the session id is set. The progress port changes the record only when the
        // ids match, so a copy made earlier would miss the take's progress.
        record = take.metadata;
        settings.route = ProcessingMode::local;
        settings.postProcessingMode = M::fix;
        settings.transcriptionModel = modelSnapshot("whisper-base", "transcribe", "/m/w.bin");
        settings.rewriteModel = modelSnapshot("qwen-1.5b", "rewrite", "/m/q.gguf");
        // Given in every mode. The first table shows that Fix still sends no style (`styled` is
        // false) while Native does, so the flow decides by mode and not by whether a profile
        // exists.
        settings.styleProfile = StyleProfileDocument{};
        settings.personalDictionary = PersonalDictionaryDocument{};
        // Starts filled so that a test can see whether the flow cleared it: a delivered take must
        // leave it empty, and a take that fails before insertion must leave it in place.
        pendingUndo.set(PendingUndo{});
    }
    ~LocalDictationHarness() {
        // The transcriber cancels its idle timer as it goes; the timer's task ends here.
        hybrid.reset();
        // Has to happen in the destructor body, while `main` and `clock` are still alive to run
        // the timer's last step.
        settle();
    }
    // The port functions capture `this` and the flow works on this object's published values, so a
    // copy would hold a flow that still acts on the first harness.
    LocalDictationHarness(const LocalDictationHarness&) = delete;
    LocalDictationHarness& operator=(const LocalDictationHarness&) = delete;

    // Repeats until a pass runs nothing, since one task may queue another. The clock does not
    // move, so a task in a scripted sleep stays there.
    void settle() {
        while (main.runUntilIdle() > 0) {
        }
    }
    // Starts a take with frozen settings, which is why mode and route are passed as empty. On
    // return the take has already run to its first wait; a Whisper take is then inside its two
    // seconds of transcription.
    TaskHandle<bool> start(std::optional<DictationInsertionTarget> target = std::nullopt) {
        TaskHandle<bool> handle =
            spawn(main, flow->process(take, "Editor", std::nullopt, std::nullopt, settings,
                                      std::move(target)));
        settle();
        return handle;
    }
    // Virtual time runs until `reached` holds or the task has ended.
    void runUntil(const TaskHandle<bool>& handle, const std::function<bool()>& reached) {
        // The condition is tested before any time passes, so a state reached already in `start`
        // costs no step. Steps of 100 ms are much shorter than the scripted sleeps of one and two
        // seconds, so the loop stops inside the step a test is waiting for.
        while (!reached() && !handle.isDone()) {
            main.advanceBy(100ms);
            settle();
        }
    }
    // The take's end: "" when it returned true, else the message it failed with.
    std::string finish(const TaskHandle<bool>& handle) {
        // A condition that is never true leaves the end of the task as the one way out of the
        // loop.
        runUntil(handle, [] { return false; });
        try {
            // `result()` rethrows what the task failed with, cancellation included. A take that
            // returns false is reported here as a test failure, although "" is still returned.
            EXPECT_TRUE(handle.result());
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    // The id the flow is expected to build from the session. It is compared with both the
    // published result and the job offered for Retry processing.
    std::string jobID() const { return "local-" + take.metadata.sessionID.string(); }
    std::vector<std::string> usageKinds() const {
        std::vector<std::string> kinds;
        for (const UsageLedgerEvent& event : usage) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }

    ManualClock clock;
    ManualExecutor main{&clock};
    RecordedAudioFile take;
    DictationSessionSettingsSnapshot settings;
    std::shared_ptr<TakeTranscriber> transcriber = std::make_shared<TakeTranscriber>();
    std::shared_ptr<PolishRewriter> scriptedRewriter = std::make_shared<PolishRewriter>();
    // The same object as `scriptedRewriter`, seen through the interface the port takes. Tests
    // script and inspect it through the other pointer.
    std::shared_ptr<LocalTextModelRewriting> rewriter = scriptedRewriter;
    std::shared_ptr<HybridSpeechTranscriber> hybrid = HybridSpeechTranscriber::make(
        transcriber, std::make_shared<OnDeviceEngine>(), 60, {}, main);
    // Set: the one inserter installed, recording what it was given and answering after a second.
    std::optional<InsertionOutcome> insertion;
    // Filled when the inserter is called, before its one-second wait, so a test can cancel a take
    // whose text has been handed over but not yet answered for.
    std::vector<std::string> inserted;

    Published<DictationLoopState> dictationState{DictationLoopState::idle()};
    Published<std::optional<DictationResult>> lastDictationResult{std::nullopt};
    Published<std::optional<std::string>> polishRetryJobID{std::nullopt};
    Published<bool> isRetryingPolish{false};
    Published<std::optional<PendingUndo>> pendingUndo{std::nullopt};
    // Starts as cached so that a change shows: a Whisper take leaves it alone, and a Parakeet take
    // ends with it ready.
    Published<ParakeetRuntimeState> parakeetState{ParakeetRuntimeState::cached()};
    Published<M> postProcessingMode{M::fix};
    Published<ProcessingMode> activeMode{ProcessingMode::local};
    std::optional<VoiceSessionMetadata> record;
    // The engine the record names after each change, in order.
    std::vector<Text> providers;
    bool dictationRuns = false;
    std::optional<std::uint64_t> residentGeneration;
    // Set: what the model choice refuses a take without frozen settings with.
    std::optional<std::string> modelRefusal;
    test::FlowRecords records;
    // These four are references into `records`, so tests can use short names for what the flow
    // writes there. They must be declared after it.
    std::vector<std::string>& statusLines = records.statusLines;
    std::vector<std::string>& activity = records.activity;
    std::vector<UsageLedgerEvent>& usage = records.usage;
    std::vector<std::string>& endings = records.endings;
    // The value means nothing; only its lifetime is watched, through a weak pointer in the last
    // test.
    std::shared_ptr<const void> owner = std::make_shared<int>(0);

    // The take runs on the main executor alone; it holds `owner` while it runs.
    FlowContext context() {
        FlowContext context = records.recording(test::flowContext(main, main, clock));
        // Returns whatever `owner` holds at the moment of the call. Once a test has reset it the
        // answer is null, so a take keeps the owner alive only if it asked before that.
        context.retainOwner = [this] { return owner; };
        return context;
    }

    std::shared_ptr<LocalDictationFlow> flow = LocalDictationFlow::make(LocalDictationFlow::Ports{
        .context = context(),
        .lastDictationResult = lastDictationResult,
        .polishRetryJobID = polishRetryJobID,
        .isRetryingPolish = isRetryingPolish,
        .pendingUndo = pendingUndo,
        .parakeetState = parakeetState,
        .postProcessingMode = postProcessingMode,
        .activeMode = activeMode,
        .rewriter = rewriter,
        .dictationInserter = [this]() -> LocalDictationFlow::DictationInserter {
            // Looked up on each call, so a test can set `insertion` after the flow has been built.
            // Left empty, the flow gets no inserter at all, which is the case where the text waits
            // for Paste.
            if (!insertion) {
                return nullptr;
            }
            // A coroutine lambda reaches its captures through the lambda object and not through a
            // copy in its frame. The returned function value must therefore stay alive until the
            // insertion has finished, since `insertion` is read after the sleep.
            return [this](DictationInsertionTarget, std::string text) -> Task<InsertionOutcome> {
                inserted.push_back(text);
                co_await sleepFor(1s);
                co_return *insertion;
            };
        },
        .currentStyleProfile = [] { return StyleProfileDocument{}; },
        .currentPersonalDictionary = [] { return PersonalDictionaryDocument{}; },
        .dictationModels =
            [this](M mode, ProcessingMode) {
                if (modelRefusal) {
                    throw MurlaAppError::userFacing(*modelRefusal);
                }
                LocalDictationModelContexts contexts;
                // The "now" ids differ from the frozen "whisper-base" and "qwen-1.5b". A take that
                // wrongly asked for the current choice despite its frozen settings would show them
                // in its result's model.
                contexts.transcription = modelSnapshot("whisper-now", "transcribe", "/m/now.bin");
                if (mode != M::pure) {
                    contexts.rewrite = modelSnapshot("qwen-now", "rewrite", "/m/now.gguf");
                }
                return contexts;
            },
        .hybridTranscriber = [this] { return hybrid; },
        .whisperTranscriber = [this]() -> std::shared_ptr<LocalWhisperTranscribing> {
            return transcriber;
        },
        .setParakeetResidentGeneration =
            [this](std::uint64_t generation) { residentGeneration = generation; },
        .reportTakeProgress =
            [this](const Uuid& sessionID, const TakeProgress& progress) {
                // Progress without a step leaves the published state as it was; the rest of the
                // report still reaches the record.
                if (progress.step) {
                    dictationState.set(DictationLoopState::processing(*progress.step));
                }
                if (record) {
                    if (record->sessionID == sessionID) {
                        applyTakeProgress(*record, progress);
                    }
                    // Adds an entry on each report once the record names an engine, even if the
                    // name is unchanged, so repeats are expected. The tests rely on the first
                    // entry alone.
                    if (record->provider) {
                        providers.push_back(*record->provider);
                    }
                }
            },
        .hasActiveDictationSession = [this] { return dictationRuns; }});
};

// The app name is the one field the tests depend on: it is the "Editor" quoted in the expected
// status lines.
DictationInsertionTarget editorTarget() {
    DictationInsertionTarget target;
    target.appName = "Editor";
    return target;
}

TEST(LocalDictationFlowTest, ATakeIsTranscribedPolishedAndHandedBackToItsTarget) {
    const std::string kept = "Local dictation is ready. Use Paste or Copy from Murla.";
    const struct {
        const char* name;
        M mode;
        // None: Parakeet transcribes.
        bool whisper;
        std::optional<std::string> polish;
        std::optional<InsertionOutcome> insertion;
        std::string resultText;
        // The transcription model's id, joined with "+" to the polish model's id when a polish
        // ran, as in "whisper-base+qwen-1.5b"; without a polish it is the first id alone.
        std::string model;
        std::vector<PolishAttempt> polishCalls;
        std::vector<std::string> inserted;
        std::string status;
        std::string ending;
        // Applied only in the row where the insertion was confirmed. Deferred, uncertain and
        // missing insertions all stay at ready, because the text may still have to be pasted.
        DurableDictationStage stage;
    } cases[] = {
        {"Fix polishes with the frozen model and the text is inserted",
         M::fix,
         true,
         "  Hello \u2014 there.\n",
         InsertionOutcome::confirmed(),
         "Hello - there.",
         "whisper-base+qwen-1.5b",
         {{"hello there", WritingActionKind::edit, false}},
         {"Hello - there."},
         "Local dictation inserted in Editor. Undo may be available there.",
         "local_dictation ended outcome=inserted reason=none",
         DurableDictationStage::applied},
        {"Native sends the style, and a changed field keeps the text",
         M::native,
         true,
         "Hello there.",
         InsertionOutcome::deferred(DictationInsertionDeferReason::appChanged),
         "Hello there.",
         "whisper-base+qwen-1.5b",
         {{"hello there", WritingActionKind::native, true}},
         {"Hello there."},
         "Local dictation is ready. The original caret changed; use Paste or Copy from Murla.",
         "local_dictation ended outcome=held_for_paste reason=app_changed",
         DurableDictationStage::ready},
        {"no clean-up polishes nothing, and without an inserter the text waits",
         M::pure,
         true,
         std::nullopt,
         std::nullopt,
         "hello there",
         "whisper-base",
         {},
         {},
         kept,
         "local_dictation ended outcome=held_for_paste reason=no_target_app",
         DurableDictationStage::ready},
        {"Parakeet transcribes a take without a Whisper model",
         M::pure,
         false,
         std::nullopt,
         InsertionOutcome::indeterminate(),
         "bonjour tout le monde",
         "parakeet-tdt-0.6b-v3-coreml",
         {},
         {"bonjour tout le monde"},
         "Local dictation may have been inserted in Editor. Murla did not paste it again.",
         "local_dictation ended outcome=unverified reason=none",
         DurableDictationStage::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDictationHarness h;
        h.settings.postProcessingMode = c.mode;
        if (!c.whisper) {
            // Taking the Whisper model out of the frozen settings is what sends the take to
            // Parakeet; nothing else in the row selects the engine.
            h.settings.transcriptionModel.reset();
        }
        if (c.polish) {
            h.scriptedRewriter->answers = {*c.polish};
        }
        h.insertion = c.insertion;
        // All four rows succeed. Text kept for Paste, or perhaps inserted, is a finished take and
        // not an error.
        EXPECT_EQ(h.finish(h.start(editorTarget())), "");

        ASSERT_TRUE(h.lastDictationResult.value());
        const DictationResult& result = *h.lastDictationResult.value();
        EXPECT_EQ(result.jobID, h.jobID());
        EXPECT_EQ(result.resultText, c.resultText);
        EXPECT_EQ(result.model, c.model);
        EXPECT_EQ(result.processingRoute, ProcessingMode::local);
        EXPECT_EQ(result.transcriptionProvider, c.whisper ? "whisper.cpp" : "parakeet.cpp");
        // Asserted rather than expected, because the loop below indexes both lists by the expected
        // count.
        ASSERT_EQ(h.scriptedRewriter->calls.size(), c.polishCalls.size());
        for (std::size_t index = 0; index < c.polishCalls.size(); ++index) {
            EXPECT_EQ(h.scriptedRewriter->calls[index].text, c.polishCalls[index].text);
            EXPECT_EQ(h.scriptedRewriter->calls[index].kind, c.polishCalls[index].kind);
            EXPECT_EQ(h.scriptedRewriter->calls[index].styled, c.polishCalls[index].styled);
        }
        EXPECT_EQ(h.inserted, c.inserted);
        EXPECT_EQ(h.statusLines, std::vector<std::string>{c.status});
        EXPECT_EQ(h.endings, std::vector<std::string>{c.ending});
        // The apply event is recorded in every row, including those where the text was held for
        // Paste, so it does not mean that an insertion was confirmed.
        EXPECT_EQ(h.usageKinds(),
                  (std::vector<std::string>{"local_voice.transcribe", "local_voice.apply"}));
        // Applying is the last step the flow reports. Nothing in the harness sets the state back
        // to idle, so it is still there when the take has ended.
        EXPECT_EQ(h.dictationState.value(),
                  DictationLoopState::processing(DictationProcessingStage::applying));
        EXPECT_FALSE(h.pendingUndo.value()) << "cleared before the text is delivered";
        EXPECT_FALSE(h.polishRetryJobID.value());
        ASSERT_TRUE(h.record);
        EXPECT_EQ(h.record->status, VoiceSessionStatus::completed);
        EXPECT_EQ(h.record->durableStage, c.stage);
        EXPECT_EQ(h.record->model, Text(c.model));
        ASSERT_FALSE(h.providers.empty());
        EXPECT_EQ(h.providers.front(), Text(c.whisper ? "whisper.cpp" : "parakeet.cpp"))
            << "the engine is named when transcription starts";
        EXPECT_EQ(h.parakeetState.value(),
                  c.whisper ? ParakeetRuntimeState::cached() : ParakeetRuntimeState::ready());
        EXPECT_EQ(h.residentGeneration.has_value(), !c.whisper);
    }
}

TEST(LocalDictationFlowTest, AFailingEngineOrModelChoiceEndsTheTakeWithItsMessage) {
    // Taken from the error itself, so the check is that the flow passes the helper's message on
    // unchanged, whatever its exact wording.
    const std::string helperFailure =
        LocalWhisperTranscriberError::processFailed(3, "model file truncated").what();
    const struct {
        const char* name;
        std::exception_ptr transcriberFailure;
        std::string transcript;
        // Set: the take has no frozen settings and the current choice refuses with this.
        std::optional<std::string> modelRefusal;
        std::string message;
        // Whether the engine was asked, and the transcript then published.
        bool transcribed;
    } cases[] = {
        {"the Whisper helper fails",
         std::make_exception_ptr(
             LocalWhisperTranscriberError::processFailed(3, "model file truncated")),
         "hello there", std::nullopt, helperFailure, false},
        {"the engine hears nothing", nullptr, " \n", std::nullopt,
         "Local transcription completed without text.", true},
        {"no model can be used", nullptr, "hello there",
         "Download a GGUF rewrite model before using Fix dictation.",
         "Download a GGUF rewrite model before using Fix dictation.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDictationHarness h;
        h.transcriber->failure = c.transcriberFailure;
        h.transcriber->transcript = c.transcript;
        h.settings.postProcessingMode = M::pure;
        h.insertion = InsertionOutcome::confirmed();
        h.modelRefusal = c.modelRefusal;
        // A refusal can be reached only without frozen settings, so this take passes its mode and
        // route directly and leaves the settings empty; the flow then asks the `dictationModels`
        // port, which throws.
        TaskHandle<bool> take =
            c.modelRefusal
                ? spawn(h.main, h.flow->process(h.take, "Editor", M::fix, ProcessingMode::local,
                                                std::nullopt, editorTarget()))
                : h.start(editorTarget());

        EXPECT_EQ(h.finish(take), c.message);
        EXPECT_EQ(h.transcriber->models.size(), c.modelRefusal ? 0u : 1u);
        // The row that hears " \n" fails and still has a published result, so publishing comes
        // before the check for empty text. The other two rows fail before there is a transcript to
        // publish.
        EXPECT_EQ(h.lastDictationResult.value().has_value(), c.transcribed);
        if (c.transcribed) {
            EXPECT_FALSE(h.lastDictationResult.value()->resultText);
        }
        EXPECT_TRUE(h.inserted.empty());
        EXPECT_TRUE(h.endings.empty());
        EXPECT_TRUE(h.statusLines.empty()) << "the caller shows the message";
        EXPECT_TRUE(h.pendingUndo.value()) << "nothing was about to be inserted";
        EXPECT_NE(h.record->status, VoiceSessionStatus::completed);
    }
}

TEST(LocalDictationFlowTest, AFailedPolishKeepsTheRawTranscriptAndRetryProcessingUpgradesIt) {
    LocalDictationHarness h;
    h.insertion = InsertionOutcome::confirmed();
    // The script is empty, so the polish throws after its second. The take still returns true:
    // transcription worked, and losing the polish only degrades the job.
    EXPECT_EQ(h.finish(h.start(editorTarget())), "") << "the dictation is kept";

    EXPECT_TRUE(h.inserted.empty()) << "a raw transcript is not inserted in place of the polish";
    EXPECT_EQ(h.lastDictationResult.value()->transcript, "hello there");
    EXPECT_FALSE(h.lastDictationResult.value()->resultText);
    EXPECT_EQ(h.polishRetryJobID.value(), h.jobID());
    EXPECT_EQ(h.statusLines.back(), "Fix processing failed. The raw speech-to-text transcript "
                                    "was preserved. Use Paste or Copy from Murla.");
    EXPECT_EQ(h.record->status, VoiceSessionStatus::failed);
    EXPECT_EQ(h.usage.back().kind, "local_voice.job.degraded");

    // Nothing while a dictation runs.
    h.dictationRuns = true;
    // No time is advanced, and the task must be done after `settle` alone. A retry that went ahead
    // would be waiting in the rewriter's one-second sleep, and a second call would have been
    // recorded.
    TaskHandle<void> refused = spawn(h.main, h.flow->retryPolish());
    h.settle();
    EXPECT_TRUE(refused.isDone());
    EXPECT_EQ(h.scriptedRewriter->calls.size(), 1u);
    h.dictationRuns = false;

    h.scriptedRewriter->answers = {"Hello there."};
    TaskHandle<void> retry = spawn(h.main, h.flow->retryPolish());
    // Brings the retry as far as the rewriter's sleep, the point at which the retrying flag can be
    // seen set; it must be cleared again by the end.
    h.settle();
    EXPECT_TRUE(h.isRetryingPolish.value());
    // Written out because `runUntil` takes the handle of a take, which yields a bool, while a
    // retry yields nothing.
    while (!retry.isDone()) {
        h.main.advanceBy(100ms);
        h.settle();
    }
    // Rethrows if the retry failed, which would otherwise go unnoticed for a task without a value.
    retry.result();
    ASSERT_EQ(h.scriptedRewriter->calls.size(), 2u);
    EXPECT_EQ(h.scriptedRewriter->calls[1].text, "hello there") << "the same polish again";
    EXPECT_EQ(h.lastDictationResult.value()->resultText, "Hello there.");
    // The model frozen with the take, not the "qwen-now" of the current choice: a retry repeats
    // the polish with what the take started with.
    EXPECT_EQ(h.lastDictationResult.value()->postProcessingModel, "qwen-1.5b");
    EXPECT_FALSE(h.polishRetryJobID.value());
    EXPECT_FALSE(h.isRetryingPolish.value());
    EXPECT_EQ(h.statusLines.back(), "Dictation processing complete. Use Copy or Paste.");
}

// With the scripted delays a take transcribes from 0 to 2 s, polishes from 2 to 3 s and inserts
// from 3 to 4 s. Each row cancels inside one of these spans and checks what had been published by
// then.
TEST(LocalDictationFlowTest, ATakeCancelledPartWayStopsWhereItStood) {
    const struct {
        const char* name;
        // The step the take is cancelled in, reached when its engine has been called.
        std::function<bool(const LocalDictationHarness&)> reached;
        // Empty for the polishing row: a cancelled polish is handled like a failed one, so the
        // take ends normally with its raw transcript. In the other two steps the cancellation
        // reaches the caller.
        std::string message;
        // What the popover shows afterwards: nothing, the transcript alone, or the final text.
        std::optional<std::string> transcript;
        std::optional<std::string> resultText;
        std::vector<std::string> usageKinds;
    } cases[] = {
        {"while transcribing: nothing is published",
         [](const LocalDictationHarness& h) { return !h.transcriber->models.empty(); },
         "The task was cancelled.",
         std::nullopt,
         std::nullopt,
         {}},
        {"while polishing: the raw transcript is kept",
         [](const LocalDictationHarness& h) { return !h.scriptedRewriter->calls.empty(); },
         "",
         "hello there",
         std::nullopt,
         {"local_voice.transcribe", "local_voice.job.degraded"}},
        {"while inserting: the final text stays for Paste",
         [](const LocalDictationHarness& h) { return !h.inserted.empty(); },
         "The task was cancelled.",
         "hello there",
         "Hello there.",
         {"local_voice.transcribe", "local_voice.apply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDictationHarness h;
        // Set for every row, although only the inserting row needs it: without an answer the
        // polish would fail and the inserter would not be called.
        h.scriptedRewriter->answers = {"Hello there."};
        h.insertion = InsertionOutcome::confirmed();
        TaskHandle<bool> take = h.start(editorTarget());
        h.runUntil(take, [&] { return c.reached(h); });
        // `runUntil` also stops when the take ends, so this makes sure that the wanted step was
        // reached and there is still something to cancel.
        ASSERT_FALSE(take.isDone());
        take.cancel();

        EXPECT_EQ(h.finish(take), c.message);
        EXPECT_EQ(h.lastDictationResult.value().has_value(), c.transcript.has_value());
        if (c.transcript) {
            EXPECT_EQ(h.lastDictationResult.value()->transcript, *c.transcript);
            EXPECT_EQ(h.lastDictationResult.value()->resultText, c.resultText);
        }
        EXPECT_EQ(h.usageKinds(), c.usageKinds);
        EXPECT_TRUE(h.endings.empty()) << "no insertion ended";
        EXPECT_NE(h.record->durableStage, DurableDictationStage::applied);
    }
}

TEST(LocalDictationFlowTest, ATakeEndsAfterItsOwnerLetGoOfTheFlowAndThenReleasesBoth) {
    LocalDictationHarness h;
    h.scriptedRewriter->answers = {"Hello there."};
    h.insertion = InsertionOutcome::confirmed();
    TaskHandle<bool> take = h.start(editorTarget());
    // Watched through weak pointers taken before the resets, so the test itself keeps neither
    // object alive. `start` has already run the take into its transcription, so both are dropped
    // in the middle of it.
    const std::weak_ptr<LocalDictationFlow> flow = h.flow;
    const std::weak_ptr<const void> owner = h.owner;
    h.flow.reset();
    h.owner.reset();

    EXPECT_EQ(h.finish(take), "");
    EXPECT_EQ(h.inserted, std::vector<std::string>{"Hello there."});
    EXPECT_EQ(h.lastDictationResult.value()->resultText, "Hello there.");
    // Lets go of the finished task first, so that nothing it may still hold counts as a leak.
    // After that, neither the flow nor the owner may have a holder left.
    take = TaskHandle<bool>();
    EXPECT_TRUE(flow.expired());
    EXPECT_TRUE(owner.expired());
}

} // namespace
} // namespace murla
