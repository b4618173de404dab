/*
 * Keeps each owner's unfinished cloud dictations in an encrypted registry, with their staged audio
 * in a folder beside it. Loading, changing and removing jobs go through readRegistry, which
 * decrypts the list, drops expired or unusable jobs and sweeps stray audio; changes then go back
 * through writeRegistry, which replaces the whole registry. These calls take the mutex first and
 * then a lock file shared by all copies of the program, and hold both to the end. Claims use a
 * separate lock file per request, taken before the job is loaded, so that one holder at a time
 * works on it.
 */
#include "core/storage/PendingCloudVoiceJobStore.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "core/storage/EncryptedEnvelope.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace murla {

namespace fs = std::filesystem;
using JobStoreError = PendingCloudVoiceJobStoreError;

namespace {

// Compared with a count of graphemes, not bytes.
constexpr std::size_t kMaximumAudioFileNameLength = 80;

// Changes A to Z only, whatever the locale: 'F' is 70 - 65 + 97 = 102, which is 'f'. Other bytes
// pass through unchanged, so UTF-8 text is not damaged.
std::string ownerIDAsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// The id becomes a folder name, and 64 hex digits can hold no separator or dot, so it names a
// folder directly below the root and cannot coincide with "claims". Both letter cases are
// accepted. The unsigned char parameter matters because isxdigit is undefined for negative values.
bool isOwnerID(const std::string& id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

void checkOwner(const CloudVoiceOwnerScope& owner) {
    if (!isOwnerID(owner.id())) {
        throw JobStoreError(JobStoreError::Case::invalidOwnerScope);
    }
}

// Replaces the first job with the same request id in place, or appends.
void replaceOrAppend(std::vector<PendingCloudVoiceJob>& jobs, PendingCloudVoiceJob job) {
    // Matching is by exact text, so the same UUID in another letter case counts as a different
    // request.
    auto existing = std::find_if(jobs.begin(), jobs.end(), [&](const PendingCloudVoiceJob& j) {
        return j.clientRequestID == job.clientRequestID;
    });
    if (existing != jobs.end()) {
        *existing = std::move(job);
    } else {
        jobs.push_back(std::move(job));
    }
}

} // namespace

const char* PendingCloudVoiceJobStoreError::what() const noexcept {
    // Each case returns a string literal, so the pointer stays valid even after the exception
    // object is gone.
    switch (case_) {
    case Case::invalidOwnerScope:
        return "Cloud dictation owner scope is invalid.";
    case Case::invalidAudioFileName:
        return "Pending cloud dictation audio metadata is invalid.";
    case Case::ownerMismatch:
        return "Pending cloud dictation belongs to another account.";
    case Case::corruptRegistry:
        return "Pending cloud dictation metadata was corrupt and has been removed.";
    case Case::missingEncryptionKey:
        return "Pending cloud dictation encryption key is unavailable.";
    case Case::invalidEncryptionKeyLength:
        return "Pending cloud dictation encryption key must be 32 bytes.";
    case Case::audioCleanupFailed:
        return "Pending cloud dictation audio could not be removed safely.";
    }
    return "";
}

std::string PendingCloudVoiceJobStoreError::userMessage() const {
    return what();
}

PendingCloudVoiceJobStore::PendingCloudVoiceJobStore(fs::path rootDirectory, FileSystem& fileSystem,
                                                     KeyProvider keyProvider)
    : rootDirectory_(std::move(rootDirectory)), fileSystem_(fileSystem),
      keyProvider_(std::move(keyProvider)) {}

fs::path PendingCloudVoiceJobStore::defaultRootDirectory(const AppPaths& paths) {
    return paths.dataHome / kApplicationId / "pending-cloud-voice";
}

// Accepts a bare file name whose stem is a UUID, with any extension. The name is later joined to
// the audio folder, so separators and ".." are refused. "notes.wav" fails because its stem is no
// UUID.
bool PendingCloudVoiceJobStore::isValidAudioFileName(std::string_view fileName) {
    if (fileName.empty() || fileName.find('/') != std::string_view::npos ||
        fileName.find("..") != std::string_view::npos ||
        unicode::graphemeCount(fileName) > kMaximumAudioFileNameLength) {
        return false;
    }
    // stem() drops only the last extension, so a name with two of them keeps the first in the stem
    // and does not parse.
    const fs::path name{std::string(fileName)};
    return Uuid::parse(name.stem().string()).has_value();
}

// Builds the one name a request's audio has for a given extension, so staging the same request
// again reaches the same file. The id is lower-cased first, which makes both spellings of a UUID
// give the same name.
std::string PendingCloudVoiceJobStore::pendingAudioFileName(const fs::path& recording,
                                                            std::string_view clientRequestID) {
    const std::string stem = ownerIDAsciiLower(std::string(clientRequestID));
    if (!Uuid::parse(stem)) {
        throw JobStoreError(JobStoreError::Case::invalidAudioFileName);
    }
    std::string extension = recording.extension().string();
    // extension() includes the dot: "clip.WAV" gives ".WAV" and then "wav". A recording with no
    // extension, or with just a trailing dot, has a size of 0 or 1 and falls back to "wav".
    extension = extension.size() > 1 ? ownerIDAsciiLower(extension.substr(1)) : "wav";
    return stem + "." + extension;
}

fs::path PendingCloudVoiceJobStore::ownerDirectory(const CloudVoiceOwnerScope& owner) const {
    return rootDirectory_ / owner.id();
}

fs::path PendingCloudVoiceJobStore::registryPath(const CloudVoiceOwnerScope& owner) const {
    return ownerDirectory(owner) / "registry.json";
}

fs::path PendingCloudVoiceJobStore::audioDirectory(const CloudVoiceOwnerScope& owner) const {
    return ownerDirectory(owner) / "audio";
}

// Asks the provider on each call and keeps no copy in the store. Whatever the provider throws is
// reported as a missing key, while a key of the wrong size has its own error.
Bytes PendingCloudVoiceJobStore::key() const {
    Bytes key;
    try {
        key = keyProvider_();
    } catch (...) {
        throw JobStoreError(JobStoreError::Case::missingEncryptionKey);
    }
    if (key.size() != crypto::kAesGcmKeySize) {
        throw JobStoreError(JobStoreError::Case::invalidEncryptionKeyLength);
    }
    return key;
}

void PendingCloudVoiceJobStore::makePrivateDirectory(const fs::path& path) {
    fileSystem_.createDirectories(path, 0700);
    // An existing folder is tightened too.
    fileSystem_.setPermissions(path, 0700);
}

// The caller must keep the returned lock in a local for the whole operation, as it is released
// when that object goes. An empty result means that there is no root folder yet, not that locking
// failed.
std::optional<FileLock> PendingCloudVoiceJobStore::lockAcrossCopies(bool creating) {
    // Nothing stored yet and nothing to store: no folder is made just to read nothing.
    if (!creating && !fileSystem_.exists(rootDirectory_)) {
        return std::nullopt;
    }
    makePrivateDirectory(rootDirectory_);
    // One lock file serves all owners. It lies in the root because an owner's folder can be
    // removed while the lock is held.
    return FileLock(rootDirectory_ / "registries.lock");
}

void PendingCloudVoiceJobStore::removeOwnerFolderQuietly(const CloudVoiceOwnerScope& owner) {
    // Failures are swallowed so that a caller about to report a corrupt registry or a wrong owner
    // still throws that error instead of this one.
    try {
        fileSystem_.removeAll(ownerDirectory(owner));
    } catch (const std::exception&) {
        // The next read finds the same content and tries again.
    }
}

std::vector<PendingCloudVoiceJob>
PendingCloudVoiceJobStore::decryptRegistry(const CloudVoiceOwnerScope& owner,
                                           const std::string& stored) {
    // The key comes first: without it nothing can be judged, and nothing may be deleted.
    const Bytes storeKey = key();
    std::vector<PendingCloudVoiceJob> jobs;
    // Covers every step from envelope to single job, so one job that cannot be decoded condemns
    // the whole registry, and the folder goes with its audio. Exception types not caught below
    // pass through and leave the folder in place.
    try {
        const auto envelope = decodeJson<EncryptedEnvelope>(stored);
        if (!envelope.isCurrentFormat()) {
            throw JobStoreError(JobStoreError::Case::corruptRegistry);
        }
        // The associated data must equal what writeRegistry sealed with; otherwise authentication
        // fails and the content is treated as corrupt.
        const std::string plaintext = envelope.open(storeKey, kAssociatedData);
        const OrderedJson document = parseJson(plaintext);
        for (const auto& element : JsonReader(document).asArray()) {
            jobs.push_back(element.as<PendingCloudVoiceJob>());
        }
    } catch (const JobStoreError&) {
        removeOwnerFolderQuietly(owner);
        throw;
    } catch (const DecodingError&) {
        removeOwnerFolderQuietly(owner);
        throw JobStoreError(JobStoreError::Case::corruptRegistry);
    } catch (const crypto::CryptoError&) {
        removeOwnerFolderQuietly(owner);
        throw JobStoreError(JobStoreError::Case::corruptRegistry);
    } catch (const nlohmann::json::exception&) {
        removeOwnerFolderQuietly(owner);
        throw JobStoreError(JobStoreError::Case::corruptRegistry);
    }
    // The key and associated data do not depend on the owner, so a registry taken from another
    // owner's folder would decrypt without error. This comparison is what detects it.
    for (const auto& job : jobs) {
        if (job.ownerScopeID != owner.id()) {
            removeOwnerFolderQuietly(owner);
            throw JobStoreError(JobStoreError::Case::ownerMismatch);
        }
    }
    return jobs;
}

// Besides reading, this deletes files and may rewrite the registry, so callers hold mutex_ and
// have called lockAcrossCopies. Jobs come back oldest first. With keepFolderWithoutRegistry set, a
// folder that has audio but no registry yet is left alone.
PendingCloudVoiceJobStore::Registry
PendingCloudVoiceJobStore::readRegistry(const CloudVoiceOwnerScope& owner, Timestamp now,
                                        bool keepFolderWithoutRegistry) {
    checkOwner(owner);
    // A write cut short by a crash leaves its temp file; opening sweeps it.
    fileSystem_.removeAbandonedTemps(registryPath(owner));
    // Without a registry there is nothing to decrypt, so the key is not requested on this path.
    if (!fileSystem_.exists(registryPath(owner))) {
        // Staged audio without a registry belongs to no job.
        if (!keepFolderWithoutRegistry && fileSystem_.exists(ownerDirectory(owner))) {
            removeOwnerFolderQuietly(owner);
        }
        return {};
    }
    // A read error (as opposed to unreadable content) is passed on and deletes nothing.
    std::string stored = fileSystem_.readFile(registryPath(owner));
    std::vector<PendingCloudVoiceJob> storedJobs = decryptRegistry(owner, stored);

    const fs::path audio = audioDirectory(owner);
    std::vector<PendingCloudVoiceJob> kept;
    for (auto& job : storedJobs) {
        // Expiry is inclusive: a job is expired at the very moment of expiresAt. It applies at any
        // stage, also to jobs already known to the server.
        if (now >= job.expiresAt) {
            try {
                // The audio goes before the entry. If deleting it fails, control falls through to
                // the push_back below, so the file still has a job naming it.
                deleteAudio(owner, job.audioFileName);
                continue;
            } catch (const JobStoreError&) {
                // Kept until a later read manages to delete its audio.
            }
        } else if (!job.objectKey && !job.cloudJobID && !job.completedResult) {
            // With no object key, cloud job id or result, the local recording is all the job has
            // to continue from. If that file is missing or its name is invalid, the job is
            // dropped.
            const bool hasAudio = job.audioFileName && isValidAudioFileName(*job.audioFileName) &&
                                  fileSystem_.exists(audio / *job.audioFileName);
            if (!hasAudio) {
                continue;
            }
        }
        // Moving empties the element but not the vector, so storedJobs.size() still gives the
        // original count for the comparison further down.
        kept.push_back(std::move(job));
    }

    // Built from the kept jobs only, and after the expiry pass, so that files left by dropped jobs
    // and by interrupted staging copies are swept, while audio a kept job names survives.
    std::set<std::string> named;
    for (const auto& job : kept) {
        if (job.audioFileName) {
            named.insert(*job.audioFileName);
        }
    }
    std::vector<fs::path> entries;
    try {
        entries = fileSystem_.listDirectory(audio);
    } catch (const std::exception&) {
        // No audio folder, or one that cannot be listed: nothing to sweep.
    }
    for (const auto& entry : entries) {
        if (named.count(entry.filename().string()) == 0) {
            try {
                fileSystem_.remove(entry);
            } catch (const std::exception&) {
                // Swept again on the next read.
            }
        }
    }

    Registry registry;
    // Jobs are dropped here but never altered, so comparing the sizes is enough to tell whether
    // the file is out of date. If none are left, writeRegistry removes the folder.
    if (kept.size() != storedJobs.size()) {
        writeRegistry(owner, kept);
    } else {
        // The exact stored bytes are kept so that stageAudioJob can put them back on failure. They
        // are unset if the registry was absent or has just been rewritten.
        registry.storedBytes = std::move(stored);
    }
    registry.jobs = kept;
    // A stable sort keeps jobs with the same createdAt in their stored order.
    std::stable_sort(registry.jobs.begin(), registry.jobs.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    return registry;
}

void PendingCloudVoiceJobStore::writeRegistry(const CloudVoiceOwnerScope& owner,
                                              const std::vector<PendingCloudVoiceJob>& jobs) {
    // An empty list is represented by having no folder at all, so this branch also deletes any
    // audio still in it. Errors from the removal reach the caller.
    if (jobs.empty()) {
        if (fileSystem_.exists(ownerDirectory(owner))) {
            fileSystem_.removeAll(ownerDirectory(owner));
        }
        return;
    }
    makePrivateDirectory(rootDirectory_);
    makePrivateDirectory(ownerDirectory(owner));
    OrderedJson array = OrderedJson::array();
    for (const auto& job : jobs) {
        array.push_back(toJson(job));
    }
    const std::string plaintext = encodeJson(array, {.sortKeys = true});
    // key() can throw here, before the registry file is touched, so a missing key leaves the
    // previous registry as it was.
    const EncryptedEnvelope envelope = EncryptedEnvelope::seal(key(), plaintext, kAssociatedData);
    fileSystem_.writeAtomic(registryPath(owner), encodeJson(toJson(envelope)), 0600);
    fileSystem_.setPermissions(registryPath(owner), 0600);
}

// No name, an invalid name and a file already gone all count as done. Only a file that is still
// there or cannot be removed raises audioCleanupFailed, which callers use to keep the job's entry.
void PendingCloudVoiceJobStore::deleteAudio(const CloudVoiceOwnerScope& owner,
                                            const std::optional<std::string>& name) {
    if (!name || !isValidAudioFileName(*name)) {
        return;
    }
    const fs::path file = audioDirectory(owner) / *name;
    if (!fileSystem_.exists(file)) {
        return;
    }
    try {
        fileSystem_.remove(file);
    } catch (const std::exception&) {
        throw JobStoreError(JobStoreError::Case::audioCleanupFailed);
    }
    // Checks the outcome as well, for a removal that reports no error but leaves the file in
    // place.
    if (fileSystem_.exists(file)) {
        throw JobStoreError(JobStoreError::Case::audioCleanupFailed);
    }
}

// The caller already holds mutex_ and has checked the owner. With copy set the recording stays
// where it was; otherwise it is moved. Audio already stored under the same name is replaced.
std::string PendingCloudVoiceJobStore::retainAudioLocked(const fs::path& recording,
                                                         const CloudVoiceOwnerScope& owner,
                                                         std::string_view clientRequestID,
                                                         bool copy) {
    const std::string name = pendingAudioFileName(recording, clientRequestID);
    makePrivateDirectory(rootDirectory_);
    makePrivateDirectory(ownerDirectory(owner));
    makePrivateDirectory(audioDirectory(owner));
    const fs::path final = audioDirectory(owner) / name;
    if (copy) {
        // The recording reaches its final name only as a complete copy.
        const fs::path staging =
            audioDirectory(owner) / ("." + name + "." + Uuid::random().string() + ".staging");
        try {
            // The staging file is in the audio folder itself, so the later rename stays within one
            // directory. Its random part keeps separate attempts from sharing a name.
            fileSystem_.copyFile(recording, staging);
            fileSystem_.setPermissions(staging, 0600);
            // The earlier audio is removed only once the new copy is complete, so a failed copy
            // leaves it untouched.
            if (fileSystem_.exists(final)) {
                fileSystem_.remove(final);
            }
            fileSystem_.rename(staging, final);
        } catch (...) {
            // The inner try keeps a failed cleanup from replacing the original error, which the
            // bare throw below passes on.
            try {
                fileSystem_.remove(staging);
            } catch (const std::exception&) {
                // Swept as an orphan on the next read.
            }
            throw;
        }
    } else {
        if (fileSystem_.exists(final)) {
            fileSystem_.remove(final);
        }
        fileSystem_.move(recording, final);
    }
    fileSystem_.setPermissions(final, 0600);
    return name;
}

std::vector<PendingCloudVoiceJob> PendingCloudVoiceJobStore::load(const CloudVoiceOwnerScope& owner,
                                                                  Timestamp now) {
    std::lock_guard lock(mutex_);
    const auto acrossCopies = lockAcrossCopies(false);
    // Even a plain load can drop jobs, sweep files and rewrite the registry. The owner is checked
    // inside readRegistry.
    return readRegistry(owner, now, false).jobs;
}

void PendingCloudVoiceJobStore::upsert(PendingCloudVoiceJob job, const CloudVoiceOwnerScope& owner,
                                       Timestamp now) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    // Refused before anything is written, because a job with a foreign owner id in this registry
    // would make the next read reject and remove the whole folder.
    if (job.ownerScopeID != owner.id()) {
        throw JobStoreError(JobStoreError::Case::ownerMismatch);
    }
    const auto acrossCopies = lockAcrossCopies(true);
    // Passes true so that audio placed by retainAudio before the owner's first registry exists is
    // not deleted here.
    std::vector<PendingCloudVoiceJob> jobs = readRegistry(owner, now, true).jobs;
    // The time stored is now, whatever the caller had set.
    job.updatedAt = now;
    replaceOrAppend(jobs, std::move(job));
    writeRegistry(owner, jobs);
}

PendingCloudVoiceJob PendingCloudVoiceJobStore::stageAudioJob(PendingCloudVoiceJob job,
                                                              const fs::path& recording,
                                                              const CloudVoiceOwnerScope& owner,
                                                              bool copy, Timestamp now) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    if (job.ownerScopeID != owner.id()) {
        throw JobStoreError(JobStoreError::Case::ownerMismatch);
    }
    // Both locks stay held from the first read to the end of any rollback, so other store calls
    // that take them do not see the half-finished state.
    const auto acrossCopies = lockAcrossCopies(true);
    const Registry previous = readRegistry(owner, now, false);
    const std::string name = pendingAudioFileName(recording, job.clientRequestID);
    job.audioFileName = name;
    job.updatedAt = now;
    std::vector<PendingCloudVoiceJob> jobs = previous.jobs;
    replaceOrAppend(jobs, job);
    // The entry is written before the recording is touched. If the program stops between the two
    // steps, the recording is still in its old place, and the next read drops a fresh job that has
    // no audio.
    writeRegistry(owner, jobs);
    try {
        retainAudioLocked(recording, owner, job.clientRequestID, copy);
    } catch (...) {
        // If an earlier job already used this name, the file may be that job's audio, so the
        // rollback must not delete it. A job without a file name never compares equal.
        const bool nameWasInUse =
            std::any_of(previous.jobs.begin(), previous.jobs.end(),
                        [&](const PendingCloudVoiceJob& j) { return j.audioFileName == name; });
        try {
            if (!nameWasInUse) {
                deleteAudio(owner, name);
            }
            // Restores the registry byte for byte when its bytes are known. For an owner's first
            // job there are none and the earlier list is empty, so writeRegistry removes the new
            // folder instead.
            if (previous.storedBytes) {
                fileSystem_.writeAtomic(registryPath(owner), *previous.storedBytes, 0600);
            } else {
                writeRegistry(owner, previous.jobs);
            }
        } catch (const std::exception&) {
            // Should the rollback fail, the next read drops the job: it has neither keys nor audio.
        }
        // Reports the error from storing the audio, even if the rollback failed as well.
        throw;
    }
    // The returned job carries the audio file name and update time that were stored, which the
    // caller's own copy lacks.
    return job;
}

