// Choosing the local rewrite model, its keep-loaded setting, and warming it up before first use.

#include "StateFixture.hpp"

#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Loads take ten seconds of virtual time, so requests can arrive while one runs.
class SlowWarmupRewriter final : public LocalTextModelRewriting {
public:
    std::vector<std::string> warmed;
    std::optional<std::string> failWith;

    Task<LocalTextModelRewriteResult> rewrite(std::string, WritingActionRequest, LocalModelRecord,
                                              std::filesystem::path,
                                              std::optional<StyleProfileDocument>,
                                              std::optional<PersonalDictionaryDocument>) override {
        co_return LocalTextModelRewriteResult{};
    }
    Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                            std::filesystem::path) override {
        warmed.push_back(model.id.str() + "@" + model.sha256.str().substr(0, 1));
        co_await sleepFor(10s);
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        co_return LocalTextModelWarmupResult{model.id.str(), LocalResidentTextModelTransition::load};
    }
};

LocalModelRecord rewriteModel(std::string_view id, std::optional<std::int64_t> ramMB = 2048,
                              char sha = 'a') {
    return LocalModelRecord(Text(id), "test-family", "rewrite", "v1", std::string(64, sha), 1000,
                            ramMB, "rewrite/" + std::string(id) + "-v1.gguf", Timestamp{});
}

class StateLocalModelsTest : public ::testing::Test, protected StateFixture {
protected:
    MurlaAppState& makeWithModels(const std::vector<LocalModelRecord>& records) {
        auto c = collaborators();
        c.localTextModelRewriter = rewriter;
        state = MurlaAppState::make(std::move(c));
        state->localModelStore.saveManifest(LocalModelManifest{1, records});
        return *state;
    }
    void request(LocalModelWarmupTrigger trigger) {
        handles.push_back(spawn(main, state->requestLocalRewriteModelWarmup(trigger)));
    }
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

TEST_F(StateLocalModelsTest, UnavailableMessagesListAtMostThreeIds) {
    LocalModelSelectionDecision decision;
    decision.role = Text("rewrite");
    decision.policyBlockedModelIDs = {Text("a"), Text("b"), Text("c"), Text("d")};
    EXPECT_EQ(MurlaAppState::localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) are disabled by Murla's release policy: a, b, c, .... "
              "Choose an approved local model or switch to Cloud.");
    decision.policyBlockedModelIDs.pop_back();
    EXPECT_EQ(MurlaAppState::localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) are disabled by Murla's release policy: a, b, c. "
              "Choose an approved local model or switch to Cloud.");
    decision.policyBlockedModelIDs.clear();
    decision.blockedModelIDs = {Text("big")};
    EXPECT_EQ(MurlaAppState::localModelUnavailableMessage(decision, "prompt"),
              "Installed rewrite model(s) need more memory than this computer reports: big. "
              "Choose a smaller local model or switch to Cloud.");
    decision.blockedModelIDs.clear();
    EXPECT_EQ(MurlaAppState::localModelUnavailableMessage(decision, "prompt"), "prompt");
}

TEST_F(StateLocalModelsTest, RequestsDuringALoadWaitInOneSlotAndTheLatestWins) {
    auto& s = makeWithModels({rewriteModel("small")});
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::warming("small"));
    request(LocalModelWarmupTrigger::settings);
    request(LocalModelWarmupTrigger::download);
    settle();
    EXPECT_EQ(s.pendingLocalModelWarmupRequest,
              (LocalModelWarmupRequest{LocalModelWarmupTrigger::download, false, false}));
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("small", std::string(64, 'a')));
    EXPECT_EQ(activity("local_model.warmup"), std::vector<std::string>{"launch load small"});
    EXPECT_EQ(rewriter->warmed.size(), 1U) << "the queued request finds the model ready";
    EXPECT_FALSE(s.pendingLocalModelWarmupRequest);

    // Same id, another file: loaded again.
    s.localModelStore.saveManifest(LocalModelManifest{1, {rewriteModel("small", 2048, 'b')}});
    request(LocalModelWarmupTrigger::download);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(rewriter->warmed, (std::vector<std::string>{"small@a", "small@b"}));
}

TEST_F(StateLocalModelsTest, ASelectionChangedDuringTheLoadEndsIdleAndWarmsTheNewModel) {
    auto& s = makeWithModels({rewriteModel("first"), rewriteModel("second")});
    standardDefaults.set("murla.localModels.selectedRewriteModelID", "first");
    request(LocalModelWarmupTrigger::launch);
    settle();
    standardDefaults.set("murla.localModels.selectedRewriteModelID", "second");
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::warming("second"));
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::ready("second", std::string(64, 'a')));
    EXPECT_EQ(activity("local_model.warmup"),
              std::vector<std::string>{"model_selection load second"});
}

TEST_F(StateLocalModelsTest, AutomaticWarmupsSkipLargeModelsAndFollowTheAutoWarmSwitch) {
    auto& s = makeWithModels({rewriteModel("big", 8192)});
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::skipped("big will load on first edit. Large local models skip "
                                             "automatic warmup to keep Murla responsive."));
    EXPECT_EQ(activity("local_model.warmup_skipped"), std::vector<std::string>{"launch big"});
    EXPECT_TRUE(rewriter->warmed.empty());

    s.localModelStore.saveManifest(LocalModelManifest{1, {rewriteModel("almost", 8191)}});
    request(LocalModelWarmupTrigger::launch);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(rewriter->warmed, std::vector<std::string>{"almost@a"});

    s.localRewriteAutoWarmEnabled.set(false);
    request(LocalModelWarmupTrigger::launch);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(),
              LocalModelWarmupState::skipped("almost will load on first edit. Auto-warm is off."));
    EXPECT_EQ(activity("local_model.warmup_disabled"), std::vector<std::string>{"launch almost"});
    EXPECT_EQ(rewriter->warmed.size(), 1U);
}

TEST_F(StateLocalModelsTest, FailuresAreSilentUnlessTheUserAsked) {
    auto& s = makeWithModels({rewriteModel("small")});
    rewriter->failWith = "model file is damaged";
    request(LocalModelWarmupTrigger::launch);
    main.advanceBy(10s);
    settle();
    EXPECT_EQ(s.localModelWarmupState.value(), LocalModelWarmupState::idle());
    EXPECT_EQ(s.statusMessage.value(), "");

    handles.push_back(spawn(main, s.performLocalRewriteModelWarmup(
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
    EXPECT_EQ(rewriter->warmed.size(), 2U);
}

} // namespace
} // namespace murla
