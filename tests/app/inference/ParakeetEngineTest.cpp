// Parakeet through the private library, in the same process as llama.cpp (each engine keeps its
// own ggml), end to end through the hybrid transcriber on generated models, and the model's fetch
// from a configured file or a loopback server.

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/parakeet/ParakeetLibrary.h"
#include "base/Crypto.hpp"
#include "base/Unicode.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"
#include "platform/UrlError.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"
#include "support/models/TinyLlamaModel.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyParakeetModel.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace murla {
namespace {

// Runs the Parakeet speech engine on small generated models and checks how it loads, transcribes,
// downloads and reports failures. Most tests wrap a ParakeetSpeechEngine in a
// HybridSpeechTranscriber and pass its tasks to runOn, which turns the fixture's manual executor
// until the task is done; the engine is also handed the fixture's single worker thread. Models,
// caches and staging folders lie in the fixture's temporary directory. The hybrid needs a Whisper
// transcriber as well, and the one declared here throws, so a test that fell back to it would fail
// instead of passing on another engine's answer.
class FallbackNever final : public LocalWhisperTranscribing {
public:
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord,
                                                     std::filesystem::path,
                                                     std::optional<std::string>) override {
        throw std::logic_error("not used");
    }
};

// The transcribers a test makes go with its body; their cancelled idle timers then run out
// before the executor goes.
class ParakeetEngine : public ::testing::Test {
protected:
    // The body runs before any member is destroyed, so the directory, the executor and the workers
    // still exist while the remaining work is drained.
    ~ParakeetEngine() override { executor.runUntilIdle(); }

    // Declared first and so destroyed last, after the workers and the executor, whose work may
    // still use files in it.
    test::TempDir dir;
    ManualExecutor executor;
    // Declared after the executor it posts to, so it is joined before the executor goes.
    ThreadPool workers{1};
};

// The order is the point of this test: llama's model is loaded and stays in the pool, Parakeet is
// then loaded, used and freed, and llama is used once more.
TEST_F(ParakeetEngine, LivesBesideLlamaInOneProcess) {
    test::TinyLlamaModel model;
    model.forcedToken = test::TinyLlamaModel::kEndOfTurnToken;
    model.write(dir / "llama.gguf");
    test::writeFileForTest(dir / "not-parakeet.bin", std::string(4096, 'x'));

    LlamaLocalTextModelSessionPool pool(std::nullopt);
    LocalInferenceCancellation flag;
    // The load transition shows that this very call brought the model in, so llama's ggml is in
    // use before the first call into the Parakeet library.
    EXPECT_EQ(pool.warmUp(test::textModelRecord(), dir / "llama.gguf", flag),
              LocalResidentTextModelTransition::load);
    // The Parakeet loader runs its own ggml while llama's is loaded, and refuses a foreign file.
    EXPECT_EQ(murla_parakeet_load((dir / "not-parakeet.bin").c_str()), nullptr);
    // A file that llama has just loaded is refused too, so being a well-formed model of another
    // kind is not enough.
    EXPECT_EQ(murla_parakeet_load((dir / "llama.gguf").c_str()), nullptr);
    test::TinyParakeetModel().write(dir / "parakeet.bin");
    test::writeTone(dir / "speech.wav", 1.0);
    // The C interface hands out raw pointers, so the recogniser and the text below go back through
    // the library's own free functions. ASSERT stops the test here because the calls that follow
    // need a recogniser.
    murla_parakeet* parakeet = murla_parakeet_load((dir / "parakeet.bin").c_str());
    ASSERT_NE(parakeet, nullptr);
    // Starts as null, so if a failed call left it untouched, EXPECT_STREQ would report a mismatch
    // instead of reading an indeterminate pointer.
    char* text = nullptr;
    EXPECT_EQ(murla_parakeet_transcribe_file(parakeet, (dir / "speech.wav").c_str(), 1, &text),
              MURLA_PARAKEET_OK);
    EXPECT_STREQ(text, "hello");
    murla_parakeet_free_text(text);
    murla_parakeet_free(parakeet);
    // llama still works afterwards.
    LocalTextGenerationRequest request;
    request.text = "fine";
    request.model = test::textModelRecord();
    request.contextTokenLimit = 2048;
    request.batchTokenLimit = 512;
    // Only the absence of an exception is checked; the rewritten text does not matter here.
    EXPECT_NO_THROW(pool.rewrite(request, dir / "llama.gguf", flag));
}

