/*
 * Turns activity entries and usage events into diagnostic events, and moves those events to and
 * from JSON. The activity and usage paths share the category and stage rules but differ in the
 * other two labels: an activity entry's outcome and reason come from its kind alone, while a usage
 * event's error class also weighs on the outcome and is the one source of its reason. The category
 * is found by a fragment inside the lower-cased kind, the stage by the whole kind. No rule depends
 * on an earlier call.
 */
#include "app/diagnostics/MacDiagnosticEvent.hpp"

#include "base/Json.hpp"
#include "base/JsonCoding.hpp"
#include "base/Regex.hpp"
#include "base/Unicode.hpp"
#include "core/delivery/SelectionApplyVocabulary.hpp"
#include "core/storage/UsageLedger.hpp"

#include <algorithm>
#include <utility>

namespace murla {

namespace {

// A fragment counts wherever it stands in the text, also inside a longer word: "fail" is found in
// "failed" and in "failure".
bool containsAny(std::string_view text, std::initializer_list<std::string_view> fragments) {
    return std::any_of(fragments.begin(), fragments.end(), [&](std::string_view fragment) {
        return text.find(fragment) != std::string_view::npos;
    });
}

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The order decides: "rewrite_preview.apply_availability" is a rewrite, not an apply.
constexpr std::array<std::pair<std::string_view, MacDiagnosticCategory>, 13> kCategoryRows{{
    {"permission", MacDiagnosticCategory::permissions},
    {"dictat", MacDiagnosticCategory::dictation},
    {"voice", MacDiagnosticCategory::dictation},
    {"rewrite", MacDiagnosticCategory::rewrite},
    {"native", MacDiagnosticCategory::rewrite},
    {"apply", MacDiagnosticCategory::apply},
    {"paste", MacDiagnosticCategory::apply},
    {"focus", MacDiagnosticCategory::focus},
    {"selection", MacDiagnosticCategory::focus},
    {"model", MacDiagnosticCategory::model},
    {"auth", MacDiagnosticCategory::auth},
    {"session", MacDiagnosticCategory::auth},
    {"sync", MacDiagnosticCategory::sync},
}};

// Compared as a whole kind, so "dictation.record.start" is not caught by it and reaches its row in
// the stage table.
constexpr std::string_view kDictationRecord = "dictation.record";

// Whole kinds; "dictation.record" depends on the error class and is handled apart.
constexpr std::array<std::pair<std::string_view, MacDiagnosticStage>, 18> kStageRows{{
    {"dictation.record.start", MacDiagnosticStage::recordingStarted},
    {"cloud_voice.upload.start", MacDiagnosticStage::uploadStarted},
    {"cloud_voice.job.error", MacDiagnosticStage::uploadFailed},
    {"cloud_voice.job.create", MacDiagnosticStage::jobCreated},
    {"cloud_voice.job.poll", MacDiagnosticStage::polling},
    {"cloud_voice.job.poll_error", MacDiagnosticStage::polling},
    {"cloud_voice.job.timeout", MacDiagnosticStage::polling},
    {"cloud_voice.job.degraded", MacDiagnosticStage::polishing},
    {"cloud_voice.job.failed", MacDiagnosticStage::terminalFailure},
    {"local_voice.error", MacDiagnosticStage::terminalFailure},
    {"cloud_voice.apply", MacDiagnosticStage::inserting},
    {"local_voice.apply", MacDiagnosticStage::inserting},
    {"cloud_voice.autopaste.deferred", MacDiagnosticStage::deferred},
    {"cloud_voice.resume.start", MacDiagnosticStage::recoveryStarted},
    {"cloud_voice.resume.error", MacDiagnosticStage::uploadFailed},
    {"cloud_voice.retry.scheduled", MacDiagnosticStage::retryScheduled},
    {"cloud_voice.job.completed", MacDiagnosticStage::completed},
    {"local_voice.completed", MacDiagnosticStage::completed},
}};

// The reason codes a usage error class may carry into the diagnostics as they are.
constexpr std::array<std::string_view, 16> kBoundedReasonCodes{
    "invalid_url",
    "invalid_response",
    "decoding_failed",
    "voice_upload_storage_failed",
    "voice_upload_read_failed",
    "audio_length_mismatch",
    "still_processing",
    "no_audio",
    "silent",
    "too_quiet",
    "cancelled",
    "resumed_after_launch",
    "no_target_app",
    "sensitive_field",
    "selection_changed",
    "post_processing_failed",
};

// Adds no anchors of its own: the whole match rests on the ^ and $ in the pattern passed in.
bool matchesWhole(const Regex& regex, std::string_view text) {
    try {
        return regex.contains(text);
    } catch (const RegexTimeout&) {
        // The mapping never fails; a code it cannot vouch for is left out.
        return false;
    }
}

} // namespace

// Takes the first row whose fragment occurs in the kind. "cloud_voice.apply" is dictation because
// "voice" stands before "apply", and "selection.apply.failed.x" is apply because "apply" stands
// before "selection". A new row therefore needs its place chosen with care.
MacDiagnosticCategory MacDiagnosticEvent::categoryFor(std::string_view kind) {
    const std::string lowered = unicode::toLower(kind);
    for (const auto& [fragment, category] : kCategoryRows) {
        if (lowered.find(fragment) != std::string::npos) {
            return category;
        }
    }
    return MacDiagnosticCategory::lifecycle;
}

// The checks run from cancelled over blocked to failed, and the first hit wins: a kind with both
// "denied" and "error" in it is blocked, not failed.
MacDiagnosticOutcome MacDiagnosticEvent::outcomeFor(std::string_view kind) {
    const std::string lowered = unicode::toLower(kind);
    if (containsAny(lowered, {"cancel"})) {
        return MacDiagnosticOutcome::cancelled;
    }
    if (containsAny(lowered, {"block", "denied"})) {
        return MacDiagnosticOutcome::blocked;
    }
    if (containsAny(lowered, {"error", "fail", "timeout"})) {
        return MacDiagnosticOutcome::failed;
    }
    return MacDiagnosticOutcome::success;
}

// Weighs the kind and the error class together. The special cases come first, because the plain
// rule further down turns an event with an error class into a failure.
MacDiagnosticOutcome MacDiagnosticEvent::usageOutcome(const UsageLedgerEvent& event) {
    const std::string lowered = unicode::toLower(event.kind);
    const bool hasErrorClass = event.errorClass.has_value();
    if (containsAny(lowered, {"cancel"})) {
        return MacDiagnosticOutcome::cancelled;
    }
    // A scheduled retry may carry the error class of the attempt before it; returning here keeps
    // that from making it a failure.
    if (lowered == "cloud_voice.retry.scheduled") {
        return MacDiagnosticOutcome::success;
    }
    if (containsAny(lowered, {"deferred", "no_audio"})) {
        return MacDiagnosticOutcome::blocked;
    }
    // A recording that ended with an error class is blocked. This has to stay above the next
    // check, which would call it failed.
    if (lowered == kDictationRecord && hasErrorClass) {
        return MacDiagnosticOutcome::blocked;
    }
    // Presence alone decides: an error class that is set but empty counts as well.
    if (hasErrorClass) {
        return MacDiagnosticOutcome::failed;
    }
    if (containsAny(lowered, {"error", "failed", "timeout"})) {
        return MacDiagnosticOutcome::failed;
    }
    return MacDiagnosticOutcome::success;
}

// The error class matters for "dictation.record" only: with one the recording had no usable audio,
// without one it just stopped. fromActivity passes none, so an activity entry of that kind gets
// recordingStopped.
std::optional<MacDiagnosticStage>
MacDiagnosticEvent::stageFor(std::string_view kind, const std::optional<std::string>& errorClass) {
    const std::string lowered = unicode::toLower(kind);
    if (lowered == kDictationRecord) {
        return errorClass ? MacDiagnosticStage::noUsableAudio
                          : MacDiagnosticStage::recordingStopped;
    }
    // Rows are compared whole and no kind appears twice, so their order is free, unlike that of
    // the category rows.
    for (const auto& [whole, stage] : kStageRows) {
        if (lowered == whole) {
            return stage;
        }
    }
    return std::nullopt;
}

// Reads a reason out of an activity kind's ending, or out of two kinds known in full; other kinds
// give none.
std::optional<std::string> MacDiagnosticEvent::reasonCodeFor(std::string_view kind) {
    const std::string lowered = unicode::toLower(kind);
    constexpr std::string_view applyFailed = "selection.apply.failed.";
    if (startsWith(lowered, applyFailed)) {
        // A view into `lowered`, valid only while that string lives; the result is copied out of
        // the enum's own text.
        const std::string_view rest = std::string_view(lowered).substr(applyFailed.size());
        // The ending must name a known failure reason. An unknown one gives none and does not fall
        // through to the rules below.
        if (const auto reason = parseEnum<SelectionApplyFailureReason>(rest)) {
            return std::string(rawValue(*reason));
        }
        return std::nullopt;
    }
    // Here the ending itself becomes the code, in lower case: "cloud.rewrite.failed.HTTP_500"
    // gives "http_500".
    for (const std::string_view prefix : {"cloud.rewrite.failed.", "cloud.native.failed."}) {
        if (startsWith(lowered, prefix)) {
            return lowered.substr(prefix.size());
        }
    }
    if (lowered == "selection.apply.accessibility_value_write_confirmed") {
        return "accessibility_value_write_confirmed";
    }
    if (lowered == "selection.apply.accessibility_value_unavailable.paste_fallback") {
        return "accessibility_value_unavailable_paste_fallback";
    }
    return std::nullopt;
}

// Trims and lower-cases the class, then lets it through only if it is in the fixed list or has one
// of two HTTP shapes. " HTTP_404 " becomes "http_404", "http_507/audio_length_mismatch" stays,
// "http_600" and free text give none.
std::optional<std::string>
MacDiagnosticEvent::boundedReasonCode(const std::optional<std::string>& errorClass) {
    if (!errorClass) {
        return std::nullopt;
    }
    std::string code = unicode::toLower(unicode::trim(*errorClass));
    if (code.empty()) {
        return std::nullopt;
    }
    // The comparison is exact on lower-cased text, so entries of the list must be written in lower
    // case.
    if (std::find(kBoundedReasonCodes.begin(), kBoundedReasonCodes.end(), code) !=
        kBoundedReasonCodes.end()) {
        return code;
    }
    // Static, so both patterns are built once, on the first call that gets this far.
    static const Regex httpStatus("^http_[1-5][0-9]{2}$");
    static const Regex httpUploadProblem(
        "^http_[1-5][0-9]{2}/"
        "(voice_upload_storage_failed|voice_upload_read_failed|audio_length_mismatch)$");
    if (matchesWhole(httpStatus, code) || matchesWhole(httpUploadProblem, code)) {
        return code;
    }
    return std::nullopt;
}

// The id and date are carried over, not made anew, so mapping the same entry twice gives equal
// events and the store can recognise a repeat by its id.
MacDiagnosticEvent MacDiagnosticEvent::fromActivity(const TelemetryEvent& entry) {
    return MacDiagnosticEvent{
        .id = entry.id,
        .timestamp = entry.date,
        .category = categoryFor(entry.kind),
        .outcome = outcomeFor(entry.kind),
        .stage = stageFor(entry.kind, std::nullopt),
        .contentLeftDevice = entry.contentLeftDevice,
        .reasonCode = reasonCodeFor(entry.kind),
    };
}

// A kind of "dictation.record" with the class "silent" becomes dictation, blocked, no_usable_audio
// and the reason "silent".
MacDiagnosticEvent MacDiagnosticEvent::fromUsage(const UsageLedgerEvent& event) {
    return MacDiagnosticEvent{
        .id = event.id,
        .timestamp = event.date,
        .category = categoryFor(event.kind),
        .outcome = usageOutcome(event),
        .stage = stageFor(event.kind, event.errorClass),
        .contentLeftDevice = event.contentLeftDevice,
        .reasonCode = boundedReasonCode(event.errorClass),
    };
}

// Dates lose their fraction of a second here, so an event read back may not equal the one written.
OrderedJson toJson(const MacDiagnosticEvent& event) {
    OrderedJson object = OrderedJson::object();
    object["id"] = event.id.string();
    object["timestamp"] = jsonIso8601(event.timestamp);
    object["category"] = jsonEnum(event.category);
    object["outcome"] = jsonEnum(event.outcome);
    putOptional(object, "stage", event.stage);
    object["contentLeftDevice"] = event.contentLeftDevice;
    if (event.reasonCode) {
        object["reasonCode"] = *event.reasonCode;
    }
    return object;
}

// Fields are filled one by one, so a failure midway leaves `event` partly changed. The reason is
// taken as stored and does not pass through boundedReasonCode again.
void fromJson(const JsonReader& reader, MacDiagnosticEvent& event) {
    reader.expectObject();
    event.id = reader.require<Uuid>("id");
    event.timestamp = reader.requireIso8601("timestamp");
    event.category = reader.requireEnum<MacDiagnosticCategory>("category");
    event.outcome = reader.requireEnum<MacDiagnosticOutcome>("outcome");
    event.stage = reader.optionalEnum<MacDiagnosticStage>("stage");
    event.contentLeftDevice = reader.requireBool("contentLeftDevice");
    event.reasonCode = reader.optionalString("reasonCode");
}

} // namespace murla
