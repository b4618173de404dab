#include "core/models/LocalModelInstallCoordinator.hpp"

#include "base/async/RunBlocking.hpp"

namespace murla {

LocalModelInstallCoordinator::LocalModelInstallCoordinator(LocalModelStore store)
    : store_(std::move(store)), queue_(std::make_unique<SerialQueue>("model-install")) {}

Task<void> LocalModelInstallCoordinator::install(ModelRegistryEntry entry,
                                                 std::filesystem::path temporaryPath,
                                                 std::filesystem::path destination,
                                                 std::optional<std::string> knownSHA256) {
    auto work = [&] {
        store_.installDownloadedModel(entry, temporaryPath, destination, knownSHA256);
    };
    co_await runBlocking(*queue_, work);
}

void LocalModelInstallCoordinator::removeInstalledModel(const std::string& id) {
    queue_->sync([&] { store_.removeInstalledModel(id); });
}

LocalModelPruneResult LocalModelInstallCoordinator::pruneOrphanedModelFiles(
    const std::vector<LocalModelRecord>& records) {
    return queue_->sync([&] { return store_.pruneOrphanedModelFiles(records); });
}

std::vector<std::string> LocalModelInstallCoordinator::prunePartialDownloads(
    const LocalModelDownloadResumeStore& resumeStore) {
    return queue_->sync([&] { return resumeStore.prunePartialFiles(); });
}

} // namespace murla