// Spawns the task and turns the executor until the handle is done; result() then returns the value
// or rethrows what the task threw, which the failure tests depend on. It has to be the executor
// the transcriber was made with, since that is the one turned here. A transcriber made as a
// temporary in the argument lives until the full expression ends, so it outlasts the task.
template <class T> T runOn(ManualExecutor& executor, Task<T> task) {
    auto handle = spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// The generated models need a few microseconds per step; more threads would only wait for each
// other on a busy machine.
ParakeetEngineOptions oneThread() {
    ParakeetEngineOptions options;
    options.threads = 1;
    return options;
}
// Also the base for the download test, which copies it and adds a cache directory and a downloader
// factory.
const ParakeetEngineOptions kOneThread = oneThread();

TEST_F(ParakeetEngine, TranscribesThroughTheHybridTranscriber) {
    test::writeTone(dir / "speech.wav", 1.5);
    const RecordedAudioFile recording{dir / "speech.wav", 2, 0, {}};

    test::TinyParakeetModel model;
    model.write(dir / "hello.bin");
    // The digest is taken from the file just written, so this is the case where a configured
    // checksum matches; the blank model further down is configured without one.
    const ParakeetModelSetting setting{dir / "hello.bin",
                                       crypto::sha256HexOfFile(dir / "hello.bin")};
    auto hybrid = HybridSpeechTranscriber::make(
        std::make_shared<FallbackNever>(),
        std::make_shared<ParakeetSpeechEngine>(setting, workers, kOneThread), 300, {}, executor);
    EXPECT_EQ(runOn(executor, hybrid->prepare()), 1U);
    const auto prepared = runOn(executor, hybrid->transcribePrepared(recording, "en"));
    // The model and runtime names are fixed identifiers and do not come from the file name
    // hello.bin. The last field is the requested language.
    EXPECT_EQ(prepared.result, (LocalWhisperTranscriptionResult{
                                   "hello", "parakeet-tdt-0.6b-v3-coreml", "parakeet.cpp", "en"}));
    // Still 1 although prepare ran before: the transcription used the model already loaded. A
    // second load would have raised the number, as the reload to 2 in the changed-file test shows.
    EXPECT_EQ(prepared.generation, 1U);
    // A second recording on the same recogniser starts from a fresh decoder state.
    EXPECT_EQ(
        runOn(executor, hybrid->transcribePrepared(recording, std::nullopt)).result.transcript,
        "hello");

    // A model that only ever answers blank: nothing was said.
    test::TinyParakeetModel blank;
    blank.piece = test::TinyParakeetModel::kBlank;
    blank.write(dir / "blank.bin");
    auto silent = HybridSpeechTranscriber::make(
        std::make_shared<FallbackNever>(),
        std::make_shared<ParakeetSpeechEngine>(
            ParakeetModelSetting{dir / "blank.bin", std::nullopt}, workers, kOneThread),
        300, {}, executor);
    // Nothing was prepared here, so transcribePrepared loads the model itself. An empty answer
    // must arrive as the Whisper transcriber's error type; an exception of another type, such as
    // the logic_error of the fallback, is not caught and fails the test.
    try {
        runOn(executor, silent->transcribePrepared(recording, std::nullopt));
        FAIL();
    } catch (const LocalWhisperTranscriberError& error) {
        EXPECT_EQ(error.errorCase(), LocalWhisperTranscriberError::Case::emptyTranscript);
    }
}

// Turns a failed preparation into its case, so that a test can compare it with the expected one.
// Exceptions of other types pass through and fail the test. If the preparation succeeds, that is
// recorded as a failure, and the value returned is a case that no caller expects, so the
// comparison fails too.
ParakeetEngineError::Case prepareFailure(HybridSpeechTranscriber& hybrid,
                                         ManualExecutor& executor) {
    try {
        runOn(executor, hybrid.prepare());
    } catch (const ParakeetEngineError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "the preparation succeeded";
    return ParakeetEngineError::Case::transcriptionFailed;
}

TEST_F(ParakeetEngine, WithoutAUsableModelItIsUnavailable) {
    test::writeFileForTest(dir / "model.bin", "not a model");
    // Has the form of a SHA-256, 64 hex digits, so the rows that use it are refused for their
    // address and not for their digest.
    const std::string digest(64, 'a');
    struct Row {
        const char* name;
        ParakeetModelSetting setting;
        ParakeetEngineError::Case expected;
    };
    // The expected case tells how far a preparation gets. The same model.bin is unavailable with a
    // wrong checksum and fails to load with the right one, so the checksum is compared before the
    // loader's verdict counts.
    const std::vector<Row> rows{
        {"no setting", {}, ParakeetEngineError::Case::modelUnavailable},
        {"missing file",
         {dir / "gone.bin", std::nullopt},
         ParakeetEngineError::Case::modelUnavailable},
        {"relative path", {"model.bin", std::nullopt}, ParakeetEngineError::Case::modelUnavailable},
        {"checksum differs",
         {dir / "model.bin", std::string(64, '0')},
         ParakeetEngineError::Case::modelUnavailable},
        {"unloadable file",
         {dir / "model.bin", crypto::sha256HexOfFile(dir / "model.bin")},
         ParakeetEngineError::Case::modelLoadFailed},
        {"URL without a digest",
         {"https://models.example/parakeet.bin", std::nullopt},
         ParakeetEngineError::Case::modelUnavailable},
        {"URL with a malformed digest",
         {"https://models.example/parakeet.bin", "abc"},
         ParakeetEngineError::Case::modelUnavailable},
        {"plain http to another machine",
         {"http://models.example/parakeet.bin", digest},
         ParakeetEngineError::Case::modelUnavailable},
        {"another scheme",
         {"ftp://127.0.0.1/parakeet.bin", digest},
         ParakeetEngineError::Case::modelUnavailable},
    };
    // A cache folder and a working downloader are supplied, so a URL row is refused for its
    // setting and not for want of a way to download. The check after the loop also relies on this
    // cache path.
    ParakeetEngineOptions options;
    options.cacheDirectory = dir / "cache";
    options.downloaderFactory = systemModelDownloaderFactory(dir / "staging");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hybrid = HybridSpeechTranscriber::make(
            std::make_shared<FallbackNever>(),
            std::make_shared<ParakeetSpeechEngine>(row.setting, workers, options), 300, {},
            executor);
        EXPECT_EQ(prepareFailure(*hybrid, executor), row.expected);
    }
    // Nothing was fetched.
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
    // The error is built from its case alone, so the wording can be checked without a failing
    // engine.
    EXPECT_EQ(ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable).userMessage(),
              "The Parakeet model is not available on this computer. Choose a Parakeet model file "
              "in Settings "
              "or use a Whisper model.");
}

