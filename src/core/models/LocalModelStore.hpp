#pragma once

// The models folder and its manifest. A model file appears under its final name only after its
// SHA-256 matched the registry entry and a rename put it there, and the manifest names it only
// after that; the store never deletes a file that a manifest record names.
//
// Layout below the models folder:
//   manifest.json                        the manifest
//   rewrite/<id>-<version>.gguf          an installed rewrite model
//   transcribe/<id>-<version>.bin        an installed transcription model
//   <role>/.install-<UUID>               a download being verified (only during an installation)
//   <role>/.backup-<UUID>                the file being replaced (only during an installation)
//   .store.lock                          serialises writers across processes
// Anything else in the folder (such as download resume data) is never touched.
//
// The store is a value and cheap to copy. Writing operations (manifest rewrites, installs,
// imports, removals, pruning) are serialised per models folder: by a mutex shared by every store
// on that folder in this process and by a file lock across processes, so that a prune can never
// run between an installation's rename and its manifest write. Operations run on the caller's
// thread and block.

#include "base/AppPaths.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"
#include "core/models/LocalModelStoreError.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct LocalModelPruneResult {
    std::vector<std::string> removedRelativePaths; // in the order met
    std::vector<std::string> failedRelativePaths;
    // Why a folder was left unpruned, one line for the log: the models folder or a role folder is
    // a symbolic link. Empty when everything was looked at.
    std::string skippedBecause;

    bool operator==(const LocalModelPruneResult&) const = default;
};

class LocalModelStore {
public:
    // `fileSystem` and `clock` must outlive every copy of the store.
    explicit LocalModelStore(std::filesystem::path modelsDirectory,
                             FileSystem& fileSystem = RealFileSystem::shared(),
                             const Clock& clock = SystemClock::shared());

    // $XDG_DATA_HOME/Murla/Models.
    static std::filesystem::path defaultModelsDirectory(const AppPaths& paths);

