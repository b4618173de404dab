/*
 * Runs model loading, text generation and unloading one at a time on a serial queue, holding one
 * model between requests. A call checks for cancellation, enters the queue, gets the resident
 * model or replaces it, does its work, then stamps the time of use and arms a delayed idle check.
 * The methods ending in Locked touch the shared slot, model pointer and pending item without a
 * lock, so they must run on the queue. The slot's key says which model is meant and the pointer
 * says whether it is really loaded; unloading clears both together.
 */
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"

#include "app/inference/LocalTextModelRunnerError.hpp"
#include "base/async/Task.hpp"

#include <chrono>
#include <cmath>

namespace murla {

namespace {

// llama.cpp calls this during a load and abandons the load when it returns false; null data means
// there is nothing to cancel.
bool continueUnlessCancelled(float /*progress*/, void* data) {
    return data == nullptr || !static_cast<LocalInferenceCancellation*>(data)->isCancelled();
}

// 3,153,600,000 seconds; even counted in nanoseconds, about 3.15e18, this fits in a signed 64-bit
// integer.
constexpr double kLongestInterval = 100.0 * 365 * 24 * 3600;

// Not-a-number and negative intervals mean "after use"; anything beyond a century (infinity
// included) is held there, so the conversion to a queue delay cannot overflow.
std::optional<double> sanitizedInterval(std::optional<double> seconds) {
    // No interval stays no interval, which turns idle unloading off; it is not the same as 0.
    if (!seconds) {
        return std::nullopt;
    }
    // Written as a negated comparison because every comparison with not-a-number is false, so it
    // lands here along with zero and negative values.
    if (!(*seconds > 0)) {
        return 0.0;
    }
    return std::min(*seconds, kLongestInterval);
}

Executor::Duration delayFor(double seconds) {
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// The lambdas hold `api` by reference, so it must outlive the hooks and any pool built on them.
LlamaLocalTextModelSessionPool::Hooks LlamaLocalTextModelSessionPool::hooksFor(LlamaApi& api) {
    return {
        [&api] { api.initializeBackend(); },
        [&api](const std::string& path, const llama_model_params& params) {
            return api.loadModel(path, params);
        },
        [&api](llama_model* model) { api.freeModel(model); },
        [&api](const LocalTextGenerationRequest& request, llama_model* model,
               LocalInferenceCancellation& cancellation) {
            return LlamaGeneration::generateWithLoadedModel(api, request, model, cancellation);
        },
    };
}

LlamaLocalTextModelSessionPool::LlamaLocalTextModelSessionPool(
    std::optional<double> idleUnloadInterval, Hooks hooks, const Clock& clock)
    : idleUnloadInterval_(sanitizedInterval(idleUnloadInterval)), hooks_(std::move(hooks)),
      clock_(clock), queue_(std::string(kQueueLabel)) {}

LlamaLocalTextModelSessionPool::~LlamaLocalTextModelSessionPool() {
    // On the queue's own thread a sync would wait for itself, so the unload runs directly there.
    if (queue_.isCurrent()) {
        unloadLocked();
    } else {
        queue_.sync([this] { unloadLocked(); });
    }
}

LlamaLocalTextModelSessionPool& LlamaLocalTextModelSessionPool::shared() {
    // Lives as long as the process; the quit handler unloads the model through unloadNow.
    static auto* pool = new LlamaLocalTextModelSessionPool(300.0);
    return *pool;
}

void LlamaLocalTextModelSessionPool::checkCallerCancellation(
    const LocalInferenceCancellation& cancellation) const {
    // Either source is enough: the surrounding task's cancellation or the request's own flag.
    if (isCancelled() || cancellation.isCancelled()) {
        throw CancellationError();
    }
}

std::string LlamaLocalTextModelSessionPool::rewrite(const LocalTextGenerationRequest& request,
                                                    const std::filesystem::path& file,
                                                    LocalInferenceCancellation& cancellation) {
    checkCallerCancellation(cancellation);
    return queue_.sync([&] {
        // Checked again because the request may have waited behind a long generation and been
        // cancelled meanwhile; without this it could replace the resident model for nobody.
        checkCallerCancellation(cancellation);
        llama_model* model = residentModelLocked(request.model, file, cancellation);
        std::string text = hooks_.generateText(request, model, cancellation);
        // A cancellation that arrives as generation ends still wins, so the finished text is
        // dropped. The model stays resident, with the time of use that was set when it was
        // fetched.
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        // Stamped again after generation, so idle time counts from the end of the work and not
        // from its start.
        slot_.lastUsedAt = clock_.now();
        scheduleIdleUnloadLocked();
        return text;
    });
}

LocalResidentTextModelTransition
LlamaLocalTextModelSessionPool::warmUp(const LocalModelRecord& model,
                                       const std::filesystem::path& file,
                                       LocalInferenceCancellation& cancellation) {
    checkCallerCancellation(cancellation);
    return queue_.sync([&] {
        checkCallerCancellation(cancellation);
        // Must come before the model is made resident: that call records the key, after which the
        // answer would be reuse even for a fresh load.
        const LocalResidentTextModelTransition transition =
            slot_.transitionTo(LocalResidentTextModelKey::of(model, file));
        residentModelLocked(model, file, cancellation);
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        slot_.lastUsedAt = clock_.now();
        scheduleIdleUnloadLocked();
        return transition;
    });
}

void LlamaLocalTextModelSessionPool::updateIdleUnloadInterval(std::optional<double> seconds) {
    queue_.async([this, seconds] { updateIdleUnloadIntervalLocked(seconds); });
}

void LlamaLocalTextModelSessionPool::unloadNow() {
    queue_.async([this] { unloadLocked(); });
}

std::optional<LocalResidentTextModelKey> LlamaLocalTextModelSessionPool::residentKey() {
    // A key alone is not reported, because the slot records it before the load has succeeded.
    return queue_.sync(
        [this] { return loadedModel_ != nullptr ? slot_.currentKey : std::nullopt; });
}

llama_model*
LlamaLocalTextModelSessionPool::residentModelLocked(const LocalModelRecord& model,
                                                    const std::filesystem::path& file,
                                                    LocalInferenceCancellation& cancellation) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    // This also applies to a model already loaded, whose file must still be there to be reused.
    if (!std::filesystem::exists(file, error)) {
        throw LocalTextModelRunnerError::modelFileMissing(file.string());
    }
    const LocalResidentTextModelKey key = LocalResidentTextModelKey::of(model, file);
    const Timestamp now = clock_.now();
    if (slot_.currentKey == key) {
        if (loadedModel_ != nullptr) {
            slot_.lastUsedAt = now;
            return loadedModel_;
        }
        // A key without a model is left when a hook throws after the slot was prepared. Clearing
        // the slot fails this request but lets the next one load from scratch.
        slot_ = {};
        throw LocalTextModelRunnerError::residentSlotUnavailable();
    }
    if (slot_.currentKey) {
        // The old model goes before the new one is read: two are never in memory together.
        unloadLocked();
    }
    // From here the slot names a model that is not loaded yet, so the failure branches below reset
    // it.
    slot_.prepare(key, now);
    hooks_.initializeBackend();

    llama_model_params parameters = LlamaBackend::modelDefaults();
    // Asks llama.cpp to place up to 99 layers on the GPU.
    parameters.n_gpu_layers = 99;
    parameters.progress_callback = continueUnlessCancelled;
    // The flag is only borrowed; this works because the load finishes before the caller's
    // reference goes away.
    parameters.progress_callback_user_data = &cancellation;

    llama_model* loaded = hooks_.loadModelFromFile(file.string(), parameters);
    // The load can complete before a cancellation is noticed. The model is not yet in
    // loadedModel_, so it has to be freed here or nothing would free it.
    if (loaded != nullptr && cancellation.isCancelled()) {
        hooks_.freeLoadedModel(loaded);
        slot_ = {};
        throw CancellationError();
    }
    if (loaded == nullptr) {
        slot_ = {};
        // An abandoned load also comes back as null, so the flag decides between a cancellation
        // and a real load failure.
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        throw LocalTextModelRunnerError::modelLoadFailed(std::string(model.id));
    }
    loadedModel_ = loaded;
    // Armed already here, so a model whose first generation fails or is cancelled is still
    // unloaded later.
    scheduleIdleUnloadLocked();
    return loaded;
}

void LlamaLocalTextModelSessionPool::clearUnloadWorkLocked() {
    if (unloadWork_) {
        unloadWork_->cancel();
        unloadWork_.reset();
    }
}

void LlamaLocalTextModelSessionPool::scheduleIdleUnloadLocked() {
    // The previous item is dropped first, so at most one delayed item is pending.
    clearUnloadWorkLocked();
    if (!idleUnloadInterval_) {
        return;
    }
    // The item only queues the check behind whatever is waiting by then, so an unload never
    // cuts in ahead of requests already in line.
    unloadWork_ = queue_.asyncAfter(delayFor(*idleUnloadInterval_), [this] {
        queue_.async([this] { unloadIfIdleLocked(clock_.now()); });
    });
}

// Decides from the last use, not from the fact that a timer fired. With 300 seconds, an item set
// at 0 may fire at 300 during a generation that ends at 310; its check then runs with an idle time
// near 0 and arms a new item instead of unloading.
void LlamaLocalTextModelSessionPool::unloadIfIdleLocked(Timestamp now) {
    if (!idleUnloadInterval_ || !slot_.currentKey) {
        clearUnloadWorkLocked();
        return;
    }
    if (!slot_.lastUsedAt) {
        scheduleIdleUnloadLocked();
        return;
    }
    const auto idle = std::chrono::duration<double>(now - *slot_.lastUsedAt).count();
    if (idle >= *idleUnloadInterval_) {
        unloadLocked();
    } else {
        // Waits a whole interval from now, not just the remainder.
        scheduleIdleUnloadLocked();
    }
}

void LlamaLocalTextModelSessionPool::updateIdleUnloadIntervalLocked(std::optional<double> seconds) {
    idleUnloadInterval_ = sanitizedInterval(seconds);
    clearUnloadWorkLocked();
    // The new interval is applied to the present idle time at once: after 120 idle seconds, a
    // change to 60 unloads now, while a change to 300 arms a new item.
    if (slot_.currentKey) {
        unloadIfIdleLocked(clock_.now());
    }
}

void LlamaLocalTextModelSessionPool::unloadLocked() {
    // Cancelled first, so no delayed item remains for a model that is gone. With nothing loaded
    // the rest only resets the state, so repeated calls do no harm.
    clearUnloadWorkLocked();
    if (loadedModel_ != nullptr) {
        hooks_.freeLoadedModel(loadedModel_);
    }
    loadedModel_ = nullptr;
    slot_ = {};
}

} // namespace murla
