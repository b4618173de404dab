/*
 * Writes a log line for each event, then passes the event to the store. Activity entries are
 * mapped here for the line and again in the store, while usage events arrive mapped. The line
 * comes first, so it is there even if the store throws or its window is closed.
 */
#include "app/diagnostics/MacDiagnosticRuntime.hpp"

#include "base/Logger.hpp"

#include <exception>

namespace murla {

MacDiagnosticRuntime::MacDiagnosticRuntime(MacDiagnosticStore store, Logger& logger)
    : store_(std::move(store)), logger_(logger) {}

std::string MacDiagnosticRuntime::activityLogLine(const MacDiagnosticEvent& event) {
    std::string line = "event=" + event.id.string();
    line += " category=";
    line += rawValue(event.category);
    line += " outcome=";
    line += rawValue(event.outcome);
    return line;
}

std::string MacDiagnosticRuntime::usageLogLine(const MacDiagnosticEvent& event) {
    std::string line = activityLogLine(event);
    line += " stage=";
    line += event.stage ? rawValue(*event.stage) : std::string_view("none");
    line += " reason=";
    // Both branches are spelled as views because a string and a view would not give the
    // conditional the intended common type.
    line += event.reasonCode ? std::string_view(*event.reasonCode) : std::string_view("none");
    return line;
}

void MacDiagnosticRuntime::capture(const std::vector<TelemetryEvent>& entries, Timestamp now) {
    for (const auto& entry : entries) {
        logger_.info(LogCategory::lifecycle,
                     activityLogLine(MacDiagnosticEvent::fromActivity(entry)));
    }
    // The batch goes in as one call, after all its lines are logged.
    try {
        store_.capture(entries, now);
    } catch (const std::exception&) {
        // Diagnostics never disturb the flow that recorded something; the line above stands.
    }
}

void MacDiagnosticRuntime::capture(const MacDiagnosticEvent& event, Timestamp now) {
    logger_.info(LogCategory::lifecycle, usageLogLine(event));
    try {
        store_.captureDiagnosticEvents({event}, now);
    } catch (const std::exception&) {
        // As above.
    }
}

} // namespace murla