    const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }
    // The models folder itself is a symbolic link (a large folder moved to another disk, often
    // shared with other programs): its models are used, but nothing in it is cleaned up.
    bool modelsDirectoryIsLink() const;
    std::filesystem::path manifestPath() const;

    // --- path rules -------------------------------------------------------------------------
    // Not empty, not "." or "..", only A-Z a-z 0-9 . _ : - (no length limit).
    static bool isSafePathComponent(std::string_view text);
    static bool isSafeModelID(std::string_view id) { return isSafePathComponent(id); }
    static bool isRole(std::string_view role);
    // "gguf" for rewrite, "bin" for transcribe, empty for anything else.
    static std::string_view fileExtension(std::string_view role);
    // role + "/" + safe name + "." + the role's extension, exactly; otherwise unsafeModelPath.
    static std::string validatedRelativePath(std::string_view relativePath);
    // The candidate with links resolved and "." / ".." removed, when it lies strictly inside the
    // (equally resolved) models folder or one of its role folders, wherever a linked role folder
    // leads; otherwise unsafeModelPath.
    std::filesystem::path validatedPathUnderModelsDirectory(const std::filesystem::path& url) const;
    // The valid relative path of a file inside the models folder ("<role>/<name>", also inside a
    // linked role folder); otherwise unsafeModelPath.
    std::string relativePath(const std::filesystem::path& url) const;

    // --- manifest ---------------------------------------------------------------------------
    // Creates the models folder (with parents) when nothing exists at its path.
    void ensureDirectoryExists() const;
    // A missing file is the empty manifest (schema 1); an unreadable or undecodable one throws and
    // is left alone.
    LocalModelManifest loadManifest() const;
    void saveManifest(const LocalModelManifest& manifest) const;
    std::optional<LocalModelRecord> installedRecord(std::string_view id) const;

    // The selection policy (margin 512 MB) over every manifest record; throws what reading the
    // manifest throws. Defined with the policy.
    LocalModelSelectionDecision
    installedRewriteDecision(std::optional<std::string_view> preferredID,
                             std::optional<std::uint64_t> physicalMemoryBytes) const;
    LocalModelSelectionDecision
    installedTranscriptionDecision(std::optional<std::string_view> preferredID,
                                   std::optional<std::uint64_t> physicalMemoryBytes) const;
    std::optional<LocalModelRecord>
    installedRewriteRecord(std::optional<std::string_view> preferredID,
                           std::optional<std::uint64_t> physicalMemoryBytes) const;
    std::optional<LocalModelRecord>
    installedTranscriptionRecord(std::optional<std::string_view> preferredID,
                                 std::optional<std::uint64_t> physicalMemoryBytes) const;

    // --- locations --------------------------------------------------------------------------
    // Where a download of the entry is installed: role/<id>-<version>.<ext>, resolved. Throws
    // invalidModelID for an unsafe id, version or role, unsafeModelPath when it leads outside.
    std::filesystem::path localPath(const ModelRegistryEntry& entry) const;
    // The installed file of a record, resolved; unsafeModelPath when its path is not acceptable.
    std::filesystem::path filePath(const LocalModelRecord& record) const;

    // --- installing -------------------------------------------------------------------------
    // The file's digest when it equals `expectedSHA256` (letter case ignored); otherwise
    // checksumMismatch.
    std::string verifyChecksum(const std::filesystem::path& filePath,
                               std::string_view expectedSHA256) const;
    // Records a file already in place after checking its digest against the entry's.
    LocalModelRecord recordInstalledModel(const ModelRegistryEntry& entry,
                                          const std::filesystem::path& filePath,
                                          Timestamp verifiedAt) const;
    // Moves a finished download (anywhere on disk) into place once its digest matches the
    // entry's, replacing an earlier file of the model, and records it. On any failure the
    // destination and manifest are as they were and no hidden work file is left; the temporary
    // file is consumed once it has been moved in. `knownSHA256`, when given, is the digest of
    // the file's bytes computed while a download wrote them into our private staging folder; it
    // spares re-reading a multi-gigabyte file.
    void installDownloadedModel(const ModelRegistryEntry& entry,
                                const std::filesystem::path& temporaryPath,
                                const std::filesystem::path& destination,
                                const std::optional<std::string>& knownSHA256 = std::nullopt) const;
    // Records a model file that already lies inside the models folder; no file is deleted.
    LocalModelRecord recordImportedRewriteModel(std::string_view id, std::string_view family,
                                                std::string_view version,
                                                const std::filesystem::path& filePath,
                                                Timestamp downloadedAt,
                                                std::optional<Timestamp> verifiedAt) const;
    LocalModelRecord recordImportedTranscriptionModel(std::string_view id, std::string_view family,
                                                      std::string_view version,
                                                      const std::filesystem::path& filePath,
                                                      Timestamp downloadedAt,
                                                      std::optional<Timestamp> verifiedAt) const;

    // --- removing ---------------------------------------------------------------------------
    // Deletes the model's file and its records; an id that is not installed is no error.
    void removeInstalledModel(std::string_view id) const;
    // Deletes model files in the role folders that no record names. Files named by the current
    // manifest are always kept, also when `referencedRecords` was read before a later install.
    // Nothing is deleted through a symbolic link: a models folder or role folder that is one is
    // used as any other but left as it is, and `skippedBecause` says so.
    LocalModelPruneResult pruneOrphanedModelFiles() const;
    LocalModelPruneResult
    pruneOrphanedModelFiles(const std::vector<LocalModelRecord>& referencedRecords) const;

private:
    struct Shared;
    class WriteLock;

    void writeManifest(const LocalModelManifest& manifest) const;
    LocalModelRecord recordVerifiedModel(const ModelRegistryEntry& entry,
                                         const std::filesystem::path& filePath,
                                         const std::string& digest, Timestamp verifiedAt) const;
    LocalModelRecord recordImportedModel(std::string_view role, std::string_view id,
                                         std::string_view family, std::string_view version,
                                         const std::filesystem::path& filePath,
                                         Timestamp downloadedAt,
                                         std::optional<Timestamp> verifiedAt) const;
    LocalModelPruneResult prune(const std::vector<LocalModelRecord>& referencedRecords) const;
    void removeStaleWorkFiles() const;
    std::string sha256Hex(const std::filesystem::path& filePath) const;

    std::filesystem::path modelsDirectory_;
    FileSystem* fileSystem_;
    const Clock* clock_;
    std::shared_ptr<Shared> shared_;
};

} // namespace murla
