// The local models' flow on its own, built from its ports with plain published values, a model
// store in a temporary folder and a scripted loader: a warm-up ends ready for the model the
// settings select or says why when the user asked, a dictation reads the selected models' files,
// a Parakeet preparation is remembered or says why, and a flow that went while a load ran
// publishes nothing.

#include "app/state/flows/LocalModelsFlow.hpp"

#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "base/Preferences.hpp"
#include "base/async/Sleep.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "support/TempDir.hpp"
#include "support/state/StandInTextModel.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using M = DictationPostProcessingMode;

// Each load takes ten seconds of virtual time and fails when told to.
class ScriptedLoader final : public test::StandInTextModel {
public:
    // Model ID and file name of every load asked for, in order, for example "chosen
    // chosen-v1.gguf".
    std::vector<std::string> loaded;
    std::optional<std::string> failWith;

    Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                            std::filesystem::path file) override {
        // Noted before the wait, so a load that fails afterwards is listed too.
        loaded.push_back(model.id.str() + " " + file.filename().string());
        // The long wait lets a test see the warming state, or drop the flow, while the load is
        // under way.
        co_await sleepFor(10s);
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        co_return LocalTextModelWarmupResult{model.id.str(),
                                             LocalResidentTextModelTransition::load};
    }
};

// Runs no program: nothing here reaches the Whisper helper.
class NoProcesses final : public ProcessRunner {
public:
    ProcessResult run(const std::filesystem::path&, const std::vector<std::string>&,
                      const std::filesystem::path&, std::stop_token) override {
        // The failure is recorded without stopping the test, and the flow gets an empty result to
        // go on with.
        ADD_FAILURE() << "the flow started a program";
        return {};
    }
};

// The file name follows from the ID: "small" is stored as rewrite/small-v1.gguf. The memory figure
// can be set because the check against the computer's memory depends on it.
LocalModelRecord rewriteModel(std::string_view id, std::optional<std::int64_t> ramMB = 2048) {
    return LocalModelRecord(Text(id), "test-family", "rewrite", "v1", std::string(64, 'a'), 1000,
                            ramMB, "rewrite/" + std::string(id) + "-v1.gguf", Timestamp{});
}

LocalModelRecord whisperModel(std::string_view id, std::optional<std::int64_t> ramMB = 1024) {
    return LocalModelRecord(Text(id), "whisper", "transcribe", "v1", std::string(64, 'c'), 1000,
                            ramMB, "transcribe/" + std::string(id) + "-v1.bin", Timestamp{});
}

// Owns what the flow's ports are given. Members are built in the order they are declared and
// destroyed in reverse, so the flow stands last: everything passed to it exists before it and goes
// away after it.
struct FlowHarness {
    explicit FlowHarness(const std::vector<LocalModelRecord>& installed) {
        // The constructor body runs after the flow member has been built. The flow therefore has
        // to read the manifest when a test calls it, not when it is made.
        store.saveManifest(LocalModelManifest{1, installed});
    }

