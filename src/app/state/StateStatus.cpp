// Status line, activity log and usage recording.

#include "app/diagnostics/MacDiagnosticEvent.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/FlowContext.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace murla {

namespace {

constexpr auto kStatusLifetime = std::chrono::seconds(3);

} // namespace

// Shows `message` in statusMessage and clears it 3 s later unless something else is shown by
// then.
void MurlaAppState::showStatus(const std::string& message) {
    statusMessage.set(message);
    // Each message clears only itself: a newer one survives this timer, and the same text shown
    // again is cleared on the first showing's schedule.
    mainThread().postAfter(kStatusLifetime, [weakSelf = weak_from_this(), message] {
        if (auto self = weakSelf.lock(); self && self->statusMessage.value() == message) {
            self->statusMessage.set(std::string());
        }
    });
}

// Adds an activity entry whose content stayed on this computer at `index` (0 is the newest;
// past the end appends).
void MurlaAppState::recordLocalProcessing(const std::string& kind, const std::string& summary,
                                          std::size_t index) {
    std::vector<TelemetryEvent> events = telemetryEvents.value();
    const auto at = events.begin() + static_cast<std::ptrdiff_t>(std::min(index, events.size()));
    events.insert(at, TelemetryEvent{.id = Uuid::random(),
                                     .date = services.currentDate(),
                                     .kind = kind,
                                     .summary = summary,
                                     .contentLeftDevice = false});
    telemetryEvents.set(std::move(events));
}

void MurlaAppState::logInsertionEnding(std::string_view flow, const InsertionEnding& ending) {
    if (services.logLifecycle) {
        services.logLifecycle(ending.logLine(flow));
    }
}

void MurlaAppState::observeTelemetryEvents() {
    // The subscription is a member, so the observer never outlives the object.
    internals_->telemetryEventsObserver =
        telemetryEvents.observe([this](const std::vector<TelemetryEvent>& current,
                                       const std::vector<TelemetryEvent>& previous) {
            std::set<Uuid> before;
            for (const auto& event : previous) {
                before.insert(event.id);
            }
            std::vector<TelemetryEvent> added;
            for (const auto& event : current) {
                if (!before.contains(event.id)) {
                    added.push_back(event);
                }
            }
            if (current.size() > kTelemetryEventLimit) {
                // Runs this observer again, which finds nothing new and reports an empty list.
                telemetryEvents.set(std::vector<TelemetryEvent>(
                    current.begin(), current.begin() + kTelemetryEventLimit));
            }
            // Every assignment reaches the diagnostics, also one that added nothing: the sink
            // decides on its own whether the opt-in window is still open.
            diagnosticSink().capture(added, services.currentDate());
        });
}

// Hands the event to the diagnostics and shows it in the usage ledger at once; the file takes
// it off the main thread. Never throws.
void MurlaAppState::recordUsage(const UsageLedgerEvent& event) {
    diagnosticSink().capture(MacDiagnosticEvent::fromUsage(event), services.currentDate());
    // Shown at once, held to the ledger's own length, so that a ledger that keeps failing cannot
    // grow the list without end.
    std::vector<UsageLedgerEvent> events = usageLedgerEvents.value();
    events.insert(events.begin(), event);
    if (events.size() > static_cast<std::size_t>(kUsageLedgerLimit)) {
        events.resize(static_cast<std::size_t>(kUsageLedgerLimit));
    }
    usageLedgerEvents.set(std::move(events));

    struct Outcome {
        std::optional<UsageLedgerAppendResult> appended;
        std::string failure;
    };
    ++internals_->usageLedgerAppendsInFlight;
    auto append = [weakSelf = weak_from_this(), store = internals_->usageLedgerStore, event,
                   main = &mainThread()] {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->appended = store->append(event, kUsageLedgerLimit);
        } catch (const std::exception& error) {
            outcome->failure = error.what();
        }
        main->post([weakSelf, outcome] {
            if (auto self = weakSelf.lock()) {
                self->finishUsageLedgerAppend(std::move(outcome->appended), outcome->failure);
            }
        });
    };
    if (internals_->fileWriter != nullptr) {
        internals_->fileWriter->post(std::move(append));
    } else {
        blockingExecutor().post(std::move(append));
    }
}

void MurlaAppState::finishUsageLedgerAppend(std::optional<UsageLedgerAppendResult> appended,
                                            const std::string& failure) {
    --internals_->usageLedgerAppendsInFlight;
    if (!appended) {
        recordLocalProcessing("usage.ledger.error", failure);
        return;
    }
    // The file's own list, once no later entry is still on its way to it.
    if (internals_->usageLedgerAppendsInFlight == 0) {
        usageLedgerEvents.set(std::move(appended->events));
    }
    if (appended->setAsideCorruptFile) {
        // The file name only: the path names the user's home folder.
        recordLocalProcessing("usage.ledger.error",
                              "Unreadable usage ledger set aside as " +
                                  appended->setAsideCorruptFile->filename().string());
    }
}

// What every flow works with: the sinks above, and the services as they are when a flow asks
// (the composition root and tests replace them after construction).
FlowContext MurlaAppState::Construction::flowContext(MurlaAppState& state) {
    return FlowContext{
        .mainThread = state.mainThread(),
        .blocking = state.blockingExecutor(),
        .clock = state.clock(),
        .currentDate = [&state] { return state.services.currentDate(); },
        .makeAPIClient =
            [&state](const std::string& baseURL) { return state.services.makeAPIClient(baseURL); },
        .showStatus = [&state](const std::string& message) { state.showStatus(message); },
        .recordLocalProcessing =
            [&state](const std::string& kind, const std::string& summary) {
                state.recordLocalProcessing(kind, summary);
            },
        .recordUsage = [&state](const UsageLedgerEvent& event) { state.recordUsage(event); },
        .logInsertionEnding =
            [&state](std::string_view flow, const InsertionEnding& ending) {
                state.logInsertionEnding(flow, ending);
            },
        .logLifecycle =
            [&state](const std::string& line) {
                if (state.services.logLifecycle) {
                    state.services.logLifecycle(line);
                }
            },
        .retainOwner = [&state] { return std::shared_ptr<const void>(state.shared_from_this()); }};
}

} // namespace murla
