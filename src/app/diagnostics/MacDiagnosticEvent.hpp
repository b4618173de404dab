#pragma once

// The content-free record the opt-in diagnostics keep: a time stamp, three bounded labels, an
// optional short reason code and whether content left the device. Activity-log entries and usage
// events are turned into it by fixed rules that look only at kinds, error classes, ids, dates and
// flags; an activity entry's summary is never read. Every rule is total: an unknown kind maps to
// lifecycle, success, no stage and no reason.

#include "app/diagnostics/TelemetryEvent.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Uuid.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct UsageLedgerEvent;

enum class MacDiagnosticCategory {
    permissions,
    focus,
    rewrite,
    dictation,
    apply,
    model,
    auth,
    sync,
    lifecycle
};

template <> struct EnumTable<MacDiagnosticCategory> {
    static constexpr std::array entries{
        EnumEntry{MacDiagnosticCategory::permissions, "permissions"},
        EnumEntry{MacDiagnosticCategory::focus, "focus"},
        EnumEntry{MacDiagnosticCategory::rewrite, "rewrite"},
        EnumEntry{MacDiagnosticCategory::dictation, "dictation"},
        EnumEntry{MacDiagnosticCategory::apply, "apply"},
        EnumEntry{MacDiagnosticCategory::model, "model"},
        EnumEntry{MacDiagnosticCategory::auth, "auth"},
        EnumEntry{MacDiagnosticCategory::sync, "sync"},
        EnumEntry{MacDiagnosticCategory::lifecycle, "lifecycle"},
    };
};

enum class MacDiagnosticOutcome { success, blocked, cancelled, failed };

template <> struct EnumTable<MacDiagnosticOutcome> {
    static constexpr std::array entries{
        EnumEntry{MacDiagnosticOutcome::success, "success"},
        EnumEntry{MacDiagnosticOutcome::blocked, "blocked"},
        EnumEntry{MacDiagnosticOutcome::cancelled, "cancelled"},
        EnumEntry{MacDiagnosticOutcome::failed, "failed"},
    };
};

// Steps of the dictation pipeline. `transcribing` and `cancelled` are part of the stored
// vocabulary although no rule produces them yet.
enum class MacDiagnosticStage {
    recordingStarted,
    recordingStopped,
    noUsableAudio,
    uploadStarted,
    uploadFailed,
    jobCreated,
    polling,
    transcribing,
    polishing,
    inserting,
    deferred,
    recoveryStarted,
    retryScheduled,
    completed,
    terminalFailure,
    cancelled
};

template <> struct EnumTable<MacDiagnosticStage> {
    static constexpr std::array entries{
        EnumEntry{MacDiagnosticStage::recordingStarted, "recording_started"},
        EnumEntry{MacDiagnosticStage::recordingStopped, "recording_stopped"},
        EnumEntry{MacDiagnosticStage::noUsableAudio, "no_usable_audio"},
        EnumEntry{MacDiagnosticStage::uploadStarted, "upload_started"},
        EnumEntry{MacDiagnosticStage::uploadFailed, "upload_failed"},
        EnumEntry{MacDiagnosticStage::jobCreated, "job_created"},
        EnumEntry{MacDiagnosticStage::polling, "polling"},
        EnumEntry{MacDiagnosticStage::transcribing, "transcribing"},
        EnumEntry{MacDiagnosticStage::polishing, "polishing"},
        EnumEntry{MacDiagnosticStage::inserting, "inserting"},
        EnumEntry{MacDiagnosticStage::deferred, "deferred"},
        EnumEntry{MacDiagnosticStage::recoveryStarted, "recovery_started"},
        EnumEntry{MacDiagnosticStage::retryScheduled, "retry_scheduled"},
        EnumEntry{MacDiagnosticStage::completed, "completed"},
        EnumEntry{MacDiagnosticStage::terminalFailure, "terminal_failure"},
        EnumEntry{MacDiagnosticStage::cancelled, "cancelled"},
    };
};

struct MacDiagnosticEvent {
    Uuid id{};             // of the activity entry or usage event it was made from
    Timestamp timestamp{}; // of that entry or event, not of the capture
    MacDiagnosticCategory category = MacDiagnosticCategory::lifecycle;
    MacDiagnosticOutcome outcome = MacDiagnosticOutcome::success;
    std::optional<MacDiagnosticStage> stage{};
    bool contentLeftDevice = false;
    std::optional<std::string> reasonCode{};

    bool operator==(const MacDiagnosticEvent&) const = default;

    // The mapping rules (named apart from the fields they fill); each lower-cases the kind first.
    static MacDiagnosticCategory categoryFor(std::string_view kind);
    // Of an activity entry.
    static MacDiagnosticOutcome outcomeFor(std::string_view kind);
    static MacDiagnosticOutcome usageOutcome(const UsageLedgerEvent& event);
    static std::optional<MacDiagnosticStage> stageFor(std::string_view kind,
                                                      const std::optional<std::string>& errorClass);
    // Of an activity entry.
    static std::optional<std::string> reasonCodeFor(std::string_view kind);
    // Of a usage event's error class: only a fixed set of codes and HTTP status classes survive.
    static std::optional<std::string>
    boundedReasonCode(const std::optional<std::string>& errorClass);

    static MacDiagnosticEvent fromActivity(const TelemetryEvent& entry);
    static MacDiagnosticEvent fromUsage(const UsageLedgerEvent& event);
};

// Keys in declaration order, dates as whole-second UTC text, "stage" and "reasonCode" left out
// when absent; an unknown raw value fails decoding.
OrderedJson toJson(const MacDiagnosticEvent& event);
void fromJson(const JsonReader& reader, MacDiagnosticEvent& event);

} // namespace murla