// The digest belongs to the setting and not to the first load: as long as the file is the same,
// reloading works, and once the file is replaced the same engine must refuse it.
TEST_F(ParakeetEngine, AConfiguredFileIsCheckedAgainOnceItChanges) {
    test::TinyParakeetModel().write(dir / "model.bin");
    const std::string digest = crypto::sha256HexOfFile(dir / "model.bin");
    auto hybrid = HybridSpeechTranscriber::make(
        std::make_shared<FallbackNever>(),
        std::make_shared<ParakeetSpeechEngine>(ParakeetModelSetting{dir / "model.bin", digest},
                                               workers, kOneThread),
        300, {}, executor);
    EXPECT_EQ(runOn(executor, hybrid->prepare()), 1U);
    runOn(executor, hybrid->unload());
    // The number counts loads: unload dropped the recogniser, so this prepare loads it again and
    // the generation goes from 1 to 2.
    EXPECT_EQ(runOn(executor, hybrid->prepare()), 2U);
    // Unloaded before the file is replaced, because the next prepare has to load again for the
    // file to matter; a recogniser still in memory could answer without it.
    runOn(executor, hybrid->unload());
    // Another model in the same place no longer matches the configured digest.
    test::TinyParakeetModel blank;
    // The replacement is itself a loadable model, as the blank model in the transcription test
    // shows. The modelUnavailable expected below can therefore only come from the digest, not from
    // the loader.
    blank.piece = test::TinyParakeetModel::kBlank;
    blank.write(dir / "model.bin");
    EXPECT_EQ(prepareFailure(*hybrid, executor), ParakeetEngineError::Case::modelUnavailable);
}

