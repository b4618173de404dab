// The Style Lab history's recording: the examples kept, completed, loaded and forgotten, with all
// file work on the blocking executor.

#include "app/state/flows/StyleLabRecorder.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace murla {

void StyleLabRecorder::record(StyleLabExampleOutcome outcome) {
    if (!state_.styleLabHistoryEnabled.value()) {
        return;
    }
    if (unicode::isBlank(state_.selectedText.value()) ||
        unicode::isBlank(state_.proposedText.value())) {
        return;
    }
    // What is on screen now: the review may have moved on by the time the file takes it.
    StyleLabExample fields;
    fields.outcome = outcome;
    fields.action = state_.lastWritingActionKind.value();
    fields.mode = state_.lastModelExecutionPolicy.value();
    fields.modelDescription = state_.rewritePreviewModelDescription.value();
    fields.appName = state_.rewriteTargetAppName().empty() ? state_.previousAppName.value()
                                                           : state_.rewriteTargetAppName();
    fields.originalText = state_.selectedText.value();
    fields.revisedText = state_.proposedText.value();
    fields.createdAt = state_.services.currentDate();
    queueWork([fields = std::move(fields)](MurlaAppState& state) {
        return state.styleLabRecorder_->store(fields);
    });
}

void StyleLabRecorder::loadExamplesKeepingSelection() {
    const auto show = [](MurlaAppState& state, std::vector<StyleLabExample> examples) {
        state.styleLabExamples.set(examples);
        if (!state.selectedStyleLabExampleID.value()) {
            state.selectedStyleLabExampleID.set(
                examples.empty() ? std::nullopt : std::optional<Uuid>(examples.front().id));
        }
    };
    if (!state_.internals_->styleLabHistoryStore) {
        show(state_, state_.styleLabExamples.value());
        return;
    }
    queueWork([show](MurlaAppState& state) -> Task<void> {
        std::weak_ptr<MurlaAppState> weakSelf = state.weak_from_this();
        const std::shared_ptr<StyleLabHistoryStore> store = state.internals_->styleLabHistoryStore;
        std::optional<std::vector<StyleLabExample>> loaded;
        try {
            loaded =
                co_await runBlocking(state.blockingExecutor(), [&store] { return store->load(); });
        } catch (const std::exception&) {
            // A history that cannot be read keeps the examples already shown.
        }
        auto self = weakSelf.lock();
        if (!self || !self->styleLabHistoryEnabled.value()) {
            co_return;
        }
        show(*self, loaded ? std::move(*loaded) : self->styleLabExamples.value());
    });
}

void StyleLabRecorder::forgetExamples() {
    if (state_.internals_->styleLabHistoryStore) {
        queueWork([](MurlaAppState& state) -> Task<void> {
            // Held by the work: the state object may go while it runs.
            const std::shared_ptr<StyleLabHistoryStore> store =
                state.internals_->styleLabHistoryStore;
            try {
                co_await runBlocking(state.blockingExecutor(), [&store] { store->clear(); });
            } catch (const std::exception&) {
                // The examples are forgotten here whatever the file says.
            }
        });
    }
    state_.styleLabExamples.set({});
    state_.selectedStyleLabExampleID.set(std::nullopt);
    activeExampleID_.reset();
}

void StyleLabRecorder::queueWork(std::function<Task<void>(MurlaAppState&)> work) {
    // Each piece of work starts once the one before it has ended, so the file sees the verdicts
    // in the order they were given and a verdict finds the preview it completes.
    auto after = [](std::optional<TaskHandle<void>> previous, std::weak_ptr<MurlaAppState> weakSelf,
                    std::function<Task<void>(MurlaAppState&)> next) -> Task<void> {
        if (previous) {
            try {
                co_await *previous;
            } catch (...) {
                // Its failure was shown by that piece of work.
            }
        }
        Task<void> body;
        {
            auto self = weakSelf.lock();
            if (!self) {
                co_return;
            }
            body = next(*self);
        }
        co_await std::move(body);
    };
    historyWrite_ = spawn(state_.mainThread(), after(std::move(historyWrite_),
                                                     state_.weak_from_this(), std::move(work)));
}

Task<void> StyleLabRecorder::store(StyleLabExample fields) {
    // Switched off while earlier work was under way: nothing more is kept.
    if (!state_.styleLabHistoryEnabled.value() || !state_.internals_->styleLabHistoryStore) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = state_.weak_from_this();
    // Held by the work: the state object may go while it runs (and this recorder with it).
    const std::shared_ptr<StyleLabHistoryStore> store = state_.internals_->styleLabHistoryStore;
    StyleLabExample example = std::move(fields);
    std::vector<StyleLabExample> examples;
    std::function<std::vector<StyleLabExample>()> write;
    // A verdict on the preview recorded earlier completes that example in place.
    bool completed = false;
    if (example.outcome != StyleLabExampleOutcome::preview && activeExampleID_) {
        examples = state_.styleLabExamples.value();
        const auto active =
            std::find_if(examples.begin(), examples.end(), [&](const StyleLabExample& candidate) {
                return candidate.id == *activeExampleID_;
            });
        if (active != examples.end()) {
            const Uuid id = active->id;
            const Timestamp createdAt = active->createdAt;
            *active = example;
            active->id = id;
            active->createdAt = createdAt;
            example.id = id;
            completed = true;
            // The completed fields stay in memory even when the file cannot take them.
            state_.styleLabExamples.set(examples);
            write = [&store, &examples] {
                store->save(examples);
                return store->load();
            };
        }
    }
    if (!write) {
        example.id = Uuid::random();
        write = [&store, &example] { return store->append(example); };
    }

    std::vector<StyleLabExample> stored;
    std::string failure;
    try {
        stored = co_await runBlocking(state_.blockingExecutor(), write);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    if (!failure.empty()) {
        state_.styleErrorMessage.set(failure);
        co_return;
    }
    state_.styleLabExamples.set(std::move(stored));
    state_.selectedStyleLabExampleID.set(example.id);
    if (example.outcome == StyleLabExampleOutcome::preview) {
        activeExampleID_ = example.id;
    } else if (!completed || activeExampleID_ == example.id) {
        activeExampleID_.reset();
    }
}

} // namespace murla
