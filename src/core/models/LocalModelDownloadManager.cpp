/*
 * Keeps the published state of local models: the installed records, the registry list, the two
 * selections and the running downloads. A download passes through checks, a transfer that may be
 * repeated once without resume data, the install and a reload of the records, and showInstalled
 * then derives the selections again. Progress reports and background readings are posted to the
 * main thread and dropped once the manager is gone. A registry refresh falls back to the built-in
 * list when the served one cannot be verified or is empty. Errors reach the user through
 * errorMessage.
 */
#include "core/models/LocalModelDownloadManager.hpp"

#include "base/ExceptionText.hpp"
#include "base/Strings.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/Completion.hpp"
#include "core/models/BuiltInModelRegistry.hpp"
#include "core/models/LocalModelDownloadError.hpp"
#include "core/models/LocalModelStoreError.hpp"
#include "platform/UrlError.hpp"

#include <algorithm>

namespace murla {

namespace {

constexpr std::string_view kRewrite = "rewrite";
constexpr std::string_view kTranscribe = "transcribe";

std::string describe(const std::exception_ptr& error) {
    return describeException(error, "The operation failed.");
}

// Both a scheme and an authority are needed: "models/a.gguf" and "mailto:x" give nothing. An empty
// host is not tested here, which is why refreshRegistry has a substitute name for it.
std::optional<UriReference> absoluteURL(std::string_view text) {
    auto reference = parseUriReference(text);
    if (!reference || !reference->scheme || !reference->authority) {
        return std::nullopt;
    }
    return reference;
}

void removeDownloadQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// Members are initialised in the order of their declaration, so store_ has to be declared before
// installCoordinator_ and resumeStore_, which are built from it. Without a given resume store, one
// is made for the store's own models directory.
LocalModelDownloadManager::LocalModelDownloadManager(Dependencies dependencies)
    : store_(std::move(dependencies.store)),
      resourcePreflight_(std::move(dependencies.resourcePreflight)),
      installCoordinator_(std::make_unique<LocalModelInstallCoordinator>(store_)),
      resumeStore_(dependencies.resumeStore ? std::move(*dependencies.resumeStore)
                                            : LocalModelDownloadResumeStore::forModelsDirectory(
                                                  store_.modelsDirectory())),
      registryLoader_(std::move(dependencies.registryLoader)),
      registryTrustEvaluator_(std::move(dependencies.registryTrustEvaluator)),
      downloaderFactory_(std::move(dependencies.downloaderFactory)),
      defaults_(dependencies.defaults), mainThread_(dependencies.mainThread),
      clock_(dependencies.clock), diskProbe_(std::move(dependencies.diskProbe)),
      physicalMemory_(std::move(dependencies.physicalMemory)), logger_(dependencies.logger),
      alive_(std::make_shared<LocalModelDownloadManager*>(this)) {
    // Restored before the observers below are attached, so reading the saved ids does not write
    // them back; showInstalled runs after them, so a selection it changes is saved.
    restoreSelection();
    // Every assignment persists, also those that views make.
    persistence_.push_back(
        selectedRewriteModelID.observe([this](const std::string& id, const std::string&) {
            defaults_.set(kSelectedRewriteModelIDKey, id);
        }));
    persistence_.push_back(
        selectedTranscriptionModelID.observe([this](const std::string& id, const std::string&) {
            defaults_.set(kSelectedTranscriptionModelIDKey, id);
        }));
    registryEntries.set(BuiltInModelRegistry::allModels());
    registrySourceDescription.set("Loaded Murla's built-in public model list.");
    // Made at start-up, before the event loop: the store is read where the manager is made.
    try {
        // Partial downloads that no resume data names will never be resumed.
        installCoordinator_->prunePartialDownloadsNow(resumeStore_);
    } catch (const std::exception&) {
    }
    showInstalled(installCoordinator_->readInstalledNow());
}

LocalModelDownloadManager::~LocalModelDownloadManager() = default;

void LocalModelDownloadManager::restoreSelection() {
    selectedRewriteModelID.set(defaults_.text(kSelectedRewriteModelIDKey).value_or(""));
    selectedTranscriptionModelID.set(defaults_.text(kSelectedTranscriptionModelIDKey).value_or(""));
}

// --- reading ----------------------------------------------------------------------------------

std::optional<std::string> LocalModelDownloadManager::localRuntimeStatusMessage() const {
    if (resourcePreflight_.hardware.supportsLocalTextModels) {
        return std::nullopt;
    }
    // Names the machines the installed engines load on, as the preflight's message does.
    return "Local models run on x86-64 computers. Use Cloud processing on this " +
           resourcePreflight_.hardware.architectureName + " computer.";
}

LocalModelLifecycleInventory LocalModelDownloadManager::lifecycleInventory() const {
    return lifecyclePlanner_.inventory(installedRecords.value(), registryEntries.value(),
                                       selectedRewriteModelID.value(),
                                       selectedTranscriptionModelID.value());
}

LocalModelLifecycleItem
LocalModelDownloadManager::lifecycleItem(const LocalModelRecord& record) const {
    return lifecyclePlanner_.item(record, registryEntries.value(), selectedRewriteModelID.value(),
                                  selectedTranscriptionModelID.value());
}

LocalModelSelectionDecision
LocalModelDownloadManager::rewriteSelectionDecision(std::optional<std::string> preferredID) const {
    // Nothing passed means the current selection; an empty text is passed on as it is, not
    // replaced.
    const std::string preferred = preferredID.value_or(selectedRewriteModelID.value());
    return selectionPolicy_.rewriteDecision(installedRecords.value(), preferred, physicalMemory_());
}

LocalModelSelectionDecision LocalModelDownloadManager::transcriptionSelectionDecision(
    std::optional<std::string> preferredID) const {
    const std::string preferred = preferredID.value_or(selectedTranscriptionModelID.value());
    return selectionPolicy_.transcriptionDecision(installedRecords.value(), preferred,
                                                  physicalMemory_());
}

std::optional<LocalModelRecord>
LocalModelDownloadManager::installedRecord(std::string_view id) const {
    for (const auto& record : installedRecords.value()) {
        if (record.id.view() == id) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<ModelRegistryEntry>
LocalModelDownloadManager::starterEntry(std::string_view role) const {
    std::string_view starterID;
    if (role == kRewrite) {
        starterID = BuiltInModelRegistry::starterRewriteModelID;
    } else if (role == kTranscribe) {
        starterID = BuiltInModelRegistry::starterTranscriptionModelID;
    } else {
        return std::nullopt;
    }
    // The registry list is searched first, so a served entry with the starter's id is preferred;
    // the built-in one is used when the list has none for this role.
    for (const auto& entry : registryEntries.value()) {
        if (entry.id.view() == starterID && entry.role.view() == role) {
            return entry;
        }
    }
    return BuiltInModelRegistry::starterEntry(role);
}

std::vector<ModelRegistryEntry> LocalModelDownloadManager::missingStarterEntries() const {
    std::vector<ModelRegistryEntry> missing;
    // A role for which the policy already finds a model is skipped, whichever model it is. The
    // starter is also skipped when it is installed but the policy does not choose it, since it is
    // then no longer missing.
    const auto offer = [&](std::string_view role, const LocalModelSelectionDecision& decision) {
        if (decision.hasModel()) {
            return;
        }
        if (auto starter = starterEntry(role); starter && !installedRecord(starter->id.view())) {
            missing.push_back(std::move(*starter));
        }
    };
    offer(kRewrite, rewriteSelectionDecision(std::nullopt));
    offer(kTranscribe, transcriptionSelectionDecision(std::nullopt));
    return missing;
}

bool LocalModelDownloadManager::hasStarterDownloadInProgress() const {
    const auto missing = missingStarterEntries();
    return std::any_of(missing.begin(), missing.end(), [&](const ModelRegistryEntry& entry) {
        return downloadInProgressIDs.value().contains(entry.id.str());
    });
}

// --- installed records and selection ------------------------------------------------------------

Task<void> LocalModelDownloadManager::reloadInstalledRecords() {
    auto start = [this](std::function<void(LocalModelInstalledReading)> resume) {
        installCoordinator_->readInstalled(std::move(resume));
    };
    showInstalled(co_await awaitCompletion<LocalModelInstalledReading>(start));
}

void LocalModelDownloadManager::reloadInstalledRecordsLater() {
    // The callback may run after the manager is destroyed. It holds a weak pointer to alive_,
    // which the manager owns, and locks it on the main thread just before use, so a late reading
    // is dropped instead of reaching a dead object.
    std::weak_ptr<LocalModelDownloadManager*> alive = alive_;
    Executor* mainThread = &mainThread_;
    installCoordinator_->readInstalled([alive, mainThread](LocalModelInstalledReading reading) {
        mainThread->post([alive, reading = std::move(reading)] {
            if (const auto manager = alive.lock()) {
                (*manager)->showInstalled(reading);
            }
        });
    });
}

void LocalModelDownloadManager::showInstalled(const LocalModelInstalledReading& reading) {
    // A failed reading empties the list and returns before the selections are derived, so an
    // unreadable store does not by itself wipe the saved choice.
    if (!reading.records) {
        installedRecords.set({});
        errorMessage.set(reading.error);
        return;
    }
    installedRecords.set(*reading.records);
    if (!reading.pruneSkippedBecause.empty() && reading.pruneSkippedBecause != loggedPruneSkip_) {
        logger_.error(LogCategory::lifecycle, reading.pruneSkippedBecause);
        loggedPruneSkip_ = reading.pruneSkippedBecause;
    }
    if (!reading.failedPrunes.empty()) {
        errorMessage.set("Could not remove stale local model file(s): " +
                         join(reading.failedPrunes, ", "));
    }
    // Set last, so a reading error replaces the message about stale files when both occur.
    if (!reading.error.empty()) {
        errorMessage.set(reading.error);
    }
    const auto memory = physicalMemory_();
    // Keeps the selection in step with what the policy chooses from the new records, or clears it
    // when the policy finds none. An equal value is not set again, because an assignment is
    // written to the saved settings.
    const auto rederive = [&](Published<std::string>& selected,
                              const LocalModelSelectionDecision& decision) {
        const std::string chosen = decision.record ? decision.record->id.str() : std::string();
        if (chosen != selected.value()) {
            selected.set(chosen);
        }
    };
    rederive(selectedRewriteModelID,
             selectionPolicy_.rewriteDecision(installedRecords.value(),
                                              selectedRewriteModelID.value(), memory));
    rederive(selectedTranscriptionModelID,
             selectionPolicy_.transcriptionDecision(installedRecords.value(),
                                                    selectedTranscriptionModelID.value(), memory));
}

Task<void> LocalModelDownloadManager::removeInstalledModel(std::string id) {
    std::optional<std::string> failure;
    try {
        co_await installCoordinator_->removeInstalledModel(id);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        errorMessage.set(*failure);
        co_return;
    }
    co_await reloadInstalledRecords();
    // The reload has normally moved the selection already. A failed reading skips that step in
    // showInstalled, so the removed id may still be selected here and is replaced or cleared.
    if (selectedRewriteModelID.value() == id) {
        const auto decision = rewriteSelectionDecision(std::nullopt);
        selectedRewriteModelID.set(decision.record ? decision.record->id.str() : "");
    }
    if (selectedTranscriptionModelID.value() == id) {
        const auto decision = transcriptionSelectionDecision(std::nullopt);
        selectedTranscriptionModelID.set(decision.record ? decision.record->id.str() : "");
    }
}

// Ignores an id that is not installed, has another role or is blocked, leaving the selection as it
// was. A role other than rewrite would set the transcription selection, so callers must pass one
// of the two known roles.
void LocalModelDownloadManager::select(std::string_view role, const std::string& id) {
    for (const auto& record : installedRecords.value()) {
        if (record.id.str() == id && record.role.view() == role &&
            !BuiltInModelRegistry::isBlocked(record)) {
            (role == kRewrite ? selectedRewriteModelID : selectedTranscriptionModelID).set(id);
            return;
        }
    }
}

void LocalModelDownloadManager::selectRewriteModel(const std::string& id) {
    select(kRewrite, id);
}

void LocalModelDownloadManager::selectTranscriptionModel(const std::string& id) {
    select(kTranscribe, id);
}

void LocalModelDownloadManager::selectInstalledModelIfNeeded(std::string_view role,
                                                             const std::string& preferredID) {
    // An unknown role leaves the target null and changes nothing. A selection already made is
    // kept, so a finished download does not replace the user's model.
    Published<std::string>* target = nullptr;
    if (role == kRewrite) {
        target = &selectedRewriteModelID;
    } else if (role == kTranscribe) {
        target = &selectedTranscriptionModelID;
    }
    if (target != nullptr && target->value().empty()) {
        target->set(preferredID);
    }
}

// --- the served registry ------------------------------------------------------------------------

void LocalModelDownloadManager::applyVerificationFallback(const std::string& reason) {
    registryEntries.set(BuiltInModelRegistry::allModels());
    registrySourceDescription.set(
        "Using Murla's built-in public model list because the server registry could not be "
        "verified: " +
        reason);
    reloadInstalledRecordsLater();
}

Task<void> LocalModelDownloadManager::refreshRegistry(std::string apiBaseURL) {
    const auto url = absoluteURL(apiBaseURL);
    if (!url) {
        errorMessage.set("API URL is invalid.");
        co_return;
    }
    errorMessage.set("");
    // Trust failures are kept apart from other errors: they switch to the built-in list, while any
    // other error in loading or checking reports its text and leaves the current list in place.
    ModelRegistryResponse response;
    std::optional<std::string> trustFailure;
    std::exception_ptr failure;
    try {
        response = co_await registryLoader_(apiBaseURL);
    } catch (const ModelRegistryTrustError& error) {
        trustFailure = error.userMessage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        errorMessage.set(describe(failure));
        co_return;
    }
    std::vector<ModelRegistryEntry> verified;
    if (!trustFailure) {
        try {
            verified = registryTrustEvaluator_.verifiedModels(response);
        } catch (const ModelRegistryTrustError& error) {
            trustFailure = error.userMessage();
        } catch (const std::exception& error) {
            errorMessage.set(error.what());
            co_return;
        }
    }
    if (trustFailure) {
        applyVerificationFallback(*trustFailure);
        co_return;
    }
    if (verified.empty()) {
        registryEntries.set(BuiltInModelRegistry::allModels());
        registrySourceDescription.set(
            "Using Murla's built-in public model list because the server registry is empty.");
        reloadInstalledRecordsLater();
        co_return;
    }
    const std::size_t signedCount = verified.size();
    auto merged = BuiltInModelRegistry::mergingBuiltIns(verified);
    // Subtracting unsigned sizes would wrap if the merged list were the shorter one, so the
    // subtrahend is capped. Two verified entries, neither blocked, one new and one with a built-in
    // id, merge with the ten built-ins to 11 and give 9 here.
    const std::size_t fallbackCount = merged.size() - std::min(merged.size(), signedCount);
    registryEntries.set(std::move(merged));
    const std::string host = url->authority->host.empty() ? "registry" : url->authority->host;
    registrySourceDescription.set("Loaded " + std::to_string(signedCount) +
                                  " signed model(s) from " + host + " plus " +
                                  std::to_string(fallbackCount) + " built-in fallback model(s).");
    reloadInstalledRecordsLater();
}

// --- downloads ----------------------------------------------------------------------------------

LocalModelDownloadProgressHandler
LocalModelDownloadManager::progressHandler(const ModelRegistryEntry& entry, const Uuid& token) {
    // The handler may outlive this attempt and the manager, so it carries copies of the entry and
    // token and a weak pointer. recordProgress, run on the main thread, decides whether the report
    // still counts.
    std::weak_ptr<LocalModelDownloadManager*> alive = alive_;
    Executor* mainThread = &mainThread_;
    return [alive, mainThread, entry, token](std::int64_t completed,
                                             std::optional<std::int64_t> total) {
        mainThread->post([alive, entry, token, completed, total] {
            if (const auto manager = alive.lock()) {
                (*manager)->recordProgress(entry, token, completed, total);
            }
        });
    };
}

void LocalModelDownloadManager::recordProgress(const ModelRegistryEntry& entry, const Uuid& token,
                                               std::int64_t completed,
                                               std::optional<std::int64_t> total) {
    const std::string id = entry.id.str();
    const auto active = activeDownloadAttemptIDs_.find(id);
    // The token names one call of download. A report posted late by an earlier call for the same
    // model carries another token and is dropped, as is one arriving after endDownload.
    if (active == activeDownloadAttemptIDs_.end() || active->second != token ||
        !downloadInProgressIDs.value().contains(id)) {
        return;
    }
    auto progress = transferProgressByID.value();
    const auto existing = progress.find(id);
    // A count below the one shown is ignored, so progress does not move back: after 500 bytes a
    // report of 300 is dropped, while another 500 refreshes the time. A retry inside the same
    // download is held to this too.
    if (existing != progress.end() && completed < existing->second.completedBytes) {
        return;
    }
    const Timestamp now = clock_.now();
    const Timestamp startedAt = existing != progress.end() ? existing->second.startedAt : now;
    progress[id] =
        LocalModelTransferProgress{completed, total ? total : entry.sizeBytes, startedAt, now};
    transferProgressByID.set(std::move(progress));
}

std::optional<Bytes>
LocalModelDownloadManager::loadResumeData(const ModelRegistryEntry& entry) const {
    // Locating and reading errors fail the download; unusable content reads as none.
    return resumeStore_.load(entry);
}

void LocalModelDownloadManager::clearResumeData(const ModelRegistryEntry& entry) const {
    try {
        resumeStore_.clear(entry);
    } catch (const std::exception&) {
    }
}

// The entry is taken by reference, so it must stay alive until the task has finished; download
// sees to that with its own copy. A new downloader is made for each transfer, and the handler
// moves into it.
Task<LocalModelHTTPDownloadResult>
LocalModelDownloadManager::transfer(const ModelRegistryEntry& entry,
                                    LocalModelDownloadProgressHandler handler,
                                    std::optional<Bytes> resumeData) {
    std::unique_ptr<LocalModelHTTPDownloading> downloader = downloaderFactory_(std::move(handler));
    LocalModelHTTPDownloadResult result = co_await downloader->download(
        entry.url.str(), std::move(resumeData), std::max<std::int64_t>(entry.sizeBytes, 0));
    // A result without a status passes. With a status outside 200-299 the file is not the wanted
    // model, so it is removed before the throw; the caller never learns its path and could not
    // remove it.
    if (result.statusCode && (*result.statusCode < 200 || *result.statusCode > 299)) {
        removeDownloadQuietly(result.temporaryPath);
        throw LocalModelDownloadError::httpStatus(*result.statusCode);
    }
    co_return result;
}

// Tells whether the failure points at the resume data itself. Resume data in the error means the
// transfer can continue later, so it is not restarted. Otherwise raw data that cannot be decoded,
// or status 416 (range not satisfiable), asks for a start from zero; a 404 does not.
bool LocalModelDownloadManager::shouldRetryWithoutResumeData(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LocalModelHTTPDownloadError& failed) {
        if (failed.resumeData()) {
            return false;
        }
        try {
            std::rethrow_exception(failed.underlying());
        } catch (const UrlError& urlError) {
            return urlError.errorCase() == UrlError::Case::cannotDecodeRawData;
        } catch (...) {
            return false;
        }
    } catch (const LocalModelDownloadError& status) {
        return status.statusCode() == 416;
    } catch (...) {
        return false;
    }
}

// Every path out of download after the id is marked has to come here, as an id left in the
// published set would make later calls refuse the model.
void LocalModelDownloadManager::endDownload(const std::string& id) {
    activeDownloadAttemptIDs_.erase(id);
    auto ids = downloadInProgressIDs.value();
    ids.erase(id);
    downloadInProgressIDs.set(std::move(ids));
}

// Gives true once the file is installed and the records have been read again, and false for a
// duplicate call, an invalid URL or a failure. The entry is taken by value because it has to last
// across the suspensions.
Task<bool> LocalModelDownloadManager::download(ModelRegistryEntry entry) {
    const std::string id = entry.id.str();
    if (downloadInProgressIDs.value().contains(id)) {
        co_return false;
    }
    if (!absoluteURL(entry.url.view())) {
        errorMessage.set("Model URL is invalid.");
        co_return false;
    }
    auto ids = downloadInProgressIDs.value();
    // Marked before the first suspension, so another call made on this thread while this one waits
    // is turned away.
    ids.insert(id);
    downloadInProgressIDs.set(std::move(ids));
    const Uuid token = Uuid::random();
    activeDownloadAttemptIDs_[id] = token;
    errorMessage.set("");

    // Holds a path from the end of the transfer until the install succeeds, so the cleanup below
    // removes a file that the install has not taken over.
    std::optional<std::filesystem::path> temporary;
    std::exception_ptr failure;
    try {
        // Hardware and disk space are checked before the transfer begins, so a model that cannot
        // run or fit costs no traffic. The space is checked for the folder that will hold the
        // installed file.
        const std::filesystem::path destination = store_.localPath(entry);
        resourcePreflight_.validateHardware();
        resourcePreflight_.validateDiskSpace(entry.sizeBytes, destination.parent_path(),
                                             diskProbe_);
        {
            // The starting record at 0 bytes also resets what an earlier download of the same id
            // left behind; otherwise its final count would make recordProgress reject the new
            // reports.
            auto progress = transferProgressByID.value();
            const Timestamp now = clock_.now();
            progress[id] = LocalModelTransferProgress{0, entry.sizeBytes, now, now};
            transferProgressByID.set(std::move(progress));
        }
        const auto handler = progressHandler(entry, token);
        std::optional<Bytes> resumeData = loadResumeData(entry);
        const bool resuming = resumeData.has_value();

        LocalModelHTTPDownloadResult result;
        std::exception_ptr firstFailure;
        try {
            result = co_await transfer(entry, handler, std::move(resumeData));
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the error is kept and the retry
            // is started after it.
            firstFailure = std::current_exception();
        }
        if (firstFailure) {
            if (!resuming || !shouldRetryWithoutResumeData(firstFailure)) {
                std::rethrow_exception(firstFailure);
            }
            // One fresh transfer; never a third.
            clearResumeData(entry);
            result = co_await transfer(entry, handler, std::nullopt);
        }
        temporary = result.temporaryPath;
        co_await installCoordinator_->install(entry, result.temporaryPath, destination,
                                              result.sha256Hex);
        temporary.reset(); // consumed by the install

        clearResumeData(entry);
        {
            // Shown as complete with the registry size on both sides, even if the last report fell
            // short. The record stays after success and is removed after a failure.
            auto progress = transferProgressByID.value();
            const Timestamp now = clock_.now();
            const auto existing = progress.find(id);
            const Timestamp startedAt =
                existing != progress.end() ? existing->second.startedAt : now;
            progress[id] =
                LocalModelTransferProgress{entry.sizeBytes, entry.sizeBytes, startedAt, now};
            transferProgressByID.set(std::move(progress));
        }
        co_await reloadInstalledRecords();
        selectInstalledModelIfNeeded(entry.role.view(), id);
        endDownload(id);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (temporary) {
        removeDownloadQuietly(*temporary);
    }
    bool saved = false;
    // Rethrown to sort by type: resume data is stored for the next attempt when the error carries
    // it, and any other failure clears what was stored, so after a failed install or a refused
    // status the next attempt starts from zero.
    try {
        std::rethrow_exception(failure);
    } catch (const LocalModelHTTPDownloadError& failed) {
        if (failed.resumeData()) {
            try {
                resumeStore_.save(*failed.resumeData(), entry);
            } catch (const std::exception&) {
            }
            saved = true;
        }
    } catch (...) {
    }
    if (!saved) {
        clearResumeData(entry);
    }
    errorMessage.set(describe(failure));
    auto progress = transferProgressByID.value();
    progress.erase(id);
    transferProgressByID.set(std::move(progress));
    endDownload(id);
    co_return false;
}

Task<void> LocalModelDownloadManager::downloadStarterPack() {
    if (!resourcePreflight_.hardware.supportsLocalTextModels) {
        errorMessage.set(
            localRuntimeStatusMessage().value_or("Local models are unavailable on this computer."));
        co_return;
    }
    // The missing list is worked out again each round, since a finished download changes it. With
    // both starters missing, rewrite is fetched first and transcription second, and the next round
    // normally finds nothing and ends. If the first download fails the pack ends, so the second is
    // not tried.
    while (true) {
        const auto missing = missingStarterEntries();
        if (missing.empty()) {
            co_return;
        }
        ModelRegistryEntry next = missing.front();
        // A starter already being fetched by another call ends the pack without waiting for it and
        // without a message.
        if (downloadInProgressIDs.value().contains(next.id.str())) {
            co_return;
        }
        if (isCancelled()) {
            errorMessage.set("Starter Pack download was cancelled.");
            co_return;
        }
        if (!co_await download(std::move(next))) {
            // A transfer stopped by the cancel reports its own cancel text; the pack as a whole
            // was cancelled.
            if (isCancelled()) {
                errorMessage.set("Starter Pack download was cancelled.");
            }
            co_return;
        }
    }
}

Task<bool> LocalModelDownloadManager::updateAllInstalledModels() {
    // Collected before the first await, because a finished download changes the installed records
    // on which the inventory rests.
    std::vector<ModelRegistryEntry> updates;
    for (const auto& item : lifecycleInventory().items) {
        if (item.updateEntry) {
            updates.push_back(*item.updateEntry);
        }
    }
    bool rewriteUpdated = false;
    for (auto& entry : updates) {
        if (downloadInProgressIDs.value().contains(entry.id.str())) {
            continue;
        }
        const ModelRegistryEntry wanted = entry;
        co_await download(std::move(entry));
        if (wanted.role.view() == kRewrite) {
            const auto record = installedRecord(wanted.id.view());
            // Judged by what is now installed, not by the result of download: version and digest
            // both have to match, the digest in any letter case. Transcription updates are carried
            // out but do not affect the result.
            if (record && record->version == wanted.version &&
                unicode::toLower(record->sha256.view()) == unicode::toLower(wanted.sha256.view())) {
                rewriteUpdated = true;
            }
        }
    }
    co_return rewriteUpdated;
}

} // namespace murla
