#include "app/state/MurlaAppState.hpp"
#include "app/state/StateHelpers.hpp"

#include "app/state/FrontmostApplication.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/LocalDictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/async/RunBlocking.hpp"

#include <random>
#include <utility>

namespace murla {

namespace {

std::uint64_t systemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

LlamaLocalTextModelSessionPool& poolOf(const MurlaAppState::Collaborators& collaborators) {
    return collaborators.sessionPool != nullptr ? *collaborators.sessionPool
                                                : LlamaLocalTextModelSessionPool::shared();
}

std::shared_ptr<LocalTextModelRewriting>
rewriterOf(const MurlaAppState::Collaborators& collaborators) {
    if (collaborators.localTextModelRewriter) {
        return collaborators.localTextModelRewriter;
    }
    return std::make_shared<LlamaLocalTextModelRewriter>(
        LlamaLocalTextModelRewriter::kContextTokenLimit,
        LlamaLocalTextModelRewriter::kBatchTokenLimit,
        LlamaLocalTextModelRewriter::kMaximumGeneratedTokens, poolOf(collaborators),
        collaborators.blockingExecutor);
}

// Asks for the trust on the blocking executor (a D-Bus round trip) and publishes it on the main
// thread, if the state object is still there.
Task<void> publishAccessibilityTrust(std::weak_ptr<MurlaAppState> weakState,
                                     Accessibility* accessibility, Executor* blockingExecutor) {
    const bool trusted = co_await runBlocking(
        *blockingExecutor, [accessibility] { return accessibility->isTrusted(false); });
    if (auto state = weakState.lock()) {
        state->hasAccessibilityPermission.set(trusted);
    }
}

} // namespace

MurlaAppState::Internals::Internals(StateCollaborators& collaborators)
    : voiceSessionHistoryStore(std::move(collaborators.voiceSessionHistoryStore)),
      pendingCloudVoiceJobStore(std::move(collaborators.pendingCloudVoiceJobStore)),
      usageLedgerStore(std::move(collaborators.usageLedgerStore)),
      styleLabHistoryStore(std::move(collaborators.styleLabHistoryStore)),
      rewriteHistoryStore(std::move(collaborators.rewriteHistoryStore)),
      cloudKitPrivateSyncClient(std::move(collaborators.cloudKitPrivateSyncClient)),
      murlaServerSyncClient(std::move(collaborators.murlaServerSyncClient)),
      cloudVoiceHistoryClient(std::move(collaborators.cloudVoiceHistoryClient)),
      accountSettingsCache(collaborators.accountSettingsDefaults,
                           std::string(kAccountSettingsCacheKeyPrefix)),
      audioRecorder(std::move(collaborators.audioRecorder)),
      signInServiceClient(std::move(collaborators.signInServiceClient)),
      clerkSignInController(signInServiceClient ? std::make_unique<ClerkEmailCodeSignInController>(
                                                      *signInServiceClient)
                                                : nullptr),
      localTextModelSessionPool(poolOf(collaborators)),
      localTextModelRewriter(rewriterOf(collaborators)),
      localModelStore(LocalModelStore::defaultModelsDirectory(collaborators.paths),
                      RealFileSystem::shared(), collaborators.clock),
      localModelResourcePreflight(LocalModelResourcePreflight::standard()),
      ownBundleID(kApplicationId), fileWriter(collaborators.fileWriter),
      microphonePermission(collaborators.microphonePermission),
      makeParakeetEngine(std::move(collaborators.makeParakeetEngine)), ports(collaborators) {}

// Each flow is made with its ports beside its forwards (State<Area>.cpp); the ports reach the
// other flows only when called, except where a flow is handed a sibling itself: the cloud queue
// to the session, the account flows and the dictation loop, and the session's stores and
// generation to the account flows and the settings synchronisation.
MurlaAppState::MurlaAppState(Passkey, Collaborators& collaborators)
    : internals_(std::make_unique<Internals>(collaborators)) {
    Construction::installParakeetEngineFactory(*this, collaborators);
    const FlowContext context = Construction::flowContext(*this);
    cloudVoiceQueue_ = Construction::makeCloudVoiceQueue(*this, context);
    cloudSession_ = Construction::makeCloudSession(*this, context, collaborators);
    accountFlows_ = Construction::makeAccountFlows(*this, context);
    accountSettingsSync_ = Construction::makeAccountSettingsSync(*this, context);
    localModels_ = Construction::makeLocalModels(*this, context);
    localDictation_ = Construction::makeLocalDictation(*this, context);
    dictation_ = Construction::makeDictation(*this, context);
    rewriteReview_ = Construction::makeRewriteReview(*this, context);
    styleLabRecorder_ = Construction::makeStyleLabRecorder(*this, context);
    frontmost_ = Construction::makeFrontmost(*this, context);
    preferences_ = Construction::makePreferences(*this, context);
}

MainThread& MurlaAppState::mainThread() const {
    return internals_->ports.mainThread;
}
Executor& MurlaAppState::blockingExecutor() const {
    return internals_->ports.blockingExecutor;
}
const Clock& MurlaAppState::clock() const {
    return internals_->ports.clock;
}
Preferences& MurlaAppState::standardDefaults() const {
    return internals_->ports.standardDefaults;
}
Preferences& MurlaAppState::personalDictionaryDefaults() const {
    return internals_->ports.personalDictionaryDefaults;
}
Preferences& MurlaAppState::styleOverrideDefaults() const {
    return internals_->ports.styleOverrideDefaults;
}
Preferences& MurlaAppState::accountSettingsDefaults() const {
    return internals_->ports.accountSettingsDefaults;
}
const AppPaths& MurlaAppState::paths() const {
    return internals_->ports.paths;
}
const std::shared_ptr<HttpTransport>& MurlaAppState::httpTransport() const {
    return internals_->ports.httpTransport;
}
Accessibility& MurlaAppState::accessibility() const {
    return internals_->ports.accessibility;
}
Workspace& MurlaAppState::workspace() const {
    return internals_->ports.workspace;
}
ProcessRunner& MurlaAppState::processRunner() const {
    return internals_->ports.processRunner;
}
DiagnosticSink& MurlaAppState::diagnosticSink() const {
    return internals_->ports.diagnosticSink;
}

const std::shared_ptr<DictationRecorder>& MurlaAppState::audioRecorder() const {
    return internals_->audioRecorder;
}

const LocalModelResourcePreflight& MurlaAppState::localModelResourcePreflight() const {
    return internals_->localModelResourcePreflight;
}

// Builds the object and connects it to the recorder. Cannot fail. What waits on a port (the
// accessibility trust, the stored session, the application in front) arrives later on the
// main thread; the stored usage ledger and voice history are not read.
std::shared_ptr<MurlaAppState> MurlaAppState::make(Collaborators collaborators,
                                                   std::optional<bool> initialIgnoreSmallFixes) {
    auto state = makeUnconstructed(collaborators);
    state->finishConstruction(initialIgnoreSmallFixes);
    return state;
}

// For work a window or the shell queues on the main thread: `flow` is asked of the object
// only when the task starts, and not at all once the object is gone. (A member task made
// at once would hold the object by `this` while it waits in the queue.)
Task<void> MurlaAppState::runIfAlive(std::weak_ptr<MurlaAppState> weakState,
                                     std::function<Task<void>(MurlaAppState& state)> flow) {
    Task<void> body;
    {
        const auto state = weakState.lock();
        if (!state) {
            co_return;
        }
        body = flow(*state);
    }
    co_await std::move(body);
}

std::shared_ptr<MurlaAppState> MurlaAppState::makeUnconstructed(Collaborators& collaborators) {
    const std::uint64_t seed = collaborators.jitterSeed ? *collaborators.jitterSeed : systemSeed();
    auto state = std::make_shared<MurlaAppState>(Passkey{}, collaborators);
    state->services = StateServices::defaults({
        .mainThread = state->mainThread(),
        .clock = state->clock(),
        .httpTransport = state->httpTransport(),
        .workspace = state->workspace(),
        .owner = std::weak_ptr<const void>(state),
        .jitterSeed = seed,
    });
    state->services.readSelection =
        [accessibility = &state->accessibility()](const std::optional<RunningApplication>& app,
                                                  const SelectionCaptureOptions& options) {
            const SelectionReader::Environment environment{.accessibility = *accessibility};
            return SelectionReader::readSelection(environment, app, options);
        };
    return state;
}

MurlaAppState::~MurlaAppState() {
    // The account-setting synchronisation must not outlive the object; the pending cloud
    // dictation tasks and a running rewrite are released without being cancelled (they hold the
    // object weakly and stop at their next guard).
    accountSettingsSync_->cancelTasks();
}

// Construction, in order. Each area adds its step where its place in the order is.
void MurlaAppState::finishConstruction(std::optional<bool> initialIgnoreSmallFixes) {
    // Initial values are the members' own; the accessibility trust is asked off the main thread.
    refreshAccessibilityPermission();
    observeTelemetryEvents();
    preferences_->observeStyleOverrideRouting();
    accountFlows_->observeLegalDocumentsForConsent();

    preferences_->restoreBeforeHistories(initialIgnoreSmallFixes);
    preferences_->restoreAfterHistories();

    // After the settings: activating the session's owner restores its dictation mode.
    accountSettingsSync_->observeMode();
    cloudSession_->restoreStored();

    bindRecorder();
    frontmost_->startTracking();
}

void MurlaAppState::bindRecorder() {
    if (!internals_->audioRecorder) {
        return;
    }
    // The recorder publishes on the main thread; each value is mirrored as it comes.
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    auto& cancellables = internals_->cancellables;
    cancellables.push_back(
        internals_->audioRecorder->audioLevel.observe([weakSelf](const float& level) {
            if (auto self = weakSelf.lock()) {
                self->recordingLevel.set(level);
            }
        }));
    cancellables.push_back(
        internals_->audioRecorder->elapsedSeconds.observe([weakSelf](const std::int64_t& seconds) {
            if (auto self = weakSelf.lock()) {
                self->recordingElapsedSeconds.set(seconds);
            }
        }));
    // The cap stops the take as a second press of the hot key would.
    internals_->audioRecorder->onHardCapReached = [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->internals_->audioRecorder->isRecording.value()) {
            self->requestToggleDictation();
        }
    };
}

