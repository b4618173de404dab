// The rewrite history's entry for each published preview: the route, provider and model it came
// from, and the application the selection was read in, written off the main thread.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/storage/RewriteHistoryStore.hpp"

namespace murla {

namespace {

// An explicit local or cloud policy wins over the active mode; only automatic leaves the switch
// and returns `activeMode`. With policy cloud and active mode local, the result is cloud.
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

// Absent stays absent, while a present but empty string becomes a present, empty Text.
std::optional<Text> optionalText(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return Text(*text);
}

} // namespace

// Reads members only through the guard, because the flow may be destroyed while the write runs.
// The store and entry are held by value in the coroutine frame, but the executor is a raw pointer
// and must outlive the write.
Task<void> RewriteReviewFlow::appendRewriteHistory(FlowGuard<RewriteReviewFlow> guard,
                                                   std::shared_ptr<RewriteHistoryStore> store,
                                                   Executor* blockingExecutor,
                                                   RewriteHistoryEntry entry, Timestamp now) {
    std::string failure;
    bool written = false;
    try {
        // The references point into this coroutine's frame, which stays in place while it is
        // suspended on the blocking call.
        auto append = [&store, &entry, now] { store->append(entry, now); };
        co_await runBlocking(*blockingExecutor, append);
        written = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto flow = guard.alive();
    if (!flow) {
        co_return;
    }
    if (written) {
        // The revision rises only after a successful append, so whoever watches it does not reload
        // for a write that failed.
        flow->ports_.historyRevision.set(flow->ports_.historyRevision.value() + 1);
    } else {
        flow->ports_.context.recordLocalProcessing("rewrite_history.write_failed", failure);
    }
}

void RewriteReviewFlow::recordRewriteHistory(const std::string& outputText) {
    // The route stored by the rewrite that produced the text takes precedence; policy and active
    // mode decide only when none was stored.
    const ProcessingMode route = review_.rewriteHistoryProcessingMode.value_or(
        rewriteRoute(ports_.capture.lastModelPolicy.value(), ports_.settings.activeMode.value()));
    std::optional<Text> sourceApplication;
    // A non-empty application id is preferred, then the trimmed name. With an empty id and the
    // name " Notes " the entry gets "Notes"; if both are blank the field stays empty.
    if (review_.selectedTextTargetApp && !review_.selectedTextTargetApp->applicationId.empty()) {
        sourceApplication = Text(review_.selectedTextTargetApp->applicationId);
    } else if (std::string name = unicode::trim(review_.selectedTextTargetAppName); !name.empty()) {
        sourceApplication = Text(std::move(name));
    }
    const Timestamp now = ports_.context.currentDate();
    RewriteHistoryEntry entry{
        .id = Uuid::random(),
        .createdAt = now,
        .platform = std::string(kRewriteHistoryPlatform),
        .processingMode = std::string(rawValue(route)),
        .action = std::string(rewriteHistoryActionName(ports_.capture.lastAction.value())),
        .inputText = Text(ports_.capture.selectedText.value()),
        .outputText = Text(outputText),
        .provider = optionalText(review_.rewriteHistoryProvider),
        .model = optionalText(review_.rewriteHistoryModel),
        .sourceApplication = std::move(sourceApplication),
    };
    // The caller does not wait for the write, so a slow or failing store never delays the preview.
    spawn(ports_.context.mainThread,
          appendRewriteHistory(FlowGuard<RewriteReviewFlow>(*this), ports_.historyStore,
                               &ports_.context.blocking, std::move(entry), now));
}

} // namespace murla
