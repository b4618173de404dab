#pragma once

// The settings of one dictation, frozen when its recording starts: whatever the user changes while
// speaking, this dictation is processed with the route, modes, models, style, dictionary, history
// switches, API and cloud owner of that moment.

#include "core/models/LocalModelRecord.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// A local model chosen for a dictation and its file on disk.
struct LocalDictationModelSnapshot {
    LocalModelRecord record;
    std::filesystem::path fileURL;

    bool operator==(const LocalDictationModelSnapshot&) const = default;
};

struct DictationSessionSettingsSnapshot {
    ProcessingMode route = ProcessingMode::local;
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::pure;
    // Local route only. No transcription model: the Parakeet engine transcribes.
    std::optional<LocalDictationModelSnapshot> transcriptionModel;
    std::optional<LocalDictationModelSnapshot> rewriteModel;
    // None for automatic detection.
    std::optional<std::string> transcriptionLanguageCode;
    std::optional<std::string> styleProfileID;
    std::optional<std::int64_t> styleProfileRevision;
    std::optional<StyleProfileDocument> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
    bool historyEnabled = false;
    bool audioRetentionEnabled = false;
    std::int64_t retentionDays = 30;
    std::string apiBaseURL;
    // Cloud route only: the account the pending job belongs to.
    std::optional<CloudVoiceOwnerScope> ownerScope;

    // What a pending cloud job stores of these settings, so a job resumed after a relaunch is
    // finished with the settings of its recording.
    PendingCloudVoiceSettingsSnapshot durableCloudSettings() const;
    // The user's dictionary terms cleaned and bounded for the recogniser: trimmed, NFC, no
    // control characters, each cut to whole characters within 50 UTF-16 units, one per
    // case-insensitive spelling, at most 32 terms and 512 units in all, first ones first.
    static std::vector<std::string>
    normalizedRecognitionTerms(const std::vector<std::string>& terms);

    bool operator==(const DictationSessionSettingsSnapshot&) const = default;
};

} // namespace murla
