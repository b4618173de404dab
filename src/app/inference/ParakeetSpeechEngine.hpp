#pragma once

// Parakeet on Linux: a Parakeet model in whisper.cpp's ggml format, run through the private
// Parakeet library. No such model can be fetched from here, so the "fetch" takes the model file
// the user configured (checked against its SHA-256 when one is given); without one the engine
// reports itself unavailable and dictation falls back to Whisper.

#include "app/inference/SpeechRecognitionEngine.hpp"
#include "base/async/Executor.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace murla {

class ParakeetEngineError : public std::exception {
public:
    enum class Case { modelUnavailable, modelLoadFailed, transcriptionFailed };

    explicit ParakeetEngineError(Case errorCase);

    Case errorCase() const { return case_; }
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case case_;
    std::string message_;
};

struct ParakeetModelSetting {
    std::optional<std::filesystem::path> modelFile;
    // Lower-case hex; when present the file must match it.
    std::optional<std::string> sha256;
};

struct ParakeetEngineOptions {
    // Threads of one transcription: the processors less two, 2 to 8.
    static int defaultThreads();

    int threads = defaultThreads();
};

class ParakeetSpeechEngine final : public SpeechRecognitionEngine {
public:
    // `blockingExecutor` runs loads and transcriptions (a thread pool).
    ParakeetSpeechEngine(ParakeetModelSetting setting, Executor& blockingExecutor,
                         ParakeetEngineOptions options = {});

    Task<std::filesystem::path> fetchModel() override;
    Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path location) override;
    std::shared_ptr<SpeechRecognizer> createRecognizer() override;
    Task<void> initialize(std::shared_ptr<SpeechRecognizer> recognizer,
                          std::shared_ptr<SpeechModelSet> models) override;
    // The engine detects the language itself and takes no hint.
    std::optional<std::string> languageHint(const std::optional<std::string>& code) const override;
    std::string providerLabel() const override { return "parakeet.cpp"; }

private:
    ParakeetModelSetting setting_;
    Executor& blockingExecutor_;
    ParakeetEngineOptions options_;
};

} // namespace murla
