// The first half of the cloud route of a dictation: the take is staged in the encrypted pending
// queue before anything is sent, then uploaded and turned into a cloud job. After each network
// step the stored job records what was achieved, so a job is never uploaded twice once its
// object key is stored and never created twice once its job id is stored.

#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/ExceptionText.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/storage/PendingCloudVoiceRecoveryPlanner.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace murla {

namespace {

// scheme://host[:port] in lower case; none for a reference without both.
std::optional<std::string> originOf(const std::string& url) {
    const std::optional<UriReference> parsed = parseUriReference(unicode::trim(url));
    if (!parsed || !parsed->scheme || !parsed->authority || parsed->authority->host.empty()) {
        return std::nullopt;
    }
    std::string origin =
        unicode::toLower(*parsed->scheme) + "://" + unicode::toLower(parsed->authority->host);
    // The port is kept as written and no default is filled in, so an explicit 443 on https and no
    // port at all give two different origins.
    if (parsed->authority->port && !parsed->authority->port->empty()) {
        origin += ":" + *parsed->authority->port;
    }
    return origin;
}

} // namespace

// Asked again after the waits of a submission, because the user can sign out or change account
// while a request is under way. It only reads state, and each caller turns false into
// CancellationError. The generation and the owner id must both still match.
bool CloudVoiceQueue::cloudVoiceSubmissionGuardHolds(std::uint64_t authGeneration,
                                                     const CloudVoiceOwnerScope& ownerScope) const {
    if (isCancelled() || authGeneration != ports_.authGeneration()) {
        return false;
    }
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    return current && current->id() == ownerScope.id();
}

// A stored job carries the API address it was made with, and the current account's bearer is sent
// there. The address must therefore be https (or http on loopback) and share its origin with the
// address set now. Paths may differ.
bool CloudVoiceQueue::isCloudVoiceJobAPIUsable(const std::string& jobAPIBaseURL) const {
    const std::optional<UriReference> parsed = parseUriReference(unicode::trim(jobAPIBaseURL));
    if (!parsed || !parsed->scheme || !parsed->authority || !isHttpsOrLoopbackHttp(*parsed)) {
        return false;
    }
    const std::optional<std::string> jobOrigin = originOf(jobAPIBaseURL);
    // The test of jobOrigin comes first because two empty optionals compare equal: without it, two
    // unreadable addresses would count as the same origin.
    return jobOrigin && jobOrigin == originOf(ports_.apiBaseURL.value());
}

// Job and owner are taken by value so that they live in the coroutine's frame. The lambda refers
// to them from the pool, which holds because this coroutine stays suspended until the write has
// ended. A store error reaches the caller.
Task<void> CloudVoiceQueue::upsertPendingCloudVoiceJob(PendingCloudVoiceJob job,
                                                       CloudVoiceOwnerScope owner) {
    auto write = [store = ports_.store, &job, &owner, now = ports_.context.currentDate()] {
        store->upsert(job, owner, now);
    };
    co_await runBlocking(ports_.context.blocking, write);
}

Task<void> CloudVoiceQueue::removePendingCloudVoiceJob(std::string clientRequestID,
                                                       CloudVoiceOwnerScope owner) {
    auto remove = [store = ports_.store, &clientRequestID, &owner,
                   now = ports_.context.currentDate()] {
        store->remove(clientRequestID, owner, true, now);
    };
    co_await runBlocking(ports_.context.blocking, remove);
}

Task<std::vector<PendingCloudVoiceJob>>
CloudVoiceQueue::loadPendingCloudVoiceJobs(CloudVoiceOwnerScope owner) {
    // A queue being deleted is not read: its jobs belong to an owner who left.
    co_await awaitPendingCloudVoicePurges();
    // The clock is read after the wait for purges, so the load works with the time at which it
    // really starts.
    auto load = [store = ports_.store, &owner, now = ports_.context.currentDate()] {
        return store->load(owner, now);
    };
    co_return co_await runBlocking(ports_.context.blocking, load);
}

