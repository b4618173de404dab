#pragma once

// What the state object keeps for its flows: the stores and collaborators they share, and between
// calls the subscriptions it holds and the loading guards of the change observers. Held behind
// one pointer, so that the published header names none of it; included only by the state
// object's own files and the tests' accessor (a flow is handed what it needs in its Ports).
// Main thread only.

#include "app/account/ClerkEmailCodeSignInController.hpp"
#include "app/dictation/DictationRecorder.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/SpeechRecognitionEngine.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateCollaborators.hpp"
#include "base/Published.hpp"
#include "base/SerialWriter.hpp"
#include "core/account/AccountSettingsCache.hpp"
#include "core/archive/ManualExportImportArchive.hpp"
#include "core/archive/SyncClients.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "integration/engine/EditorIntegrationEngine.hpp"
#include "platform/MicrophonePermission.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct FlowContext;

struct MurlaAppState::Internals {
    explicit Internals(StateCollaborators& collaborators);

    const std::shared_ptr<VoiceSessionHistoryStore> voiceSessionHistoryStore;
    const std::shared_ptr<PendingCloudVoiceJobStore> pendingCloudVoiceJobStore;
    const std::shared_ptr<UsageLedgerStore> usageLedgerStore;
    const std::shared_ptr<StyleLabHistoryStore> styleLabHistoryStore;
    const std::shared_ptr<RewriteHistoryStore> rewriteHistoryStore;
    const std::shared_ptr<CloudKitPrivateSyncClient> cloudKitPrivateSyncClient;
    const std::shared_ptr<MurlaServerSyncClient> murlaServerSyncClient;
    const std::shared_ptr<CloudVoiceHistoryClient> cloudVoiceHistoryClient;
    // Keys "murla.account-settings.v1.<owner>" in the account-settings domain.
    UserDefaultsAccountSettingsCache accountSettingsCache;
    EditorIntegrationEngine editorIntegrationEngine;
    const std::shared_ptr<DictationRecorder> audioRecorder;
    // Made with no configured key and no pending attempt.
    const std::shared_ptr<SignInServiceClient> signInServiceClient;
    const std::unique_ptr<ClerkEmailCodeSignInController> clerkSignInController;
    LlamaLocalTextModelSessionPool& localTextModelSessionPool;
    const std::shared_ptr<LocalTextModelRewriting> localTextModelRewriter;
    // At the default models folder.
    LocalModelStore localModelStore;
    LocalModelResourcePreflight localModelResourcePreflight;
    // How other applications and our own settings name this application.
    const std::string ownBundleID;

    // Subscriptions to the recorder.
    std::vector<Subscription> cancellables;
    // The activity log's observer.
    Subscription telemetryEventsObserver;
    std::optional<ManualExportImportEnvelope> pendingManualImportEnvelope;
    // Loading guards: while one is on, the matching change observers neither save nor act.
    bool isLoadingCloudKitPrivateSyncSettings = false;
    bool isLoadingMurlaServerSyncSettings = false;
    bool isLoadingCloudVoiceHistorySettings = false;
    // Ledger appends handed to the writer whose answers have not come back.
    int usageLedgerAppendsInFlight = 0;

    // Collaborators only the state object's files use (none: not given).
    SerialWriter* fileWriter;
    MicrophonePermission* microphonePermission;
    std::function<std::shared_ptr<SpeechRecognitionEngine>()> makeParakeetEngine;

    // The executors, the clock, the settings domains and the desktop's ports, held for the life of
    // the object; the public accessors read them.
    const StatePorts ports;
};

// The object's construction: each flow made with its ports, written beside that flow's forwards
// (State<Area>.cpp). Only the constructor calls them; a member of the object, so each reaches the
// properties, the internals and the sibling flows it hands over.
struct MurlaAppState::Construction {
    // The executors, the clock, the services and the sinks every flow shares (StateStatus.cpp).
    static FlowContext flowContext(MurlaAppState& state);
    static std::shared_ptr<CloudVoiceQueue> makeCloudVoiceQueue(MurlaAppState& state,
                                                                const FlowContext& context);
    // Takes the session stores out of `collaborators`.
    static std::shared_ptr<CloudSession> makeCloudSession(MurlaAppState& state,
                                                          const FlowContext& context,
                                                          Collaborators& collaborators);
    static std::shared_ptr<AccountFlows> makeAccountFlows(MurlaAppState& state,
                                                          const FlowContext& context);
    static std::shared_ptr<AccountSettingsSync> makeAccountSettingsSync(MurlaAppState& state,
                                                                        const FlowContext& context);
    static std::shared_ptr<LocalModelsFlow> makeLocalModels(MurlaAppState& state,
                                                            const FlowContext& context);
    static void installParakeetEngineFactory(MurlaAppState& state,
                                             const Collaborators& collaborators);
    static std::shared_ptr<LocalDictationFlow> makeLocalDictation(MurlaAppState& state,
                                                                  const FlowContext& context);
    static std::shared_ptr<DictationFlow> makeDictation(MurlaAppState& state,
                                                        const FlowContext& context);
    static std::shared_ptr<RewriteReviewFlow> makeRewriteReview(MurlaAppState& state,
                                                                const FlowContext& context);
    static std::shared_ptr<StyleLabRecorder> makeStyleLabRecorder(MurlaAppState& state,
                                                                  const FlowContext& context);
    static std::shared_ptr<FrontmostApplication> makeFrontmost(MurlaAppState& state,
                                                               const FlowContext& context);
    static std::shared_ptr<PersistedPreferences> makePreferences(MurlaAppState& state,
                                                                 const FlowContext& context);
};

} // namespace murla
