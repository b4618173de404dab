// The Style Lab history's recording: the examples kept, completed, loaded and forgotten, with all
// file work on the blocking executor.

#include "app/state/flows/StyleLabRecorder.hpp"

#include "app/state/flows/FlowGuard.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace murla {

std::shared_ptr<StyleLabRecorder> StyleLabRecorder::make(Ports ports) {
    return std::shared_ptr<StyleLabRecorder>(new StyleLabRecorder(std::move(ports)));
}

void StyleLabRecorder::record(StyleLabExampleOutcome outcome) {
    if (!ports_.historyEnabled.value()) {
        return;
    }
    if (unicode::isBlank(ports_.selectedText.value()) ||
        unicode::isBlank(ports_.proposedText.value())) {
        return;
    }
    // What is on screen now: the review may have moved on by the time the file takes it.
    StyleLabExample fields;
    fields.outcome = outcome;
    fields.action = ports_.action.value();
    fields.mode = ports_.modelPolicy.value();
    fields.modelDescription = ports_.modelDescription.value();
    fields.appName = ports_.rewriteTargetAppName().empty() ? ports_.previousAppName.value()
                                                           : ports_.rewriteTargetAppName();
    fields.originalText = ports_.selectedText.value();
    fields.revisedText = ports_.proposedText.value();
    fields.createdAt = ports_.context.currentDate();
    queueWork([fields = std::move(fields)](StyleLabRecorder& recorder) {
        return recorder.store(fields);
    });
}

void StyleLabRecorder::loadExamplesKeepingSelection() {
    const auto show = [](StyleLabRecorder& recorder, std::vector<StyleLabExample> examples) {
        recorder.ports_.examples.set(examples);
        if (!recorder.ports_.selectedExampleID.value()) {
            recorder.ports_.selectedExampleID.set(
                examples.empty() ? std::nullopt : std::optional<Uuid>(examples.front().id));
        }
    };
    if (!ports_.store) {
        show(*this, ports_.examples.value());
        return;
    }
    queueWork([show](StyleLabRecorder& recorder) -> Task<void> {
        const FlowGuard<StyleLabRecorder> guard(recorder);
        const std::shared_ptr<StyleLabHistoryStore> store = recorder.ports_.store;
        std::optional<std::vector<StyleLabExample>> loaded;
        try {
            loaded = co_await runBlocking(recorder.ports_.context.blocking,
                                          [&store] { return store->load(); });
        } catch (const std::exception&) {
            // A history that cannot be read keeps the examples already shown.
        }
        auto self = guard.alive();
        if (!self || !self->ports_.historyEnabled.value()) {
            co_return;
        }
        show(*self, loaded ? std::move(*loaded) : self->ports_.examples.value());
    });
}

void StyleLabRecorder::forgetExamples() {
    if (ports_.store) {
        queueWork([](StyleLabRecorder& recorder) -> Task<void> {
            // Held by the work: the recorder may go while it runs.
            const std::shared_ptr<StyleLabHistoryStore> store = recorder.ports_.store;
            try {
                co_await runBlocking(recorder.ports_.context.blocking,
                                     [&store] { store->clear(); });
            } catch (const std::exception&) {
                // The examples are forgotten here whatever the file says.
            }
        });
    }
    ports_.examples.set({});
    ports_.selectedExampleID.set(std::nullopt);
    activeExampleID_.reset();
}

void StyleLabRecorder::queueWork(std::function<Task<void>(StyleLabRecorder&)> work) {
    // Each piece of work starts once the one before it has ended, so the file sees the verdicts
    // in the order they were given and a verdict finds the preview it completes.
    auto after = [](std::optional<TaskHandle<void>> previous, FlowGuard<StyleLabRecorder> guard,
                    std::function<Task<void>(StyleLabRecorder&)> next) -> Task<void> {
        if (previous) {
            try {
                co_await *previous;
            } catch (...) {
                // Its failure was shown by that piece of work.
            }
        }
        Task<void> body;
        {
            auto self = guard.alive();
            if (!self) {
                co_return;
            }
            body = next(*self);
        }
        co_await std::move(body);
    };
    historyWrite_ =
        spawn(ports_.context.mainThread,
              after(std::move(historyWrite_), FlowGuard<StyleLabRecorder>(*this), std::move(work)));
}

Task<void> StyleLabRecorder::store(StyleLabExample fields) {
    // Switched off while earlier work was under way: nothing more is kept.
    if (!ports_.historyEnabled.value() || !ports_.store) {
        co_return;
    }
    const FlowGuard<StyleLabRecorder> guard(*this);
    // Held by the work: the recorder may go while it runs.
    const std::shared_ptr<StyleLabHistoryStore> store = ports_.store;
    StyleLabExample example = std::move(fields);
    std::vector<StyleLabExample> examples;
    std::function<std::vector<StyleLabExample>()> write;
    // A verdict on the preview recorded earlier completes that example in place.
    bool completed = false;
    if (example.outcome != StyleLabExampleOutcome::preview && activeExampleID_) {
        examples = ports_.examples.value();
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
            ports_.examples.set(examples);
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
        stored = co_await runBlocking(ports_.context.blocking, write);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!guard.alive()) {
        co_return;
    }
    if (!failure.empty()) {
        ports_.errorMessage.set(failure);
        co_return;
    }
    ports_.examples.set(std::move(stored));
    ports_.selectedExampleID.set(example.id);
    if (example.outcome == StyleLabExampleOutcome::preview) {
        activeExampleID_ = example.id;
    } else if (!completed || activeExampleID_ == example.id) {
        activeExampleID_.reset();
    }
}

} // namespace murla
