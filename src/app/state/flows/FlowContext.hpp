#pragma once

// What every flow works with, whichever area it belongs to: the executors, the clock and the
// current date, the API client, the status line, the activity log, the usage ledger, the
// lifecycle log, and the owner a long run holds. The state object makes one and hands a copy to
// each flow in its Ports; a test makes one over its own executors and records what the sinks get.
//
// What the context carries by reference or makes through a function value is only declared here,
// so that a header holding a context does not pull in the API client and the records behind it;
// a file that calls the client or fills a record includes its header.

#include "base/Dates.hpp"
#include "base/async/Executor.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murla {

class Clock;
class MurlaAPIClient;
struct InsertionEnding;
struct UsageLedgerEvent;

struct FlowContext {
    MainThread& mainThread;
    // Where a call that can block goes; the flow re-checks its guards on return.
    Executor& blocking;
    const Clock& clock;
    // The current date and time (replaceable, unlike the clock the timers run on).
    std::function<Timestamp()> currentDate;
    // A fresh client for every cloud operation.
    std::function<MurlaAPIClient(const std::string& baseURL)> makeAPIClient;
    // The status line, the activity log (an entry whose content stayed on this computer), the
    // usage ledger, the insertion endings and the lifecycle log.
    std::function<void(const std::string& message)> showStatus;
    std::function<void(const std::string& kind, const std::string& summary)> recordLocalProcessing;
    std::function<void(const UsageLedgerEvent& event)> recordUsage;
    std::function<void(std::string_view flow, const InsertionEnding& ending)> logInsertionEnding;
    std::function<void(const std::string& line)> logLifecycle;
    // The object the flows' references belong to, held by a run that finishes what it started;
    // may be null when they belong to nobody in particular.
    std::function<std::shared_ptr<const void>()> retainOwner;
};

} // namespace murla
