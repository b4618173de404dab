#include "app/inference/ParakeetSpeechEngine.hpp"

#include "app/inference/parakeet/ParakeetLibrary.h"
#include "base/Crypto.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <memory>
#include <thread>

namespace murla {

namespace {

std::string engineMessage(ParakeetEngineError::Case errorCase) {
    using Case = ParakeetEngineError::Case;
    switch (errorCase) {
    case Case::modelUnavailable:
        return "The Parakeet model is not available on this computer. Choose a Parakeet model file "
               "in "
               "Settings or use a Whisper model.";
    case Case::modelLoadFailed:
        return "Murla could not load the Parakeet model.";
    case Case::transcriptionFailed:
        return "Parakeet could not transcribe the recording.";
    }
    return {};
}

class ParakeetModels final : public SpeechModelSet {
public:
    explicit ParakeetModels(murla_parakeet* model) : model_(model) {}
    ~ParakeetModels() override { murla_parakeet_free(model_); }
    ParakeetModels(const ParakeetModels&) = delete;
    ParakeetModels& operator=(const ParakeetModels&) = delete;
    murla_parakeet* get() const { return model_; }

private:
    murla_parakeet* model_;
};

class ParakeetRecognizer final : public SpeechRecognizer {
public:
    ParakeetRecognizer(Executor& blockingExecutor, int threads)
        : blockingExecutor_(blockingExecutor), threads_(threads) {}

    void attach(std::shared_ptr<ParakeetModels> models) { models_ = std::move(models); }

    Task<std::string> transcribe(std::filesystem::path audio, std::optional<std::string>) override {
        std::shared_ptr<ParakeetModels> models = models_;
        if (!models) {
            throw ParakeetEngineError(ParakeetEngineError::Case::modelLoadFailed);
        }
        auto work = [&] {
            char* text = nullptr;
            const int result =
                murla_parakeet_transcribe_file(models->get(), audio.c_str(), threads_, &text);
            std::unique_ptr<char, void (*)(char*)> owned(text, murla_parakeet_free_text);
            if (result != MURLA_PARAKEET_OK) {
                throw ParakeetEngineError(ParakeetEngineError::Case::transcriptionFailed);
            }
            return std::string(text != nullptr ? text : "");
        };
        co_return co_await runBlocking(blockingExecutor_, work);
    }

    Task<void> cleanUp() override {
        models_.reset();
        co_return;
    }

private:
    Executor& blockingExecutor_;
    int threads_;
    std::shared_ptr<ParakeetModels> models_;
};

} // namespace

ParakeetEngineError::ParakeetEngineError(Case errorCase)
    : case_(errorCase), message_(engineMessage(errorCase)) {}

int ParakeetEngineOptions::defaultThreads() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 2, 2, 8);
}

ParakeetSpeechEngine::ParakeetSpeechEngine(ParakeetModelSetting setting, Executor& blockingExecutor,
                                           ParakeetEngineOptions options)
    : setting_(std::move(setting)), blockingExecutor_(blockingExecutor),
      options_(std::move(options)) {}

Task<std::filesystem::path> ParakeetSpeechEngine::fetchModel() {
    if (!setting_.modelFile || !std::filesystem::is_regular_file(*setting_.modelFile)) {
        throw ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable);
    }
    const std::filesystem::path file = *setting_.modelFile;
    if (setting_.sha256) {
        auto digest = [&] { return crypto::sha256HexOfFile(file); };
        if (co_await runBlocking(blockingExecutor_, digest) != *setting_.sha256) {
            throw ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable);
        }
    }
    co_return file;
}

Task<std::shared_ptr<SpeechModelSet>>
ParakeetSpeechEngine::loadModels(std::filesystem::path location) {
    auto load = [&] { return murla_parakeet_load(location.c_str()); };
    murla_parakeet* model = co_await runBlocking(blockingExecutor_, load);
    if (model == nullptr) {
        throw ParakeetEngineError(ParakeetEngineError::Case::modelLoadFailed);
    }
    co_return std::make_shared<ParakeetModels>(model);
}

std::shared_ptr<SpeechRecognizer> ParakeetSpeechEngine::createRecognizer() {
    return std::make_shared<ParakeetRecognizer>(blockingExecutor_, options_.threads);
}

Task<void> ParakeetSpeechEngine::initialize(std::shared_ptr<SpeechRecognizer> recognizer,
                                            std::shared_ptr<SpeechModelSet> models) {
    auto* parakeet = dynamic_cast<ParakeetRecognizer*>(recognizer.get());
    auto loaded = std::dynamic_pointer_cast<ParakeetModels>(models);
    if (parakeet == nullptr || !loaded) {
        throw ParakeetEngineError(ParakeetEngineError::Case::modelLoadFailed);
    }
    parakeet->attach(std::move(loaded));
    co_return;
}

std::optional<std::string>
ParakeetSpeechEngine::languageHint(const std::optional<std::string>&) const {
    return std::nullopt;
}

} // namespace murla