void PendingCloudVoiceJobStore::remove(std::string_view clientRequestID,
                                       const CloudVoiceOwnerScope& owner, bool removeAudio,
                                       Timestamp now) {
    std::lock_guard lock(mutex_);
    std::vector<PendingCloudVoiceJob> kept;
    std::vector<PendingCloudVoiceJob> removed;
    const auto acrossCopies = lockAcrossCopies(false);
    for (auto& job : readRegistry(owner, now, false).jobs) {
        (job.clientRequestID == clientRequestID ? removed : kept).push_back(std::move(job));
    }
    // Audio goes before the entry: if a file cannot be deleted, the error leaves the registry
    // unchanged, still naming the job, and the removal can be repeated.
    if (removeAudio) {
        for (const auto& job : removed) {
            deleteAudio(owner, job.audioFileName);
        }
    }
    // With removeAudio false the files are spared only while other jobs remain. Removing the last
    // job empties the list, and the whole folder goes, audio included.
    writeRegistry(owner, kept);
    if (!removed.empty()) {
        // Whoever claims the job after this finds it gone from the registry.
        removeClaimFile(clientRequestID);
    }
}

fs::path PendingCloudVoiceJobStore::claimPath(std::string_view clientRequestID) const {
    // Beside the owners' folders rather than in one: an owner's folder goes as soon as its
    // registry is found empty, and a claim file must stay while someone holds it.
    return rootDirectory_ / "claims" / (ownerIDAsciiLower(std::string(clientRequestID)) + ".lock");
}

