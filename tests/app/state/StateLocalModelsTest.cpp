// Choosing the local rewrite model, its keep-loaded setting, and warming it up before first use.

#include "StateFixture.hpp"

#include "app/state/flows/LocalModelsFlow.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include "support/state/StandInTextModel.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Loads take ten seconds of virtual time, so requests can arrive while one runs.
class SlowWarmupRewriter final : public test::StandInTextModel {
public:
    // One entry for each load that began, made of the id and the first character of the checksum,
    // such as small@a. It is added before the wait, so loads that fail or are overtaken count too.
    std::vector<std::string> warmed;
    // Read after the ten seconds have passed, so a failure arrives at the end of a load and not at
    // its start.
    std::optional<std::string> failWith;

    Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                            std::filesystem::path) override {
        warmed.push_back(model.id.str() + "@" + model.sha256.str().substr(0, 1));
        // Resumes only when a test moves the main executor's clock. settle() alone leaves the load
        // hanging here, which is how the tests look at the warming state.
        co_await sleepFor(10s);
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        co_return LocalTextModelWarmupResult{model.id.str(),
                                             LocalResidentTextModelTransition::load};
    }
};

// Repeats one character 64 times as the checksum, so two records with the same id can stand for
// different files. The path follows from the id: small gives rewrite/small-v1.gguf.
LocalModelRecord rewriteModel(std::string_view id, std::optional<std::int64_t> ramMB = 2048,
                              char sha = 'a') {
    return LocalModelRecord(Text(id), "test-family", "rewrite", "v1", std::string(64, sha), 1000,
                            ramMB, "rewrite/" + std::string(id) + "-v1.gguf", Timestamp{});
}

// Puts the slow rewriter in place of the real one and writes the installed models into the
// manifest of the state object's own store. Requests are spawned on the main executor, and the
// tests then choose when time moves.
class StateLocalModelsTest : public ::testing::Test, protected StateFixture {
protected:
    // The state object has to exist first, because the manifest is saved through its store. The
    // records are therefore in place before the first request, but not while the object is built.
    MurlaAppState& makeWithModels(const std::vector<LocalModelRecord>& records) {
        auto c = collaborators();
        c.localTextModelRewriter = rewriter;
        state = MurlaAppState::make(std::move(c));
        test::Internals::localModelStore(*state).saveManifest(LocalModelManifest{1, records});
        return *state;
    }
    // Starts the request without waiting for it, so several can overlap. The handles are kept with
    // the fixture and their results are not read.
    void request(LocalModelWarmupTrigger trigger) {
        handles.push_back(spawn(main, state->requestLocalRewriteModelWarmup(trigger)));
    }
    // Returns the summaries of one kind of event in the order in which the state object published
    // them.
    std::vector<std::string> activity(std::string_view kind) {
        std::vector<std::string> out;
        for (const auto& event : state->telemetryEvents.value()) {
            if (event.kind == kind) {
                out.push_back(event.summary.str());
            }
        }
        return out;
    }

    std::shared_ptr<SlowWarmupRewriter> rewriter = std::make_shared<SlowWarmupRewriter>();
    std::vector<TaskHandle<void>> handles;
};

// Four ids become "a, b, c, ...", and the fourth dot in the expected text is the end of the
// sentence. Exactly three ids are listed without the dots.
TEST_F(StateLocalModelsTest, UnavailableMessagesListAtMostThreeIds) {
    LocalModelSelectionDecision decision;
    decision.role = Text("rewrite");
    decision.policyBlockedModelIDs = {Text("a"), Text("b"), Text("c"), Text("d")};
    EXPECT_EQ(localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) are disabled by Murla's release policy: a, b, c, .... "
              "Choose an approved local model or switch to Cloud.");
    decision.policyBlockedModelIDs.pop_back();
    EXPECT_EQ(localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) are disabled by Murla's release policy: a, b, c. "
              "Choose an approved local model or switch to Cloud.");
    decision.policyBlockedModelIDs.clear();
    decision.blockedModelIDs = {Text("big")};
    EXPECT_EQ(localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) need more memory than this computer reports: big. "
              "Choose a smaller local model or switch to Cloud.");
    decision.blockedModelIDs.clear();
    // With neither list filled there is no special reason to give, and the caller's own prompt
    // comes back unchanged.
    EXPECT_EQ(localModelUnavailableMessage(decision, "prompt"), "prompt");
}

