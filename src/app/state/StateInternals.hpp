#pragma once

// What the state object keeps for its flows between calls: the application in front, the
// subscriptions it holds, the loading guards of the change observers and the few collaborators
// only its own files use. Held behind one pointer, so that the published header names none of
// it; included only by the state object's own files, its flow objects and the tests' accessor.
// Main thread only.

#include "app/inference/SpeechRecognitionEngine.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/Published.hpp"
#include "base/SerialWriter.hpp"
#include "core/archive/ManualExportImportArchive.hpp"
#include "platform/MicrophonePermission.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murla {

struct MurlaAppState::Internals {
    // The last other application in front.
    std::optional<RunningApplication> previousApp;
    // Counts recorded activations, so a slower read of the front application never overrides one.
    std::uint64_t frontmostActivations = 0;
    // Application activation and context-boundary (sleep, screen sleep, lock, desktop switch)
    // observations.
    std::optional<Subscription> activationObserver;
    std::vector<Subscription> contextBoundaryObservers;
    // Subscriptions to the recorder.
    std::vector<Subscription> cancellables;
    // The saving observers of the persisted properties.
    std::vector<Subscription> preferenceObservers;
    // The activity log's observer and the style routing's saving observers.
    Subscription telemetryEventsObserver;
    std::vector<Subscription> styleRoutingObservers;
    std::optional<ManualExportImportEnvelope> pendingManualImportEnvelope;
    // Loading guards: while one is on, the matching change observers neither save nor act.
    bool isLoadingStyleOverrideRouting = false;
    bool isLoadingVoiceHistorySettings = false;
    bool isLoadingCloudKitPrivateSyncSettings = false;
    bool isLoadingMurlaServerSyncSettings = false;
    bool isLoadingCloudVoiceHistorySettings = false;
    // Ledger appends handed to the writer whose answers have not come back.
    int usageLedgerAppendsInFlight = 0;

    // Collaborators only the state object's files use (none: not given).
    SerialWriter* fileWriter = nullptr;
    MicrophonePermission* microphonePermission = nullptr;
    std::function<std::shared_ptr<SpeechRecognitionEngine>()> makeParakeetEngine;
};

} // namespace murla
