// The local models on the real engines with generated models: the rewrite model warmed through
// llama.cpp, and Parakeet prepared, unloaded and refused without a model. Loads run on the
// fixture's blocking executor, so they finish within settle().

#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/async/TaskHandle.hpp"

#include "StateFixture.hpp"
#include "support/models/TinyLlamaModel.hpp"
#include "support/speech/TinyParakeetModel.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

class LocalModelsRealEngineTest : public ::testing::Test, protected test::StateFixture {
protected:
    // The state object's rewriter uses the pool, which goes before the fixture does.
    ~LocalModelsRealEngineTest() override {
        // The body of this destructor runs before any member is destroyed, so the state is dropped
        // and the work it still has queued is run by settle() while the pool is alive. Left to the
        // base class, the state would go after the pool it points to.
        state.reset();
        settle();
    }

    // Every test gets its state here, because the pool has to be put among the collaborators
    // before the state is made. The settle() lets the work begun at creation finish first, so the
    // tests start from a quiet state. The reference is good until the state is reset.
    MurlaAppState& makeState() {
        auto made = collaborators();
        made.sessionPool = &pool;
        state = MurlaAppState::make(std::move(made));
        settle();
        return *state;
    }

    // The task has to finish within one settle(). An unfinished one is recorded as a failure but
    // does not stop the helper, which still asks for the result. An exception from the task comes
    // out of result(), so a test expecting one spawns the task itself.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(main, std::move(task));
        settle();
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    // Keeps the order of the event list, which has the newest event first, as the reuse test below
    // shows.
    std::vector<std::string> activity(std::string_view kind) const {
        std::vector<std::string> out;
        for (const auto& event : state->telemetryEvents.value()) {
            if (event.kind == kind) {
                out.push_back(event.summary.str());
            }
        }
        return out;
    }

    LlamaLocalTextModelSessionPool pool{std::nullopt};
};

TEST_F(LocalModelsRealEngineTest, TheGeneratedRewriteModelLoadsOnceAndIsReusedWhenForced) {
    MurlaAppState& s = makeState();
    s.activeMode.set(ProcessingMode::local);
    // The string of 64 d's and the name return in the expected ready state, so that state is
    // checked against this record.
    const LocalModelRecord record(Text("tiny-llama"), "llama", "rewrite", "v1",
                                  std::string(64, 'd'), 1000, 256, "rewrite/tiny-llama-v1.gguf",
                                  Timestamp{});
    test::Internals::localModelStore(s).saveManifest(LocalModelManifest{1, {record}});
    // The record's path has a "rewrite" folder in it, which is created before the model is written
    // there.
    std::filesystem::create_directories(
        test::Internals::localModelStore(s).filePath(record).parent_path());
    test::TinyLlamaModel().write(test::Internals::localModelStore(s).filePath(record));

    // The trigger shows up as the first word of the event summary. The last flag is the one that
    // forces: it is false here and in the repeat, true in the third call.
    run(test::Internals::localModels(s).performLocalRewriteModelWarmup(
        {LocalModelWarmupTrigger::settings, true, false}));
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("tiny-llama", std::string(64, 'd')));
    EXPECT_EQ(activity("local_model.warmup"), std::vector<std::string>{"settings load tiny-llama"});

    // Ready with the same model: nothing happens unless forced, and then the loaded one is reused.
    run(test::Internals::localModels(s).performLocalRewriteModelWarmup(
        {LocalModelWarmupTrigger::settings, true, false}));
    // Still one event, so the repeated call recorded neither a load nor a reuse.
    EXPECT_EQ(activity("local_model.warmup").size(), 1U);
    run(test::Internals::localModels(s).performLocalRewriteModelWarmup(
        {LocalModelWarmupTrigger::demo, true, true}));
    EXPECT_EQ(activity("local_model.warmup"),
              (std::vector<std::string>{"demo reuse tiny-llama", "settings load tiny-llama"}));
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("tiny-llama", std::string(64, 'd')));
}

TEST_F(LocalModelsRealEngineTest, ParakeetPreparesTheConfiguredModelAndUnloadsToCached) {
    test::TinyParakeetModel().write(dir.path() / "parakeet.bin");
    standardDefaults.set(std::string(ParakeetModelSetting::kSourceKey),
                         PreferenceValue((dir.path() / "parakeet.bin").string()));
    MurlaAppState& s = makeState();
    // Checked beforehand so that the change to Parakeet further down can only come from preparing.
    ASSERT_EQ(s.localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::whisper);

    run(s.ensureParakeetReadyForDictation());
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::ready());
    ASSERT_TRUE(test::Internals::parakeetResidentGeneration(s));
    // Kept as a copy to compare after unloading. The assertion above guards the dereference, since
    // reading an empty optional is undefined.
    const std::uint64_t generation = *test::Internals::parakeetResidentGeneration(s);
    EXPECT_EQ(s.localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::parakeet);
    EXPECT_EQ(standardDefaults.value("murla.dictation.parakeetPrepared"), PreferenceValue(true));

    // The second round unloads a model that is already unloaded, and must change nothing. The
    // generation outlives both rounds, so a value in it does not mean that the model is in memory.
    for (int unloads = 0; unloads < 2; ++unloads) {
        run(s.unloadParakeet());
        EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::cached());
        EXPECT_EQ(test::Internals::parakeetResidentGeneration(s), generation);
        EXPECT_EQ(standardDefaults.value("murla.dictation.parakeetPrepared"), PreferenceValue(true))
            << "the model stays prepared on disk";
    }

    // Prepared again after the unload: loaded afresh, ready.
    run(s.ensureParakeetReadyForDictation());
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::ready());
}

TEST_F(LocalModelsRealEngineTest, WithoutAModelSourceParakeetFailsWithTheEnginesMessage) {
    // The stored flag alone makes the new state start as a cache candidate, although no model
    // source is set. The failed preparation must then take the flag away again.
    standardDefaults.set("murla.dictation.parakeetPrepared", true);
    MurlaAppState& s = makeState();
    ASSERT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::cacheCandidate());
    const std::string message =
        ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable).userMessage();

    // Spawned by hand instead of through run(), whose result() would throw out of the test body
    // before the state could be checked.
    auto handle = spawn(main, s.ensureParakeetReadyForDictation());
    settle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), ParakeetEngineError);
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::failed(message));
    EXPECT_FALSE(standardDefaults.contains("murla.dictation.parakeetPrepared"));
    EXPECT_EQ(s.localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::whisper);

    // Unloading does not hide the failure, nor turn a model never prepared into a cached one.
    run(s.unloadParakeet());
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::failed(message));
    // Set directly to get out of the failed state, so that the second unload starts from a model
    // that was never prepared.
    s.parakeetRuntimeState.set(ParakeetRuntimeState::notPrepared());
    run(s.unloadParakeet());
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::notPrepared());
}

} // namespace
} // namespace murla
