/*
 * Classifies a recording from its length, levels and voiced-buffer count, and converts the verdict
 * to and from JSON. The verdict is worked out once, in assess, and stored in kind; the discard
 * message reads that field and does not judge the numbers again.
 */
#include "core/storage/VoiceActivityAssessment.hpp"

#include "base/Json.hpp"

namespace murla {

VoiceActivityAssessment
VoiceActivityAssessment::assess(double durationSeconds, float peakLevel, float averageLevel,
                                std::int64_t voicedBufferCount, std::int64_t totalBufferCount,
                                float silenceThreshold, double minimumUsableDurationSeconds,
                                std::int64_t minimumVoicedBufferCount) {
    VoiceAudioActivityKind kind = VoiceAudioActivityKind::usable;
    // With the default threshold of 0.02 the bound is 0.01. A peak of 0.015 with an average of
    // 0.012 is therefore not silence and goes on to the voiced-buffer test.
    const float silentAverageBound = silenceThreshold * 0.5f;
    // The comparison is strict, so a take of exactly the minimum length passes. Length comes
    // first: a short take is reported as too short even when it is also silent.
    if (durationSeconds < minimumUsableDurationSeconds) {
        kind = VoiceAudioActivityKind::tooShort;
    } else if (peakLevel < silenceThreshold && averageLevel < silentAverageBound) {
        kind = VoiceAudioActivityKind::silence;
    } else if (voicedBufferCount < minimumVoicedBufferCount) {
        kind = VoiceAudioActivityKind::transientNoise;
    }
    // The values are matched to the struct's fields by position, so this order must follow the
    // declaration.
    return {kind, durationSeconds, peakLevel, averageLevel, voicedBufferCount, totalBufferCount};
}

// For example, 3 voiced buffers out of 4 give 0.75. Both counts are converted first, as integer
// division would give 0.
float VoiceActivityAssessment::voicedBufferRatio() const {
    if (totalBufferCount <= 0) {
        return 0;
    }
    return static_cast<float>(voicedBufferCount) / static_cast<float>(totalBufferCount);
}

std::optional<std::string_view> VoiceActivityAssessment::userFacingDiscardReason() const {
    switch (kind) {
    case VoiceAudioActivityKind::usable:
        return std::nullopt;
    case VoiceAudioActivityKind::tooShort:
        return "Recording was too short to transcribe.";
    case VoiceAudioActivityKind::silence:
        return "No usable audio detected.";
    case VoiceAudioActivityKind::transientNoise:
        return "Only brief noise was detected.";
    }
    // Reached only by a value outside the named kinds; each of those returns inside the switch.
    return std::nullopt;
}

OrderedJson toJson(const VoiceActivityAssessment& assessment) {
    OrderedJson json = OrderedJson::object();
    json["kind"] = jsonEnum(assessment.kind);
    json["durationSeconds"] = assessment.durationSeconds;
    json["peakLevel"] = jsonFloat(assessment.peakLevel);
    json["averageLevel"] = jsonFloat(assessment.averageLevel);
    json["voicedBufferCount"] = assessment.voicedBufferCount;
    json["totalBufferCount"] = assessment.totalBufferCount;
    return json;
}

// Takes the stored kind as it is and does not recompute it from the levels, so a later change of
// thresholds leaves saved verdicts alone.
void fromJson(const JsonReader& reader, VoiceActivityAssessment& assessment) {
    assessment.kind = reader.requireEnum<VoiceAudioActivityKind>("kind");
    assessment.durationSeconds = reader.requireDouble("durationSeconds");
    assessment.peakLevel = reader.requireFloat("peakLevel");
    assessment.averageLevel = reader.requireFloat("averageLevel");
    assessment.voicedBufferCount = reader.requireInt64("voicedBufferCount");
    assessment.totalBufferCount = reader.requireInt64("totalBufferCount");
}

} // namespace murla
