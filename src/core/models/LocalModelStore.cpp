#include "core/models/LocalModelStore.hpp"

#include "base/Crypto.hpp"
#include "base/FileLock.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "core/models/LocalModelSelectionPolicy.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace murla {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kRoles{LocalModelRole::rewrite,
                                                 LocalModelRole::transcribe};
constexpr std::string_view kInstallPrefix = ".install-";
constexpr std::string_view kBackupPrefix = ".backup-";

bool isSafeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

// Links resolved and "." / ".." removed; a path that cannot be resolved (a link loop, say) is
// treated as lying outside.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    // A tail that does not exist yet is only normalised lexically and can keep a closing "/"
    // ("Models/missing/.." gives "Models/"); without this the folder itself would pass the
    // prefix test for lying inside itself.
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return result;
}

std::string directoryPrefix(const fs::path& directory) {
    std::string text = directory.string();
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    return text;
}

// What follows `folder` in `candidate` when the candidate lies inside it (both resolved).
std::optional<std::string> partInside(const fs::path& candidate, const fs::path& folder) {
    const std::string prefix = directoryPrefix(folder);
    const std::string text = candidate.string();
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    return text.substr(prefix.size());
}

// Where a resolved path lies among the store's folders, spelled from the models folder: a role
// folder comes first, as its files are named "<role>/<name>" wherever the folder leads (a role
// folder linked to another disk); then the models folder itself. None when the path lies outside
// all of them.
std::optional<std::string> placeInStore(const fs::path& candidate,
                                        const fs::path& modelsDirectory) {
    for (const auto role : kRoles) {
        std::error_code error;
        const fs::path folder = fs::weakly_canonical(modelsDirectory / role, error);
        // A role folder that cannot be resolved (a link loop) holds nothing of ours.
        if (error) {
            continue;
        }
        if (auto rest = partInside(candidate, folder)) {
            return std::string(role) + "/" + *rest;
        }
    }
    return partInside(candidate, resolved(modelsDirectory));
}

// Clean-up after a failure or a success must never mask what happened, so its errors are dropped.
void removeQuietly(FileSystem& fileSystem, const fs::path& path) {
    try {
        fileSystem.remove(path);
    } catch (...) {
    }
}

// The digest when it equals the expected one, letter case ignored; otherwise checksumMismatch.
std::string matchingDigest(std::string digest, std::string_view expectedSHA256) {
    std::string expected = unicode::toLower(expectedSHA256);
    if (unicode::toLower(digest) != expected) {
        throw LocalModelStoreError::checksumMismatch(std::move(expected), std::move(digest));
    }
    return digest;
}

} // namespace

// State shared by every store value on one models folder in this process.
struct LocalModelStore::Shared {
    std::mutex mutex;

    static std::shared_ptr<Shared> forDirectory(const fs::path& modelsDirectory) {
        static std::mutex registryMutex;
        static std::map<std::string, std::weak_ptr<Shared>> registry;
        std::error_code error;
        fs::path key = fs::absolute(modelsDirectory, error);
        if (error) {
            key = modelsDirectory;
        }
        const std::string keyText = key.lexically_normal().string();
        std::lock_guard guard(registryMutex);
        if (auto existing = registry[keyText].lock()) {
            return existing;
        }
        std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
        auto created = std::make_shared<Shared>();
        registry[keyText] = created;
        return created;
    }
};

// Held for the whole of a writing operation. The file lock also excludes other store values in
// this process that reach the same folder under another spelling of its path.
class LocalModelStore::WriteLock {
public:
    explicit WriteLock(const LocalModelStore& store)
        : guard_(store.shared_->mutex), fileLock_(store.modelsDirectory_ / ".store.lock") {}

private:
    std::unique_lock<std::mutex> guard_;
    FileLock fileLock_;
};

LocalModelStore::LocalModelStore(fs::path modelsDirectory, FileSystem& fileSystem,
                                 const Clock& clock)
    : modelsDirectory_(std::move(modelsDirectory)), fileSystem_(&fileSystem), clock_(&clock),
      shared_(Shared::forDirectory(modelsDirectory_)) {}

fs::path LocalModelStore::defaultModelsDirectory(const AppPaths& paths) {
    return paths.applicationDataDir() / "Models";
}

