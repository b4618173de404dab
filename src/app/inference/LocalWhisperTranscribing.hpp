#pragma once

// Local speech transcription: the operation the dictation route calls, its result, and its
// errors, shared by the Whisper helper transcriber and the hybrid (Parakeet) transcriber.

#include "base/async/Task.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/storage/RecordedAudioFile.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace murla {

struct LocalWhisperTranscriptionResult {
    std::string transcript; // normalised, never empty
    std::string modelID;
    std::string provider; // the engine: "whisper.cpp" for the helper
    // The code the caller asked for, exactly as given (not what the engine was told).
    std::optional<std::string> languageCode;

    bool operator==(const LocalWhisperTranscriptionResult&) const = default;
};

class LocalWhisperTranscriberError : public std::exception {
public:
    enum class Case { unsupportedLanguage, processFailed, executableNotFound, emptyTranscript };

    static LocalWhisperTranscriberError unsupportedLanguage(std::string requestedLanguageCode);
    static LocalWhisperTranscriberError processFailed(std::int32_t exitCode,
                                                      std::string standardError);
    static LocalWhisperTranscriberError executableNotFound() {
        return {Case::executableNotFound, {}, 0};
    }
    static LocalWhisperTranscriberError emptyTranscript() { return {Case::emptyTranscript, {}, 0}; }

    Case errorCase() const { return case_; }
    // The language code, or the helper's standard error.
    const std::string& detail() const { return detail_; }
    std::int32_t exitCode() const { return exitCode_; }

    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const LocalWhisperTranscriberError& other) const {
        return case_ == other.case_ && detail_ == other.detail_ && exitCode_ == other.exitCode_;
    }

private:
    LocalWhisperTranscriberError(Case errorCase, std::string detail, std::int32_t exitCode);

    Case case_;
    std::string detail_;
    std::int32_t exitCode_ = 0;
    std::string message_;
};

class LocalWhisperTranscribing {
public:
    virtual ~LocalWhisperTranscribing() = default;
    virtual Task<LocalWhisperTranscriptionResult>
    transcribe(RecordedAudioFile recording, LocalModelRecord model, std::filesystem::path modelFile,
               std::optional<std::string> languageCode) = 0;
};

} // namespace murla
