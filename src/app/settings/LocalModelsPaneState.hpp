#pragma once

// What the Local Models pane shows and allows that follows from the state alone: the Parakeet
// row's texts and buttons, the readiness line, the sizes, and which download buttons a press
// can act on. The pane's own list order and progress are in LocalModelLists.

#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/settings/GeneralPaneState.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalOfflineReadiness.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murla::local_models_pane {

// The tracked-task keys of the two pane-wide runs; single downloads use the model id.
inline constexpr std::string_view kStarterPackKey = "starter-pack";
inline constexpr std::string_view kUpdateAllKey = "update-all";

inline constexpr std::string_view kParakeetCaption =
    "Prepare fetches the Parakeet model once and selects Parakeet. It stays loaded across nearby "
    "sessions and unloads after five minutes of inactivity. Choose Whisper above whenever you "
    "want the selected Whisper model to be authoritative.";
inline constexpr std::string_view kParakeetReadyStatus =
    "Parakeet v3 is ready for local dictation.";
inline constexpr std::string_view kParakeetFailedStatus =
    "Parakeet could not be prepared. Whisper remains available.";
inline constexpr std::string_view kCancellingStatus = "Cancelling download…";

// "Not prepared", "Checking cache…", "Preparing…", "Ready", "Cached"; any failure reads
// "Unavailable" (its message is not shown here).
std::string_view parakeetStateText(const ParakeetRuntimeState& state);
// Prepare is refused only while a preparation runs; Unload only frees a loaded model.
bool canPrepareParakeet(const ParakeetRuntimeState& state);
bool canUnloadParakeet(const ParakeetRuntimeState& state);

// "Offline processing": green with a check when fully ready, else orange with a warning. A
// prepared Parakeet on the Parakeet engine stands in for the Whisper model and helper.
general_pane::StatusRowContent readinessStatus(const LocalOfflineReadiness& readiness,
                                               bool hasPreparedParakeetRecognition);

// The sum of every installed model's size, both roles.
std::string diskUsed(const std::vector<LocalModelRecord>& records);
// "v" + version + " · " + size, under a model's name.
std::string versionAndSize(std::string_view version, std::int64_t sizeBytes);
// "Removed <id> and reclaimed <size>."
std::string removalMessage(std::string_view id, std::int64_t sizeBytes);

// What the window's tracked tasks and the manager's downloads allow.
struct DownloadButtons {
    bool supportsLocalModels = false;
    bool missingStarterModels = false;   // the manager still misses starter models
    bool starterDownloadRunning = false; // one of them is downloading, from anywhere
    bool anyDownloadRunning = false;
    std::vector<std::string> windowTaskKeys; // the keys this window tracks

    // A second press would only stop a run the manager is already doing.
    bool canDownloadStarterPack() const;
    bool canUpdateAll() const { return !anyDownloadRunning; }
    // "Update" of a model whose id is downloading would stop that download, never restart it.
    bool canUpdate(bool downloadingThisModel) const { return !downloadingThisModel; }
    // Only what this window started can be cancelled from here.
    bool canCancel(std::string_view id) const;
    bool canDownload() const { return supportsLocalModels; }
};

// The keys "Cancel" on a model stops, in order: the model's own, then the pane-wide runs that
// may be downloading it.
std::array<std::string, 3> cancelKeys(std::string_view id);

} // namespace murla::local_models_pane