// A request that arrives during a load is not started beside it. It goes into a single slot, where
// a later one replaces it.
TEST_F(StateLocalModelsTest, RequestsDuringALoadWaitInOneSlotAndTheLatestWins) {
    auto& s = makeWithModels({rewriteModel("small")});
    request(LocalModelWarmupTrigger::launch);
    settle();
    // settle() moves no time, so the first load is still inside its ten second wait and both
    // requests below meet it there.
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::warming("small"));
    request(LocalModelWarmupTrigger::settings);
    request(LocalModelWarmupTrigger::download);
    settle();
    // The settings request is gone and only the download request is left. Its two flags are false,
    // as a plain request sets them.
    EXPECT_EQ(test::Internals::pendingLocalModelWarmupRequest(s),
              (LocalModelWarmupRequest{LocalModelWarmupTrigger::download, false, false}));
    // Ends the first load. The settle() after it lets the waiting request run, which finds the
    // same id and checksum ready and starts no second load.
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("small", std::string(64, 'a')));
    // The waiting request adds no event of its own, so just the launch is reported.
    EXPECT_EQ(activity("local_model.warmup"), std::vector<std::string>{"launch load small"});
    EXPECT_EQ(rewriter->warmed.size(), 1U) << "the queued request finds the model ready";
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(s));

    // Same id, another file: loaded again.
    test::Internals::localModelStore(s).saveManifest(
        LocalModelManifest{1, {rewriteModel("small", 2048, 'b')}});
    // The ready state belongs to an id together with a checksum. The manifest now lists small with
    // b instead of a, so this request may not take the earlier load as its answer.
    request(LocalModelWarmupTrigger::download);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(rewriter->warmed, (std::vector<std::string>{"small@a", "small@b"}));
}

// A load that finishes for a model no longer selected must not be published as ready. The new
// choice is then warmed without another request from the test.
TEST_F(StateLocalModelsTest, ASelectionChangedDuringTheLoadEndsIdleAndWarmsTheNewModel) {
    auto& s = makeWithModels({rewriteModel("first"), rewriteModel("second")});
    standardDefaults.set("murla.localModels.selectedRewriteModelID", "first");
    request(LocalModelWarmupTrigger::launch);
    settle();
    // Changed while first is still loading. The new value can only be noticed when that load ends,
    // since the preference is written directly and not through the state object.
    standardDefaults.set("murla.localModels.selectedRewriteModelID", "second");
    main.advanceBy(10s);
    settle();
    // Ten seconds have completed first, and second has just begun its own ten, which is why the
    // clock has to move once more.
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::warming("second"));
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("second", std::string(64, 'a')));
    // The overtaken load leaves no event. The one that counts is reported with the selection as
    // its trigger, not the launch.
    EXPECT_EQ(activity("local_model.warmup"),
              std::vector<std::string>{"model_selection load second"});
}

// The limit lies between two neighbouring values: a model of 8192 MB is left for the first edit,
// while one of 8191 MB is loaded at launch.
TEST_F(StateLocalModelsTest, AutomaticWarmupsSkipLargeModelsAndFollowTheAutoWarmSwitch) {
    auto& s = makeWithModels({rewriteModel("big", 8192)});
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::skipped("big will load on first edit. Large local models skip "
                                             "automatic warmup to keep Murla responsive."));
    EXPECT_EQ(activity("local_model.warmup_skipped"), std::vector<std::string>{"launch big"});
    // Skipping means that the rewriter was not asked at all, not that a load was started and
    // dropped.
    EXPECT_TRUE(rewriter->warmed.empty());

    test::Internals::localModelStore(s).saveManifest(
        LocalModelManifest{1, {rewriteModel("almost", 8191)}});
    request(LocalModelWarmupTrigger::launch);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(rewriter->warmed, std::vector<std::string>{"almost@a"});

    // The model is small enough, so only the switch can be the reason for the skip that follows.
    // It is reported under a different event kind than the skip for size.
    s.localRewriteAutoWarmEnabled.set(false);
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::skipped("almost will load on first edit. Auto-warm is off."));
    EXPECT_EQ(activity("local_model.warmup_disabled"), std::vector<std::string>{"launch almost"});
    // Still the single load from before the switch was turned off.
    EXPECT_EQ(rewriter->warmed.size(), 1U);
}

// The same error is shown or kept quiet depending on the request. A failed launch warm-up returns
// to idle with no message, while a failed request from the settings shows the error in both the
// warm-up state and the status line.
TEST_F(StateLocalModelsTest, FailuresAreSilentUnlessTheUserAsked) {
    auto& s = makeWithModels({rewriteModel("small")});
    rewriter->failWith = "model file is damaged";
    request(LocalModelWarmupTrigger::launch);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::idle());
    EXPECT_EQ(s.statusMessage.value(), "");

    // Calls the flow directly to set both flags of the request to true. A plain request leaves
    // them false, as the waiting one in an earlier test shows.
    handles.push_back(spawn(main, test::Internals::localModels(s).performLocalRewriteModelWarmup(
                                      {LocalModelWarmupTrigger::settings, true, true})));
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::failed("model file is damaged"));
    EXPECT_EQ(s.statusMessage.value(), "model file is damaged");

    // Cloud processing: an automatic warm-up ends idle without loading.
    s.activeMode.set(ProcessingMode::cloud);
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::idle());
    // The two loads are the failed ones above, so the request under cloud processing added none.
    EXPECT_EQ(rewriter->warmed.size(), 2U);
}

} // namespace
} // namespace murla

