#pragma once

// Names the next step of a stored cloud dictation, from what the job already has: a finished
// result beats a cloud job id, which beats an uploaded object key, which beats staged audio.
// The stage, dates and counters are not consulted.

#include "core/storage/PendingCloudVoiceJob.hpp"

#include <string>
#include <variant>

namespace murla {

namespace PendingCloudVoiceRecoveryAction {
struct DeliverCompleted {
    PendingCloudVoiceResultSnapshot result;
    bool operator==(const DeliverCompleted&) const = default;
};
struct Upload {
    std::string audioFileName;
    bool operator==(const Upload&) const = default;
};
struct Create {
    std::string objectKey;
    bool operator==(const Create&) const = default;
};
struct Poll {
    std::string jobID;
    bool operator==(const Poll&) const = default;
};
struct CannotResume {
    bool operator==(const CannotResume&) const = default;
};
} // namespace PendingCloudVoiceRecoveryAction

using PendingCloudVoiceRecovery =
    std::variant<PendingCloudVoiceRecoveryAction::DeliverCompleted,
                 PendingCloudVoiceRecoveryAction::Upload, PendingCloudVoiceRecoveryAction::Create,
                 PendingCloudVoiceRecoveryAction::Poll,
                 PendingCloudVoiceRecoveryAction::CannotResume>;

namespace PendingCloudVoiceRecoveryPlanner {
// Ids, keys and names are trimmed; one that is blank counts as absent.
PendingCloudVoiceRecovery nextAction(const PendingCloudVoiceJob& job);
} // namespace PendingCloudVoiceRecoveryPlanner

} // namespace murla
