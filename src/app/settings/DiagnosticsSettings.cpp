/*
 * Stands behind the diagnostics section of the settings: it drives the store and keeps the
 * consent, preview and message the section shows. Enabling reads the consent back before
 * refreshing the preview, so the shown state follows what the store holds and not what was asked
 * for. An export takes two calls: prepareExport yields the archive's bytes, and finishExport is
 * told how the rest went. The store may be null, which leaves no consent, no preview and nothing
 * to export.
 */
#include "app/settings/DiagnosticsSettings.hpp"

#include "base/Clock.hpp"

#include <utility>

namespace murla {

namespace diagnostics_section {

// The start is inside the window and the end is not: enabled at 10:00 and expiring at 11:00, it is
// active at 10:00 and off at 11:00. A consent that starts later than `now`, as after the clock is
// set back, is not active either.
bool isActive(const std::optional<MacDiagnosticConsent>& consent, Timestamp now) {
    return consent && consent->enabledAt <= now && now < consent->expiresAt;
}

std::string summary(const std::optional<MacDiagnosticConsent>& consent, Timestamp now,
                    const std::function<std::string(Timestamp)>& shortTime) {
    // This test also rules out a missing consent, which the dereferences below rely on.
    if (!isActive(consent, now)) {
        return "Off";
    }
    const std::string mode = consent->mode == MacDiagnosticMode::basic ? "Basic" : "Enhanced";
    return mode + " until " + (shortTime ? shortTime(consent->expiresAt) : std::string());
}

std::string_view enabledMessage(MacDiagnosticMode mode) {
    return mode == MacDiagnosticMode::basic ? "Basic diagnostics enabled for one hour."
                                            : "Enhanced diagnostics enabled for 24 hours.";
}

// In seconds: 3600 is the one hour and 86400 the 24 hours that enabledMessage promises, so the two
// must change together.
double requestedDuration(MacDiagnosticMode mode) {
    return mode == MacDiagnosticMode::basic ? 3600.0 : 86400.0;
}

namespace {

// The separator goes in front of an item once there is text before it, so "a" and "b" give "a, b"
// with nothing trailing. An empty list reads "none" so that its label does not stand bare.
std::string joinedOrNone(const std::vector<std::string>& items) {
    if (items.empty()) {
        return "none";
    }
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) {
            out += ", ";
        }
        out += item;
    }
    return out;
}

} // namespace

PreviewLines previewLines(const MacDiagnosticPreviewSummary& preview) {
    return PreviewLines{
        .count = std::to_string(preview.eventCount) + " redacted events",
        .categories = "Categories: " + joinedOrNone(preview.categories),
        .stages = "Stages: " + joinedOrNone(preview.stages),
        .outcomes = "Outcomes: " + joinedOrNone(preview.outcomes),
        .redaction = preview.redactionStatement,
    };
}

} // namespace diagnostics_section

DiagnosticsSettings::DiagnosticsSettings(MacDiagnosticStore* store, const Clock& clock,
                                         std::function<std::vector<TelemetryEvent>()> activityLog,
                                         RecordActivity recordActivity)
    : store_(store), clock_(clock), activityLog_(std::move(activityLog)),
      recordActivity_(std::move(recordActivity)) {}

bool DiagnosticsSettings::isActive() const {
    return diagnostics_section::isActive(consent_, clock_.now());
}

void DiagnosticsSettings::loadConsent() {
    // Cleared before the read, so a null store or a throw leaves no consent instead of the
    // previous one.
    consent_.reset();
    if (store_ == nullptr) {
        return;
    }
    try {
        consent_ = store_->consent();
    } catch (const std::exception&) {
        // Unreadable consent data is no consent.
    }
}

