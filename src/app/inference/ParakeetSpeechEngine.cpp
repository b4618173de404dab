/*
 * Obtains a Parakeet model file, loads it through a C library that is opened on first use, and
 * transcribes recordings with it. The calls build on each other: fetchModel gives a path,
 * loadModels turns it into a shared model handle, and initialize attaches that handle to a
 * recognizer from createRecognizer, which can then transcribe. File checks, loading and
 * transcription run on the blocking executor while the coroutines wait. A source that cannot be
 * used is reported as modelUnavailable, but a cancelled download keeps its cancellation.
 */
#include "app/inference/ParakeetSpeechEngine.hpp"

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/parakeet/ParakeetLibrary.h"
#include "base/Logger.hpp"
#include "base/SharedLibrary.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "platform/UrlError.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>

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

// Rethrows the stored exception to learn its type. A cancellation can arrive as CancellationError
// or as a UrlError with the cancelled case; other exceptions count as failures.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const UrlError& urlError) {
        return urlError.errorCase() == UrlError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

ParakeetEngineError unavailable() {
    return ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable);
}

void removeQuietly(const std::filesystem::path& path) {
    // The error_code overload keeps a failed removal from throwing and hiding the result or error
    // being handled.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool isSHA256(std::string_view text) {
    // SHA-256 is 32 bytes, hence 64 hexadecimal digits; both letter cases pass, and callers lower
    // them before comparing.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

struct ModelURL {
    std::string text;
};
using ModelSource = std::variant<std::monostate, std::filesystem::path, ModelURL>;

// A URL with a scheme and host is downloaded when it is https, or plain http to this machine
// (model bytes are verified either way, but the address is not sent in the clear); an absolute
// path names a file. Anything else is no usable source.
ModelSource modelSource(const std::string& text) {
    if (text.empty()) {
        return std::monostate{};
    }
    const auto reference = parseUriReference(text);
    if (reference && reference->scheme && reference->authority) {
        return isHttpsOrLoopbackHttp(*reference) ? ModelSource(ModelURL{text})
                                                 : ModelSource(std::monostate{});
    }
    const std::filesystem::path path(text);
    if (path.is_absolute()) {
        return path;
    }
    return std::monostate{};
}

// The private Parakeet library is opened by the first model load, not with the program: a start
// that never transcribes with Parakeet does not load and relocate it. It is found beside the
// program's helper through the run path.
struct ParakeetFunctions {
    // Kept with the pointers below, which are valid only while the library stays open.
    std::unique_ptr<SharedLibrary> file;
    // decltype takes the type from the C header without using the function, so the program needs
    // no link-time reference to the library.
    decltype(&murla_parakeet_load) load = nullptr;
    decltype(&murla_parakeet_free) free = nullptr;
    decltype(&murla_parakeet_transcribe_file) transcribeFile = nullptr;
    decltype(&murla_parakeet_free_text) freeText = nullptr;
};

// The signatures are spelled out again here and must agree with the C header; the assignments to
// the decltype members make a mismatch a compile error.
ParakeetFunctions loadParakeet() {
    ParakeetFunctions f;
    f.file = std::make_unique<SharedLibrary>(MURLA_PARAKEET_LIBRARY);
    f.load = f.file->function<murla_parakeet*(const char*)>("murla_parakeet_load");
    f.free = f.file->function<void(murla_parakeet*)>("murla_parakeet_free");
    f.transcribeFile = f.file->function<int(murla_parakeet*, const char*, int, char**)>(
        "murla_parakeet_transcribe_file");
    f.freeText = f.file->function<void(char*)>("murla_parakeet_free_text");
    return f;
}

const ParakeetFunctions& parakeet() {
    // All users share one loaded table, so the library is not opened for each model.
    return loadedOnce<loadParakeet>();
}

// Sole owner of a native model handle, which is freed with its last shared_ptr. Copying is deleted
// because two owners would free the same handle twice.
class ParakeetModels final : public SpeechModelSet {
public:
    explicit ParakeetModels(murla_parakeet* model) : model_(model) {}
    ~ParakeetModels() override { parakeet().free(model_); }
    ParakeetModels(const ParakeetModels&) = delete;
    ParakeetModels& operator=(const ParakeetModels&) = delete;
    murla_parakeet* get() const { return model_; }

private:
    murla_parakeet* model_;
};

// Transcribes with whatever model is attached. It is created empty, filled by attach and emptied
// by cleanUp; outside that span transcribe throws modelLoadFailed.
class ParakeetRecognizer final : public SpeechRecognizer {
public:
    ParakeetRecognizer(Executor& blockingExecutor, int threads)
        : blockingExecutor_(blockingExecutor), threads_(threads) {}

    void attach(std::shared_ptr<ParakeetModels> models) { models_ = std::move(models); }

    // The language argument is unnamed because it is not used.
    Task<std::string> transcribe(std::filesystem::path audio, std::optional<std::string>) override {
        // This own reference keeps the model alive until the work is done, even if cleanUp drops
        // the member while the coroutine is suspended.
        std::shared_ptr<ParakeetModels> models = models_;
        if (!models) {
            throw ParakeetEngineError(ParakeetEngineError::Case::modelLoadFailed);
        }
        // Capturing by reference works because the locals live in the coroutine frame, which waits
        // for the work to finish.
        auto work = [&] {
            char* text = nullptr;
            const int result =
                parakeet().transcribeFile(models->get(), audio.c_str(), threads_, &text);
            // The text was allocated by the library and must go back to its own free function.
            // Taking ownership before the result check covers the error path too, and a null
            // pointer is not passed to the deleter.
            std::unique_ptr<char, void (*)(char*)> owned(text, parakeet().freeText);
            if (result != MURLA_PARAKEET_OK) {
                throw ParakeetEngineError(ParakeetEngineError::Case::transcriptionFailed);
            }
            // Success with no text becomes an empty string, since building a std::string from null
            // is undefined.
            return std::string(text != nullptr ? text : "");
        };
        co_return co_await runBlocking(blockingExecutor_, work);
    }

    Task<void> cleanUp() override {
        // Only this reference is dropped; the model is freed once no running transcription or
        // other holder still has it.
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
    // Leaves two hardware threads free within the bounds 2 to 8: 4 gives 2, 8 gives 6 and 16 gives
    // 8. When the count is unknown, hardware_concurrency returns 0 and the result is 2.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 2, 2, 8);
}

std::filesystem::path ParakeetEngineOptions::defaultCacheDirectory(const AppPaths& paths) {
    return paths.applicationCacheDir() / "Parakeet";
}

ParakeetModelSetting ParakeetModelSetting::load(const Preferences& defaults) {
    ParakeetModelSetting setting;
    // A missing source becomes an empty string, which later counts as no usable source.
    setting.source = unicode::trim(defaults.text(kSourceKey).value_or(""));
    if (auto digest = defaults.text(kSHA256Key)) {
        // A blank digest is treated as not set, so it is not mistaken for one that fails to match.
        if (std::string trimmed = unicode::trim(*digest); !trimmed.empty()) {
            setting.sha256 = std::move(trimmed);
        }
    }
    return setting;
}

ParakeetSpeechEngine::ParakeetSpeechEngine(ParakeetModelSetting setting, Executor& blockingExecutor,
                                           ParakeetEngineOptions options)
    : setting_(std::move(setting)), blockingExecutor_(blockingExecutor),
      options_(std::move(options)), cache_(options_.cacheDirectory) {}

// Yields a path to a model file or throws modelUnavailable. A URL goes through the cache and, if
// needed, a download; a local path is used in place and checked only when a digest is set.
Task<std::filesystem::path> ParakeetSpeechEngine::fetchModel() {
    // The setting is read again at each preparation, so a change made by the user takes effect
    // without building a new engine.
    if (options_.currentSetting) {
        if (ParakeetModelSetting current = options_.currentSetting(); current != setting_) {
            setting_ = std::move(current);
            // A file verified against another digest proves nothing about this one.
            verifiedFile_.reset();
        }
    }
    const ModelSource source = modelSource(setting_.source);
    if (const auto* url = std::get_if<ModelURL>(&source)) {
        if (!setting_.sha256 || !isSHA256(*setting_.sha256)) {
            throw unavailable(); // a download is never used unverified
        }
        // Lowered once here, so the comparison with the cached record does not depend on how the
        // digest was typed.
        co_return co_await fetchFromURL(url->text, unicode::toLower(*setting_.sha256));
    }
    const auto* file = std::get_if<std::filesystem::path>(&source);
    if (file == nullptr || !std::filesystem::is_regular_file(*file)) {
        throw unavailable();
    }
    if (setting_.sha256) {
        // Every preparation after an idle unload comes here; a model of gigabytes is read for its
        // digest again only when the file is no longer the one that matched.
        const std::optional<VerifiedFile> previous = verifiedFile_;
        auto verify = [&]() -> std::optional<VerifiedFile> {
            try {
                VerifiedFile current{*file, std::filesystem::file_size(*file),
                                     std::filesystem::last_write_time(*file)};
                // Path, size and modification time stand in for the content. If all three match
                // the last verified file, the digest is not computed again; a newer modification
                // time alone is enough to force it.
                if (current != previous) {
                    cache_.verifyChecksum(*file, *setting_.sha256);
                }
                return current;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        // A failed check stores nothing, so the next preparation verifies from the start.
        verifiedFile_ = co_await runBlocking(blockingExecutor_, verify);
        if (!verifiedFile_) {
            throw unavailable();
        }
    }
    co_return *file;
}

// Describes the download as a registry entry, so that the cache can name, find and replace it. The
// version is the first 16 characters of the digest, which the caller has checked to be 64 long.
ModelRegistryEntry ParakeetSpeechEngine::cacheEntry(const std::string& url,
                                                    const std::string& sha256) const {
    // One model in the cache; a new digest is a new version that replaces the old file.
    return ModelRegistryEntry(Text(std::string(HybridSpeechTranscriber::kParakeetModelID)),
                              Text("parakeet.cpp"), Text("transcribe"), Text(sha256.substr(0, 16)),
                              Text(url), Text(sha256), 0);
}

Task<std::filesystem::path> ParakeetSpeechEngine::fetchFromURL(std::string url,
                                                               std::string sha256) {
    // Without a cache directory or a way to make a downloader there is nowhere to put the file or
    // no means to get it.
    if (options_.cacheDirectory.empty() || !options_.downloaderFactory) {
        throw unavailable();
    }
    const ModelRegistryEntry entry = cacheEntry(url, sha256);
    auto lookUp = [&]() -> std::optional<std::filesystem::path> {
        try {
            const auto record = cache_.installedRecord(entry.id.view());
            // The record must carry the wanted digest; a model cached under an earlier setting
            // does not match and leads to a new download.
            if (record && unicode::toLower(record->sha256.view()) == sha256) {
                std::filesystem::path file = cache_.filePath(*record);
                // The record can outlast its file, for instance when the cache was cleared by
                // hand.
                if (std::filesystem::is_regular_file(file)) {
                    return file;
                }
            }
        } catch (const std::exception&) {
            // An unreadable cache is refilled below.
        }
        return std::nullopt;
    };
    if (auto cached = co_await runBlocking(blockingExecutor_, lookUp)) {
        co_return *cached;
    }

    std::unique_ptr<LocalModelHTTPDownloading> downloader =
        options_.downloaderFactory([](std::int64_t, std::optional<std::int64_t>) {});
    std::optional<LocalModelHTTPDownloadResult> result;
    std::optional<Bytes> leftOver;
    // A cancelled download is the caller's own doing, not a missing model: it goes back as the
    // cancellation it is.
    std::exception_ptr cancelled;
    // The handlers only note what happened. Cleaning up and choosing the error to throw come
    // afterwards, in one place for all kinds of failure.
    try {
        result = co_await downloader->download(url, std::nullopt,
                                               ParakeetEngineOptions::kMaximumModelBytes);
    } catch (const LocalModelHTTPDownloadError& failed) {
        leftOver = failed.resumeData();
        if (isCancellation(failed.underlying())) {
            cancelled = failed.underlying();
        }
    } catch (const CancellationError&) {
        cancelled = std::current_exception();
    } catch (const std::exception&) {
    }
    if (!result) {
        // The next preparation starts afresh: a partial file would only be left behind.
        if (leftOver) {
            if (auto resume = LocalModelResumeData::parse(*leftOver)) {
                removeQuietly(resume->partialPath);
            }
        }
        if (cancelled) {
            // Thrown after the partial file is removed, so a cancelled download leaves no more
            // behind than a failed one.
            std::rethrow_exception(cancelled);
        }
        throw unavailable();
    }
    // An error page also arrives as a complete file, so a status outside 200 to 299 discards it. A
    // result without a status code is let through to the installation.
    if (result->statusCode && (*result->statusCode < 200 || *result->statusCode > 299)) {
        removeQuietly(result->temporaryPath);
        throw unavailable();
    }
    auto install = [&]() -> std::optional<std::filesystem::path> {
        try {
            cache_.ensureDirectoryExists();
            std::filesystem::path destination = cache_.localPath(entry);
            // The entry carries the expected digest, and the download's own digest is passed
            // beside it.
            cache_.installDownloadedModel(entry, result->temporaryPath, destination,
                                          result->sha256Hex);
            return destination;
        } catch (const std::exception&) {
            // An exception during installation may leave the temporary file in place, so it is
            // removed before the failure is reported as an empty result.
            removeQuietly(result->temporaryPath);
            return std::nullopt;
        }
    };
    std::optional<std::filesystem::path> installed =
        co_await runBlocking(blockingExecutor_, install);
    if (!installed) {
        throw unavailable();
    }
    co_return *installed;
}

Task<std::shared_ptr<SpeechModelSet>>
ParakeetSpeechEngine::loadModels(std::filesystem::path location) {
    auto load = [&]() -> murla_parakeet* {
        try {
            // The first call here also opens the library, on the blocking executor. A
            // runtime_error from that is logged and becomes null, so it ends as the same
            // modelLoadFailed as a file the library rejects.
            return parakeet().load(location.c_str());
        } catch (const std::runtime_error& failure) {
            SystemLogger::shared().error(LogCategory::localModel, failure.what());
            return nullptr;
        }
    };
    murla_parakeet* model = co_await runBlocking(blockingExecutor_, load);
    if (model == nullptr) {
        throw ParakeetEngineError(ParakeetEngineError::Case::modelLoadFailed);
    }
    // From here the handle belongs to the shared object, which frees it.
    co_return std::make_shared<ParakeetModels>(model);
}

std::shared_ptr<SpeechRecognizer> ParakeetSpeechEngine::createRecognizer() {
    // The recognizer has no model yet; initialize must attach one before it can transcribe.
    return std::make_shared<ParakeetRecognizer>(blockingExecutor_, options_.threads);
}

Task<void> ParakeetSpeechEngine::initialize(std::shared_ptr<SpeechRecognizer> recognizer,
                                            std::shared_ptr<SpeechModelSet> models) {
    // Both arguments arrive as base types, so the casts refuse null and objects made by another
    // engine. The second cast shares ownership, so the recognizer keeps the model alive by itself.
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
    // No language gets a hint, in line with the recognizer, which ignores its language argument.
    return std::nullopt;
}

} // namespace murla
