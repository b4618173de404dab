#pragma once

// The one owner of local model management: which models can be downloaded (the registry), which
// are installed, which downloads run and how far they are, the last error, where the registry
// came from, and the rewrite and transcription models the user selected. Lives on the main
// thread for the life of the process; views observe its Published values and call its
// operations. It never throws to its callers: failures end as a text in `errorMessage`, or, for
// an unverifiable registry, in `registrySourceDescription`.
//
// Only the two selected ids persist (standard preferences, written on every assignment).
// Downloads, installs and store mutations are specified by the download flow below: a transfer
// runs through the downloader port, finished files are installed by the install coordinator, and
// progress reports hop to the main thread where stale attempts and backwards reports are dropped.

#include "base/Clock.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "core/models/LocalModelDownloadResumeStore.hpp"
#include "core/models/LocalModelInstallCoordinator.hpp"
#include "core/models/LocalModelLifecyclePlanner.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelSelectionPolicy.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/models/ModelRegistryTrustEvaluator.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace murla {

inline constexpr std::string_view kSelectedRewriteModelIDKey =
    "murla.localModels.selectedRewriteModelID";
inline constexpr std::string_view kSelectedTranscriptionModelIDKey =
    "murla.localModels.selectedTranscriptionModelID";

class LocalModelDownloadManager {
public:
    // Fetches the served model list for an API base URL (the composition root passes the API
    // client's model list call).
    using RegistryLoader = std::function<Task<ModelRegistryResponse>(std::string baseURL)>;
    using MemoryProbe = std::function<std::optional<std::uint64_t>()>;

    struct Dependencies {
        LocalModelStore store;
        LocalModelResourcePreflight resourcePreflight;
        std::optional<LocalModelDownloadResumeStore> resumeStore; // default: in the models folder
        RegistryLoader registryLoader;
        ModelRegistryTrustEvaluator registryTrustEvaluator;
        LocalModelHTTPDownloaderFactory downloaderFactory;
        Preferences& defaults;
        // The thread that owns the manager; progress reports are posted to it.
        Executor& mainThread;
        const Clock& clock = SystemClock::shared();
        LocalModelResourcePreflight::DiskProbe diskProbe =
            LocalModelResourcePreflight::availableDiskBytes;
        MemoryProbe physicalMemory = LocalModelResourcePreflight::physicalMemoryBytes;
        // Where the prune's line on a linked folder goes.
        Logger& logger = SystemLogger::shared();
    };

    // Restores the selection, loads the installed records (pruning orphans and partial
    // downloads nobody will resume) and shows the built-in registry.
    explicit LocalModelDownloadManager(Dependencies dependencies);
    ~LocalModelDownloadManager();
    LocalModelDownloadManager(const LocalModelDownloadManager&) = delete;
    LocalModelDownloadManager& operator=(const LocalModelDownloadManager&) = delete;

    Published<std::vector<ModelRegistryEntry>> registryEntries;
    Published<std::vector<LocalModelRecord>> installedRecords;
    Published<std::set<std::string>> downloadInProgressIDs;
    Published<std::map<std::string, LocalModelTransferProgress>> transferProgressByID;
    Published<std::string> errorMessage;
    Published<std::string> registrySourceDescription;
    Published<std::string> selectedRewriteModelID;
    Published<std::string> selectedTranscriptionModelID;

    std::optional<std::string> localRuntimeStatusMessage() const;
    LocalModelLifecycleInventory lifecycleInventory() const;
    LocalModelLifecycleItem lifecycleItem(const LocalModelRecord& record) const;
    LocalModelSelectionDecision
    rewriteSelectionDecision(std::optional<std::string> preferredID) const;
    LocalModelSelectionDecision
    transcriptionSelectionDecision(std::optional<std::string> preferredID) const;
    std::vector<ModelRegistryEntry> missingStarterEntries() const;
    bool hasStarterDownloadInProgress() const;
    std::optional<LocalModelRecord> installedRecord(std::string_view id) const;

    Task<void> refreshRegistry(std::string apiBaseURL);
    // Removed on the install queue, after the installs queued before it.
    Task<void> removeInstalledModel(std::string id);
    void selectRewriteModel(const std::string& id);
    void selectTranscriptionModel(const std::string& id);

    // True when the model was installed.
    Task<bool> download(ModelRegistryEntry entry);
    // The missing starter models one after the other; stops at the first failure.
    Task<void> downloadStarterPack();
    // True when at least one rewrite model now matches its update entry.
    Task<bool> updateAllInstalledModels();

    // The restart-from-zero rule after a failed resumed transfer: HTTP 416, or a transfer whose
    // resumed bytes could not be joined (cannot decode raw data) and left no new resume data.
    static bool shouldRetryWithoutResumeData(const std::exception_ptr& error);

    // Reads the records on the install queue and shows them once they are back here. A task
    // cancelled meanwhile still waits for them: a model it has installed must show.
    Task<void> reloadInstalledRecords();
    std::optional<ModelRegistryEntry> starterEntry(std::string_view role) const;
    void selectInstalledModelIfNeeded(std::string_view role, const std::string& preferredID);

private:
    void restoreSelection();
    void showInstalled(const LocalModelInstalledReading& reading);
    void select(std::string_view role, const std::string& id);
    void applyVerificationFallback(const std::string& reason);
    // The same without waiting: the records are shown when they arrive, unless the manager is
    // gone by then.
    void reloadInstalledRecordsLater();
    LocalModelDownloadProgressHandler progressHandler(const ModelRegistryEntry& entry,
                                                      const Uuid& token);
    void recordProgress(const ModelRegistryEntry& entry, const Uuid& token, std::int64_t completed,
                        std::optional<std::int64_t> total);
    std::optional<Bytes> loadResumeData(const ModelRegistryEntry& entry) const;
    void clearResumeData(const ModelRegistryEntry& entry) const;
    Task<LocalModelHTTPDownloadResult> transfer(const ModelRegistryEntry& entry,
                                                LocalModelDownloadProgressHandler handler,
                                                std::optional<Bytes> resumeData);
    void endDownload(const std::string& id);

    LocalModelStore store_;
    LocalModelResourcePreflight resourcePreflight_;
    LocalModelSelectionPolicy selectionPolicy_{512};
    LocalModelLifecyclePlanner lifecyclePlanner_;
    std::unique_ptr<LocalModelInstallCoordinator> installCoordinator_;
    LocalModelDownloadResumeStore resumeStore_;
    RegistryLoader registryLoader_;
    ModelRegistryTrustEvaluator registryTrustEvaluator_;
    LocalModelHTTPDownloaderFactory downloaderFactory_;
    Preferences& defaults_;
    Executor& mainThread_;
    const Clock& clock_;
    LocalModelResourcePreflight::DiskProbe diskProbe_;
    MemoryProbe physicalMemory_;
    Logger& logger_;
    // The last line logged on a linked folder left unpruned: each reading prunes, the log hears
    // it once.
    std::string loggedPruneSkip_;
    std::map<std::string, Uuid> activeDownloadAttemptIDs_;
    // Progress reports hold it weakly: a report that arrives after the manager is gone is dropped.
    std::shared_ptr<LocalModelDownloadManager*> alive_;
    std::vector<Subscription> persistence_;
};

} // namespace murla