// The request count is the evidence for caching: 1 after the first engine, still 1 after a second
// engine on the same cache, and 2 once an engine with another cache has to fetch for itself.
TEST_F(ParakeetEngine, DownloadsAConfiguredModelOnceAndKeepsItOnlyWhenItsDigestMatches) {
    test::TinyParakeetModel().write(dir / "served.bin");
    const std::string model = test::readFileForTest(dir / "served.bin");
    const std::string digest = crypto::sha256HexOfFile(dir / "served.bin");
    test::writeTone(dir / "speech.wav", 1.0);
    // Atomic because httplib runs the handler on a thread of its own while the test reads the
    // count.
    std::atomic<int> requests{0};
    // The handler refers to the model bytes and the counter, which are declared before the server
    // and so outlive it.
    test::LoopbackHttpServer server([&](httplib::Server& s) {
        s.Get("/parakeet.bin", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(model, "application/octet-stream");
        });
    });
    // Makes a transcriber whose staging folder lies beside its cache: for dir/bad/cache it is
    // dir/bad/staging. Each scenario thus has its own pair of folders and sees no leftovers of
    // another.
    const auto engine = [&](const std::string& path, std::string sha256,
                            const std::filesystem::path& cache) {
        ParakeetEngineOptions options = kOneThread;
        options.cacheDirectory = cache;
        options.downloaderFactory = systemModelDownloaderFactory(cache.parent_path() / "staging");
        return HybridSpeechTranscriber::make(
            std::make_shared<FallbackNever>(),
            std::make_shared<ParakeetSpeechEngine>(
                ParakeetModelSetting{server.url(path), std::move(sha256)}, workers, options),
            300, {}, executor);
    };
    // Lists the .bin files at any depth, so the test need not know how the cache is laid out, and
    // files with other extensions do not count. A folder that does not exist gives an empty list,
    // because the directory iterator would throw on it and a failed download need not have made
    // the cache.
    const auto modelFiles = [](const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(folder)) {
            for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
                if (item.is_regular_file() && item.path().extension() == ".bin") {
                    files.push_back(item.path());
                }
            }
        }
        return files;
    };

    // The digest matches (letter case ignored): downloaded, installed in the cache, transcribed.
    auto first = engine("/parakeet.bin", unicode::toUpper(digest), dir / "good" / "cache");
    // No prepare beforehand: this one call downloads, verifies, installs, loads and transcribes.
    const auto prepared = runOn(
        executor, first->transcribePrepared(RecordedAudioFile{dir / "speech.wav", 1, 0, {}}, "en"));
    EXPECT_EQ(prepared.result.transcript, "hello");
    EXPECT_EQ(requests.load(), 1);
    const auto cached = modelFiles(dir / "good" / "cache");
    // ASSERT, because front() on an empty vector would be undefined.
    ASSERT_EQ(cached.size(), 1U);
    EXPECT_EQ(crypto::sha256HexOfFile(cached.front()), digest);
    // Another engine on the same cache loads the cached file without asking the server again.
    EXPECT_EQ(runOn(executor, engine("/parakeet.bin", digest, dir / "good" / "cache")->prepare()),
              1U);
    EXPECT_EQ(requests.load(), 1);

    // A digest that does not match: nothing is kept, neither in the cache nor in staging.
    auto wrong = engine("/parakeet.bin", std::string(64, '0'), dir / "bad" / "cache");
    EXPECT_EQ(prepareFailure(*wrong, executor), ParakeetEngineError::Case::modelUnavailable);
    // The digest can only be compared once the bytes are here, so the refused model still costs a
    // request.
    EXPECT_EQ(requests.load(), 2);
    EXPECT_TRUE(modelFiles(dir / "bad" / "cache").empty());
    // This form of is_empty throws when the path does not exist, so the check also requires that
    // the staging folder was made and then emptied.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "bad" / "staging"));

    // An answer that is not the file.
    auto missing = engine("/gone.bin", digest, dir / "missing" / "cache");
    // No handler is registered for this path, so httplib answers 404. The digest given is the
    // right one for the served model, which leaves the answer itself as the reason for the
    // failure.
    EXPECT_EQ(prepareFailure(*missing, executor), ParakeetEngineError::Case::modelUnavailable);
    EXPECT_TRUE(modelFiles(dir / "missing" / "cache").empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "missing" / "staging"));
}

