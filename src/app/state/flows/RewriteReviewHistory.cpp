// The rewrite history's entry for each published preview: the route, provider and model it came
// from, and the application the selection was read in, written off the main thread.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

namespace {

ProcessingMode rewriteRoute(ModelExecutionPolicy policy, ProcessingMode activeMode) {
    switch (policy) {
    case ModelExecutionPolicy::local:
        return ProcessingMode::local;
    case ModelExecutionPolicy::cloud:
        return ProcessingMode::cloud;
    case ModelExecutionPolicy::automatic:
        break;
    }
    return activeMode;
}

std::optional<Text> optionalText(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return Text(*text);
}

Task<void> appendRewriteHistory(std::weak_ptr<MurlaAppState> weakState,
                                std::shared_ptr<RewriteHistoryStore> store,
                                Executor* blockingExecutor, RewriteHistoryEntry entry,
                                Timestamp now) {
    std::string failure;
    bool written = false;
    try {
        auto append = [&store, &entry, now] { store->append(entry, now); };
        co_await runBlocking(*blockingExecutor, append);
        written = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    if (written) {
        state->rewriteHistoryRevision.set(state->rewriteHistoryRevision.value() + 1);
    } else {
        state->recordLocalProcessing("rewrite_history.write_failed", failure);
    }
}

} // namespace

void RewriteReviewFlow::recordRewriteHistory(const std::string& outputText) {
    const ProcessingMode route = review_.rewriteHistoryProcessingMode.value_or(
        rewriteRoute(state_.lastModelExecutionPolicy.value(), state_.activeMode.value()));
    std::optional<Text> sourceApplication;
    if (review_.selectedTextTargetApp && !review_.selectedTextTargetApp->applicationId.empty()) {
        sourceApplication = Text(review_.selectedTextTargetApp->applicationId);
    } else if (std::string name = unicode::trim(review_.selectedTextTargetAppName); !name.empty()) {
        sourceApplication = Text(std::move(name));
    }
    const Timestamp now = state_.services.currentDate();
    RewriteHistoryEntry entry{
        .id = Uuid::random(),
        .createdAt = now,
        .platform = std::string(kRewriteHistoryPlatform),
        .processingMode = std::string(rawValue(route)),
        .action = std::string(rewriteHistoryActionName(state_.lastWritingActionKind.value())),
        .inputText = Text(state_.selectedText.value()),
        .outputText = Text(outputText),
        .provider = optionalText(review_.rewriteHistoryProvider),
        .model = optionalText(review_.rewriteHistoryModel),
        .sourceApplication = std::move(sourceApplication),
    };
    spawn(state_.mainThread(),
          appendRewriteHistory(state_.weak_from_this(), state_.internals_->rewriteHistoryStore,
                               &state_.blockingExecutor(), std::move(entry), now));
}

} // namespace murla
