#pragma once

// A state object (StateFixture) with a local model manager over an empty models folder, whose
// downloads are recorded and held until the test's virtual clock moves past an hour, then fail:
// enough to see whether the guided setup starts the starter pack and what follows it.

#include "app/state/StateFixture.hpp"
#include "base/async/Sleep.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "platform/UrlError.hpp"

#include <memory>
#include <string>
#include <vector>

namespace murla::test {

class HeldModelDownloader final : public LocalModelHTTPDownloading {
public:
    explicit HeldModelDownloader(std::shared_ptr<std::vector<std::string>> urls)
        : urls_(std::move(urls)) {}

    Task<LocalModelHTTPDownloadResult> download(std::string url, std::optional<Bytes>,
                                                std::int64_t) override {
        urls_->push_back(url);
        co_await sleepFor(std::chrono::hours(1));
        throw LocalModelHTTPDownloadError(
            std::make_exception_ptr(UrlError(UrlError::Case::notConnectedToInternet)),
            std::nullopt);
    }

private:
    std::shared_ptr<std::vector<std::string>> urls_;
};

class OnboardingFixture : public StateFixture {
public:
    OnboardingFixture() = default;
    ~OnboardingFixture() {
        state.reset();
        settle();
        localModels.reset();
    }

    LocalModelDownloadManager& makeLocalModels(bool supportsLocalModels = true) {
        LocalModelResourcePreflight preflight;
        preflight.hardware = {supportsLocalModels, supportsLocalModels ? "x86_64" : "riscv64"};
        localModels =
            std::make_unique<LocalModelDownloadManager>(LocalModelDownloadManager::Dependencies{
                .store = LocalModelStore(dir.path() / "Models", RealFileSystem::shared(), clock),
                .resourcePreflight = preflight,
                .resumeStore = std::nullopt,
                .registryLoader = [](std::string) -> Task<ModelRegistryResponse> {
                    throw UrlError(UrlError::Case::notConnectedToInternet);
                },
                .registryTrustEvaluator = ModelRegistryTrustEvaluator::configured("", ""),
                .downloaderFactory =
                    [urls = downloadURLs](LocalModelDownloadProgressHandler) {
                        return std::make_unique<HeldModelDownloader>(urls);
                    },
                .defaults = standardDefaults,
                .mainThread = main,
                .clock = clock,
                .diskProbe = [](const std::filesystem::path&) { return std::int64_t{1} << 40; },
                .physicalMemory = [] { return std::optional<std::uint64_t>(64ULL << 30); },
            });
        return *localModels;
    }

    // Lets held downloads fail and runs what follows them.
    void releaseDownloads() {
        settle();
        main.advanceBy(std::chrono::hours(2));
        settle();
    }

    std::shared_ptr<std::vector<std::string>> downloadURLs =
        std::make_shared<std::vector<std::string>>();
    std::unique_ptr<LocalModelDownloadManager> localModels;
};

} // namespace murla::test
