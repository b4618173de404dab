#pragma once

// Parakeet on Linux: a Parakeet model in whisper.cpp's ggml format, run through the private
// Parakeet library. The model comes from the user's setting: a model file on this computer
// (checked against its SHA-256 when one is given, and checked again only once the file has
// changed), or an https address with the model's SHA-256, downloaded once into the engine's cache
// (a model store of its own) and installed there only when the digest matches. Without a usable
// source the engine reports itself unavailable and dictation falls back to Whisper.

#include "app/inference/SpeechRecognitionEngine.hpp"
#include "base/AppPaths.hpp"
#include "base/Preferences.hpp"
#include "base/async/Executor.hpp"
#include "core/models/LocalModelStore.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

class ParakeetEngineError : public std::exception {
public:
    enum class Case { modelUnavailable, modelLoadFailed, transcriptionFailed };

    explicit ParakeetEngineError(Case errorCase);

    Case errorCase() const { return case_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case case_;
    std::string message_;
};

struct ParakeetModelSetting {
    static constexpr std::string_view kSourceKey = "murla.dictation.parakeetModelSource";
    static constexpr std::string_view kSHA256Key = "murla.dictation.parakeetModelSHA256";

    // An absolute path of a model file, or an https URL (plain http only to this machine) to
    // download it from. Empty: none configured.
    std::string source;
    // The model's SHA-256 in hex, letter case ignored. Required with a URL; with a file it is
    // checked when given.
    std::optional<std::string> sha256;

    // The two texts of the standard preferences; a missing or empty one reads as absent.
    static ParakeetModelSetting load(const Preferences& defaults);

    bool operator==(const ParakeetModelSetting&) const = default;
};

struct ParakeetEngineOptions {
    // Threads of one transcription: the processors less two, 2 to 8.
    static int defaultThreads();
    // $XDG_CACHE_HOME/app.murla.Murla/Parakeet.
    static std::filesystem::path defaultCacheDirectory(const AppPaths& paths);
    // A downloaded model can be no larger than this.
    static constexpr std::int64_t kMaximumModelBytes = std::int64_t{4} << 30;

    int threads = defaultThreads();
    // Where downloaded models are kept. A URL source needs it and a downloader factory (the
    // application passes systemModelDownloaderFactory, staging beside the cache).
    std::filesystem::path cacheDirectory;
    LocalModelHTTPDownloaderFactory downloaderFactory;
    // When given, read at every fetch in place of the setting the engine was made with: the user
    // may name another model while the engine lives. Called where fetchModel is awaited.
    std::function<ParakeetModelSetting()> currentSetting;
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
    Task<std::filesystem::path> fetchFromURL(std::string url, std::string sha256);
    ModelRegistryEntry cacheEntry(const std::string& url, const std::string& sha256) const;

    // A configured model file as it was when its digest matched.
    struct VerifiedFile {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;

        bool operator==(const VerifiedFile&) const = default;
    };

    ParakeetModelSetting setting_;
    Executor& blockingExecutor_;
    ParakeetEngineOptions options_;
    LocalModelStore cache_;
    // Read and set on the executor that awaits fetchModel, never on the blocking one.
    std::optional<VerifiedFile> verifiedFile_;
};

} // namespace murla
