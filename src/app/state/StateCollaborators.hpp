#pragma once

// What a state object is built over. The program, the state tests and the desktop tests make it
// with one function, so that a store added here reaches all of them in the same form; each passes
// its own ports (the real desktop, fakes, or a mix) and sets the optional parts it has.

#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "app/account/SignInServiceClient.hpp"
#include "app/diagnostics/DiagnosticSink.hpp"
#include "app/dictation/DictationRecorder.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/SpeechRecognitionEngine.hpp"
#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/Preferences.hpp"
#include "base/SerialWriter.hpp"
#include "base/async/Executor.hpp"
#include "core/account/CloudAuthSessionStore.hpp"
#include "core/archive/SyncClients.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "platform/Accessibility.hpp"
#include "platform/HttpTransport.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"
#include "platform/MicrophonePermission.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murla {

class LlamaLocalTextModelSessionPool;

// The executors, the clock, the settings domains and the desktop's ports. References must outlive
// the state object.
struct StatePorts {
    MainThread& mainThread;
    // Runs port calls that can block (a thread pool in the program).
    Executor& blockingExecutor;
    const Clock& clock;
    // The standard domain holds every key without a domain of its own below.
    Preferences& standardDefaults;
    Preferences& personalDictionaryDefaults;
    Preferences& styleOverrideDefaults;
    Preferences& accountSettingsDefaults;
    AppPaths paths;
    std::shared_ptr<HttpTransport> httpTransport;
    Accessibility& accessibility;
    Workspace& workspace;
    ProcessRunner& processRunner;
    // Receives every new activity-log entry and every usage event (the diagnostics runtime in the
    // program).
    DiagnosticSink& diagnosticSink;
};

// Everything the state object is handed: its ports, the stores it keeps, and the parts a caller may
// replace.
struct StateCollaborators : StatePorts {
    // The stores on disk under `ports.paths` (the voice history and the cloud dictation queue
    // encrypted with `storeKey`), the session kept in `cloudAuthStore` and takes recorded by
    // `audioRecorder`; every other part keeps its default below.
    static StateCollaborators over(StatePorts ports, std::function<Bytes()> storeKey,
                                   std::shared_ptr<CloudAuthSessionStore> cloudAuthStore,
                                   std::shared_ptr<DictationRecorder> audioRecorder);

    std::shared_ptr<CloudAuthSessionStore> cloudAuthStore;
    // The file shared by running copies to agree on the stored session; none when its folder could
    // not be prepared.
    std::optional<MacCloudAuthCoordinationStore> cloudAuthCoordinationStore = std::nullopt;
    std::shared_ptr<VoiceSessionHistoryStore> voiceSessionHistoryStore;
    std::shared_ptr<PendingCloudVoiceJobStore> pendingCloudVoiceJobStore;
    std::shared_ptr<UsageLedgerStore> usageLedgerStore;
    std::shared_ptr<StyleLabHistoryStore> styleLabHistoryStore;
    std::shared_ptr<RewriteHistoryStore> rewriteHistoryStore;
    // Settings synchronisation clients: held, never invoked by a flow.
    std::shared_ptr<CloudKitPrivateSyncClient> cloudKitPrivateSyncClient = nullptr;
    std::shared_ptr<MurlaServerSyncClient> murlaServerSyncClient = nullptr;
    std::shared_ptr<CloudVoiceHistoryClient> cloudVoiceHistoryClient = nullptr;

    std::shared_ptr<DictationRecorder> audioRecorder;
    // The hosted sign-in service the e-mail-code sign-in talks to; none leaves the object without
    // a sign-in controller (tests that do not sign in).
    std::shared_ptr<SignInServiceClient> signInServiceClient = nullptr;
    // Empty: the llama.cpp rewriter with the application's limits over `sessionPool`.
    std::shared_ptr<LocalTextModelRewriting> localTextModelRewriter = nullptr;
    // Null: the process-wide pool.
    LlamaLocalTextModelSessionPool* sessionPool = nullptr;
    // Makes the Parakeet engine behind the lazily made speech transcriber. Empty: the engine over
    // the user's Parakeet model setting, downloading with the factory below.
    std::function<std::shared_ptr<SpeechRecognitionEngine>()> makeParakeetEngine = nullptr;
    LocalModelHTTPDownloaderFactory modelDownloaderFactory = nullptr;
    // Seed of the retry jitter; none draws one from the system.
    std::optional<std::uint64_t> jitterSeed = std::nullopt;
    // Asked before a dictation started from a window rather than the hot key; none reads as
    // refused.
    MicrophonePermission* microphonePermission = nullptr;
    // Writes the usage ledger in order off the main thread (the writer the settings use in the
    // program); none: the blocking executor, which tests drive one item at a time.
    SerialWriter* fileWriter = nullptr;

private:
    explicit StateCollaborators(StatePorts ports) : StatePorts(std::move(ports)) {}
};

} // namespace murla