// A download that ends in cancellation, however the downloader words it.
class CancelledDownload final : public LocalModelHTTPDownloading {
public:
    // Holding an exception_ptr keeps the exception's real type, so the engine meets exactly what
    // the test put in.
    explicit CancelledDownload(std::exception_ptr error) : error_(std::move(error)) {}
    Task<LocalModelHTTPDownloadResult> download(std::string, std::optional<Bytes>,
                                                std::int64_t) override {
        std::rethrow_exception(error_);
        // Never reached, but its co_return makes the function a coroutine. The exception therefore
        // travels through the task to whoever awaits it, instead of leaving the call to download
        // directly.
        co_return LocalModelHTTPDownloadResult{};
    }

private:
    std::exception_ptr error_;
};

// Calls fetchModel directly, without the hybrid around it. A cancellation may leave it as a
// CancellationError or as a UrlError whose case is cancelled; if it came out as a
// ParakeetEngineError, a user's cancel would look like a missing model.
TEST_F(ParakeetEngine, ACancelledDownloadReachesTheCallerAsCancellation) {
    const std::string digest(64, 'a');
    struct Row {
        const char* name;
        std::exception_ptr thrown;
    };
    const std::vector<Row> rows{
        {"the task's cancellation", std::make_exception_ptr(CancellationError())},
        {"the transfer's cancellation",
         std::make_exception_ptr(LocalModelHTTPDownloadError(
             std::make_exception_ptr(UrlError(UrlError::Case::cancelled)), std::nullopt))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParakeetEngineOptions options;
        options.cacheDirectory = dir / "cache";
        // Refers to the loop's row, which is sound because the engine holding this factory is a
        // local of the same iteration.
        options.downloaderFactory = [&](LocalModelDownloadProgressHandler) {
            return std::make_unique<CancelledDownload>(row.thrown);
        };
        // An https address with a well-formed digest passes the checks on the setting, so the
        // fetch gets as far as the downloader. That one throws at once, and no host is contacted.
        ParakeetSpeechEngine engine(ParakeetModelSetting{"https://models.example/p.bin", digest},
                                    workers, options);
        try {
            runOn(executor, engine.fetchModel());
            ADD_FAILURE() << "the fetch did not fail";
        } catch (const CancellationError&) {
        } catch (const UrlError& error) {
            // A UrlError passes only with this case; a CancellationError needs no further check,
            // hence the empty handler before this one.
            EXPECT_EQ(error.errorCase(), UrlError::Case::cancelled);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a cancellation: " << other.what();
        }
    }
    // Any other failure still reads as a missing model.
    ParakeetEngineOptions options;
    options.cacheDirectory = dir / "cache";
    options.downloaderFactory = [](LocalModelDownloadProgressHandler) {
        return std::make_unique<CancelledDownload>(
            std::make_exception_ptr(LocalModelHTTPDownloadError(
                std::make_exception_ptr(UrlError(UrlError::Case::timedOut)), std::nullopt)));
    };
    ParakeetSpeechEngine engine(ParakeetModelSetting{"https://models.example/p.bin", digest},
                                workers, options);
    // Wrapped just like the second row, with timedOut in place of cancelled, so the inner case
    // alone decides between a cancellation and the engine's own error.
    EXPECT_THROW(runOn(executor, engine.fetchModel()), ParakeetEngineError);
}

TEST_F(ParakeetEngine, SettingReadsTheStandardPreferences) {
    InMemoryPreferenceDomains domains;
    Preferences& defaults = domains.standard();
    // With nothing stored, the result equals a default setting, the same one that the "no setting"
    // row above expects to be unavailable.
    EXPECT_EQ(ParakeetModelSetting::load(defaults), ParakeetModelSetting{});
    defaults.set(ParakeetModelSetting::kSourceKey, " https://models.example/parakeet.bin\n");
    defaults.set(ParakeetModelSetting::kSHA256Key, "");
    // The space and the line break around the address are trimmed, and an empty digest reads as
    // none at all.
    EXPECT_EQ(ParakeetModelSetting::load(defaults),
              (ParakeetModelSetting{"https://models.example/parakeet.bin", std::nullopt}));
    // The digest is trimmed too, but its letter case and its length are left alone: "ABC" is far
    // too short for a SHA-256 and is still returned. A malformed digest is refused later, when the
    // model is prepared.
    defaults.set(ParakeetModelSetting::kSHA256Key, " ABC ");
    EXPECT_EQ(ParakeetModelSetting::load(defaults).sha256, "ABC");
}

} // namespace
} // namespace murla
