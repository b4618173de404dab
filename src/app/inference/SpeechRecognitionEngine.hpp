#pragma once

// What the hybrid transcriber needs of an on-device speech recognition library: fetch the model
// into the library's cache, load the model set, make and initialise a recogniser, transcribe a
// file with a fresh decoder state, clean the recogniser up.

#include "base/async/Task.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace murla {

// A loaded model set, opaque to the transcriber.
class SpeechModelSet {
public:
    virtual ~SpeechModelSet() = default;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // One transcription of a 16 kHz mono WAV file, with a fresh decoder state.
    virtual Task<std::string> transcribe(std::filesystem::path audio,
                                         std::optional<std::string> languageHint) = 0;
    // Releases the models; the recogniser is dropped afterwards.
    virtual Task<void> cleanUp() = 0;
};

class SpeechRecognitionEngine {
public:
    virtual ~SpeechRecognitionEngine() = default;
    // The folder holding the model files, fetched only when the cache lacks them.
    virtual Task<std::filesystem::path> fetchModel() = 0;
    virtual Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path folder) = 0;
    virtual std::shared_ptr<SpeechRecognizer> createRecognizer() = 0;
    virtual Task<void> initialize(std::shared_ptr<SpeechRecognizer> recognizer,
                                  std::shared_ptr<SpeechModelSet> models) = 0;
    // The library's language for a requested code; none for no code or one it does not know.
    virtual std::optional<std::string>
    languageHint(const std::optional<std::string>& code) const = 0;
    // Names the library in results.
    virtual std::string providerLabel() const = 0;
};

} // namespace murla