void PendingCloudVoiceJobStore::removeClaimFile(std::string_view clientRequestID) {
    // The id becomes part of a path, so text that is no UUID is ignored instead of being turned
    // into a file to delete.
    if (!Uuid::parse(clientRequestID)) {
        return;
    }
    try {
        fileSystem_.remove(claimPath(clientRequestID));
    } catch (const std::exception&) {
        // An empty file left over locks nothing that still exists.
    }
}

// Returns nothing if the lock is held elsewhere; otherwise the claim lasts as long as the returned
// lock. A bad request id gives the audio name error, since that id is the stem of the audio's
// name.
std::optional<FileLock> PendingCloudVoiceJobStore::tryClaim(std::string_view clientRequestID,
                                                            const CloudVoiceOwnerScope& owner) {
    checkOwner(owner);
    if (!Uuid::parse(clientRequestID)) {
        throw JobStoreError(JobStoreError::Case::invalidAudioFileName);
    }
    {
        // The mutex covers only the creation of the folders and is released before the lock is
        // tried.
        std::lock_guard lock(mutex_);
        makePrivateDirectory(rootDirectory_);
        makePrivateDirectory(rootDirectory_ / "claims");
    }
    return FileLock::tryLock(claimPath(clientRequestID));
}

// Has three outcomes: nothing when another holder has the claim, a claim with its job, or a claim
// with no job when the registry no longer lists it.
std::optional<PendingCloudVoiceJobClaim>
PendingCloudVoiceJobStore::claim(std::string_view clientRequestID,
                                 const CloudVoiceOwnerScope& owner, Timestamp now) {
    std::optional<FileLock> held = tryClaim(clientRequestID, owner);
    if (!held) {
        return std::nullopt;
    }
    PendingCloudVoiceJobClaim claimed{std::move(*held), std::nullopt};
    // Loaded only after the claim is held, so the job reflects what an earlier holder stored
    // before letting go. load and tryClaim take mutex_ themselves, so this method locks it only
    // after both have returned.
    for (PendingCloudVoiceJob& stored : load(owner, now)) {
        if (stored.clientRequestID == clientRequestID) {
            claimed.job = std::move(stored);
            return claimed;
        }
    }
    // Unlinked while still locked: a claimant that opened it meanwhile also finds the job gone.
    std::lock_guard lock(mutex_);
    removeClaimFile(clientRequestID);
    return claimed;
}

