#pragma once

// Keeps at most one llama.cpp text model loaded in the process, so that successive local
// rewrites reuse it. Every model operation runs on the pool's one serial queue: a request holds
// the queue for its whole load and generation, and the next waits behind it. The resident model
// is freed after an idle interval (the user's keep-loaded setting), on request and at quit.
//
// Idle unloading needs no timer thread: one cancellable delayed item on the queue, replaced at
// each use. `rewrite` and `warmUp` block their caller; they refuse to run on the queue itself
// (std::logic_error), where they would wait for themselves.

#include "app/inference/LlamaGeneration.hpp"
#include "app/inference/LocalInferenceCancellation.hpp"
#include "app/inference/LocalResidentTextModel.hpp"
#include "base/Clock.hpp"
#include "base/async/SerialQueue.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace murla {

class LlamaLocalTextModelSessionPool {
public:
    // The four places where the llama runtime can be replaced by another implementation.
    struct Hooks {
        std::function<void()> initializeBackend;
        std::function<llama_model*(const std::string& path, const llama_model_params& params)>
            loadModelFromFile;
        std::function<void(llama_model*)> freeLoadedModel;
        std::function<std::string(const LocalTextGenerationRequest& request, llama_model* model,
                                  LocalInferenceCancellation& cancellation)>
            generateText;
    };

    // The hooks over `api`, with LlamaGeneration as the generation routine.
    static Hooks hooksFor(LlamaApi& api);

    // `idleUnloadInterval` in seconds; none keeps the model until unloadNow or quit.
    explicit LlamaLocalTextModelSessionPool(std::optional<double> idleUnloadInterval,
                                            Hooks hooks = hooksFor(LlamaCppApi::shared()),
                                            const Clock& clock = SystemClock::shared());
    // Frees the resident model, after any work still queued.
    ~LlamaLocalTextModelSessionPool();
    LlamaLocalTextModelSessionPool(const LlamaLocalTextModelSessionPool&) = delete;
    LlamaLocalTextModelSessionPool& operator=(const LlamaLocalTextModelSessionPool&) = delete;

    // The process-wide pool: five minutes until the application applies the user's setting.
    static LlamaLocalTextModelSessionPool& shared();

    // Makes the request's model resident (loading, reusing or replacing it) and generates.
    // Throws LocalTextModelRunnerError, CancellationError, or std::logic_error on the queue.
    std::string rewrite(const LocalTextGenerationRequest& request,
                        const std::filesystem::path& file,
                        LocalInferenceCancellation& cancellation);
    // Only makes the model resident.
    LocalResidentTextModelTransition warmUp(const LocalModelRecord& model,
                                            const std::filesystem::path& file,
                                            LocalInferenceCancellation& cancellation);

    // Both return at once; the change runs after the work already queued.
    void updateIdleUnloadInterval(std::optional<double> seconds);
    void unloadNow();

    // The key of the resident model, read on the queue (after queued work).
    std::optional<LocalResidentTextModelKey> residentKey();

    // The queue's thread name.
    static constexpr std::string_view kQueueLabel = "app.murla.Murla.local-text-model-session";

private:
    llama_model* residentModelLocked(const LocalModelRecord& model,
                                     const std::filesystem::path& file,
                                     LocalInferenceCancellation& cancellation);
    void scheduleIdleUnloadLocked();
    void unloadIfIdleLocked(Timestamp now);
    void updateIdleUnloadIntervalLocked(std::optional<double> seconds);
    void unloadLocked();
    void clearUnloadWorkLocked();
    void checkCallerCancellation(const LocalInferenceCancellation& cancellation) const;

    // Read and written on the queue only.
    std::optional<double> idleUnloadInterval_;
    Hooks hooks_;
    const Clock& clock_;
    LocalResidentTextModelSlot slot_;
    llama_model* loadedModel_ = nullptr;
    std::optional<ScheduledWork> unloadWork_;
    // Last: destroyed first, so work still queued at destruction finds the pool intact and no
    // queued item ever outlives it.
    SerialQueue queue_;
};

} // namespace murla
