#pragma once

// The record of one dictation session: created when a recording stops, updated as the take is
// transcribed, polished and inserted, and kept in the voice history. The same record, with the
// same camelCase keys, travels inside the cloud voice history and the account export.

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"
#include "core/storage/VoiceActivityAssessment.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murla {

enum class VoiceSessionStatus {
    recorded,
    noUsableAudio,
    localPending,
    uploading,
    queued,
    stillProcessing,
    completed,
    failed,
};

template <> struct EnumTable<VoiceSessionStatus> {
    static constexpr std::array entries{
        EnumEntry{VoiceSessionStatus::recorded, "recorded"},
        EnumEntry{VoiceSessionStatus::noUsableAudio, "no_usable_audio"},
        EnumEntry{VoiceSessionStatus::localPending, "local_pending"},
        EnumEntry{VoiceSessionStatus::uploading, "uploading"},
        EnumEntry{VoiceSessionStatus::queued, "queued"},
        EnumEntry{VoiceSessionStatus::stillProcessing, "still_processing"},
        EnumEntry{VoiceSessionStatus::completed, "completed"},
        EnumEntry{VoiceSessionStatus::failed, "failed"},
    };
};

enum class DurableDictationStage {
    capturing,
    captured,
    transcribing,
    polishing,
    ready,
    applied,
    retryableFailure,
};

template <> struct EnumTable<DurableDictationStage> {
    static constexpr std::array entries{
        EnumEntry{DurableDictationStage::capturing, "capturing"},
        EnumEntry{DurableDictationStage::captured, "captured"},
        EnumEntry{DurableDictationStage::transcribing, "transcribing"},
        EnumEntry{DurableDictationStage::polishing, "polishing"},
        EnumEntry{DurableDictationStage::ready, "ready"},
        EnumEntry{DurableDictationStage::applied, "applied"},
        EnumEntry{DurableDictationStage::retryableFailure, "retryable_failure"},
    };
};

struct VoiceSessionMetadata {
    // Never stored; the pipeline turns them into status lines.
    enum class Warning { noAudioDetected, hardDurationCapReached, veryShort };

    Uuid sessionID{};
    Timestamp startedAt{};
    Timestamp endedAt{}; // the history orders and expires records by it
    std::int64_t durationSeconds = 0;
    double preciseDurationSeconds = 0;
    float peakLevel = 0;
    float averageLevel = 0;
    bool hadAudio = false;
    VoiceActivityAssessment audioActivity{};
    bool hitDurationCap = false;
    std::int64_t hardDurationCapSeconds = VoiceSessionLimits::hardDurationCapSeconds;
    std::optional<ProcessingMode> mode{};
    VoiceSessionStatus status = VoiceSessionStatus::recorded;
    std::optional<DurableDictationStage> durableStage{};
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<Text> cloudJobID{};
    std::optional<std::int64_t> uploadLatencyMilliseconds{};
    bool rawAudioRetained = false;
    std::optional<Text> audioFilePath{};
    std::optional<Text> transcriptFilePath{};
    std::optional<Text> polishedTextFilePath{};

    bool operator==(const VoiceSessionMetadata&) const = default;

    // Completes a record whose precise duration or assessment the caller does not have: the
    // precise duration becomes the whole seconds, and the assessment is made from the record's
    // levels with voiced and total counts of 2 when it had audio and 0 when not. The fields
    // `preciseDurationSeconds` and `audioActivity` of `record` are replaced.
    static VoiceSessionMetadata make(VoiceSessionMetadata record,
                                     std::optional<double> preciseDurationSeconds,
                                     std::optional<VoiceActivityAssessment> audioActivity);

    // In the fixed order: not usable, stopped at the cap, shorter than the minimum.
    std::vector<Warning> warnings(std::int64_t minimumDurationSeconds) const;
    // "12s usable peak=0.43 avg=0.12", with " (cap)" when the take hit the cap. Holds no content.
    std::string telemetrySummary() const;
    bool canRepolish(FileSystem& fileSystem = RealFileSystem::shared()) const;
    bool canRetranscribe(FileSystem& fileSystem = RealFileSystem::shared()) const;
};

OrderedJson toJson(const VoiceSessionMetadata& metadata);
void fromJson(const JsonReader& reader, VoiceSessionMetadata& metadata);

} // namespace murla