Task<PendingCloudVoiceJob>
CloudVoiceQueue::preparePendingCloudVoiceJob(RecordedAudioFile recording,
                                             DictationRecordingConfiguration configuration,
                                             std::optional<FileLock>* claim) {
    const Hold running = hold();
    // The owner comes from the settings frozen with the take. If the account has changed since,
    // the guard below cancels before anything is written to the queue.
    const CloudVoiceOwnerScope owner = requiredCloudVoiceOwnerScope(configuration.settings);
    if (!cloudVoiceSubmissionGuardHolds(configuration.cloudAuthGeneration, owner)) {
        throw CancellationError();
    }
    // One reading of the clock serves the creation time, the expiry and the staging, so the
    // lifetime is exactly the constant.
    const Timestamp now = ports_.context.currentDate();
    PendingCloudVoiceJob fields;
    fields.ownerScopeID = owner.id();
    fields.clientRequestID = Uuid::random().lowercaseString();
    fields.sessionID = recording.metadata.sessionID;
    fields.createdAt = now;
    fields.expiresAt = now + std::chrono::seconds(kPendingCloudVoiceJobLifetimeSeconds);
    fields.apiBaseURL = configuration.settings.apiBaseURL;
    fields.settings = configuration.settings.durableCloudSettings();
    // Out-of-range measurements are pulled into range instead of refused: a take of 0 seconds is
    // recorded as 1, one of 450 as 300, and an empty size as 1 byte.
    fields.durationSeconds = std::clamp<std::int64_t>(recording.durationSeconds, 1, 300);
    fields.byteSize = std::max<std::int64_t>(recording.byteSize, 1);
    fields.stage = PendingCloudVoiceJobStage::prepared;
    const PendingCloudVoiceJob job = PendingCloudVoiceJob::make(fields);

    // The claim is tried before the job is staged, in the same trip to the pool, so the job is not
    // in the queue unclaimed in between. If staging throws, the local lock is destroyed with the
    // lambda's frame and the caller's claim stays untouched.
    auto stage = [store = ports_.store, &job, &recording, &owner, now, claim] {
        std::optional<FileLock> held;
        if (claim) {
            // A fresh request id: nobody else can hold it yet.
            held = store->tryClaim(job.clientRequestID, owner);
        }
        PendingCloudVoiceJob staged = store->stageAudioJob(job, recording.path, owner, true, now);
        return std::pair{std::move(staged), std::move(held)};
    };
    auto [staged, held] = co_await runBlocking(ports_.context.blocking, stage);
    if (claim) {
        *claim = std::move(held);
    }
    // The store's copy is returned, not the job built above, which was given no audio file name
    // here.
    co_return staged;
}

