#pragma once

// Where the state object hands every new activity-log entry and every usage event. Neither call
// reports a failure back: the diagnostics must never disturb the flow that recorded something.

#include "app/diagnostics/MacDiagnosticEvent.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "base/Dates.hpp"

#include <vector>

namespace murla {

class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    // The entries that entered the activity log (possibly none), in list order.
    virtual void capture(const std::vector<TelemetryEvent>& entries, Timestamp now) = 0;
    // One usage event, already mapped.
    virtual void capture(const MacDiagnosticEvent& event, Timestamp now) = 0;
};

} // namespace murla
