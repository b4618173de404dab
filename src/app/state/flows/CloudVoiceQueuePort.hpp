#pragma once

// What the cloud dictation queue's callers (the session, the account flows and the dictation
// loop) may ask of it: its owner, the move to another owner, the end of its work and the purge of
// a departed owner's jobs, and the hand-over of a stopped cloud take. The queue implements it;
// a flow's test gives its own.

#include "app/dictation/DictationRecordingConfiguration.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "core/storage/RecordedAudioFile.hpp"

#include <optional>

namespace murla {

// The owner of a session's pending cloud dictations. Pure.
CloudVoiceOwnerScope cloudVoiceOwnerScope(const CloudAuthSession& session);

class CloudVoiceQueuePort {
public:
    // The signed-in account's owner, else the development user's, else none.
    virtual std::optional<CloudVoiceOwnerScope> currentCloudVoiceOwnerScope() const = 0;
    // Moves the active owner; a change of owner cancels and purges the previous owner's work.
    virtual void
    reconcilePendingCloudVoiceOwnerScope(const std::optional<CloudVoiceOwnerScope>& scope) = 0;
    // Stops the recovery pass and the scheduled retry of pending cloud dictations.
    virtual void cancelPendingCloudVoiceOperations() = 0;
    // Drops the owner's results at once and deletes its queue off the main thread; the handle
    // answers false when the queue could not be deleted.
    virtual TaskHandle<bool> purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) = 0;
    virtual void setActiveOwnerScope(std::optional<CloudVoiceOwnerScope> scope) = 0;
    // Whether a cloud dictation from before holds the dictation loop now, one of its requests on
    // its way: a press refused meanwhile says that an earlier dictation is still being sent.
    virtual bool sendsEarlierDictation() const = 0;
    // A stopped take carried through the cloud route; never throws.
    virtual Task<void> handOverCloudDictation(RecordedAudioFile take,
                                              DictationRecordingConfiguration configuration,
                                              bool retained) = 0;

    virtual ~CloudVoiceQueuePort() = default;
};

} // namespace murla