namespace murla {
namespace {

// The transcription counterpart of rewriteModel(), with its own family, role and file ending. The
// memory figure is a parameter because the memory test works right at the limit.
LocalModelRecord whisperModel(std::string_view id, std::optional<std::int64_t> ramMB = 1024) {
    return LocalModelRecord(Text(id), "whisper", "transcribe", "v1", std::string(64, 'c'), 1000,
                            ramMB, "transcribe/" + std::string(id) + "-v1.bin", Timestamp{});
}

// Turns the outcome into text that can be compared: the message of the exception, or an empty
// string if the contexts were granted. An expected message therefore also proves that the call was
// refused.
std::string refusal(const MurlaAppState& s, DictationPostProcessingMode mode,
                    ProcessingMode route = ProcessingMode::local) {
    try {
        test::Internals::localModels(s).selectedLocalDictationModelContexts(mode, route);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Goes through the conditions one after another on a single state object, so each block relies on
// what the one before it has set.
TEST_F(StateLocalModelsTest, DictationContextsRefuseEarlyWithWhatToDo) {
    auto& s = makeWithModels({});
    using M = DictationPostProcessingMode;
    // The cloud route is refused before models are looked at: none is installed here, yet the
    // message speaks only of switching to Local.
    EXPECT_EQ(refusal(s, M::pure, ProcessingMode::cloud),
              "Switch to Local processing before using Local dictation.");
    EXPECT_EQ(refusal(s, M::pure),
              "Prepare Parakeet or download a Whisper transcription model before using Local "
              "dictation.");

    s.localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    // While Parakeet is being prepared it is refused like one that was never prepared or has
    // failed. Dictation does not wait for it.
    for (auto refused : {ParakeetRuntimeState::notPrepared(), ParakeetRuntimeState::preparing(),
                         ParakeetRuntimeState::failed("no model")}) {
        s.parakeetRuntimeState.set(refused);
        EXPECT_EQ(refusal(s, M::pure),
                  "Prepare Parakeet before using it for Local dictation, or select Whisper.");
    }
    // A cache candidate is accepted although it has not been checked yet. Pure mode needs no
    // rewrite model and Parakeet has no model record, so the granted contexts are empty.
    for (auto usable : {ParakeetRuntimeState::cacheCandidate(), ParakeetRuntimeState::ready(),
                        ParakeetRuntimeState::cached()}) {
        s.parakeetRuntimeState.set(usable);
        EXPECT_EQ(test::Internals::localModels(s).selectedLocalDictationModelContexts(
                      M::pure, ProcessingMode::local),
                  LocalDictationModelContexts{});
    }
    // Parakeet is still usable from the last round of the loop, so what stops these two modes is
    // the missing rewrite model.
    EXPECT_EQ(refusal(s, M::native),
              "Download a GGUF rewrite model before using Native dictation.");
    EXPECT_EQ(refusal(s, M::fix), "Download a GGUF rewrite model before using Fix dictation.");

    // The same pure request was granted above. Taking away the hardware support alone must now
    // refuse it, with the architecture named in the message.
    test::Internals::localModelResourcePreflight(s).hardware.supportsLocalTextModels = false;
    test::Internals::localModelResourcePreflight(s).hardware.architectureName = "riscv64";
    EXPECT_NE(refusal(s, M::pure), "");
    EXPECT_NE(refusal(s, M::pure).find("riscv64"), std::string::npos);
}

// Tests both sides of the memory limit, first with a model that just fits and then with one that
// is a single megabyte larger.
TEST_F(StateLocalModelsTest, DictationContextsCheckMemoryToTheMegabyte) {
    // 16 GiB reported; the margin is 512 MB.
    const std::int64_t fits = 16 * 1024 - 512;
    // The rewrite model has a memory figure of 0, which stands for unknown and may not lead to a
    // refusal.
    auto& s = makeWithModels({whisperModel("voice", fits), rewriteModel("small", 0)});
    const auto contexts = test::Internals::localModels(s).selectedLocalDictationModelContexts(
        DictationPostProcessingMode::fix, ProcessingMode::local);
    ASSERT_TRUE(contexts.transcription);
    EXPECT_EQ(contexts.transcription->record.id, Text("voice"));
    // The context carries the location that the store works out for the record, so the caller does
    // not have to build a path.
    EXPECT_EQ(contexts.transcription->fileURL,
              test::Internals::localModelStore(s).filePath(contexts.transcription->record));
    ASSERT_TRUE(contexts.rewrite) << "no memory figure passes";

    // The voice model now asks for 15873 MB, one too many. The rewrite model can be missing from
    // this manifest because pure mode does not need it.
    test::Internals::localModelStore(s).saveManifest(
        LocalModelManifest{1, {whisperModel("voice", fits + 1)}});
    // The selection already leaves the model out for its size.
    EXPECT_EQ(refusal(s, DictationPostProcessingMode::pure),
              "Installed transcribe model(s) need more memory than this computer reports: voice. "
              "Choose a smaller local model or switch to Cloud.");
}

// Callers that arrive during a preparation join it and get its result or its error. Once it has
// ended, the next call starts a new one.
TEST_F(StateLocalModelsTest, OverlappingParakeetPreparationsShareOneOutcome) {
    auto& s = makeWithModels({});
    int prepares = 0;
    bool fail = false;
    s.services.prepareParakeetForDictationOverride = [&]() -> Task<std::uint64_t> {
        ++prepares;
        // Keeps the preparation open for five seconds of virtual time, long enough for the second
        // caller to arrive during it.
        co_await sleepFor(5s);
        if (fail) {
            throw std::runtime_error("Parakeet model is unavailable.");
        }
        // The number comes back below as the resident generation, which shows that the result of
        // the override was taken over.
        co_return 41;
    };
    auto first = spawn(main, s.ensureParakeetReadyForDictation());
    auto second = spawn(main, s.ensureParakeetReadyForDictation());
    settle();
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::preparing());
    main.advanceBy(5s);
    settle();
    // Two callers but one run of the override, and both handles finish without an error.
    EXPECT_EQ(prepares, 1);
    EXPECT_NO_THROW(first.result());
    EXPECT_NO_THROW(second.result());
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::ready());
    EXPECT_EQ(test::Internals::parakeetResidentGeneration(s), 41U);
    // A successful preparation also makes Parakeet the chosen engine and saves both facts, so they
    // are known at the next start.
    EXPECT_EQ(s.localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::parakeet);
    EXPECT_EQ(standardDefaults.value("murla.dictation.parakeetPrepared"), PreferenceValue(true));
    EXPECT_EQ(standardDefaults.text("murla.dictation.localSpeechRecognitionEngine"), "parakeet");

    // The override refers to this variable, so changing it here is enough to make the next
    // preparation fail.
    fail = true;
    auto third = spawn(main, s.ensureParakeetReadyForDictation());
    auto fourth = spawn(main, s.ensureParakeetReadyForDictation());
    main.advanceBy(5s);
    settle();
    // One more run for two more callers. The earlier success was not reused, and the one failure
    // reaches both.
    EXPECT_EQ(prepares, 2);
    EXPECT_THROW(third.result(), std::runtime_error);
    EXPECT_THROW(fourth.result(), std::runtime_error);
    EXPECT_EQ(s.parakeetRuntimeState.value(),
              ParakeetRuntimeState::failed("Parakeet model is unavailable."));
    // The stored mark is removed after a failure, so the next start does not take Parakeet for
    // prepared.
    EXPECT_FALSE(standardDefaults.contains("murla.dictation.parakeetPrepared"));
}

// Two conditions must hold before the launch check does any work: the stored mark and Parakeet as
// the chosen engine. The test starts with the first alone and then adds the second.
TEST_F(StateLocalModelsTest, LaunchRevalidatesOnlyAPreparedParakeetThatIsTheEngine) {
    // Stored before the state object is built, which is why Parakeet begins as a cache candidate
    // and not as unprepared.
    standardDefaults.set("murla.dictation.parakeetPrepared", true);
    auto& s = makeWithModels({});
    int prepares = 0;
    s.services.prepareParakeetForDictationOverride = [&]() -> Task<std::uint64_t> {
        ++prepares;
        throw std::runtime_error("gone");
        // Not reached, but its presence makes the lambda a coroutine. The exception then travels
        // through the returned task instead of leaving the call itself.
        co_return 0;
    };
    // Parakeet is not the chosen engine yet, so the call ends without preparing anything and the
    // candidate state stays.
    auto whisper = spawn(main, s.revalidatePersistedParakeetIfNeeded());
    settle();
    EXPECT_EQ(prepares, 0);
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::cacheCandidate());

    s.localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    auto parakeet = spawn(main, s.revalidatePersistedParakeetIfNeeded());
    settle();
    // The error is kept inside the launch check. It shows up as the failed state and the removed
    // mark, not as an exception that would stop the launch.
    EXPECT_NO_THROW(parakeet.result()) << "launching goes on";
    EXPECT_EQ(prepares, 1);
    EXPECT_EQ(s.parakeetRuntimeState.value(), ParakeetRuntimeState::failed("gone"));
    EXPECT_FALSE(standardDefaults.contains("murla.dictation.parakeetPrepared"));
}

} // namespace
} // namespace murla
