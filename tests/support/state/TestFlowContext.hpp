#pragma once

// What a flow built alone in a test works with: the test's executors and clock, and a cloud
// dictation queue that does what the test says.

#include "app/delivery/InsertionEnding.hpp"
#include "app/state/flows/CloudVoiceQueuePort.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "base/Clock.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/storage/UsageLedger.hpp"
#include "platform/fake/FakeHttpTransport.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla::test {

// The test's executors and clock, the date from that clock, API clients that talk to `transport`
// on that clock, sinks that keep nothing and no owner to hold. A test sets the sinks whose calls
// it checks.
inline FlowContext
flowContext(MainThread& main, Executor& blocking, const Clock& clock,
            std::shared_ptr<HttpTransport> transport = std::make_shared<FakeHttpTransport>()) {
    return FlowContext{.mainThread = main,
                       .blocking = blocking,
                       .clock = clock,
                       .currentDate = [&clock] { return clock.now(); },
                       .makeAPIClient =
                           [&clock, transport = std::move(transport)](const std::string& baseURL) {
                               return MurlaAPIClient(
                                   baseURL, transport,
                                   MurlaAPIClient::defaultCloudVoiceRequestTimeoutInterval, clock);
                           },
                       .showStatus = [](const std::string&) {},
                       .recordLocalProcessing = [](const std::string&, const std::string&) {},
                       .recordUsage = [](const UsageLedgerEvent&) {},
                       .logInsertionEnding = [](std::string_view, const InsertionEnding&) {},
                       .logLifecycle = [](const std::string&) {},
                       .retainOwner = [] { return std::shared_ptr<const void>(); }};
}

// What a flow said through the context's sinks, in order.
struct FlowRecords {
    std::vector<std::string> statusLines;
    // "kind: summary".
    std::vector<std::string> activity;
    std::vector<UsageLedgerEvent> usage;
    // The lifecycle lines of the insertion endings, and the other lifecycle lines.
    std::vector<std::string> endings;
    std::vector<std::string> lifecycle;

    // `context` with every sink recording here.
    FlowContext recording(FlowContext context) {
        context.showStatus = [this](const std::string& message) { statusLines.push_back(message); };
        context.recordLocalProcessing = [this](const std::string& kind,
                                               const std::string& summary) {
            activity.push_back(kind + ": " + summary);
        };
        context.recordUsage = [this](const UsageLedgerEvent& event) { usage.push_back(event); };
        context.logInsertionEnding = [this](std::string_view flow, const InsertionEnding& ending) {
            endings.push_back(ending.logLine(flow));
        };
        context.logLifecycle = [this](const std::string& line) { lifecycle.push_back(line); };
        return context;
    }
};

// The cloud dictation queue as the flows that call it see it: each call goes to the function the
// test set; unset, the queue has no owner and does nothing (a purge must be set to be asked).
class FakeCloudVoiceQueue final : public CloudVoiceQueuePort {
public:
    std::function<std::optional<CloudVoiceOwnerScope>()> currentOwner;
    std::function<void(const std::optional<CloudVoiceOwnerScope>& scope)> reconcile;
    std::function<void()> cancel;
    std::function<TaskHandle<bool>(const CloudVoiceOwnerScope& scope)> purge;
    std::function<void(std::optional<CloudVoiceOwnerScope> scope)> setActive;
    std::function<Task<void>(RecordedAudioFile take, DictationRecordingConfiguration configuration,
                             bool retained)>
        handOver;
    // Whether an earlier dictation's request holds the loop now.
    bool sendingEarlierDictation = false;

    std::optional<CloudVoiceOwnerScope> currentCloudVoiceOwnerScope() const override {
        return currentOwner ? currentOwner() : std::nullopt;
    }
    void reconcilePendingCloudVoiceOwnerScope(
        const std::optional<CloudVoiceOwnerScope>& scope) override {
        if (reconcile) {
            reconcile(scope);
        }
    }
    void cancelPendingCloudVoiceOperations() override {
        if (cancel) {
            cancel();
        }
    }
    TaskHandle<bool> purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) override {
        if (!purge) {
            throw std::logic_error("the test set no purge of the cloud dictation queue");
        }
        return purge(scope);
    }
    void setActiveOwnerScope(std::optional<CloudVoiceOwnerScope> scope) override {
        if (setActive) {
            setActive(std::move(scope));
        }
    }
    bool sendsEarlierDictation() const override { return sendingEarlierDictation; }
    Task<void> handOverCloudDictation(RecordedAudioFile take,
                                      DictationRecordingConfiguration configuration,
                                      bool retained) override {
        if (handOver) {
            return handOver(std::move(take), std::move(configuration), retained);
        }
        return nothing();
    }

private:
    static Task<void> nothing() { co_return; }
};

} // namespace murla::test
