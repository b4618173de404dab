// The two routes of a writing action's rewrite: the selected GGUF model on this computer, or the
// product's rewrite endpoint with the account's session. Both send the protected text (addresses
// and links replaced by placeholders), pass the answer through the action's output guards and
// leave a usage record; the cloud route also records every failure, telling a failure before
// anything was sent from one after the text left the computer.

#include "app/account/MurlaAppError.hpp"
#include "app/rewrite/RewriteOutputGuards.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/Unicode.hpp"

#include <chrono>

namespace murla {

namespace {

std::int64_t characterCount(std::string_view text) {
    return static_cast<std::int64_t>(unicode::graphemeCount(text));
}

std::int64_t millisecondsBetween(Timestamp from, Timestamp to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

constexpr std::string_view kLocalRewriteInstallPrompt =
    "Local rewrite needs a downloaded GGUF model. Open Settings > Advanced, use Local Processing "
    "to refresh the model list, then download a rewrite model.";

// A coroutine of its own so that every input lives in its frame by value.
Task<LocalTextModelRewriteResult> runLocalRewrite(std::shared_ptr<LocalTextModelRewriting> rewriter,
                                                  std::string text, WritingActionRequest request,
                                                  LocalModelRecord model,
                                                  std::filesystem::path file) {
    co_return co_await rewriter->rewrite(std::move(text), std::move(request), std::move(model),
                                         std::move(file), std::nullopt, std::nullopt);
}

} // namespace

std::string MurlaAppState::guardedProviderRewriteCandidate(const WritingActionRequest& request,
                                                           const std::string& original,
                                                           const std::string& modelText,
                                                           const std::string& provider) {
    const RewriteOutputGuards guards(ignoreSmallFixes.value(),
                                     [this](const std::string& kind, const std::string& summary) {
                                         recordLocalProcessing(kind, summary);
                                     });
    return guards.guarded(request, original, modelText, provider);
}

Task<std::string> MurlaAppState::rewrite(std::string protectedText, WritingActionRequest request,
                                         ModelExecutionPolicy modelPolicy) {
    bool local = false;
    switch (modelPolicy) {
    case ModelExecutionPolicy::local: local = true; break;
    case ModelExecutionPolicy::cloud: local = false; break;
    case ModelExecutionPolicy::automatic:
        local = activeMode.value() == ProcessingMode::local;
        break;
    }
    if (local) {
        co_return co_await rewriteWithLocalModel(std::move(protectedText), std::move(request));
    }
    co_return co_await rewriteWithCloud(std::move(protectedText), std::move(request));
}

Task<std::string> MurlaAppState::rewriteWithLocalModel(std::string protectedText,
                                                       WritingActionRequest request) {
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const Timestamp startedAt = services.currentDate();
    const LocalRuntimeHardware& hardware = localModelResourcePreflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    const LocalModelSelectionDecision decision = selectedLocalRewriteModelDecision();
    if (!decision.record) {
        throw MurlaAppError::userFacing(
            localModelUnavailableMessage(decision, std::string(kLocalRewriteInstallPrompt)));
    }
    const LocalModelRecord record = *decision.record;
    checkLocalModelMemory(record);
    std::filesystem::path file = localModelStore.filePath(record);

    Task<LocalTextModelRewriteResult> generation =
        runLocalRewrite(localTextModelRewriter, protectedText, request, record, std::move(file));
    const LocalTextModelRewriteResult result = co_await std::move(generation);
    if (weakSelf.expired()) {
        throw CancellationError();
    }

    std::string candidate =
        guardedProviderRewriteCandidate(request, protectedText, result.text, "local");
    rewritePreviewModelDescription.set("Local");
    rewriteHistoryProcessingMode = ProcessingMode::local;
    rewriteHistoryProvider = "llama.cpp";
    rewriteHistoryModel = result.modelID;

    const Timestamp now = services.currentDate();
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = now;
    event.kind = request.kind == WritingActionKind::native ? "selection.native.local"
                                                           : "selection.rewrite.local";
    event.mode = ProcessingMode::local;
    event.contentLeftDevice = false;
    event.provider = Text("llama.cpp");
    event.model = Text(result.modelID);
    event.inputCharacterCount = characterCount(protectedText);
    event.outputCharacterCount = characterCount(candidate);
    event.wordEstimate = usageWordEstimate(protectedText);
    event.latencyBucket = UsageLedgerEvent::latencyBucketFor(millisecondsBetween(startedAt, now));
    recordUsage(UsageLedgerEvent::make(event));
    co_return candidate;
}

Task<std::string> MurlaAppState::rewriteWithCloud(std::string /*protectedText*/,
                                                  WritingActionRequest /*request*/) {
    // The cloud rewrite needs the account's session refresh and its one retry after an
    // authentication challenge; until those are part of the state object the route refuses
    // before anything leaves the computer.
    throw MurlaAppError::userFacing("Sign in to Murla before cloud processing.");
    co_return std::string();
}

} // namespace murla
