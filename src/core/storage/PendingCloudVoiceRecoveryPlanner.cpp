/*
 * Tests the job's fields from the furthest progress back to the least and returns at the first
 * usable one, so a job that has both an object key and staged audio is not uploaded again.
 */
#include "core/storage/PendingCloudVoiceRecoveryPlanner.hpp"

#include "base/Unicode.hpp"

#include <optional>
#include <string_view>

namespace murla {

namespace {

std::optional<std::string> nonBlank(const std::optional<std::string_view>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = unicode::trim(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Lets nonBlank take optionals of differing string-like types; the view borrows from the job, and
// nonBlank hands back its own trimmed copy.
template <class T> std::optional<std::string_view> viewOf(const std::optional<T>& value) {
    if (value) {
        return std::string_view(*value);
    }
    return std::nullopt;
}

} // namespace

PendingCloudVoiceRecovery
PendingCloudVoiceRecoveryPlanner::nextAction(const PendingCloudVoiceJob& job) {
    using namespace PendingCloudVoiceRecoveryAction;
    if (job.completedResult) {
        return DeliverCompleted{*job.completedResult};
    }
    if (auto jobID = nonBlank(viewOf(job.cloudJobID))) {
        return Poll{std::move(*jobID)};
    }
    if (auto objectKey = nonBlank(viewOf(job.objectKey))) {
        return Create{std::move(*objectKey)};
    }
    if (auto audio = nonBlank(viewOf(job.audioFileName))) {
        return Upload{std::move(*audio)};
    }
    return CannotResume{};
}

} // namespace murla