fs::path LocalModelStore::manifestPath() const {
    return modelsDirectory_ / "manifest.json";
}

// --- path rules -------------------------------------------------------------------------------

bool LocalModelStore::isSafePathComponent(std::string_view text) {
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    return std::all_of(text.begin(), text.end(), isSafeCharacter);
}

bool LocalModelStore::isRole(std::string_view role) {
    return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

std::string_view LocalModelStore::fileExtension(std::string_view role) {
    if (role == LocalModelRole::rewrite) {
        return "gguf";
    }
    if (role == LocalModelRole::transcribe) {
        return "bin";
    }
    return {};
}

std::string LocalModelStore::validatedRelativePath(std::string_view relativePath) {
    const auto slash = relativePath.find('/');
    if (relativePath.empty() || slash == std::string_view::npos || slash == 0 ||
        relativePath.find('/', slash + 1) != std::string_view::npos) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    const std::string_view role = relativePath.substr(0, slash);
    const std::string_view fileName = relativePath.substr(slash + 1);
    if (!isRole(role)) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    const std::string suffix = "." + std::string(fileExtension(role));
    if (!fileName.ends_with(suffix) ||
        !isSafePathComponent(fileName.substr(0, fileName.size() - suffix.size()))) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    return std::string(relativePath);
}

fs::path LocalModelStore::validatedPathUnderModelsDirectory(const fs::path& url) const {
    fs::path candidate = resolved(url);
    if (!placeInStore(candidate, modelsDirectory_)) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    return candidate;
}

std::string LocalModelStore::relativePath(const fs::path& url) const {
    const std::optional<std::string> place = placeInStore(resolved(url), modelsDirectory_);
    if (!place) {
        throw LocalModelStoreError::unsafeModelPath();
    }
    return validatedRelativePath(*place);
}

// --- manifest ---------------------------------------------------------------------------------

void LocalModelStore::ensureDirectoryExists() const {
    if (!fileSystem_->exists(modelsDirectory_)) {
        fileSystem_->createDirectories(modelsDirectory_);
    }
}

LocalModelManifest LocalModelStore::loadManifest() const {
    // Read on the main thread for every model decision: the left-overs of writers that died are
    // cleared where the store writes or prunes, never here.
    const fs::path manifest = manifestPath();
    if (!fileSystem_->exists(manifest)) {
        return LocalModelManifest{};
    }
    return decodeManifest(fileSystem_->readFile(manifest));
}

void LocalModelStore::writeManifest(const LocalModelManifest& manifest) const {
    ensureDirectoryExists();
    fileSystem_->removeAbandonedTemps(manifestPath());
    fileSystem_->writeAtomic(manifestPath(), encodeManifest(manifest));
}

void LocalModelStore::saveManifest(const LocalModelManifest& manifest) const {
    WriteLock lock(*this);
    writeManifest(manifest);
}

std::optional<LocalModelRecord> LocalModelStore::installedRecord(std::string_view id) const {
    for (auto& record : loadManifest().records) {
        if (record.id == id) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

// --- locations --------------------------------------------------------------------------------

fs::path LocalModelStore::localPath(const ModelRegistryEntry& entry) const {
    if (!isSafeModelID(entry.id.view()) || !isRole(entry.role.view()) ||
        !isSafePathComponent(entry.version.view())) {
        throw LocalModelStoreError::invalidModelID();
    }
    const std::string fileName = entry.id.str() + "-" + entry.version.str() + "." +
                                 std::string(fileExtension(entry.role.view()));
    return validatedPathUnderModelsDirectory(modelsDirectory_ / entry.role.str() / fileName);
}

fs::path LocalModelStore::filePath(const LocalModelRecord& record) const {
    const std::string relative = validatedRelativePath(record.relativePath.view());
    return validatedPathUnderModelsDirectory(modelsDirectory_ / relative);
}

// --- installing -------------------------------------------------------------------------------

std::string LocalModelStore::sha256Hex(const fs::path& file) const {
    return crypto::sha256HexOfFile(file);
}

std::string LocalModelStore::verifyChecksum(const fs::path& file,
                                            std::string_view expectedSHA256) const {
    return matchingDigest(sha256Hex(file), expectedSHA256);
}

namespace {

// Two ids whose names run together ("a-b" version "c", "a" version "b-c") map to one file; the
// second must not overwrite, and later delete, the first one's model.
void refusePathOwnedByAnotherModel(const LocalModelManifest& manifest, const Text& id,
                                   std::string_view relativePath) {
    for (const auto& record : manifest.records) {
        if (record.relativePath == relativePath && !(record.id == id)) {
            throw LocalModelStoreError::invalidModelID();
        }
    }
}

bool isReferenced(const LocalModelManifest& manifest, const Text& relativePath) {
    return std::any_of(manifest.records.begin(), manifest.records.end(),
                       [&](const LocalModelRecord& r) { return r.relativePath == relativePath; });
}

// The new record first, every other record of its id dropped, the rest in their order.
std::vector<LocalModelRecord> replacingRecordsOfId(LocalModelManifest& manifest,
                                                   LocalModelRecord record) {
    std::vector<LocalModelRecord> replaced;
    std::vector<LocalModelRecord> records;
    records.reserve(manifest.records.size() + 1);
    records.push_back(std::move(record));
    for (auto& existing : manifest.records) {
        if (existing.id == records.front().id) {
            replaced.push_back(std::move(existing));
        } else {
            records.push_back(std::move(existing));
        }
    }
    manifest.records = std::move(records);
    return replaced;
}

} // namespace

LocalModelRecord LocalModelStore::recordVerifiedModel(const ModelRegistryEntry& entry,
                                                      const fs::path& file,
                                                      const std::string& digest,
                                                      Timestamp verifiedAt) const {
    const std::string relative = relativePath(file);
    LocalModelManifest manifest = loadManifest();
    refusePathOwnedByAnotherModel(manifest, entry.id, relative);

    LocalModelRecord record{entry.id,      entry.family,    entry.role,          entry.version,
                            digest,        entry.sizeBytes, entry.ramRequiredMB, relative,
                            clock_->now(), verifiedAt};
    const std::vector<LocalModelRecord> replaced = replacingRecordsOfId(manifest, record);
    writeManifest(manifest);

    // Only once the manifest names the new file do the old versions go. A file that some record
    // still names (the new one, or another model's) stays.
    for (const auto& old : replaced) {
        if (isReferenced(manifest, old.relativePath)) {
            continue;
        }
        try {
            const fs::path oldFile = filePath(old);
            if (fileSystem_->exists(oldFile)) {
                fileSystem_->remove(oldFile);
            }
        } catch (...) {
        }
    }
    return record;
}

LocalModelRecord LocalModelStore::recordInstalledModel(const ModelRegistryEntry& entry,
                                                       const fs::path& file,
                                                       Timestamp verifiedAt) const {
    const std::string digest = verifyChecksum(file, entry.sha256.view());
    WriteLock lock(*this);
    return recordVerifiedModel(entry, file, digest, verifiedAt);
}

void LocalModelStore::removeStaleWorkFiles() const {
    for (const auto role : kRoles) {
        const fs::path folder = modelsDirectory_ / role;
        try {
            if (!fileSystem_->isDirectory(folder)) {
                continue;
            }
            for (const auto& item : fileSystem_->listDirectory(folder)) {
                const std::string name = item.filename().string();
                if ((name.starts_with(kInstallPrefix) || name.starts_with(kBackupPrefix)) &&
                    !fileSystem_->isDirectory(item)) {
                    removeQuietly(*fileSystem_, item);
                }
            }
        } catch (...) {
            // Left-overs only waste space; they must not stop an installation.
        }
    }
}

void LocalModelStore::installDownloadedModel(const ModelRegistryEntry& entry,
                                             const fs::path& temporaryPath,
                                             const fs::path& destination,
                                             const std::optional<std::string>& knownSHA256) const {
    WriteLock lock(*this);
    // Installations run under the lock, so any work file found now belongs to one that died.
    removeStaleWorkFiles();

    const fs::path target = validatedPathUnderModelsDirectory(destination);
    const std::string relative = relativePath(target);
    refusePathOwnedByAnotherModel(loadManifest(), entry.id, relative);

    const fs::path folder = target.parent_path();
    fileSystem_->createDirectories(folder);
    const fs::path installFile = folder / (std::string(kInstallPrefix) + Uuid::random().string());
    const fs::path backupFile = folder / (std::string(kBackupPrefix) + Uuid::random().string());

    fileSystem_->move(temporaryPath, installFile);

    std::string digest;
    try {
        digest = matchingDigest(knownSHA256 ? *knownSHA256 : sha256Hex(installFile),
                                entry.sha256.view());
    } catch (...) {
        removeQuietly(*fileSystem_, installFile);
        throw;
    }

    const bool replacing = fileSystem_->exists(target);
    if (replacing) {
        try {
            fileSystem_->copyFile(target, backupFile);
        } catch (...) {
            removeQuietly(*fileSystem_, backupFile);
            removeQuietly(*fileSystem_, installFile);
            throw;
        }
    }

    try {
        fileSystem_->rename(installFile, target);
        recordVerifiedModel(entry, target, digest, clock_->now());
    } catch (...) {
        if (replacing) {
            try {
                fileSystem_->rename(backupFile, target);
            } catch (...) {
            }
        } else {
            removeQuietly(*fileSystem_, target);
        }
        removeQuietly(*fileSystem_, backupFile);
        removeQuietly(*fileSystem_, installFile);
        throw;
    }
    removeQuietly(*fileSystem_, backupFile);
    removeQuietly(*fileSystem_, installFile);
}

LocalModelRecord LocalModelStore::recordImportedModel(std::string_view role, std::string_view id,
                                                      std::string_view family,
                                                      std::string_view version,
                                                      const fs::path& given, Timestamp downloadedAt,
                                                      std::optional<Timestamp> verifiedAt) const {
    if (!isSafeModelID(id) || !isSafePathComponent(version)) {
        throw LocalModelStoreError::invalidModelID();
    }
    const std::string relative = relativePath(given);
    const fs::path file = validatedPathUnderModelsDirectory(given);
    std::string digest = sha256Hex(file);
    const auto size = fileSystem_->fileSize(file);

    WriteLock lock(*this);
    LocalModelManifest manifest = loadManifest();
    LocalModelRecord record{Text(id),          Text(family),
                            Text(role),        Text(version),
                            std::move(digest), size ? static_cast<std::int64_t>(*size) : 0,
                            std::nullopt,      relative,
                            downloadedAt,      verifiedAt};
    replacingRecordsOfId(manifest, record);
    writeManifest(manifest);
    return record;
}

LocalModelRecord LocalModelStore::recordImportedRewriteModel(
    std::string_view id, std::string_view family, std::string_view version, const fs::path& file,
    Timestamp downloadedAt, std::optional<Timestamp> verifiedAt) const {
    return recordImportedModel(LocalModelRole::rewrite, id, family, version, file, downloadedAt,
                               verifiedAt);
}

LocalModelRecord LocalModelStore::recordImportedTranscriptionModel(
    std::string_view id, std::string_view family, std::string_view version, const fs::path& file,
    Timestamp downloadedAt, std::optional<Timestamp> verifiedAt) const {
    return recordImportedModel(LocalModelRole::transcribe, id, family, version, file, downloadedAt,
                               verifiedAt);
}

// --- removing ---------------------------------------------------------------------------------

void LocalModelStore::removeInstalledModel(std::string_view id) const {
    // Without a models folder there is no manifest and so nothing to remove; taking the lock
    // would create the folder.
    if (!fileSystem_->exists(modelsDirectory_)) {
        return;
    }
    WriteLock lock(*this);
    LocalModelManifest manifest = loadManifest();
    const auto found = std::find_if(manifest.records.begin(), manifest.records.end(),
                                    [&](const LocalModelRecord& r) { return r.id == id; });
    if (found == manifest.records.end()) {
        return;
    }
    const fs::path file = filePath(*found);
    const Text relative = found->relativePath;
    std::erase_if(manifest.records, [&](const LocalModelRecord& r) { return r.id == id; });
    // An imported model of another id may name the same file; it keeps it.
    if (!isReferenced(manifest, relative) && fileSystem_->exists(file)) {
        fileSystem_->remove(file);
    }
    writeManifest(manifest);
}

LocalModelPruneResult LocalModelStore::pruneOrphanedModelFiles() const {
    return pruneOrphanedModelFiles({});
}

LocalModelPruneResult LocalModelStore::pruneOrphanedModelFiles(
    const std::vector<LocalModelRecord>& referencedRecords) const {
    if (!fileSystem_->exists(modelsDirectory_)) {
        return {};
    }
    WriteLock lock(*this);
    return prune(referencedRecords);
}

bool LocalModelStore::modelsDirectoryIsLink() const {
    return fileSystem_->isSymlink(modelsDirectory_);
}

LocalModelPruneResult
LocalModelStore::prune(const std::vector<LocalModelRecord>& referencedRecords) const {
    LocalModelPruneResult result;
    // A linked folder may be shared with other programs, whose files the manifest cannot name.
    if (modelsDirectoryIsLink()) {
        result.skippedBecause = "models clean-up skipped: the models folder is a symbolic link, "
                                "and nothing it points to is deleted";
        return result;
    }
    // The caller's records may have been read before an installation that finished since; the
    // manifest as it stands now is always honoured too, so a fresh model is never taken for a
    // stray. An unreadable manifest stops the prune: nothing is deleted blind.
    fileSystem_->removeAbandonedTemps(manifestPath());
    std::set<std::string> referenced;
    for (const auto& record : referencedRecords) {
        referenced.insert(record.relativePath.str());
    }
    for (const auto& record : loadManifest().records) {
        referenced.insert(record.relativePath.str());
    }

    std::vector<std::string_view> linkedRoles;
    for (const auto role : kRoles) {
        const fs::path folder = modelsDirectory_ / role;
        // A role folder that is a link may lead anywhere: nothing there is ours to delete.
        if (fileSystem_->isSymlink(folder)) {
            linkedRoles.push_back(role);
            continue;
        }
        if (!fileSystem_->isDirectory(folder)) {
            continue;
        }
        const std::string extension = "." + std::string(fileExtension(role));
        for (const auto& item : fileSystem_->listDirectory(folder)) {
            const std::string name = item.filename().string();
            if (name.starts_with('.') || item.extension().string() != extension ||
                !fileSystem_->isRegularFile(item) || !isSafePathComponent(item.stem().string())) {
                continue;
            }
            std::string relative = std::string(role) + "/" + name;
            if (referenced.contains(relative)) {
                continue;
            }
            try {
                fileSystem_->remove(item);
                result.removedRelativePaths.push_back(std::move(relative));
            } catch (...) {
                result.failedRelativePaths.push_back(std::move(relative));
            }
        }
    }
    if (!linkedRoles.empty()) {
        std::string names;
        for (const auto role : linkedRoles) {
            names += (names.empty() ? "" : " and ") + std::string(role);
        }
        result.skippedBecause = "models clean-up skipped in " + names +
                                ": the folder is a symbolic link, and nothing it points to is "
                                "deleted";
    }
    return result;
}

LocalModelSelectionDecision
LocalModelStore::installedRewriteDecision(std::optional<std::string_view> preferredID,
                                          std::optional<std::uint64_t> physicalMemoryBytes) const {
    return LocalModelSelectionPolicy{}.rewriteDecision(loadManifest().records, preferredID,
                                                       physicalMemoryBytes);
}

LocalModelSelectionDecision LocalModelStore::installedTranscriptionDecision(
    std::optional<std::string_view> preferredID,
    std::optional<std::uint64_t> physicalMemoryBytes) const {
    return LocalModelSelectionPolicy{}.transcriptionDecision(loadManifest().records, preferredID,
                                                             physicalMemoryBytes);
}

std::optional<LocalModelRecord>
LocalModelStore::installedRewriteRecord(std::optional<std::string_view> preferredID,
                                        std::optional<std::uint64_t> physicalMemoryBytes) const {
    return installedRewriteDecision(preferredID, physicalMemoryBytes).record;
}

std::optional<LocalModelRecord> LocalModelStore::installedTranscriptionRecord(
    std::optional<std::string_view> preferredID,
    std::optional<std::uint64_t> physicalMemoryBytes) const {
    return installedTranscriptionDecision(preferredID, physicalMemoryBytes).record;
}

} // namespace murla
