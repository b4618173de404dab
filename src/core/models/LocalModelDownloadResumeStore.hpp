#pragma once

// Resume data of interrupted model downloads, one small JSON file per registry entry under
// "<models>/.resume/<id>-<version>-<sha256>.resume", so a paused download continues where it
// stopped, also after a restart. The file is {"schemaVersion": 1, "savedAt": seconds since
// 2001-01-01, "resumeData": Base64}. Only data that passes the resume data check is saved or
// handed back; unusable content is removed when met. Clearing an entry's resume data also deletes
// the partial download it names when that lies in our staging folder ("<models>/.downloads").

#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla {

class LocalModelDownloadResumeStore {
public:
    // `fileSystem` and `clock` must outlive the store.
    LocalModelDownloadResumeStore(std::filesystem::path directory,
                                  std::filesystem::path partialDirectory,
                                  FileSystem& fileSystem = RealFileSystem::shared(),
                                  const Clock& clock = SystemClock::shared());
    // ".resume" and ".downloads" inside the models folder.
    static LocalModelDownloadResumeStore
    forModelsDirectory(const std::filesystem::path& modelsDirectory,
                       FileSystem& fileSystem = RealFileSystem::shared(),
                       const Clock& clock = SystemClock::shared());

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& partialDirectory() const { return partialDirectory_; }

    // Empty or unusable data clears the entry instead. Throws LocalModelStoreError
    // (invalidModelID) for an unsafe id, version or checksum, and file-system errors.
    void save(const Bytes& data, const ModelRegistryEntry& entry) const;
    // A missing file is no error.
    void clear(const ModelRegistryEntry& entry) const;
    // The stored data when usable; unusable content is removed and reads as nothing. Throws
    // invalidModelID and read errors.
    std::optional<Bytes> load(const ModelRegistryEntry& entry) const;
    std::filesystem::path resumeDataPath(const ModelRegistryEntry& entry) const;

    // Deletes files of the staging folder that no resume file names (downloads that died).
    // Returns the names removed.
    std::vector<std::string> prunePartialFiles() const;

private:
    std::optional<Bytes> readEnvelope(const std::filesystem::path& file) const;
    // The partial file named by resume data, when it lies directly inside our staging folder.
    std::optional<std::filesystem::path> ownedPartialFile(const Bytes& data) const;
    void removeQuietly(const std::filesystem::path& path) const;

    std::filesystem::path directory_;
    std::filesystem::path partialDirectory_;
    FileSystem* fileSystem_;
    const Clock* clock_;
};

} // namespace murla
