/*
 * Pins down how activity entries and usage events become diagnostic events, and how those events
 * are written as JSON. Tables of kind strings are run through fromActivity and fromUsage, which
 * share the category and stage results but judge the outcome by different rules. The helpers for
 * stage and reason code are also called directly, to show that partial matches are refused and
 * that unknown error text does not get through. The last test covers encoding and strict decoding.
 * Each table loop traces its current row, so a failure names the input that caused it.
 */
#include "app/diagnostics/MacDiagnosticEvent.hpp"
#include "base/Json.hpp"
#include "core/storage/UsageLedger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murla {
namespace {

using Category = MacDiagnosticCategory;
using Outcome = MacDiagnosticOutcome;
using Stage = MacDiagnosticStage;

// Gives an absent string whose type is already fixed, for use in the tables and as the second
// argument of stageFor.
std::optional<std::string> none() {
    return std::nullopt;
}

TEST(MacDiagnosticMappingTest, ActivityKindsMapAsTheWorkedTableSays) {
    struct Row {
        const char* kind;
        Category category;
        Outcome outcome;
        // Absent for kinds without a stage of their own. Category and outcome, by contrast, have a
        // value for every row, even for the empty kind, which falls back to lifecycle and success.
        std::optional<Stage> stage;
    };
    // The outcome follows words in the kind, and "cancel" beats "failed":
    // "cloud.rewrite.cancel_failed" is cancelled. "fail" alone is enough for a failure here, as
    // "auth.refresh.fail" shows, while "lost" in "window.focus.lost" still counts as success.
    const Row rows[] = {
        {"dictation.record.start", Category::dictation, Outcome::success, Stage::recordingStarted},
        {"cloud_voice.job.error", Category::dictation, Outcome::failed, Stage::uploadFailed},
        {"cloud_voice.job.timeout", Category::dictation, Outcome::failed, Stage::polling},
        {"cloud_voice.autopaste.deferred", Category::dictation, Outcome::success, Stage::deferred},
        {"cloud_voice.resume.registry_error", Category::dictation, Outcome::failed, std::nullopt},
        {"local_voice.error", Category::dictation, Outcome::failed, Stage::terminalFailure},
        {"selection.capture", Category::focus, Outcome::success, std::nullopt},
        {"selection.apply.cancelled", Category::apply, Outcome::cancelled, std::nullopt},
        {"selection.apply.timeout", Category::apply, Outcome::failed, std::nullopt},
        {"rewrite_preview.apply_availability", Category::rewrite, Outcome::success, std::nullopt},
        {"integration.session.started", Category::auth, Outcome::success, std::nullopt},
        {"local_model.warmup", Category::model, Outcome::success, std::nullopt},
        {"onboarding.complete", Category::lifecycle, Outcome::success, std::nullopt},
        {"usage.ledger.error", Category::lifecycle, Outcome::failed, std::nullopt},
        // Capitals map like the lower-case kind.
        {"Selection.Capture", Category::focus, Outcome::success, std::nullopt},
        {"CLOUD_VOICE.JOB.POLL", Category::dictation, Outcome::success, Stage::polling},
        // Rows further down the category table, and the outcome rules' other words.
        {"accessibility.permission.denied", Category::permissions, Outcome::blocked, std::nullopt},
        {"cloud.native.request", Category::rewrite, Outcome::success, std::nullopt},
        {"clipboard.paste.blocked", Category::apply, Outcome::blocked, std::nullopt},
        {"window.focus.lost", Category::focus, Outcome::success, std::nullopt},
        {"auth.refresh.fail", Category::auth, Outcome::failed, std::nullopt},
        {"settings.sync.upload", Category::sync, Outcome::success, std::nullopt},
        {"cloud.rewrite.cancel_failed", Category::rewrite, Outcome::cancelled, std::nullopt},
        {"dictation.record", Category::dictation, Outcome::success, Stage::recordingStopped},
        {"", Category::lifecycle, Outcome::success, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        // The entry carries no error class, so "dictation.record" reaches the stage
        // recordingStopped here and not noUsableAudio.
        const TelemetryEvent entry{.id = Uuid::random(),
                                   .date = Timestamp(std::chrono::seconds(1'700'000'000)),
                                   .kind = row.kind,
                                   .summary = "chars=4",
                                   .contentLeftDevice = true};
        const MacDiagnosticEvent event = MacDiagnosticEvent::fromActivity(entry);
        // Id, time and the flag for content leaving the device are carried over unchanged; the
        // other checked fields are derived from the kind.
        EXPECT_EQ(event.id, entry.id);
        EXPECT_EQ(event.timestamp, entry.date);
        EXPECT_EQ(event.category, row.category);
        EXPECT_EQ(event.outcome, row.outcome);
        EXPECT_EQ(event.stage, row.stage);
        EXPECT_TRUE(event.contentLeftDevice);
    }
}

TEST(MacDiagnosticMappingTest, EveryStageRowMatchesOnlyTheWholeKind) {
    // A row has to be matched exactly apart from letter case. "cloud_voice.job.poll_error", for
    // example, is a row of its own and not a longer form of "cloud_voice.job.poll".
    const std::pair<const char*, Stage> rows[] = {
        {"cloud_voice.upload.start", Stage::uploadStarted},
        {"cloud_voice.job.create", Stage::jobCreated},
        {"cloud_voice.job.poll_error", Stage::polling},
        {"cloud_voice.job.degraded", Stage::polishing},
        {"cloud_voice.job.failed", Stage::terminalFailure},
        {"cloud_voice.apply", Stage::inserting},
        {"local_voice.apply", Stage::inserting},
        {"cloud_voice.resume.start", Stage::recoveryStarted},
        {"cloud_voice.resume.error", Stage::uploadFailed},
        {"cloud_voice.retry.scheduled", Stage::retryScheduled},
        {"cloud_voice.job.completed", Stage::completed},
        {"local_voice.completed", Stage::completed},
    };
    for (const auto& [kind, stage] : rows) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(MacDiagnosticEvent::stageFor(kind, none()), stage);
        // Neither a further segment nor a leading space is tolerated: the kind is not trimmed and
        // not matched by prefix.
        EXPECT_EQ(MacDiagnosticEvent::stageFor(std::string(kind) + ".x", none()), std::nullopt);
        EXPECT_EQ(MacDiagnosticEvent::stageFor(std::string(" ") + kind, none()), std::nullopt);
    }
    // What counts for this kind is whether the second argument is present, not what it says. Even
    // an empty string gives noUsableAudio, while an absent one gives recordingStopped.
    EXPECT_EQ(MacDiagnosticEvent::stageFor("Dictation.Record", std::string("too_quiet")),
              Stage::noUsableAudio);
    EXPECT_EQ(MacDiagnosticEvent::stageFor("dictation.record", std::string("")),
              Stage::noUsableAudio);
}

TEST(MacDiagnosticMappingTest, UsageEventsFollowTheirOwnOutcomeRuleAndBoundedReason) {
    struct Row {
        const char* kind;
        // Takes part in the outcome and, for "dictation.record", in the stage. It reaches the
        // event only in the bounded form listed under reason.
        std::optional<std::string> errorClass;
        Category category;
        Outcome outcome;
        std::optional<Stage> stage;
        // Absent where the error class is not a known code. "URLError" still makes its row fail,
        // but the text itself does not appear in the event.
        std::optional<std::string> reason;
    };
    // Some kinds are settled before the error class is looked at: a scheduled retry with
    // "http_503" stays a success, and a recording with "too_quiet" is blocked, not failed. A
    // deferred paste is blocked here, whereas the activity rule calls the same kind a success.
    const Row rows[] = {
        {"cloud_voice.autopaste.deferred", none(), Category::dictation, Outcome::blocked,
         Stage::deferred, none()},
        {"cloud_voice.retry.scheduled", "http_503", Category::dictation, Outcome::success,
         Stage::retryScheduled, "http_503"},
        {"dictation.record", "too_quiet", Category::dictation, Outcome::blocked,
         Stage::noUsableAudio, "too_quiet"},
        {"dictation.record", none(), Category::dictation, Outcome::success, Stage::recordingStopped,
         none()},
        {"dictation.no_audio", none(), Category::dictation, Outcome::blocked, std::nullopt, none()},
        // "cancel" wins over "failed" and over an error class.
        {"cloud.rewrite.cancel_failed", "CancellationError", Category::rewrite, Outcome::cancelled,
         std::nullopt, none()},
        // Any other kind with an error class failed, whatever its words.
        {"cloud.rewrite", "URLError", Category::rewrite, Outcome::failed, std::nullopt, none()},
        {"cloud_voice.job.completed", "still_processing", Category::dictation, Outcome::failed,
         Stage::completed, "still_processing"},
        // Without one, "failed" counts but "fail" alone does not (unlike the activity rule).
        {"cloud.native.failed", none(), Category::rewrite, Outcome::failed, std::nullopt, none()},
        {"cloud.native.fail", none(), Category::rewrite, Outcome::success, std::nullopt, none()},
        {"cloud_voice.job.timeout", none(), Category::dictation, Outcome::failed, Stage::polling,
         none()},
        {"Cloud_Voice.Job.Poll", none(), Category::dictation, Outcome::success, Stage::polling,
         none()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        UsageLedgerEvent usage;
        usage.id = Uuid::random();
        usage.date = Timestamp(std::chrono::seconds(1'700'000'123));
        usage.kind = row.kind;
        usage.errorClass = row.errorClass;
        usage.contentLeftDevice = true;
        // Provider and edit units are filled in although the event below has no place for them;
        // the mapping must work the same with them set.
        usage.provider = Text("murla");
        usage.cloudEditUnits = 7;
        const MacDiagnosticEvent event = MacDiagnosticEvent::fromUsage(usage);
        // Compares the whole event, so a wrong value in a field that the table does not vary is
        // caught as well.
        EXPECT_EQ(event, (MacDiagnosticEvent{.id = usage.id,
                                             .timestamp = usage.date,
                                             .category = row.category,
                                             .outcome = row.outcome,
                                             .stage = row.stage,
                                             .contentLeftDevice = true,
                                             .reasonCode = row.reason}));
    }
}

TEST(MacDiagnosticMappingTest, BoundedReasonCodeKeepsOnlyKnownCodesAndStatusClasses) {
    // Input is trimmed and lower-cased before it is matched as a whole, so " HTTP_503 " becomes
    // "http_503". A status needs exactly three digits in a plausible range: "http_50",
    // "http_5030", "http_099" and "http_600" are dropped. Text after a slash must be a known code
    // too, which is why "http_503/other" gives nothing, not even the status.
    const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
        {none(), none()},
        {"", none()},
        {" \n\t", none()},
        {" HTTP_503 ", "http_503"},
        {"http_503\n", "http_503"},
        {"http_600", none()},
        {"http_50", none()},
        {"http_5030", none()},
        {"http_099", none()},
        {"http_503/other", none()},
        {"http_429/voice_upload_read_failed", "http_429/voice_upload_read_failed"},
        {"HTTP_500/Audio_Length_Mismatch", "http_500/audio_length_mismatch"},
        {"http_500/audio_length_mismatch/x", none()},
        {"Too_Quiet", "too_quiet"},
        {"post_processing_failed", "post_processing_failed"},
        {"resumed_after_launch", "resumed_after_launch"},
        {"URLError", none()},
        {"selection_changed ", "selection_changed"},
        {"invalid_url", "invalid_url"},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input.value_or("<none>"));
        EXPECT_EQ(MacDiagnosticEvent::boundedReasonCode(input), expected);
    }
}

TEST(MacDiagnosticMappingTest, ActivityReasonCodes) {
    // After "selection.apply.failed." the rest must be a known reason in full, so an unknown,
    // empty or extended one gives nothing. After "cloud.rewrite.failed." even an empty rest is
    // returned, but without the final dot the prefix does not match. The two accessibility_value
    // kinds give a reason without any "failed" prefix, and in the second the dot before
    // "paste_fallback" becomes an underscore.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"selection.apply.failed.paste_result_unverified", "paste_result_unverified"},
        {"Selection.Apply.Failed.Target_Focus_Lost", "target_focus_lost"},
        {"selection.apply.failed.accessibility_unavailable", "accessibility_unavailable"},
        {"selection.apply.failed.", none()},
        {"selection.apply.failed.not_a_reason", none()},
        {"selection.apply.failed.paste_result_unverified.x", none()},
        {"cloud.rewrite.failed.http_500", "http_500"},
        {"cloud.native.failed.decoding_failed", "decoding_failed"},
        // An empty rest is an empty reason, not an absent one.
        {"cloud.rewrite.failed.", std::string()},
        {"cloud.rewrite.failed", none()},
        {"selection.apply.accessibility_value_write_confirmed",
         "accessibility_value_write_confirmed"},
        {"selection.apply.accessibility_value_unavailable.paste_fallback",
         "accessibility_value_unavailable_paste_fallback"},
        {"selection.capture", none()},
    };
    for (const auto& [kind, expected] : rows) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(MacDiagnosticEvent::reasonCodeFor(kind), expected);
    }
}

TEST(MacDiagnosticMappingTest, JsonFormRoundTripsAndRefusesUnknownRawValues) {
    // The id is given in lower case and expected in upper case below, so the written form does not
    // depend on how the id was typed.
    const MacDiagnosticEvent full{.id = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
                                  .timestamp = Timestamp(std::chrono::seconds(1'740'830'400)),
                                  .category = Category::dictation,
                                  .outcome = Outcome::failed,
                                  .stage = Stage::transcribing,
                                  .contentLeftDevice = true,
                                  .reasonCode = "http_503/voice_upload_read_failed"};
    const std::string encoded = encodeJson(toJson(full));
    // Here the keys keep the event's field order, unlike the sorted keys of an exported bundle.
    // The slash in the reason is escaped.
    EXPECT_EQ(encoded,
              R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","timestamp":"2025-03-01T12:00:00Z",)"
              R"("category":"dictation","outcome":"failed","stage":"transcribing",)"
              R"("contentLeftDevice":true,"reasonCode":"http_503\/voice_upload_read_failed"})");
    EXPECT_EQ(decodeJson<MacDiagnosticEvent>(encoded), full);

    // Starts from the full event and clears the optional fields, whose keys must then vanish from
    // the text and read back as absent.
    MacDiagnosticEvent bare = full;
    bare.stage.reset();
    bare.reasonCode.reset();
    bare.outcome = Outcome::cancelled;
    const std::string bareText = encodeJson(toJson(bare));
    EXPECT_EQ(bareText.find("stage"), std::string::npos);
    EXPECT_EQ(bareText.find("reasonCode"), std::string::npos);
    EXPECT_EQ(decodeJson<MacDiagnosticEvent>(bareText), bare);

    // Every raw value of the vocabulary reads back, "cancelled" stage included.
    for (const auto stage : allCases<Stage>()) {
        MacDiagnosticEvent event = full;
        event.stage = stage;
        EXPECT_EQ(decodeJson<MacDiagnosticEvent>(encodeJson(toJson(event))), event);
    }

    // The smallest accepted text, without the optional stage and reasonCode. Every refused text
    // below is this one with a single replacement.
    const std::string good =
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","timestamp":"2025-03-01T12:00:00Z",)"
        R"("category":"focus","outcome":"success","contentLeftDevice":false})";
    // Has to pass first; otherwise the refusals below could stem from a flaw in the base text and
    // would prove nothing.
    EXPECT_NO_THROW(decodeJson<MacDiagnosticEvent>(good));
    // Raw values are matched with their letter case, so "Focus" is refused, and an optional stage
    // must still be a known one when it is present. The last two rows remove a required key
    // together with its comma, which leaves valid JSON, so the error comes from the missing key
    // and not from broken syntax.
    for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
             {R"("category":"focus")", R"("category":"Focus")"},
             {R"("outcome":"success")", R"("outcome":"ok")"},
             {R"("category":"focus")", R"("category":"focus","stage":"uploading")"},
             {R"(,"contentLeftDevice":false)", ""},
             {R"("timestamp":"2025-03-01T12:00:00Z",)", ""},
         }) {
        std::string bad = good;
        // Each "from" text must occur in good exactly as written. If it did not, find would return
        // npos and replace would throw out_of_range, ending the test early.
        bad.replace(bad.find(from), from.size(), to);
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeJson<MacDiagnosticEvent>(bad), DecodingError);
    }
}

} // namespace
} // namespace murla