void DiagnosticsSettings::refreshPreview() {
    preview_.reset();
    if (store_ == nullptr) {
        return;
    }
    try {
        const Timestamp now = clock_.now();
        // The current log is captured first so that the preview takes in the latest events, and
        // both calls share one `now` so that they judge the window at the same moment. If either
        // throws, the preview stays empty.
        store_->capture(activityLog_ ? activityLog_() : std::vector<TelemetryEvent>{}, now);
        preview_ = store_->preview(now);
    } catch (const std::exception&) {
        // No open window (or unreadable data): no preview, nothing to say.
    }
}

void DiagnosticsSettings::enable(MacDiagnosticMode mode) {
    if (store_ != nullptr) {
        try {
            store_->enable(mode, diagnostics_section::requestedDuration(mode), clock_.now());
            // Set only after the store has returned, so a throw cannot leave the success sentence
            // showing.
            message_ = std::string(diagnostics_section::enabledMessage(mode));
        } catch (const std::exception& failure) {
            message_ = std::string(diagnostics_section::kEnableFailedMessage);
            // The exception's own text goes to the activity log, while the user sees the fixed
            // sentence.
            if (recordActivity_) {
                recordActivity_(std::string(diagnostics_section::kEnableFailedActivityKind),
                                failure.what());
            }
        } catch (...) {
            message_ = std::string(diagnostics_section::kEnableFailedMessage);
        }
    }
    // Runs after a failure too, since a window opened earlier may still be in force and should go
    // on being shown.
    loadConsent();
    refreshPreview();
}

void DiagnosticsSettings::turnOffAndClear() {
    try {
        if (store_ != nullptr) {
            store_->disable();
        }
        message_ = std::string(diagnostics_section::kTurnedOffMessage);
    } catch (...) {
        // The logs may still be there: say so rather than report them cleared.
        showError(std::current_exception(), diagnostics_section::kTurnOffFailedMessage,
                  diagnostics_section::kTurnOffFailedActivityKind);
    }
    // Done on both paths: after a failed disable the section shows no consent until the next load,
    // while the message tells of the failure.
    consent_.reset();
    preview_.reset();
}

std::optional<Bytes> DiagnosticsSettings::prepareExport() {
    if (store_ == nullptr) {
        return std::nullopt;
    }
    try {
        const Timestamp now = clock_.now();
        // Brings the store up to date before archiving, so the bundle also covers events logged
        // since the last preview.
        store_->capture(activityLog_ ? activityLog_() : std::vector<TelemetryEvent>{}, now);
        Bytes bundle = store_->archive(now);
        return bundle;
    } catch (...) {
        showError(std::current_exception(), diagnostics_section::kExportFailedMessage,
                  diagnostics_section::kExportFailedActivityKind);
        // A failure may mean that the window has closed meanwhile, so the consent is read again to
        // show where it stands.
        loadConsent();
        return std::nullopt;
    }
}

// A null pointer means the export succeeded; anything else is the exception that stopped it.
void DiagnosticsSettings::finishExport(const std::exception_ptr& error) {
    if (error) {
        showError(error, diagnostics_section::kExportFailedMessage,
                  diagnostics_section::kExportFailedActivityKind);
    } else {
        message_ = std::string(diagnostics_section::kExportedMessage);
    }
    loadConsent();
}

// Needs a non-null error, since rethrowing a null one is undefined; callers pass the exception
// being handled or a pointer they have tested. The sentence is set first, so it stands whatever
// type is caught below.
void DiagnosticsSettings::showError(const std::exception_ptr& error, std::string_view sentence,
                                    std::string_view activityKind) {
    message_ = std::string(sentence);
    try {
        std::rethrow_exception(error);
    } catch (const MacDiagnosticBundleError& closed) {
        // This error brings its own sentence for the user, which replaces the general one, and no
        // activity is recorded for it.
        message_ = closed.userMessage();
    } catch (const std::exception& failure) {
        if (recordActivity_) {
            recordActivity_(std::string(activityKind), failure.what());
        }
    } catch (...) {
        // Nothing more to keep than the sentence.
    }
}

} // namespace murla
