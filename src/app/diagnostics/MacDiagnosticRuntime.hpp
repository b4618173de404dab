#pragma once

// The process's one diagnostics sink, made by the composition root and handed to the state
// object. It writes one short "lifecycle" log line per event whether or not diagnostics are on
// (the lines carry ids and bounded labels only), then lets its store keep what falls inside the
// user's opt-in window. Store errors are dropped. Main thread only.

#include "app/diagnostics/DiagnosticSink.hpp"
#include "app/diagnostics/MacDiagnosticStore.hpp"

#include <string>

namespace murla {

class Logger;

class MacDiagnosticRuntime final : public DiagnosticSink {
public:
    // `logger` must outlive the runtime.
    MacDiagnosticRuntime(MacDiagnosticStore store, Logger& logger);

    MacDiagnosticStore& store() { return store_; }

    void capture(const std::vector<TelemetryEvent>& entries, Timestamp now) override;
    void capture(const MacDiagnosticEvent& event, Timestamp now) override;

    // "event=<UUID> category=<c> outcome=<o>"
    static std::string activityLogLine(const MacDiagnosticEvent& event);
    // The activity line followed by " stage=<s or none> reason=<r or none>".
    static std::string usageLogLine(const MacDiagnosticEvent& event);

private:
    MacDiagnosticStore store_;
    Logger& logger_;
};

} // namespace murla