    void settle() {
        // The sum makes both executors run in each round, where a logical "or" could skip the
        // second. Work on one may queue work on the other, so the loop ends with a round in which
        // neither ran anything. The clock does not move.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
    // The flow's answer, or what it refused with.
    std::string contextsOrRefusal(M mode, std::vector<std::string>& files) {
        try {
            const LocalDictationModelContexts contexts =
                flow->selectedLocalDictationModelContexts(mode, ProcessingMode::local);
            // The voice model comes before the rewrite model, and one that is not needed is
            // skipped. This fixes the order in which the tests list the files.
            for (const auto& snapshot : {contexts.transcription, contexts.rewrite}) {
                if (snapshot) {
                    // The full path has to be the store's own. Afterwards the bare file name is
                    // enough to compare, since the temporary folder differs from run to run.
                    EXPECT_EQ(snapshot->fileURL, store.filePath(snapshot->record));
                    files.push_back(snapshot->fileURL.filename().string());
                }
            }
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    test::TempDir dir;
    ManualClock clock;
    // This executor is tied to the manual clock, so the tests move time through it to end the
    // scripted waits.
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    NoProcesses processes;
    AppPaths paths = AppPaths::underRoot(dir.path());
    InMemoryPreferences defaults;
    FakeWorkspace workspace;
    LocalModelStore store{dir / "Models", RealFileSystem::shared(), clock};
    LocalModelResourcePreflight preflight = LocalModelResourcePreflight::standard();
    LlamaLocalTextModelSessionPool sessionPool{std::nullopt};
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
    // The same object as the loader, under the interface type the port takes. Tests script it
    // through the loader member and the flow calls it through this one.
    std::shared_ptr<LocalTextModelRewriting> rewriter = loader;
    // Making an engine fails the test, since the preparations here are meant to go through the
    // override below.
    std::function<std::shared_ptr<SpeechRecognitionEngine>()> makeParakeetEngine = [] {
        ADD_FAILURE() << "the flow made a Parakeet engine";
        return std::shared_ptr<SpeechRecognitionEngine>();
    };
    // Empty unless a test assigns it, which happens after the flow has been built. The port must
    // therefore refer to this member and not to a copy of its first value.
    std::function<Task<std::uint64_t>()> prepareParakeet;
    Published<ProcessingMode> activeMode{ProcessingMode::local};
    Published<bool> autoWarmEnabled{true};
    Published<LocalRewriteKeepLoadedPolicy> keepLoadedPolicy{
        LocalRewriteKeepLoadedPolicy::fiveMinutes};
    Published<LocalModelWarmupState> warmupState{LocalModelWarmupState::idle()};
    Published<std::optional<LocalRewriteDemoResult>> demoResult{std::nullopt};
    Published<ParakeetRuntimeState> parakeetState{ParakeetRuntimeState::notPrepared()};
    Published<LocalSpeechRecognitionEngine> speechEngine{LocalSpeechRecognitionEngine::whisper};
    test::FlowRecords records;
    // Short names for two lists inside the records, which have to be declared first for these
    // references to bind to them.
    std::vector<std::string>& activity = records.activity;
    std::vector<std::string>& statusLines = records.statusLines;
    std::shared_ptr<LocalModelsFlow> flow = LocalModelsFlow::make(LocalModelsFlow::Ports{
        .context = records.recording(test::flowContext(main, blocking, clock)),
        .processRunner = processes,
        .paths = paths,
        .defaults = defaults,
        .workspace = workspace,
        .store = store,
        .preflight = preflight,
        .sessionPool = sessionPool,
        .rewriter = rewriter,
        .makeParakeetEngine = makeParakeetEngine,
        .prepareParakeetOverride = prepareParakeet,
        .activeMode = activeMode,
        .autoWarmEnabled = autoWarmEnabled,
        .keepLoadedPolicy = keepLoadedPolicy,
        .warmupState = warmupState,
        .demoResult = demoResult,
        .parakeetState = parakeetState,
        .speechEngine = speechEngine});
};

TEST(LocalModelsFlowTest, AWarmupEndsReadyForTheSelectedModelOrSaysWhyWhenTheUserAsked) {
    const std::string noModel = "Download a GGUF rewrite model before warming Local processing.";
    // Whether the user asked decides how a failure ends. An automatic load goes back to idle in
    // silence, while a requested one ends as failed and puts the same text on the status line.
    const struct {
        const char* name;
        std::vector<LocalModelRecord> installed;
        bool userInitiated;
        std::optional<std::string> loadFailure;
        LocalModelWarmupState expected;
        std::vector<std::string> activity;
        std::vector<std::string> statusLines;
    } cases[] = {
        {"the selected of two models loads",
         {rewriteModel("small"), rewriteModel("chosen")},
         false,
         std::nullopt,
         LocalModelWarmupState::ready("chosen", std::string(64, 'a')),
         {"local_model.warmup: launch load chosen"},
         {}},
        {"an automatic load that fails ends idle without a word",
         {rewriteModel("chosen")},
         false,
         "model file is damaged",
         LocalModelWarmupState::idle(),
         {},
         {}},
        {"a load the user asked for says why it failed",
         {rewriteModel("chosen")},
         true,
         "model file is damaged",
         LocalModelWarmupState::failed("model file is damaged"),
         {},
         {"model file is damaged"}},
        {"the user asked with no model installed",
         {},
         true,
         std::nullopt,
         LocalModelWarmupState::failed(noModel),
         {},
         {noModel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness h(c.installed);
        // The selection is stored in every case, even where nothing is installed. An ID without a
        // model behind it must lead to the advice to download one.
        h.defaults.set(std::string(LocalModelSelection::selectedRewriteModelIDUserDefaultsKey),
                       "chosen");
        // A demonstration is put in place first, so that its disappearance can be seen at the end.
        h.demoResult.set(LocalRewriteDemoResult{});
        h.loader->failWith = c.loadFailure;
        auto run = spawn(h.main, h.flow->performLocalRewriteModelWarmup(
                                     {LocalModelWarmupTrigger::launch, c.userInitiated, false}));
        // The first settling brings the load to its wait, the ten seconds end that wait, and the
        // second settling lets the flow publish the outcome.
        h.settle();
        h.main.advanceBy(10s);
        h.settle();
        EXPECT_TRUE(run.isDone());
        EXPECT_EQ(h.warmupState.value(), c.expected);
        EXPECT_EQ(h.activity, c.activity);
        EXPECT_EQ(h.statusLines, c.statusLines);
        EXPECT_FALSE(h.demoResult.value()) << "a warm-up clears the last demonstration";
        // With two models installed, the single entry proves that "chosen" was loaded and "small"
        // was not. A failed load is listed as well.
        if (!c.installed.empty()) {
            EXPECT_EQ(h.loader->loaded, std::vector<std::string>{"chosen chosen-v1.gguf"});
        }
    }
}

TEST(LocalModelsFlowTest, ADictationReadsTheSelectedModelsFilesOrIsToldWhatToDo) {
    // The files are given in the order voice, then rewrite. An empty refusal means that the flow
    // answered.
    const struct {
        const char* name;
        LocalSpeechRecognitionEngine engine;
        ParakeetRuntimeState parakeet;
        M mode;
        std::vector<std::string> files;
        std::string refusal;
    } cases[] = {
        {"Whisper and Fix: the selected voice model and the selected rewrite model",
         LocalSpeechRecognitionEngine::whisper,
         ParakeetRuntimeState::notPrepared(),
         M::fix,
         {"voice-v1.bin", "chosen-v1.gguf"},
         ""},
        {"Whisper and no clean-up: no rewrite model",
         LocalSpeechRecognitionEngine::whisper,
         ParakeetRuntimeState::notPrepared(),
         M::pure,
         {"voice-v1.bin"},
         ""},
        {"a prepared Parakeet needs no voice model file",
         LocalSpeechRecognitionEngine::parakeet,
         ParakeetRuntimeState::ready(),
         M::native,
         {"chosen-v1.gguf"},
         ""},
        {"Parakeet not prepared",
         LocalSpeechRecognitionEngine::parakeet,
         ParakeetRuntimeState::failed("no model"),
         M::pure,
         {},
         "Prepare Parakeet before using it for Local dictation, or select Whisper."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There are two models of each kind and the selected one comes second, so taking the first
        // of a role would give the wrong file name.
        FlowHarness h({whisperModel("other"), whisperModel("voice"), rewriteModel("small"),
                       rewriteModel("chosen")});
        h.defaults.set(
            std::string(LocalModelSelection::selectedTranscriptionModelIDUserDefaultsKey), "voice");
        h.defaults.set(std::string(LocalModelSelection::selectedRewriteModelIDUserDefaultsKey),
                       "chosen");
        // These two values decide about the voice file. With Parakeet chosen and ready, the
        // selected "voice" model is left out and just the rewrite file remains.
        h.speechEngine.set(c.engine);
        h.parakeetState.set(c.parakeet);
        std::vector<std::string> files;
        EXPECT_EQ(h.contextsOrRefusal(c.mode, files), c.refusal);
        // A refusal is thrown before any file is noted, so the list has to be empty in that case.
        EXPECT_EQ(files, c.files);
    }

    // The selected rewrite model needs more memory than this computer has, with the margin.
    FlowHarness h({whisperModel("voice"), rewriteModel("chosen", 16 * 1024 - 512)});
    std::vector<std::string> files;
    EXPECT_EQ(h.contextsOrRefusal(M::fix, files), "");
    // This leaves 16383 MB, which is 511 more than the 16384 - 512 = 15872 MB the model asks for.
    // It is the margin on top that makes the difference.
    h.workspace.setPhysicalMemoryBytes((16ULL << 30) - (1ULL << 20));
    files.clear();
    EXPECT_NE(h.contextsOrRefusal(M::fix, files), "");
}

TEST(LocalModelsFlowTest, APreparedParakeetIsRememberedAndAFailedOneSaysWhy) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "prepared");
        FlowHarness h({});
        // Set beforehand in both passes, so that the failing one can show the flag being removed
        // again.
        h.defaults.set("murla.dictation.parakeetPrepared", true);
        int preparations = 0;
        h.prepareParakeet = [&]() -> Task<std::uint64_t> {
            ++preparations;
            // The wait keeps the first preparation open while the second caller arrives. The
            // counter above it would reach two if that caller began its own.
            co_await sleepFor(5s);
            if (fails) {
                throw std::runtime_error("Parakeet model is unavailable.");
            }
            co_return 7;
        };
        auto first = spawn(h.main, h.flow->ensureParakeetReadyForDictation());
        auto second = spawn(h.main, h.flow->ensureParakeetReadyForDictation());
        h.settle();
        // The state is published before the preparation ends, so a user can see that it is under
        // way.
        EXPECT_EQ(h.parakeetState.value(), ParakeetRuntimeState::preparing());
        h.main.advanceBy(5s);
        h.settle();
        EXPECT_EQ(preparations, 1) << "overlapping callers share one preparation";
        if (fails) {
            // Sharing one preparation also means sharing its failure: neither caller may be left
            // waiting or told that Parakeet is ready.
            EXPECT_THROW(first.result(), std::runtime_error);
            EXPECT_THROW(second.result(), std::runtime_error);
            EXPECT_EQ(h.parakeetState.value(),
                      ParakeetRuntimeState::failed("Parakeet model is unavailable."));
            // The harness starts with Whisper, and a failed preparation leaves that choice in
            // place. A successful one switches the engine to Parakeet.
            EXPECT_EQ(h.speechEngine.value(), LocalSpeechRecognitionEngine::whisper);
            // Forgetting the flag keeps a model that could not be prepared from being remembered
            // as ready.
            EXPECT_FALSE(h.defaults.contains("murla.dictation.parakeetPrepared"));
        } else {
            EXPECT_NO_THROW(first.result());
            EXPECT_NO_THROW(second.result());
            EXPECT_EQ(h.parakeetState.value(), ParakeetRuntimeState::ready());
            EXPECT_EQ(h.speechEngine.value(), LocalSpeechRecognitionEngine::parakeet);
            EXPECT_EQ(h.defaults.value("murla.dictation.parakeetPrepared"), PreferenceValue(true));
        }
    }
}

TEST(LocalModelsFlowTest, AFlowThatWentWhileALoadRanPublishesNothing) {
    FlowHarness h({rewriteModel("chosen")});
    // Takes five seconds against the loader's ten, so both pieces of work are open when the flow
    // goes away.
    h.prepareParakeet = []() -> Task<std::uint64_t> {
        co_await sleepFor(5s);
        co_return 7;
    };
    auto warmup =
        spawn(h.main, h.flow->requestLocalRewriteModelWarmup(LocalModelWarmupTrigger::launch));
    auto preparation = spawn(h.main, h.flow->ensureParakeetReadyForDictation());
    h.settle();
    // These are the last values the flow publishes while it exists, and the checks at the end
    // compare with them.
    EXPECT_EQ(h.warmupState.value(), LocalModelWarmupState::warming("chosen"));
    EXPECT_EQ(h.parakeetState.value(), ParakeetRuntimeState::preparing());

    // Drops the harness's hold on the flow while both tasks are suspended. They wake up later and
    // have to cope with the flow being gone.
    h.flow.reset();
    // Ten seconds end the load and the shorter preparation alike, so both would have had their
    // chance to publish.
    h.main.advanceBy(10s);
    h.settle();
    EXPECT_TRUE(warmup.isDone());
    // The load itself succeeded, so a flow that still published would show ready here, and
    // Parakeet would be ready as well.
    EXPECT_EQ(h.warmupState.value(), LocalModelWarmupState::warming("chosen"));
    EXPECT_EQ(h.parakeetState.value(), ParakeetRuntimeState::preparing());
    EXPECT_TRUE(h.activity.empty());
    // The flag was not set at the start, so finding it now would mean that the preparation had
    // been remembered on behalf of a flow that is gone.
    EXPECT_FALSE(h.defaults.contains("murla.dictation.parakeetPrepared"));
}

} // namespace
} // namespace murla
