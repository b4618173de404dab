#pragma once

// The cloud dictations in flight, kept on disk so that they survive a restart: one encrypted
// registry per owner scope, plus the staged copy of each recording until the server has it.
//
//   <root>/<owner id>/registry.json      AES-GCM envelope of the owner's jobs (0600)
//   <root>/<owner id>/audio/<uuid>.<ext> staged recordings (0600), folders 0700
//   <root>/claims/<uuid>.lock            locked by the process working on that job, removed
//                                        with the job
//   <root>/registries.lock               locked while a registry is read and rewritten, as
//                                        another copy of the program rewrites it whole too
//
// Every public operation runs under one lock and does blocking file I/O. A registry whose content
// cannot be trusted (bad envelope, wrong key, tampering, another owner's job) is deleted with the
// owner's audio and reported; a missing or unusable key and plain read errors delete nothing.

#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "base/FileLock.hpp"
#include "base/FileSystem.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class PendingCloudVoiceJobStoreError : public std::exception {
public:
    enum class Case {
        invalidOwnerScope,
        invalidAudioFileName,
        ownerMismatch,
        corruptRegistry,
        missingEncryptionKey,
        invalidEncryptionKeyLength,
        audioCleanupFailed,
    };

    explicit PendingCloudVoiceJobStoreError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

private:
    Case case_;
};

// A job this process works on: no other process (or other claim of this one) gets it meanwhile.
struct PendingCloudVoiceJobClaim {
    FileLock lock;
    // The job as stored once the claim was taken; nothing when its holder before finished or
    // removed it after the caller's list was read.
    std::optional<PendingCloudVoiceJob> job;
};

class PendingCloudVoiceJobStore final {
public:
    // Returns the 32-byte key or throws; any failure counts as a missing key.
    using KeyProvider = std::function<Bytes()>;

    // Part of the file format: changing it makes every existing registry unreadable.
    static constexpr std::string_view kAssociatedData = "murla.pending-cloud-voice.v1";

    PendingCloudVoiceJobStore(std::filesystem::path rootDirectory, FileSystem& fileSystem,
                              KeyProvider keyProvider);

    // $XDG_DATA_HOME/app.murla.Murla/pending-cloud-voice
    static std::filesystem::path defaultRootDirectory(const AppPaths& paths);
    const std::filesystem::path& rootDirectory() const { return rootDirectory_; }

    // The owner's jobs, oldest first. Drops expired jobs (deleting their audio) and jobs with
    // nothing left to resume from, and deletes staged files no kept job names.
    std::vector<PendingCloudVoiceJob> load(const CloudVoiceOwnerScope& owner, Timestamp now);
    // Inserts or replaces (by request id) one job, stamped with `now`.
    void upsert(PendingCloudVoiceJob job, const CloudVoiceOwnerScope& owner, Timestamp now);
    // Records the job with its staged file name, then copies or moves the recording into place;
    // when that fails the registry is put back as it was and the error passed on.
    PendingCloudVoiceJob stageAudioJob(PendingCloudVoiceJob job,
                                       const std::filesystem::path& recording,
                                       const CloudVoiceOwnerScope& owner, bool copy, Timestamp now);
    // Removes every job with this request id, and with `removeAudio` its staged file; a file
    // that cannot be deleted keeps the job.
    void remove(std::string_view clientRequestID, const CloudVoiceOwnerScope& owner,
                bool removeAudio, Timestamp now);
    // Deletes the owner's whole folder.
    void purge(const CloudVoiceOwnerScope& owner);
    // Several copies of the program may run on the same folders; a job is worked on by one of
    // them at a time, so that it is never uploaded or inserted twice. The claim is a lock on the
    // job's claim file, released when the returned lock goes or the process ends, and refused at
    // once (nothing) while another holder has it. Throws invalidOwnerScope, invalidAudioFileName
    // when the request id is not a UUID, and std::system_error when the file cannot be made.
    std::optional<FileLock> tryClaim(std::string_view clientRequestID,
                                     const CloudVoiceOwnerScope& owner);
    // tryClaim for a job read from the registry earlier, followed by a fresh read of it; a claim
    // on a job that is gone leaves no claim file behind. Throws what tryClaim and load throw.
    std::optional<PendingCloudVoiceJobClaim>
    claim(std::string_view clientRequestID, const CloudVoiceOwnerScope& owner, Timestamp now);
    // Stages a recording under the name derived from the request id; returns that name.
    std::string retainAudio(const std::filesystem::path& recording,
                            const CloudVoiceOwnerScope& owner, std::string_view clientRequestID,
                            bool copy);
    // Where a staged recording lives (whether or not it exists).
    std::filesystem::path audioPath(std::string_view fileName, const CloudVoiceOwnerScope& owner);
    // Deletes one staged recording; no name, or a name that is not a staged name, does nothing.
    void removeAudio(const std::optional<std::string>& fileName, const CloudVoiceOwnerScope& owner);

    // A bare name of at most 80 characters, without "..", whose stem is a UUID.
    static bool isValidAudioFileName(std::string_view fileName);
    // "<lower-case request id>.<lower-case extension, or wav>"; throws invalidAudioFileName when
    // the request id is not a UUID.
    static std::string pendingAudioFileName(const std::filesystem::path& recording,
                                            std::string_view clientRequestID);

private:
    struct Registry {
        std::vector<PendingCloudVoiceJob> jobs;
        // The file as read, while it still holds exactly `jobs`; lets a rollback restore it.
        std::optional<std::string> storedBytes;
    };

    std::filesystem::path ownerDirectory(const CloudVoiceOwnerScope& owner) const;
    std::filesystem::path registryPath(const CloudVoiceOwnerScope& owner) const;
    std::filesystem::path audioDirectory(const CloudVoiceOwnerScope& owner) const;
    std::filesystem::path claimPath(std::string_view clientRequestID) const;
    void removeClaimFile(std::string_view clientRequestID);

    Bytes key() const;
    void makePrivateDirectory(const std::filesystem::path& path);
    // Waits for the registries' lock; nothing when the store's folder does not exist and
    // `creating` is false.
    std::optional<FileLock> lockAcrossCopies(bool creating);
    Registry readRegistry(const CloudVoiceOwnerScope& owner, Timestamp now,
                          bool keepFolderWithoutRegistry);
    std::vector<PendingCloudVoiceJob> decryptRegistry(const CloudVoiceOwnerScope& owner,
                                                      const std::string& stored);
    void writeRegistry(const CloudVoiceOwnerScope& owner,
                       const std::vector<PendingCloudVoiceJob>& jobs);
    void deleteAudio(const CloudVoiceOwnerScope& owner, const std::optional<std::string>& name);
    void removeOwnerFolderQuietly(const CloudVoiceOwnerScope& owner);
    std::string retainAudioLocked(const std::filesystem::path& recording,
                                  const CloudVoiceOwnerScope& owner,
                                  std::string_view clientRequestID, bool copy);

    std::filesystem::path rootDirectory_;
    FileSystem& fileSystem_;
    KeyProvider keyProvider_;
    std::mutex mutex_;
};

} // namespace murla
