#pragma once

// The helper's own failures. The description is the message printed on standard error; the case
// decides the exit status (its position in the list plus 2). Any other error exits with 1.

#include <cstdint>
#include <exception>
#include <string>

namespace murla {

class WhisperHelperError : public std::exception {
public:
    enum class Case {
        invalidArguments,
        audioConversion,
        modelLoadFailed,
        transcriptionFailed,
        emptyTranscript
    };

    static WhisperHelperError invalidArguments(std::string message) {
        return {Case::invalidArguments, std::move(message)};
    }
    static WhisperHelperError audioConversion(const std::string& message) {
        return {Case::audioConversion, "Audio conversion failed: " + message};
    }
    static WhisperHelperError modelLoadFailed(const std::string& modelPath) {
        return {Case::modelLoadFailed, "Unable to load Whisper model: " + modelPath};
    }
    static WhisperHelperError transcriptionFailed(std::int32_t code) {
        return {Case::transcriptionFailed,
                "Whisper transcription failed with code " + std::to_string(code)};
    }
    static WhisperHelperError emptyTranscript() {
        return {Case::emptyTranscript, "Whisper completed without text."};
    }

    Case errorCase() const { return case_; }
    int exitStatus() const { return static_cast<int>(case_) + 2; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    WhisperHelperError(Case errorCase, std::string description)
        : case_(errorCase), description_(std::move(description)) {}

    Case case_;
    std::string description_;
};

} // namespace murla