void MurlaAppState::setLocalWhisperTranscriber(
    std::shared_ptr<LocalWhisperTranscribing> transcriber) {
    localModels_->setLocalWhisperTranscriber(std::move(transcriber));
}

// Asks the accessibility service, off the main thread, whether this process is trusted, and
// publishes the answer in hasAccessibilityPermission.
void MurlaAppState::refreshAccessibilityPermission() {
    spawn(mainThread(),
          publishAccessibilityTrust(weak_from_this(), &accessibility(), &blockingExecutor()));
}

// Opens the desktop's accessibility settings (through the operation the interface layer
// installs). A press that cannot says why and what to do instead, in the status line and beside
// the accessibility controls of the windows.
void MurlaAppState::openAccessibilitySettings() {
    if (!services.openAccessibilitySettings) {
        return;
    }
    const std::string failure = services.openAccessibilitySettings();
    accessibilitySettingsMessage.set(failure);
    if (!failure.empty()) {
        showStatus(failure);
    }
}

std::vector<VoiceSessionMetadata> scrubRetainedAudio(std::vector<VoiceSessionMetadata> records) {
    for (VoiceSessionMetadata& record : records) {
        record.rawAudioRetained = false;
        record.audioFilePath.reset();
    }
    return records;
}

} // namespace murla