void PendingCloudVoiceJobStore::purge(const CloudVoiceOwnerScope& owner) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    const auto acrossCopies = lockAcrossCopies(false);
    // Removes the registry and audio together, and needs no key. Other owners' folders, the shared
    // lock file and the claim files are left alone.
    if (fileSystem_.exists(ownerDirectory(owner))) {
        fileSystem_.removeAll(ownerDirectory(owner));
    }
}

std::string PendingCloudVoiceJobStore::retainAudio(const fs::path& recording,
                                                   const CloudVoiceOwnerScope& owner,
                                                   std::string_view clientRequestID, bool copy) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    // Places the file without reading or writing the registry. It belongs to a job only once a
    // stored job carries the returned name.
    return retainAudioLocked(recording, owner, clientRequestID, copy);
}

fs::path PendingCloudVoiceJobStore::audioPath(std::string_view fileName,
                                              const CloudVoiceOwnerScope& owner) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    if (!isValidAudioFileName(fileName)) {
        throw JobStoreError(JobStoreError::Case::invalidAudioFileName);
    }
    // Only builds the path; the file need not exist.
    return audioDirectory(owner) / std::string(fileName);
}

void PendingCloudVoiceJobStore::removeAudio(const std::optional<std::string>& fileName,
                                            const CloudVoiceOwnerScope& owner) {
    std::lock_guard lock(mutex_);
    checkOwner(owner);
    // The registry entry stays. A job that had nothing but this recording is dropped by the next
    // read.
    deleteAudio(owner, fileName);
}

} // namespace murla