Task<CloudVoiceJobCreateResponse>
CloudVoiceQueue::queueCloudVoiceJob(PendingCloudVoiceJob job, CloudVoiceOwnerScope ownerScope,
                                    std::uint64_t authGeneration,
                                    std::optional<std::string> developmentUserID) {
    const Hold running = hold();
    // Both checks stand outside the try below, so a refused address or a lost owner neither counts
    // as an attempt nor schedules a retry.
    if (!isCloudVoiceJobAPIUsable(job.apiBaseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(job.apiBaseURL);
    if (!cloudVoiceSubmissionGuardHolds(authGeneration, ownerScope)) {
        throw CancellationError();
    }
    job.nextRetryAt.reset();

    std::optional<CloudVoiceJobCreateResponse> created;
    std::exception_ptr failure;
    // C++ forbids co_await inside a catch handler, so the exception is kept and dealt with after
    // the block. The job is passed by reference, so progress made before a failure, such as a
    // stored object key, is still in it when the failure is recorded.
    try {
        auto sending =
            sendCloudVoiceJob(job, ownerScope, authGeneration, developmentUserID, client);
        created = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // With the owner gone, the failure is not written to the queue, and the caller sees a
        // cancellation in place of the original error.
        if (!cloudVoiceSubmissionGuardHolds(authGeneration, ownerScope)) {
            throw CancellationError();
        }
        auto recording = recordCloudVoiceJobFailure(job, ownerScope, failure);
        co_await std::move(recording);
        std::rethrow_exception(failure);
    }

    if (!cloudVoiceSubmissionGuardHolds(authGeneration, ownerScope)) {
        throw CancellationError();
    }
    // The audio goes last, once the job id is stored. Before the upload has succeeded, this file
    // is what a retry would send.
    if (job.audioFileName) {
        auto removal = removeSentCloudVoiceAudio(job, ownerScope);
        co_await std::move(removal);
    }
    co_return std::move(*created);
}

Task<CloudVoiceJobCreateResponse> CloudVoiceQueue::sendCloudVoiceJob(
    PendingCloudVoiceJob& job, const CloudVoiceOwnerScope& ownerScope, std::uint64_t authGeneration,
    const std::optional<std::string>& developmentUserID, const MurlaAPIClient& client) {
    // The stored progress decides where to resume: Upload runs both network steps, Create skips to
    // the second with the key already held, and the other outcomes are errors here.
    const PendingCloudVoiceRecovery action = PendingCloudVoiceRecoveryPlanner::nextAction(job);
    std::string objectKey;
    if (std::holds_alternative<PendingCloudVoiceRecoveryAction::DeliverCompleted>(action)) {
        throw MurlaAppError::userFacing("Cloud dictation already has a completed result.");
    }
    if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Poll>(action)) {
        throw MurlaAppError::userFacing("Cloud dictation job was already queued.");
    }
    if (std::holds_alternative<PendingCloudVoiceRecoveryAction::CannotResume>(action)) {
        throw MurlaAppError::userFacing("Pending cloud dictation audio is unavailable.");
    }
    if (const auto* upload = std::get_if<PendingCloudVoiceRecoveryAction::Upload>(&action)) {
        auto resolve = [store = ports_.store, name = upload->audioFileName, &ownerScope] {
            return store->audioPath(name, ownerScope);
        };
        const std::filesystem::path file = co_await runBlocking(ports_.context.blocking, resolve);
        auto send = [&client, &file](std::string bearer) {
            return client.uploadVoiceRecording(file, std::move(bearer));
        };
        const CloudVoiceUploadResponse uploaded = co_await authenticatedRequest(send);
        if (!cloudVoiceSubmissionGuardHolds(authGeneration, ownerScope)) {
            throw CancellationError();
        }
        job.objectKey = uploaded.objectKey;
        // The size never shrinks: with 48000 stored, a reported 0 leaves 48000 and a reported
        // 52000 replaces it. The create request below sends the result.
        job.byteSize = std::max({std::int64_t{1}, job.byteSize, uploaded.byteSize});
        job.stage = PendingCloudVoiceJobStage::uploaded;
        // If this write fails, its error ends the submission before the create request is sent.
        co_await upsertPendingCloudVoiceJob(job, ownerScope);
        objectKey = uploaded.objectKey.str();
    } else {
        // Create is the one alternative left. A new planner action must be handled above, or
        // std::get throws std::bad_variant_access here.
        objectKey = std::get<PendingCloudVoiceRecoveryAction::Create>(action).objectKey;
    }

    CloudVoiceJobRequest request;
    // The id was drawn when the take was prepared and is stored with the job, so a retry sends the
    // same one.
    request.clientRequestID = Text(job.clientRequestID);
    request.durationSeconds = job.durationSeconds;
    request.byteSize = job.byteSize;
    request.objectKey = Text(unicode::trim(objectKey));
    if (developmentUserID) {
        request.devUnsafeUserID = Text(*developmentUserID);
    }
    request.postProcessingMode = job.settings.postProcessingMode;
    request.languageHint = job.settings.languageCode;
    request.vocabularyTerms = job.settings.recognitionTerms.value_or(std::vector<Text>{});
    request.styleProfile = job.settings.styleProfile;
    auto create = [&client, &request](std::string bearer) {
        return client.createVoiceJob(request, std::move(bearer));
    };
    CloudVoiceJobCreateResponse created = co_await authenticatedRequest(create);
    if (!cloudVoiceSubmissionGuardHolds(authGeneration, ownerScope)) {
        throw CancellationError();
    }
    job.cloudJobID = created.jobID;
    job.stage = PendingCloudVoiceJobStage::queued;
    job.nextRetryAt.reset();
    co_await upsertPendingCloudVoiceJob(job, ownerScope);
    // The quota is updated only after the queued job has been stored.
    updateCloudVoiceQuotaRemaining(created.usage.cloudVoiceSecondsRemaining);
    co_return created;
}

// Sorts a failure three ways: cloud processing disabled removes the job, an error not worth
// retrying leaves the stored job as last written, and a retryable one stores a later time and
// schedules it. The caller rethrows the original error afterwards.
Task<void> CloudVoiceQueue::recordCloudVoiceJobFailure(PendingCloudVoiceJob& job,
                                                       const CloudVoiceOwnerScope& ownerScope,
                                                       std::exception_ptr failure) {
    if (isCloudAIHardDisabledError(failure)) {
        // The account said no to cloud processing: nothing of this take may wait for a retry.
        std::exception_ptr cleanupFailure;
        // A failed removal is only logged, so it cannot hide the error that caused it.
        try {
            co_await removePendingCloudVoiceJob(job.clientRequestID, ownerScope);
        } catch (...) {
            cleanupFailure = std::current_exception();
        }
        if (cleanupFailure) {
            ports_.context.recordLocalProcessing(
                "cloud_voice.safe_disabled_cleanup_error",
                describeException(cleanupFailure, "Unknown error."));
        }
        co_return;
    }
    if (!isRetryableCloudVoiceError(failure)) {
        co_return;
    }
    // The delay is worked out from the count before this failure is added: with 2 attempts
    // recorded, it is computed for 2 and 3 is stored.
    const std::uint64_t delay = cloudVoiceRetryDelayNanoseconds(failure, job.createAttempts);
    job.createAttempts += 1;
    job.nextRetryAt =
        ports_.context.currentDate() +
        std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(delay));
    // A retry time that was not stored must not be promised: the write's error wins.
    co_await upsertPendingCloudVoiceJob(job, ownerScope);
    schedulePendingCloudVoiceRetry(ownerScope, job.nextRetryAt);
}

Task<void> CloudVoiceQueue::removeSentCloudVoiceAudio(PendingCloudVoiceJob& job,
                                                      const CloudVoiceOwnerScope& ownerScope) {
    // The job is already queued in the cloud, so trouble with cleaning up is logged and not
    // thrown. The name is cleared only after the file was removed; a failed deletion leaves it in
    // the job.
    std::exception_ptr cleanupFailure;
    try {
        auto removeAudio = [store = ports_.store, &job, &ownerScope] {
            store->removeAudio(job.audioFileName, ownerScope);
        };
        co_await runBlocking(ports_.context.blocking, removeAudio);
        job.audioFileName.reset();
        co_await upsertPendingCloudVoiceJob(job, ownerScope);
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    if (cleanupFailure) {
        ports_.context.recordLocalProcessing("cloud_voice.pending_audio.cleanup_error",
                                             describeException(cleanupFailure, "Unknown error."));
    }
}

} // namespace murla
