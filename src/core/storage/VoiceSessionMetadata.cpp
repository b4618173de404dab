/*
 * Completes one session record, answers questions about it and turns it into JSON and back. make()
 * settles the precise duration and the activity assessment; warnings() and telemetrySummary()
 * later read that stored assessment and do not judge the levels again. canRepolish() and
 * canRetranscribe() ask the file system at the moment of the call, so their answers can change
 * while the record stays the same. toJson() and fromJson() are a pair and must agree on each key
 * and on which fields are optional.
 */
#include "core/storage/VoiceSessionMetadata.hpp"

#include "base/JsonCoding.hpp"

#include <cstdio>

namespace murla {

namespace {

// Two decimals, so 0.426 becomes "0.43". The largest finite float has 39 digits before the point,
// which fits the 64 bytes with its sign, decimals and terminator.
std::string formatLevel(float level) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(level));
    return buffer;
}

// An absent or empty path counts as no file, and the file system is not asked. The order of the
// tests matters: the optional may be dereferenced only after the first one.
bool fileExists(FileSystem& fileSystem, const std::optional<Text>& path) {
    return path && !path->empty() && fileSystem.exists(std::string(path->str()));
}

} // namespace

VoiceSessionMetadata
VoiceSessionMetadata::make(VoiceSessionMetadata record,
                           std::optional<double> preciseDurationSeconds,
                           std::optional<VoiceActivityAssessment> audioActivity) {
    // Settled before the assessment below, which takes the precise duration as input.
    record.preciseDurationSeconds =
        preciseDurationSeconds.value_or(static_cast<double>(record.durationSeconds));
    // An assessment from the caller is stored as it is, even where it disagrees with hadAudio or
    // the levels.
    if (audioActivity) {
        record.audioActivity = *audioActivity;
    } else {
        const std::int64_t assumedBuffers = record.hadAudio ? 2 : 0;
        record.audioActivity =
            VoiceActivityAssessment::assess(record.preciseDurationSeconds, record.peakLevel,
                                            record.averageLevel, assumedBuffers, assumedBuffers);
    }
    return record;
}

std::vector<VoiceSessionMetadata::Warning>
VoiceSessionMetadata::warnings(std::int64_t minimumDurationSeconds) const {
    std::vector<Warning> found;
    // Every kind but usable gives this warning, so a kind added to the enum later would give it
    // too. hadAudio is not consulted. The three tests are independent: one take can collect
    // several warnings.
    if (audioActivity.kind != VoiceAudioActivityKind::usable) {
        found.push_back(Warning::noAudioDetected);
    }
    if (hitDurationCap) {
        found.push_back(Warning::hardDurationCapReached);
    }
    // Compares whole seconds, and strictly: with a minimum of 2, a take of 2 seconds passes and
    // one of 1 second is very short. The precise duration plays no part.
    if (durationSeconds < minimumDurationSeconds) {
        found.push_back(Warning::veryShort);
    }
    return found;
}

std::string VoiceSessionMetadata::telemetrySummary() const {
    std::string summary = std::to_string(durationSeconds) + "s ";
    summary += rawValue(audioActivity.kind);
    summary += " peak=" + formatLevel(peakLevel);
    summary += " avg=" + formatLevel(averageLevel);
    if (hitDurationCap) {
        summary += " (cap)";
    }
    return summary;
}

bool VoiceSessionMetadata::canRepolish(FileSystem& fileSystem) const {
    return fileExists(fileSystem, transcriptFilePath);
}

// The flag is tested first, so a path still present in a record whose audio is not marked as
// retained does not count, and the disk is not touched for it.
bool VoiceSessionMetadata::canRetranscribe(FileSystem& fileSystem) const {
    return rawAudioRetained && fileExists(fileSystem, audioFilePath);
}

OrderedJson toJson(const VoiceSessionMetadata& metadata) {
    OrderedJson json = OrderedJson::object();
    // These keys are the stored form. One renamed here must be renamed in fromJson() too, and
    // records already written would still carry the old key.
    json["sessionID"] = metadata.sessionID.string();
    json["startedAt"] = jsonIso8601(metadata.startedAt);
    json["endedAt"] = jsonIso8601(metadata.endedAt);
    json["durationSeconds"] = metadata.durationSeconds;
    json["preciseDurationSeconds"] = metadata.preciseDurationSeconds;
    json["peakLevel"] = jsonFloat(metadata.peakLevel);
    json["averageLevel"] = jsonFloat(metadata.averageLevel);
    json["hadAudio"] = metadata.hadAudio;
    json["audioActivity"] = toJson(metadata.audioActivity);
    json["hitDurationCap"] = metadata.hitDurationCap;
    json["hardDurationCapSeconds"] = metadata.hardDurationCapSeconds;
    putOptional(json, "mode", metadata.mode);
    json["status"] = jsonEnum(metadata.status);
    putOptional(json, "durableStage", metadata.durableStage);
    putOptional(json, "provider", metadata.provider);
    putOptional(json, "model", metadata.model);
    putOptional(json, "cloudJobID", metadata.cloudJobID);
    putOptional(json, "uploadLatencyMilliseconds", metadata.uploadLatencyMilliseconds);
    json["rawAudioRetained"] = metadata.rawAudioRetained;
    putOptional(json, "audioFilePath", metadata.audioFilePath);
    putOptional(json, "transcriptFilePath", metadata.transcriptFilePath);
    putOptional(json, "polishedTextFilePath", metadata.polishedTextFilePath);
    return json;
}

// Assigns field by field into the caller's object, so if a read throws part-way, the earlier
// fields are already overwritten. Use the result only after a normal return.
void fromJson(const JsonReader& reader, VoiceSessionMetadata& metadata) {
    metadata.sessionID = reader.require<Uuid>("sessionID");
    metadata.startedAt = reader.requireIso8601("startedAt");
    metadata.endedAt = reader.requireIso8601("endedAt");
    metadata.durationSeconds = reader.requireInt64("durationSeconds");
    // The stored duration and assessment are taken as they are; make() is not run again on a
    // decoded record.
    metadata.preciseDurationSeconds = reader.requireDouble("preciseDurationSeconds");
    metadata.peakLevel = reader.requireFloat("peakLevel");
    metadata.averageLevel = reader.requireFloat("averageLevel");
    metadata.hadAudio = reader.requireBool("hadAudio");
    metadata.audioActivity = reader.require<VoiceActivityAssessment>("audioActivity");
    metadata.hitDurationCap = reader.requireBool("hitDurationCap");
    metadata.hardDurationCapSeconds = reader.requireInt64("hardDurationCapSeconds");
    metadata.mode = reader.optionalEnum<ProcessingMode>("mode");
    metadata.status = reader.requireEnum<VoiceSessionStatus>("status");
    metadata.durableStage = reader.optionalEnum<DurableDictationStage>("durableStage");
    metadata.provider = reader.optionalText("provider");
    metadata.model = reader.optionalText("model");
    metadata.cloudJobID = reader.optionalText("cloudJobID");
    metadata.uploadLatencyMilliseconds = reader.optionalInt64("uploadLatencyMilliseconds");
    metadata.rawAudioRetained = reader.requireBool("rawAudioRetained");
    metadata.audioFilePath = reader.optionalText("audioFilePath");
    metadata.transcriptFilePath = reader.optionalText("transcriptFilePath");
    metadata.polishedTextFilePath = reader.optionalText("polishedTextFilePath");
}

} // namespace murla
