/*
 * Puts changes to the model store in line on one serial queue. Installs and removals are
 * coroutines that wait for their turn, while a reading is queued and delivered through a callback.
 * The two functions ending in Now do their work directly on the calling thread, and the queued
 * reading reuses one of them.
 */
#include "core/models/LocalModelInstallCoordinator.hpp"

#include "base/async/RunBlocking.hpp"

namespace murla {

LocalModelInstallCoordinator::LocalModelInstallCoordinator(LocalModelStore store)
    : store_(std::move(store)), queue_(std::make_unique<SerialQueue>("model-install")) {}

Task<void> LocalModelInstallCoordinator::install(ModelRegistryEntry entry,
                                                 std::filesystem::path temporaryPath,
                                                 std::filesystem::path destination,
                                                 std::optional<std::string> knownSHA256) {
    // Capturing by reference works because the parameters are held by value in the coroutine
    // frame, which stays suspended until the work has run.
    auto work = [&] {
        store_.installDownloadedModel(entry, temporaryPath, destination, knownSHA256);
    };
    co_await runBlocking(*queue_, work);
}

Task<void> LocalModelInstallCoordinator::removeInstalledModel(std::string id) {
    auto work = [&] { store_.removeInstalledModel(id); };
    co_await runBlocking(*queue_, work);
}

void LocalModelInstallCoordinator::readInstalled(
    std::function<void(LocalModelInstalledReading)> then) {
    queue_->async([this, then = std::move(then)] { then(readInstalledNow()); });
}

LocalModelInstalledReading LocalModelInstallCoordinator::readInstalledNow() const {
    LocalModelInstalledReading reading;
    try {
        reading.records = store_.loadManifest().records;
    } catch (const std::exception& error) {
        reading.error = error.what();
        return reading;
    }
    // Pruning needs the records just read to tell which files belong to a model, hence the early
    // return above. If it throws, the records stay set beside the error.
    try {
        LocalModelPruneResult pruned = store_.pruneOrphanedModelFiles(*reading.records);
        reading.failedPrunes = std::move(pruned.failedRelativePaths);
        reading.pruneSkippedBecause = std::move(pruned.skippedBecause);
    } catch (const std::exception& error) {
        reading.error = error.what();
    }
    return reading;
}

std::vector<std::string> LocalModelInstallCoordinator::prunePartialDownloadsNow(
    const LocalModelDownloadResumeStore& resumeStore) const {
    if (store_.modelsDirectoryIsLink()) {
        return {};
    }
    return resumeStore.prunePartialFiles();
}

} // namespace murla
