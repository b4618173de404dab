#pragma once

// The one place where the model store is changed while the application runs: installs of
// finished downloads, removals and prunes all run on one serial queue, one at a time and never on
// the main thread's event loop for the long part (an install verifies and moves a large file).
// The store itself also serialises writers, so a prune can never delete a file that an install
// has just moved in.

#include "base/async/SerialQueue.hpp"
#include "base/async/Task.hpp"
#include "core/models/LocalModelDownloadResumeStore.hpp"
#include "core/models/LocalModelStore.hpp"

#include <memory>

namespace murla {

class LocalModelInstallCoordinator {
public:
    explicit LocalModelInstallCoordinator(LocalModelStore store);

    // Runs on the queue; the awaiting task resumes on its own executor.
    Task<void> install(ModelRegistryEntry entry, std::filesystem::path temporaryPath,
                       std::filesystem::path destination, std::optional<std::string> knownSHA256);
    // Quick mutations, run on the queue while the caller waits.
    void removeInstalledModel(const std::string& id);
    LocalModelPruneResult pruneOrphanedModelFiles(const std::vector<LocalModelRecord>& records);
    std::vector<std::string>
    prunePartialDownloads(const LocalModelDownloadResumeStore& resumeStore);

private:
    LocalModelStore store_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace murla
