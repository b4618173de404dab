/*
 * Composes the user's message for each transcription failure when the error is constructed. The
 * detail means different things by case: a language code for an unsupported language, the helper's
 * error output for a failed process.
 */
#include "app/inference/LocalWhisperTranscribing.hpp"

namespace murla {

namespace {

std::string transcriberMessage(LocalWhisperTranscriberError::Case errorCase,
                               const std::string& detail, std::int32_t exitCode) {
    using Case = LocalWhisperTranscriberError::Case;
    switch (errorCase) {
    case Case::unsupportedLanguage:
        return "The installed Whisper model supports English only, not " + detail +
               ". Prepare Parakeet or install a multilingual Whisper model.";
    case Case::processFailed:
        // Exit code 2 with the output "bad file" reads "Local transcription failed with exit code
        // 2: bad file". The output is inserted whole, whatever its length.
        return "Local transcription failed with exit code " + std::to_string(exitCode) + ": " +
               detail;
    case Case::executableNotFound:
        return "Bundled whisper.cpp runtime is unavailable.";
    case Case::emptyTranscript:
        return "Local transcription completed without text.";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace

// The message reads detail_ and not the moved-from parameter, so message_ has to stay declared
// after it.
LocalWhisperTranscriberError::LocalWhisperTranscriberError(Case errorCase, std::string detail,
                                                           std::int32_t exitCode)
    : case_(errorCase), detail_(std::move(detail)), exitCode_(exitCode),
      message_(transcriberMessage(errorCase, detail_, exitCode)) {}

LocalWhisperTranscriberError
LocalWhisperTranscriberError::unsupportedLanguage(std::string requestedLanguageCode) {
    return {Case::unsupportedLanguage, std::move(requestedLanguageCode), 0};
}

LocalWhisperTranscriberError
LocalWhisperTranscriberError::processFailed(std::int32_t exitCode, std::string standardError) {
    return {Case::processFailed, std::move(standardError), exitCode};
}

} // namespace murla
