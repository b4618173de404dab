#pragma once

// The verdict on a finished recording, made from the recorder's per-buffer levels (0 to 1): too
// short, silent, only a blip of noise, or worth transcribing. The dictation pipeline discards
// every take that is not usable before anything leaves the machine.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace murla {

namespace VoiceSessionLimits {
inline constexpr std::int64_t hardDurationCapSeconds = 300;
inline constexpr double minimumUsableDurationSeconds = 0.5;
// A buffer at or above this level is voiced; silence also needs an average below half of it.
inline constexpr float silenceThreshold = 0.02f;
inline constexpr std::int64_t minimumVoicedBufferCount = 2;
} // namespace VoiceSessionLimits

enum class VoiceAudioActivityKind { usable, tooShort, silence, transientNoise };

template <> struct EnumTable<VoiceAudioActivityKind> {
    static constexpr std::array entries{
        EnumEntry{VoiceAudioActivityKind::usable, "usable"},
        EnumEntry{VoiceAudioActivityKind::tooShort, "too_short"},
        EnumEntry{VoiceAudioActivityKind::silence, "silence"},
        EnumEntry{VoiceAudioActivityKind::transientNoise, "transient_noise"},
    };
};

struct VoiceActivityAssessment {
    VoiceAudioActivityKind kind = VoiceAudioActivityKind::usable;
    double durationSeconds = 0;
    float peakLevel = 0;
    float averageLevel = 0;
    std::int64_t voicedBufferCount = 0;
    std::int64_t totalBufferCount = 0;

    bool operator==(const VoiceActivityAssessment&) const = default;

    // First rule that holds: shorter than the minimum; peak below the threshold and average below
    // half of it (in 32-bit float); fewer voiced buffers than the minimum; else usable. The total
    // count is carried, not judged.
    static VoiceActivityAssessment
    assess(double durationSeconds, float peakLevel, float averageLevel,
           std::int64_t voicedBufferCount, std::int64_t totalBufferCount,
           float silenceThreshold = VoiceSessionLimits::silenceThreshold,
           double minimumUsableDurationSeconds = VoiceSessionLimits::minimumUsableDurationSeconds,
           std::int64_t minimumVoicedBufferCount = VoiceSessionLimits::minimumVoicedBufferCount);

    // 0 when there were no buffers.
    float voicedBufferRatio() const;
    bool isUsableForUpload() const { return kind == VoiceAudioActivityKind::usable; }
    // The status line shown when the take is thrown away; none for a usable take.
    std::optional<std::string_view> userFacingDiscardReason() const;
};

OrderedJson toJson(const VoiceActivityAssessment& assessment);
void fromJson(const JsonReader& reader, VoiceActivityAssessment& assessment);

} // namespace murla
