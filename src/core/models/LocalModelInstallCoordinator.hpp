#pragma once

// The one place where the model store is changed while the application runs: installs of
// finished downloads, removals and prunes all run on one serial queue, one at a time and never on
// the main thread (an install verifies and moves a large file, and a prune walks the folders).
// The store itself also serialises writers, so a prune can never delete a file that an install
// has just moved in.

#include "base/async/SerialQueue.hpp"
#include "base/async/Task.hpp"
#include "core/models/LocalModelDownloadResumeStore.hpp"
#include "core/models/LocalModelStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// The installed records as the store holds them, read after the stray model files were pruned.
struct LocalModelInstalledReading {
    // Absent when the manifest could not be read; `error` then says why.
    std::optional<std::vector<LocalModelRecord>> records;
    std::string error;
    std::vector<std::string> failedPrunes;
    // The prune's line on a linked folder it left alone; empty when there was none.
    std::string pruneSkippedBecause;
};

class LocalModelInstallCoordinator {
public:
    explicit LocalModelInstallCoordinator(LocalModelStore store);

    // Each runs on the queue, after the work queued before it; the awaiting task resumes on its
    // own executor.
    Task<void> install(ModelRegistryEntry entry, std::filesystem::path temporaryPath,
                       std::filesystem::path destination, std::optional<std::string> knownSHA256);
    Task<void> removeInstalledModel(std::string id);
    // Reads on the queue, after the work queued before it, and hands the reading to `then`
    // there; `then` is called also when the coordinator goes away before the queue reached it.
    void readInstalled(std::function<void(LocalModelInstalledReading)> then);

    // Start-up only, before anything was queued: the same work on the caller's thread.
    LocalModelInstalledReading readInstalledNow() const;
    // Nothing is pruned in a models folder that is a symbolic link.
    std::vector<std::string>
    prunePartialDownloadsNow(const LocalModelDownloadResumeStore& resumeStore) const;

private:
    LocalModelStore store_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace murla
