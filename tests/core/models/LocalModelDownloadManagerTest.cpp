#include "core/models/LocalModelDownloadManager.hpp"

#include "base/Crypto.hpp"
#include "base/FileWorkCheck.hpp"
#include "base/MainThreadMark.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/models/BuiltInModelRegistry.hpp"
#include "platform/UrlError.hpp"
#include "support/TempDir.hpp"
#include "support/TestSigning.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace murla {
namespace {

using namespace std::chrono_literals;

// One scripted transfer attempt.
struct Attempt {
    std::optional<int> status = 200;
    std::string content;
    std::optional<UrlError::Case> failure; // fail instead of answering
    std::optional<Bytes> leftResumeData;   // with the failure
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> reports;
    bool hold = false; // waits an hour (virtual time) before its outcome
};

struct Script {
    std::mutex mutex;
    std::deque<Attempt> attempts;
    std::vector<std::optional<Bytes>> resumeDataGiven;
    std::vector<LocalModelDownloadProgressHandler> handlers;
    std::filesystem::path folder;
};

class ScriptedDownloader final : public LocalModelHTTPDownloading {
public:
    ScriptedDownloader(std::shared_ptr<Script> script, LocalModelDownloadProgressHandler handler)
        : script_(std::move(script)), handler_(std::move(handler)) {}

    Task<LocalModelHTTPDownloadResult> download(std::string, std::optional<Bytes> resumeData,
                                                std::int64_t) override {
        Attempt attempt;
        {
            std::lock_guard lock(script_->mutex);
            script_->resumeDataGiven.push_back(resumeData);
            script_->handlers.push_back(handler_);
            if (script_->attempts.empty()) {
                throw std::logic_error("no scripted attempt left");
            }
            attempt = script_->attempts.front();
            script_->attempts.pop_front();
        }
        for (const auto& [completed, total] : attempt.reports) {
            handler_(completed, total);
        }
        if (attempt.hold) {
            co_await sleepFor(std::chrono::hours(1));
        }
        if (attempt.failure) {
            throw LocalModelHTTPDownloadError(std::make_exception_ptr(UrlError(*attempt.failure)),
                                              attempt.leftResumeData);
        }
        const auto file = script_->folder / ("dl-" + Uuid::random().string());
        test::writeFileForTest(file, attempt.content);
        co_return LocalModelHTTPDownloadResult{file, attempt.status, std::nullopt};
    }

private:
    std::shared_ptr<Script> script_;
    LocalModelDownloadProgressHandler handler_;
};

Bytes resumeDataFor(const std::string& partialPath, std::int64_t bytes) {
    return LocalModelResumeData{"https://models.test/m.gguf", partialPath, bytes, "\"e1\"",
                                std::nullopt}
        .encoded();
}

class LocalModelDownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        script->folder = dir / "transfers";
        std::filesystem::create_directories(script->folder);
    }

    std::unique_ptr<LocalModelDownloadManager> makeManager(std::int64_t freeBytes = 1LL << 40,
                                                           bool supported = true) {
        LocalModelResourcePreflight preflight;
        preflight.hardware = {supported, supported ? "x86_64" : "riscv64"};
        return std::make_unique<LocalModelDownloadManager>(LocalModelDownloadManager::Dependencies{
            .store = LocalModelStore(dir / "Models", RealFileSystem::shared(), clock),
            .resourcePreflight = preflight,
            .resumeStore = std::nullopt,
            .registryLoader = [this](std::string) -> Task<ModelRegistryResponse> {
                if (loaderError) {
                    std::rethrow_exception(loaderError);
                }
                co_return served;
            },
            .registryTrustEvaluator = ModelRegistryTrustEvaluator::configured(
                "key-1", crypto::base64Encode(key.rawPublicKey())),
            .downloaderFactory =
                [this](LocalModelDownloadProgressHandler handler) {
                    return std::make_unique<ScriptedDownloader>(script, std::move(handler));
                },
            .defaults = defaults,
            .mainThread = executor,
            .clock = clock,
            .diskProbe = [freeBytes](const std::filesystem::path&) { return freeBytes; },
            .physicalMemory = [] { return std::optional<std::uint64_t>(64ULL << 30); },
        });
    }

    ModelRegistryEntry entryFor(const std::string& content, std::string id = "test-model",
                                std::string role = "rewrite") {
        return ModelRegistryEntry(Text(id), "qwen2.5", Text(role), "v1",
                                  "https://models.test/m.gguf", crypto::sha256Hex(content),
                                  static_cast<std::int64_t>(content.size()));
    }

    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    test::TempDir dir;
    ManualClock clock;
    ManualExecutor executor{&clock};
    InMemoryPreferences defaults;
    test::Ed25519TestKey key;
    ModelRegistryResponse served;
    std::exception_ptr loaderError;
    std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(LocalModelDownloadManagerTest, ADownloadInstallsSelectsAndKeepsItsFinalProgress) {
    auto manager = makeManager();
    const std::string content = "GGUF model bytes";
    const auto entry = entryFor(content);
    script->attempts.push_back({200, content, std::nullopt, std::nullopt, {{4, 16}, {16, 16}}});
    EXPECT_TRUE(run(manager->download(entry)));
    executor.runUntilIdle();

    ASSERT_TRUE(manager->installedRecord("test-model"));
    EXPECT_EQ(manager->selectedRewriteModelID.value(), "test-model");
    EXPECT_EQ(defaults.text(kSelectedRewriteModelIDKey), "test-model");
    EXPECT_TRUE(manager->downloadInProgressIDs.value().empty());
    EXPECT_EQ(manager->errorMessage.value(), "");
    const auto progress = manager->transferProgressByID.value().at("test-model");
    EXPECT_EQ(progress.completedBytes, 16);
    EXPECT_EQ(progress.totalBytes, 16);
    EXPECT_TRUE(std::filesystem::is_empty(script->folder)) << "the temporary file was consumed";
}

