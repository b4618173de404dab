#pragma once

// A cloud dictation in flight: everything needed to finish it after a quit or crash, filed under
// a hashed owner scope so the registry never holds the account's identity in clear.

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class CloudVoiceOwnerScope {
public:
    CloudVoiceOwnerScope() = default;
    // Wraps an existing id unchanged; the store refuses ids that are not 64 hex digits.
    explicit CloudVoiceOwnerScope(std::string id) : id_(std::move(id)) {}

    static CloudVoiceOwnerScope authenticated(const std::optional<std::string>& provider,
                                              std::string_view subject);
    // The development user id used when there is no cloud session.
    static CloudVoiceOwnerScope development(std::string_view subject);

    const std::string& id() const { return id_; }
    bool operator==(const CloudVoiceOwnerScope&) const = default;

private:
    std::string id_;
};

OrderedJson toJson(const CloudVoiceOwnerScope& scope);
void fromJson(const JsonReader& reader, CloudVoiceOwnerScope& scope);

inline constexpr std::size_t kMaximumRecognitionTerms = 32;

// The dictation settings frozen when the recording started.
struct PendingCloudVoiceSettingsSnapshot {
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::fix;
    std::optional<Text> transcriptionModelID{};
    std::optional<Text> rewriteModelID{};
    std::optional<Text> languageCode{}; // none for automatic
    std::optional<Text> styleProfileID{};
    std::optional<std::int64_t> styleProfileRevision{};
    std::int64_t styleDictionaryTermCount = 0;
    std::int64_t personalDictionaryTermCount = 0;
    std::optional<std::vector<Text>> recognitionTerms{};
    std::optional<StyleProfileDocument> styleProfile{};
    bool historyEnabled = false;
    bool audioRetentionEnabled = false;
    std::int64_t retentionDays = 1;

    bool operator==(const PendingCloudVoiceSettingsSnapshot&) const = default;

    // Clamps the counts to 0 and the retention to at least 1 day, keeps the first 32 recognition
    // terms and always stores the term list (empty when none). Decoding takes stored values as
    // they are.
    PendingCloudVoiceSettingsSnapshot normalised() const;
};

// The finished result as the server returned it.
struct PendingCloudVoiceResultSnapshot {
    std::optional<Text> transcript{};
    std::optional<Text> polishedText{};
    std::optional<Text> resultText{};
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::fix;
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<Text> transcriptionProvider{};
    std::optional<Text> transcriptionModel{};
    std::optional<Text> detectedLanguageCode{};
    std::optional<Text> postProcessingProvider{};
    std::optional<Text> postProcessingModel{};

    bool operator==(const PendingCloudVoiceResultSnapshot&) const = default;
};

enum class PendingCloudVoiceJobStage {
    prepared,
    uploaded,
    queued,
    polling,
    stillProcessing,
    completed
};

template <> struct EnumTable<PendingCloudVoiceJobStage> {
    static constexpr std::array entries{
        EnumEntry{PendingCloudVoiceJobStage::prepared, "prepared"},
        EnumEntry{PendingCloudVoiceJobStage::uploaded, "uploaded"},
        EnumEntry{PendingCloudVoiceJobStage::queued, "queued"},
        EnumEntry{PendingCloudVoiceJobStage::polling, "polling"},
        EnumEntry{PendingCloudVoiceJobStage::stillProcessing, "still_processing"},
        EnumEntry{PendingCloudVoiceJobStage::completed, "completed"},
    };
};

struct PendingCloudVoiceJob {
    std::string ownerScopeID;
    std::string clientRequestID; // lower-case UUID text; the stem of the staged audio's name
    Uuid sessionID{};
    Timestamp createdAt{};
    Timestamp updatedAt{};
    Timestamp expiresAt{};
    // Every later step of the job talks to the server it was recorded against.
    std::string apiBaseURL;
    PendingCloudVoiceSettingsSnapshot settings{};
    std::int64_t durationSeconds = 1;
    std::int64_t byteSize = 1;
    std::optional<std::string> audioFileName{};
    std::optional<Text> objectKey{};
    std::optional<Text> cloudJobID{};
    PendingCloudVoiceJobStage stage = PendingCloudVoiceJobStage::prepared;
    std::int64_t createAttempts = 0;
    std::int64_t pollAttempts = 0;
    std::optional<Timestamp> nextRetryAt{};
    std::optional<PendingCloudVoiceResultSnapshot> completedResult{};

    bool operator==(const PendingCloudVoiceJob&) const = default;

    // Builds a job the way a new one must look: `updatedAt` falls back to `createdAt`, duration
    // and size are at least 1, the attempt counters at least 0. Decoding applies none of this.
    static PendingCloudVoiceJob make(PendingCloudVoiceJob fields,
                                     std::optional<Timestamp> updatedAt = std::nullopt);
};

OrderedJson toJson(const PendingCloudVoiceSettingsSnapshot& settings);
void fromJson(const JsonReader& reader, PendingCloudVoiceSettingsSnapshot& settings);
OrderedJson toJson(const PendingCloudVoiceResultSnapshot& result);
void fromJson(const JsonReader& reader, PendingCloudVoiceResultSnapshot& result);
OrderedJson toJson(const PendingCloudVoiceJob& job);
void fromJson(const JsonReader& reader, PendingCloudVoiceJob& job);

} // namespace murla
