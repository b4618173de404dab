#pragma once

// The settings window's "Diagnostic Logging" section: the consent it last read, the result line
// of the last action and the preview of what an export would hold, with the section's actions.
// The store lives in the preferences (no port), so everything here runs on the main thread;
// only writing the exported file is left to the caller, which does it off the main thread.

#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "base/Bytes.hpp"
#include "base/Dates.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class Clock;

namespace diagnostics_section {

inline constexpr std::string_view kExportDialogTitle =
    "Choose where to save the privacy-safe diagnostic ZIP for your own review.";
inline constexpr std::string_view kExportedMessage = "Diagnostic ZIP exported for your review.";
inline constexpr std::string_view kTurnedOffMessage = "Diagnostics are off and logs were cleared.";
inline constexpr std::string_view kEnableFailedMessage =
    "Diagnostics could not be turned on. Try again.";
// The activity entry that keeps why an opt-in failed.
inline constexpr std::string_view kEnableFailedActivityKind = "diagnostics.enable_failed";
inline constexpr std::string_view kTurnOffFailedMessage =
    "Diagnostics could not be turned off, and the logs may still be there. Try again.";
inline constexpr std::string_view kTurnOffFailedActivityKind = "diagnostics.disable_failed";
inline constexpr std::string_view kExportFailedMessage =
    "The diagnostic ZIP could not be exported. Try again.";
inline constexpr std::string_view kExportFailedActivityKind = "diagnostics.export_failed";

// enabledAt <= now < expiresAt.
bool isActive(const std::optional<MacDiagnosticConsent>& consent, Timestamp now);
// "Off", or "Basic"/"Enhanced" + " until " + the end as `shortTime` writes it (the time only, in
// the user's locale and time zone).
std::string summary(const std::optional<MacDiagnosticConsent>& consent, Timestamp now,
                    const std::function<std::string(Timestamp)>& shortTime);
// "Basic diagnostics enabled for one hour." / "Enhanced diagnostics enabled for 24 hours."
std::string_view enabledMessage(MacDiagnosticMode mode);
// The full window of each mode: 3600 s and 86400 s.
double requestedDuration(MacDiagnosticMode mode);

struct PreviewLines {
    std::string count;      // "12 redacted events"
    std::string categories; // "Categories: a, b" or "Categories: none"
    std::string stages;
    std::string outcomes;
    std::string redaction;

    bool operator==(const PreviewLines&) const = default;
};
PreviewLines previewLines(const MacDiagnosticPreviewSummary& preview);

} // namespace diagnostics_section

class DiagnosticsSettings {
public:
    // Adds an entry (kind, summary) to the state object's activity log.
    using RecordActivity = std::function<void(const std::string& kind, const std::string& summary)>;

    // `store` may be null (no diagnostics: everything reads as off); it and `clock` must outlive
    // this object. `activityLog` gives the state object's activity entries; `recordActivity`
    // keeps the details the section's line leaves out.
    DiagnosticsSettings(MacDiagnosticStore* store, const Clock& clock,
                        std::function<std::vector<TelemetryEvent>()> activityLog,
                        RecordActivity recordActivity = {});

    const std::optional<MacDiagnosticConsent>& consent() const { return consent_; }
    const std::string& message() const { return message_; }
    const std::optional<MacDiagnosticPreviewSummary>& preview() const { return preview_; }
    bool isActive() const;

    // Reads the stored consent; unreadable data reads as none.
    void loadConsent();
    // Captures the activity log and reloads the preview; a failure leaves none and says nothing.
    void refreshPreview();
    // "Basic · 1 hour" and "Enhanced · 24 hours". A store that cannot save the consent shows
    // kEnableFailedMessage instead of the success line; the store's error, which may name the
    // preferences file, goes to the activity log only.
    void enable(MacDiagnosticMode mode);
    // "Turn Off & Clear Logs". A store that cannot forget the consent shows
    // kTurnOffFailedMessage; why goes to the activity log.
    void turnOffAndClear();
    // The bundle to write where the user chose: the activity log captured, then archived. An
    // error is shown (the consent reread) and gives none.
    std::optional<Bytes> prepareExport();
    // After the write: its outcome shown, the consent reread. The preview stays as it was.
    // A closed opt-in window is said as such; any other failure shows kExportFailedMessage,
    // and its detail (which may name the file chosen or the preferences file) goes to the
    // activity log only.
    void finishExport(const std::exception_ptr& error);

private:
    void showError(const std::exception_ptr& error, std::string_view sentence,
                   std::string_view activityKind);

    MacDiagnosticStore* store_;
    const Clock& clock_;
    std::function<std::vector<TelemetryEvent>()> activityLog_;
    RecordActivity recordActivity_;
    std::optional<MacDiagnosticConsent> consent_;
    std::string message_;
    std::optional<MacDiagnosticPreviewSummary> preview_;
};

} // namespace murla