TEST_F(LocalModelDownloadManagerTest, FailuresSaveOrClearResumeDataAndDropProgress) {
    auto manager = makeManager();
    const auto entry = entryFor("abc");
    LocalModelDownloadResumeStore resume =
        LocalModelDownloadResumeStore::forModelsDirectory(dir / "Models");
    const Bytes left = resumeDataFor((dir / "Models/.downloads/p.part").string(), 2);

    script->attempts.push_back({std::nullopt, "", UrlError::Case::networkConnectionLost, left, {}});
    EXPECT_FALSE(run(manager->download(entry)));
    EXPECT_EQ(manager->errorMessage.value(), "Download paused. Try again to resume.");
    EXPECT_EQ(resume.load(entry), left);
    EXPECT_FALSE(manager->transferProgressByID.value().contains("test-model"));
    EXPECT_TRUE(manager->downloadInProgressIDs.value().empty());

    // The next attempt starts from the saved data; a failure without data clears it.
    script->attempts.push_back({std::nullopt, "", UrlError::Case::timedOut, std::nullopt, {}});
    EXPECT_FALSE(run(manager->download(entry)));
    EXPECT_EQ(script->resumeDataGiven.back(), left);
    EXPECT_EQ(resume.load(entry), std::nullopt);
    EXPECT_NE(manager->errorMessage.value().find("did not answer in time"), std::string::npos);

    script->attempts.push_back({404, "not found", std::nullopt, std::nullopt, {}});
    EXPECT_FALSE(run(manager->download(entry)));
    EXPECT_EQ(manager->errorMessage.value(), "Model download failed with HTTP 404.");
    EXPECT_TRUE(std::filesystem::is_empty(script->folder)) << "the error body was deleted";

    script->attempts.push_back({200, "tampered", std::nullopt, std::nullopt, {}});
    EXPECT_FALSE(run(manager->download(entry)));
    EXPECT_NE(manager->errorMessage.value().find("checksum mismatch"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(script->folder));
    EXPECT_FALSE(manager->installedRecord("test-model"));
}

TEST_F(LocalModelDownloadManagerTest, AResumedTransferRestartsFromZeroOnceFor416OrUnjoinableBytes) {
    auto manager = makeManager();
    const std::string content = "model";
    const auto entry = entryFor(content);
    LocalModelDownloadResumeStore resume =
        LocalModelDownloadResumeStore::forModelsDirectory(dir / "Models");
    const Bytes stored = resumeDataFor((dir / "Models/.downloads/p.part").string(), 3);

    const struct {
        std::vector<Attempt> attempts;
        bool installed;
        std::size_t transfers;
        const char* message;
    } cases[] = {
        {{{416, "", std::nullopt, std::nullopt, {}},
          {200, content, std::nullopt, std::nullopt, {}}},
         true,
         2,
         ""},
        {{{std::nullopt, "", UrlError::Case::cannotDecodeRawData, std::nullopt, {}},
          {200, content, std::nullopt, std::nullopt, {}}},
         true,
         2,
         ""},
        {{{416, "", std::nullopt, std::nullopt, {}}, {416, "", std::nullopt, std::nullopt, {}}},
         false,
         2,
         "Model download failed with HTTP 416."},
        // New resume data is kept, never restarted.
        {{{std::nullopt, "", UrlError::Case::networkConnectionLost, stored, {}}},
         false,
         1,
         "Download paused. Try again to resume."},
    };
    for (const auto& c : cases) {
        run(manager->removeInstalledModel("test-model"));
        resume.save(stored, entry);
        script->resumeDataGiven.clear();
        script->attempts.assign(c.attempts.begin(), c.attempts.end());
        EXPECT_EQ(run(manager->download(entry)), c.installed);
        EXPECT_EQ(script->resumeDataGiven.size(), c.transfers);
        EXPECT_EQ(script->resumeDataGiven.front(), stored);
        if (c.transfers == 2) {
            EXPECT_EQ(script->resumeDataGiven.back(), std::nullopt);
        }
        EXPECT_EQ(manager->errorMessage.value(), c.message);
    }
    // 416 without resume data is a plain failure.
    script->attempts.push_back({416, "", std::nullopt, std::nullopt, {}});
    script->resumeDataGiven.clear();
    resume.clear(entry);
    EXPECT_FALSE(run(manager->download(entry)));
    EXPECT_EQ(script->resumeDataGiven.size(), 1u);
}

TEST_F(LocalModelDownloadManagerTest, ProgressNeverMovesBackwardsDuringATransfer) {
    auto manager = makeManager();
    const auto entry = entryFor("0123456789");
    Attempt held{std::nullopt, "", UrlError::Case::timedOut, std::nullopt, {}};
    held.hold = true;
    script->attempts.push_back(held);
    auto handle = spawn(executor, manager->download(entry));
    executor.runUntilIdle();
    ASSERT_FALSE(handle.isDone());
    const auto report = script->handlers.back();
    const auto progress = [&] { return manager->transferProgressByID.value().at("test-model"); };
    EXPECT_EQ(progress().completedBytes, 0);
    EXPECT_EQ(progress().totalBytes, 10);

    report(6, std::nullopt);
    report(4, 10);
    executor.runUntilIdle();
    EXPECT_EQ(progress().completedBytes, 6);
    EXPECT_EQ(progress().totalBytes, 10) << "no total from the server: the entry's size";
    const Timestamp started = progress().startedAt;
    clock.advance(std::chrono::seconds(1));
    report(6, 10);
    executor.runUntilIdle();
    EXPECT_EQ(progress().updatedAt, clock.now()) << "an equal count refreshes the time";
    EXPECT_EQ(progress().startedAt, started);

    executor.advanceBy(std::chrono::hours(2));
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_FALSE(handle.result());
    report(9, 10);
    executor.runUntilIdle();
    EXPECT_FALSE(manager->transferProgressByID.value().contains("test-model"))
        << "a report of an ended attempt is dropped";
}

TEST_F(LocalModelDownloadManagerTest, TheDiskMarginIsInclusive) {
    const std::string content = "disk";
    const std::int64_t margin = 536870912;
    for (const auto& [free, ok] : {std::pair{margin + 4, true}, std::pair{margin + 3, false}}) {
        auto manager = makeManager(free);
        run(manager->removeInstalledModel("test-model"));
        script->attempts.push_back({200, content, std::nullopt, std::nullopt, {}});
        EXPECT_EQ(run(manager->download(entryFor(content))), ok) << free;
        if (!ok) {
            EXPECT_NE(manager->errorMessage.value().find("disk"), std::string::npos)
                << manager->errorMessage.value();
            script->attempts.clear();
        }
    }
}

ModelRegistryResponse signedList(const test::Ed25519TestKey& key,
                                 std::vector<ModelRegistryEntry> entries) {
    ModelRegistryResponse response(1, "2026-12-13T00:00:00Z", std::move(entries));
    const std::string payload = canonicalSignedPayloadData(response);
    response.signature = ModelRegistrySignature{"ed25519", "key-1", crypto::sha256Hex(payload),
                                                crypto::base64Encode(key.sign(payload))};
    return response;
}

TEST_F(LocalModelDownloadManagerTest, RegistrySourceSentences) {
    auto manager = makeManager();
    std::vector<ModelRegistryEntry> three;
    for (int i = 0; i < 3; ++i) {
        three.push_back(entryFor("x" + std::to_string(i), "served-" + std::to_string(i)));
    }
    served = signedList(key, three);
    run(manager->refreshRegistry("https://api.murla.test/v1"));
    const std::size_t merged = manager->registryEntries.value().size();
    EXPECT_EQ(manager->registrySourceDescription.value(),
              "Loaded 3 signed model(s) from api.murla.test plus " + std::to_string(merged - 3) +
                  " built-in fallback model(s).");
    EXPECT_EQ(merged, BuiltInModelRegistry::allModels().size() + 3);

    served.signature->signature = crypto::base64Encode(Bytes(64, 1));
    run(manager->refreshRegistry("https://api.murla.test"));
    EXPECT_EQ(manager->registrySourceDescription.value().rfind(
                  "Using Murla's built-in public model list because the server registry could not "
                  "be verified: ",
                  0),
              0u);
    EXPECT_EQ(manager->registryEntries.value(), BuiltInModelRegistry::allModels());
    EXPECT_EQ(manager->errorMessage.value(), "");

    served = signedList(key, {});
    run(manager->refreshRegistry("https://api.murla.test"));
    EXPECT_EQ(manager->registrySourceDescription.value(),
              "Using Murla's built-in public model list because the server registry is empty.");

    const std::string before = manager->registrySourceDescription.value();
    loaderError = std::make_exception_ptr(UrlError(UrlError::Case::notConnectedToInternet));
    run(manager->refreshRegistry("https://api.murla.test"));
    EXPECT_EQ(manager->registrySourceDescription.value(), before);
    EXPECT_NE(manager->errorMessage.value(), "");
    run(manager->refreshRegistry("not a url"));
    EXPECT_EQ(manager->errorMessage.value(), "API URL is invalid.");
}

TEST_F(LocalModelDownloadManagerTest, StarterPackStopsAtTheFirstFailureAndUpdatesReportRewrites) {
    auto manager = makeManager();
    const auto missing = manager->missingStarterEntries();
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].role, Text("rewrite"));
    EXPECT_EQ(missing[1].role, Text("transcribe"));

    script->attempts.push_back({503, "", std::nullopt, std::nullopt, {}});
    run(manager->downloadStarterPack());
    EXPECT_EQ(script->resumeDataGiven.size(), 1u) << "the transcription starter was not tried";
    EXPECT_EQ(manager->errorMessage.value(), "Model download failed with HTTP 503.");

    EXPECT_FALSE(run(manager->updateAllInstalledModels())) << "nothing installed, nothing updated";
}

