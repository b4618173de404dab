#pragma once

// The dictation loop: the first press of the hot key freezes the take's configuration (route,
// models, language, style, history switches, owner and the field the text goes to), checks that
// its route can run and opens the microphone; the next press (or the recorder's cap) stops the
// take, completes its voice session record and hands it to the local or the cloud route. Every
// failure ends in idle with a status line, and a take's file is deleted on every path unless the
// voice history kept it.
//
// The state object owns one and forwards the loop's operations. It hands the loop, in its Ports,
// the settings a press freezes, the published properties the loop writes (the loop state, the
// take's record and history, the account's session document), the recorder, the history file,
// the executors, and a function value for each call into a sibling: the application in front,
// the model selection and Parakeet, the account's session and its request path, the cloud owner,
// the local and the cloud routes, the status line, activity log and usage. What the loop keeps of
// its own is the frozen configuration and the chain of record saves.

#include "app/dictation/DictationRecorder.hpp"
#include "app/dictation/DictationRecordingConfiguration.hpp"
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"
#include "app/dictation/LocalDictationModels.hpp"
#include "app/state/DictationLoopState.hpp"
#include "app/state/FrontmostApplication.hpp"
#include "app/state/flows/CloudVoiceQueuePort.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/TakeProgress.hpp"
#include "base/Dates.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/vocabulary/DictationLanguage.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Workspace.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

class DictationFlow final : public std::enable_shared_from_this<DictationFlow> {
public:
    // A preflight that stands in for the loop's own (tests of the press).
    using Preflight = std::function<Task<void>(DictationRecordingConfiguration configuration)>;
    // The application in front at a press, with `readFront` run on the pool in the same trip.
    using ApplicationAtPress = std::function<Task<FrontmostApplication::AtPress>(
        std::function<void(const RunningApplication&)> readFront)>;
    // One try of the account's session request with the bearer it carries.
    using SessionAttempt = std::function<Task<CloudSessionResponse>(std::string bearer)>;
    // The local route: a finished take to inserted (or kept) text.
    using LocalRoute =
        std::function<Task<bool>(RecordedAudioFile take, std::string targetAppName,
                                 std::optional<DictationPostProcessingMode> postProcessingMode,
                                 std::optional<ProcessingMode> processingRoute,
                                 std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                                 std::optional<DictationInsertionTarget> insertionTarget)>;
    // The cloud route: a stopped take staged, sent and polled to its text.
    using CloudRoute = std::function<Task<void>(
        RecordedAudioFile take, DictationRecordingConfiguration configuration, bool retained)>;

    // What the loop reads and writes of the state object, and the calls it makes into its
    // siblings.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // The microphone; none in a session without one.
        const std::shared_ptr<DictationRecorder>& recorder;
        // The voice history's file.
        const std::shared_ptr<VoiceSessionHistoryStore>& historyStore;

        // What a press freezes.
        const Published<ProcessingMode>& activeMode;
        const Published<DictationPostProcessingMode>& postProcessingMode;
        const Published<DictationLanguage>& language;
        const Published<std::string>& activeStyleProfileID;
        const Published<std::optional<std::int64_t>>& activeStyleProfileRevision;
        const Published<bool>& historyEnabled;
        const Published<bool>& audioRetentionEnabled;
        const Published<std::int64_t>& historyRetentionDays;
        const Published<std::string>& apiBaseURL;
        const Published<std::string>& devUnsafeUserID;
        const Published<std::optional<CloudAuthSession>>& authSession;

        // What the loop writes: its state, the take's record and the saved history, and the
        // account's session document the cloud preflight fetches.
        Published<DictationLoopState>& dictationState;
        Published<std::optional<VoiceSessionMetadata>>& lastVoiceSession;
        Published<std::vector<VoiceSessionMetadata>>& voiceSessionHistory;
        Published<std::optional<CloudSessionResponse>>& sessionDocument;

        // The field the text goes to is read through these, off the main thread.
        Accessibility& accessibility;
        Workspace& workspace;

        // The preflight installed now in place of the loop's own; empty while there is none.
        std::function<Preflight()> preflightOverride;

