/*
 * Keeps what an interrupted model download needs to continue: one JSON envelope per registry
 * entry, with the resume data in base64, which in turn names a partial file. Saving writes the
 * envelope, and loading returns its data only if the validator accepts it, otherwise clearing the
 * entry. The envelope is the only link to its partial file, so clearing reads it before deleting
 * it, and pruning treats a partial file that no readable envelope names as an orphan.
 */
#include "core/models/LocalModelDownloadResumeStore.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/models/LocalModelStoreError.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"

#include <set>

namespace murla {

namespace fs = std::filesystem;

// The file system and clock are held by address, so both must outlive the store and its copies.
LocalModelDownloadResumeStore::LocalModelDownloadResumeStore(fs::path directory,
                                                             fs::path partialDirectory,
                                                             FileSystem& fileSystem,
                                                             const Clock& clock)
    : directory_(std::move(directory)), partialDirectory_(std::move(partialDirectory)),
      fileSystem_(&fileSystem), clock_(&clock) {}

LocalModelDownloadResumeStore
LocalModelDownloadResumeStore::forModelsDirectory(const fs::path& modelsDirectory,
                                                  FileSystem& fileSystem, const Clock& clock) {
    return LocalModelDownloadResumeStore(modelsDirectory / ".resume",
                                         modelsDirectory / ".downloads", fileSystem, clock);
}

// The three tokens become part of a file name, so an empty or unsuitable one throws before any
// path is built. Id "m", version "2" and hash "ab" give "m-2-ab.resume"; a new version or hash
// gives another name, so older resume data is not picked up for it.
fs::path LocalModelDownloadResumeStore::resumeDataPath(const ModelRegistryEntry& entry) const {
    for (const Text* token : {&entry.id, &entry.version, &entry.sha256}) {
        if (token->str().empty() || !LocalModelStore::isSafePathComponent(token->view())) {
            throw LocalModelStoreError::invalidModelID();
        }
    }
    return directory_ /
           (entry.id.str() + "-" + entry.version.str() + "-" + entry.sha256.str() + ".resume");
}

void LocalModelDownloadResumeStore::save(const Bytes& data, const ModelRegistryEntry& entry) const {
    // Unusable data also drops what was saved earlier, so a later load cannot return a stale
    // state.
    if (data.empty() || !LocalModelResumeDataValidator::isLikelyResumeData(data)) {
        clear(entry);
        return;
    }
    const fs::path file = resumeDataPath(entry);
    fileSystem_->createDirectories(directory_);
    OrderedJson envelope = OrderedJson::object();
    envelope["schemaVersion"] = 1;
    envelope["savedAt"] = secondsSinceReferenceDate(clock_->now());
    envelope["resumeData"] = crypto::base64Encode(data);
    // Mode 0600 lets only the owning user read or write the envelope.
    fileSystem_->writeAtomic(file, encodeJson(envelope), 0600);
}

void LocalModelDownloadResumeStore::clear(const ModelRegistryEntry& entry) const {
    const fs::path file = resumeDataPath(entry);
    if (!fileSystem_->exists(file)) {
        return;
    }
    try {
        // The partial file goes first, because its path is known only from the envelope removed
        // below.
        if (const auto data = readEnvelope(file)) {
            if (const auto partial = ownedPartialFile(*data)) {
                removeQuietly(*partial);
            }
        }
    } catch (const std::exception&) {
        // An unreadable file is removed all the same.
    }
    fileSystem_->remove(file);
}

std::optional<Bytes> LocalModelDownloadResumeStore::load(const ModelRegistryEntry& entry) const {
    const fs::path file = resumeDataPath(entry);
    if (!fileSystem_->exists(file)) {
        return std::nullopt;
    }
    // A failed read throws and leaves the envelope in place; only content that was read and
    // rejected is cleared.
    const auto data = readEnvelope(file); // read errors propagate
    if (data && !data->empty() && LocalModelResumeDataValidator::isLikelyResumeData(*data)) {
        return data;
    }
    // A failed cleanup is swallowed, so the caller still gets "nothing to resume".
    try {
        clear(entry);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Bytes> LocalModelDownloadResumeStore::readEnvelope(const fs::path& file) const {
    // Reading stays outside the try: an I/O failure reaches the caller, while a decoding error
    // counts as no data.
    const std::string text = fileSystem_->readFile(file);
    try {
        const OrderedJson document = parseJson(text);
        const JsonReader reader(document);
        reader.requireInt64("schemaVersion");
        reader.requireDouble("savedAt");
        return crypto::base64Decode(reader.requireString("resumeData"));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The path comes from stored data and may lead to a deletion, so it counts only if it names a
// regular file directly inside the partial directory. Normalizing first matters: ".downloads/../x"
// becomes "x", whose parent no longer matches.
std::optional<fs::path> LocalModelDownloadResumeStore::ownedPartialFile(const Bytes& data) const {
    const auto resume = LocalModelResumeData::parse(data);
    if (!resume) {
        return std::nullopt;
    }
    const fs::path partial = fs::path(resume->partialPath).lexically_normal();
    if (partial.parent_path() != partialDirectory_.lexically_normal() ||
        !LocalModelStore::isSafePathComponent(partial.filename().string()) ||
        !fileSystem_->isRegularFile(partial)) {
        return std::nullopt;
    }
    return partial;
}

void LocalModelDownloadResumeStore::removeQuietly(const fs::path& path) const {
    try {
        fileSystem_->remove(path);
    } catch (const std::exception&) {
    }
}

std::vector<std::string> LocalModelDownloadResumeStore::prunePartialFiles() const {
    std::vector<std::string> removed;
    if (!fileSystem_->isDirectory(partialDirectory_)) {
        return removed;
    }
    // References are gathered in full before anything is deleted. An envelope that fails to read
    // or decode protects no file.
    std::set<fs::path> referenced;
    if (fileSystem_->isDirectory(directory_)) {
        for (const fs::path& file : fileSystem_->listDirectory(directory_)) {
            try {
                if (const auto data = readEnvelope(file)) {
                    if (const auto partial = ownedPartialFile(*data)) {
                        referenced.insert(*partial);
                    }
                }
            } catch (const std::exception&) {
            }
        }
    }
    for (const fs::path& file : fileSystem_->listDirectory(partialDirectory_)) {
        // Referenced paths were stored normalized, so the listed path must be too, or the lookup
        // would miss it and delete a resumable file.
        const fs::path normal = file.lexically_normal();
        if (!referenced.contains(normal) && fileSystem_->isRegularFile(normal)) {
            removeQuietly(normal);
            removed.push_back(normal.filename().string());
        }
    }
    return removed;
}

} // namespace murla