TEST_F(LocalModelDownloadManagerTest, AStarterPackCancelledDuringATransferSaysThePackWasCancelled) {
    auto manager = makeManager();
    Attempt held;
    held.hold = true;
    script->attempts.push_back(held);
    auto handle = spawn(executor, manager->downloadStarterPack());
    executor.runUntil([&] { return !script->resumeDataGiven.empty(); });
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(manager->errorMessage.value(), "Starter Pack download was cancelled.");
    EXPECT_EQ(script->resumeDataGiven.size(), 1u) << "the transcription starter was not tried";
}

TEST_F(LocalModelDownloadManagerTest, UnsupportedHardwareDownloadsNothing) {
    auto manager = makeManager(1LL << 40, false);
    EXPECT_EQ(manager->localRuntimeStatusMessage(),
              "Local models run on x86-64 computers. Use Cloud processing on this "
              "riscv64 computer.");
    run(manager->downloadStarterPack());
    EXPECT_EQ(manager->errorMessage.value(), manager->localRuntimeStatusMessage());
    EXPECT_FALSE(run(manager->download(entryFor("x"))));
    EXPECT_NE(manager->errorMessage.value(), "");
    EXPECT_TRUE(script->resumeDataGiven.empty()) << "no transfer was started";
}

// The install queue may be busy with a large model for minutes: installing, the reload after a
// registry refresh and removing leave the main thread to its events meanwhile.
TEST_F(LocalModelDownloadManagerTest, TheMainThreadNeverWaitsOnTheInstallQueue) {
    auto manager = makeManager();
    const MainThreadMark mark;
    const MainThreadEventLoop loop;
    const std::string content = "GGUF model bytes";
    script->attempts.push_back({200, content, std::nullopt, std::nullopt, {}});
    EXPECT_TRUE(run(manager->download(entryFor(content))));
    ASSERT_TRUE(manager->installedRecord("test-model"));

    served = signedList(key, {});
    run(manager->refreshRegistry("https://api.murla.test"));
    ASSERT_TRUE(manager->installedRecord("test-model"));
    EXPECT_EQ(manager->selectedRewriteModelID.value(), "test-model");

    run(manager->removeInstalledModel("test-model"));
    EXPECT_FALSE(manager->installedRecord("test-model"));
    EXPECT_EQ(manager->selectedRewriteModelID.value(), "");
    EXPECT_EQ(manager->errorMessage.value(), "");
}

} // namespace
} // namespace murla
