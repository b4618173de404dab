/*
 * Maps the Parakeet runtime's state, the readiness and the tracked downloads to the pane's texts
 * and to what its buttons allow. Nothing is stored: DownloadButtons is a snapshot that the caller
 * fills, and its answers are only as fresh as those fields. The checks for cancelling and the keys
 * to cancel cover the same three kinds of task and must change together.
 */
#include "app/settings/LocalModelsPaneState.hpp"

#include "core/models/LocalModelResourcePreflight.hpp"

#include <algorithm>

namespace murla::local_models_pane {

using Kind = ParakeetRuntimeState::Kind;

std::string_view parakeetStateText(const ParakeetRuntimeState& state) {
    switch (state.kind()) {
    case Kind::notPrepared:
        return "Not prepared";
    case Kind::cacheCandidate:
        return "Checking cache…";
    case Kind::preparing:
        return "Preparing…";
    case Kind::ready:
        return "Ready";
    case Kind::cached:
        return "Cached";
    case Kind::failed:
        return "Unavailable";
    }
    return "Unavailable";
}

bool canPrepareParakeet(const ParakeetRuntimeState& state) {
    // Also true for the ready, cached and failed states, so a failed preparation can be tried
    // again.
    return state.kind() != Kind::preparing;
}

bool canUnloadParakeet(const ParakeetRuntimeState& state) {
    // A cached model does not count as loaded, so it offers nothing to unload.
    return state.kind() == Kind::ready;
}

general_pane::StatusRowContent readinessStatus(const LocalOfflineReadiness& readiness,
                                               bool hasPreparedParakeetRecognition) {
    const bool ready = readiness.fullyReady(hasPreparedParakeetRecognition);
    return {"Offline processing", readiness.summary(hasPreparedParakeetRecognition),
            ready ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
            ready ? general_pane::StatusTint::green : general_pane::StatusTint::orange};
}

std::string diskUsed(const std::vector<LocalModelRecord>& records) {
    std::int64_t total = 0;
    for (const LocalModelRecord& record : records) {
        // A negative size counts as zero, so it cannot shrink the sum: 100, -5 and 50 add up to
        // 150.
        total += std::max<std::int64_t>(record.sizeBytes, 0);
    }
    return formatByteCountMBGB(total);
}

std::string versionAndSize(std::string_view version, std::int64_t sizeBytes) {
    return "v" + std::string(version) + " · " + formatByteCountMBGB(sizeBytes);
}

std::string removalMessage(std::string_view id, std::int64_t sizeBytes) {
    return "Removed " + std::string(id) + " and reclaimed " + formatByteCountMBGB(sizeBytes) + ".";
}

// The flag covers a starter download begun anywhere; the key search also blocks the button while
// this window still tracks its own starter run and the flag is false.
bool DownloadButtons::canDownloadStarterPack() const {
    return supportsLocalModels && missingStarterModels && !starterDownloadRunning &&
           std::find(windowTaskKeys.begin(), windowTaskKeys.end(), kStarterPackKey) ==
               windowTaskKeys.end();
}

// With only "update-all" tracked, each id can be cancelled, as that run may be fetching it; with
// only another model's id tracked, the answer is false.
bool DownloadButtons::canCancel(std::string_view id) const {
    return std::any_of(windowTaskKeys.begin(), windowTaskKeys.end(), [id](const std::string& key) {
        return key == id || key == kStarterPackKey || key == kUpdateAllKey;
    });
}

// Not all three need to be running: DownloadTaskRegistry::cancel passes over keys it does not
// hold. Cancelling one model therefore also stops a pane-wide run.
std::array<std::string, 3> cancelKeys(std::string_view id) {
    return {std::string(id), std::string(kStarterPackKey), std::string(kUpdateAllKey)};
}

} // namespace murla::local_models_pane