        // The application in front at the press.
        ApplicationAtPress applicationAtPress;
        // The dictionary and the style profile a take into that application, in that locale,
        // uses.
        std::function<PersonalDictionaryDocument()> personalDictionary;
        std::function<StyleProfileDocument(std::optional<std::string_view> targetBundleID,
                                           std::optional<std::string_view> localeIdentifier)>
            styleProfile;
        // The local models a take uses; throws the model choice's error.
        std::function<LocalDictationModelContexts(DictationPostProcessingMode postProcessingMode,
                                                  ProcessingMode route)>
            localModelContexts;
        // Loads Parakeet before a local take without a Whisper model.
        std::function<Task<void>()> prepareParakeet;
        // Whether the user stored the voice history's retention: false while it reads as its
        // default since the settings file was set aside. Read at each save of a take's record.
        std::function<bool()> historyRetentionStored;
        // Whether the account's dictation setting is loaded for this session.
        std::function<bool(const CloudAuthSession& session)> accountSettingsReadyForCloud;
        // The session's sign-in generation, which every step of a cloud take compares.
        std::function<std::uint64_t()> authGeneration;
        // The bearer to send now, if any.
        std::function<std::optional<std::string>()> bearerToken;
        // Runs `attempt` on the session's authenticated request path.
        std::function<Task<CloudSessionResponse>(SessionAttempt attempt)> authenticatedRequest;
        // The cloud dictation queue: its owner, the move to a take's owner, and the cloud route a
        // stopped take is handed to.
        CloudVoiceQueuePort& cloudVoice;
        // The local route a stopped take is handed to.
        LocalRoute processLocalTake;
    };

    static std::shared_ptr<DictationFlow> make(Ports ports);
    DictationFlow(const DictationFlow&) = delete;
    DictationFlow& operator=(const DictationFlow&) = delete;

    static constexpr std::int64_t kVoiceSessionHistoryLimit = 100;

    // ---- The loop ----------------------------------------------------------------------------

    // The dictation hot key: the first press freezes the configuration, checks it and starts the
    // recorder; the next press (or the recorder's cap) stops the take and carries it through its
    // route until the text is inserted, deferred or reported as failed. A press while permission
    // is asked or a take is processed does nothing. Never throws: every failure ends in a status.
    Task<void> toggleDictation();
    // Deletes a take's file off the main thread; nothing for an empty path.
    void removeRecordingFile(const std::filesystem::path& path);
    // The recorder gave up on a take it could not keep (the device went, the file could not be
    // written): the loop goes back to idle and `message` is shown.
    void endDictationAfterRecorderFailure(const std::string& message);
    // True while the dictation state is not idle, a configuration is held or the recorder runs.
    bool hasActiveDictationSession() const;
    // A take's configuration is frozen and not yet taken by the stop.
    bool holdsRecordingConfiguration() const { return dictationRecordingConfiguration.has_value(); }
    // A route's report on take `sessionID`, or the recovery's on the loop alone (no take): the
    // loop shows the step named, or is given back as the report says, and the take's record moves
    // on (a newer take's record stays). The loop is the one writer of its state and the record.
    void recordTakeProgress(const std::optional<Uuid>& sessionID, const TakeProgress& progress);

    // ---- Recording configuration and preflight -----------------------------------------------

    // Signed in: the account's dictation setting must be loaded for this account.
    void requireCloudAccountDictationSettingsReady() const;
    // Throws CancellationError unless the task goes on, the sign-in generation is the frozen one
    // and the current owner is the frozen one.
    void checkDictationOwnerGuard(const DictationRecordingConfiguration& configuration) const;
    // Freezes everything a dictation needs at its first press: route, modes, models, language,
    // style, dictionary, history switches, API, owner and the place the text goes (read from the
    // focused field of the application last in front, off the main thread). Throws the model
    // choice's error, the cloud readiness error or MurlaAppError::missingCloudAccount.
    Task<DictationRecordingConfiguration> captureDictationRecordingConfiguration();
    // Makes sure the frozen route can run before the microphone opens: Parakeet prepared for a
    // local take without a Whisper model; for the cloud, the account, its dictation setting, its
    // Cloud Voice access and quota. The owner guard is applied after every wait.
    Task<void>
    preflightDictationRecordingConfiguration(DictationRecordingConfiguration configuration);

    // ---- Voice session records of a take -----------------------------------------------------

    // Completes the take's record with the frozen route and, when history and audio retention
    // are both on, moves the recording into the history's audio folder (off the main thread).
    // The retention error is passed on.
    Task<RecordedAudioFile>
    prepareVoiceSessionForProcessing(RecordedAudioFile recording,
                                     DictationSessionSettingsSnapshot settings);
    // Saves the record when the history is on (the frozen switch when settings are given, else
    // the current one) and publishes the saved history; false only when saving failed. The save
    // keeps the newest records within the retention days, or by their number alone while the user
    // has not stored the retention.
    Task<bool>
    persistVoiceSessionIfNeeded(VoiceSessionMetadata metadata,
                                std::optional<DictationSessionSettingsSnapshot> settings);
    // Edits the published record of the latest take and saves it with the current switches;
    // nothing before the first take. Saves run one after another in the order of the edits.
    void updateLastVoiceSession(const std::function<void(VoiceSessionMetadata&)>& edit);

private:
    friend struct MurlaAppStateTestAccess;

    explicit DictationFlow(Ports ports) : ports_(std::move(ports)) {}

    // What a press holds until it ends: the loop and the owner of its ports.
    struct Hold {
        std::shared_ptr<DictationFlow> flow;
        std::shared_ptr<const void> owner;
    };
    Hold hold() { return Hold{shared_from_this(), ports_.context.retainOwner()}; }

    // The two halves of the toggle, and the hand-over of a stopped take to the local route.
    Task<void> startDictation();
    Task<void> stopDictation();
    Task<void> handOverLocalDictation(RecordedAudioFile take,
                                      DictationRecordingConfiguration configuration, bool retained);
    // A dictation that ends before its take reached a route: back to idle with the error shown.
    void failDictationBeforeProcessing(const std::exception_ptr& error);
    // A press that could not start a recording: its "<flow> refused reason=<code>" line, then the
    // failure above.
    void refuseDictationStart(ProcessingMode route, const std::exception_ptr& error);
    void logRefusedPress(ProcessingMode route, std::string_view reason) const;
    // A press while the loop is taken: by a take of the user's own, silently; by an earlier cloud
    // dictation's request, with a status line that says so. Nothing starts later on its own.
    void refuseBusyPress(ProcessingMode route);

    Ports ports_;
    // Frozen at the first press of the hot key; held until the loop takes it at the stop.
    std::optional<DictationRecordingConfiguration> dictationRecordingConfiguration;
    // The last save of the published record, which the next one waits for.
    std::optional<TaskHandle<void>> lastVoiceSessionSave_;
};

} // namespace murla
