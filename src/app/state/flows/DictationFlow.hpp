#pragma once

// The dictation loop: the first press of the hot key freezes the take's configuration (route,
// models, language, style, history switches, owner and the field the text goes to), checks that
// its route can run and opens the microphone; the next press (or the recorder's cap) stops the
// take, completes its voice session record and hands it to the local or the cloud route. Every
// failure ends in idle with a status line, and a take's file is deleted on every path unless the
// voice history kept it.
//
// The state object owns one and forwards the loop's operations. The loop writes the state
// object's published surface (the loop state, the take's record and history, the status line,
// the activity log and usage) and starts the local and cloud routes, so it works on the state
// object itself; what it keeps of its own is the frozen configuration and the chain of record
// saves.

#include "app/dictation/DictationRecordingConfiguration.hpp"
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

class MurlaAppState;

class DictationFlow {
public:
    explicit DictationFlow(MurlaAppState& state) : state_(state) {}
    DictationFlow(const DictationFlow&) = delete;
    DictationFlow& operator=(const DictationFlow&) = delete;

    static constexpr std::int64_t kVoiceSessionHistoryLimit = 100;

    // ---- The loop ----------------------------------------------------------------------------

    // The dictation hot key: the first press freezes the configuration, checks it and starts the
    // recorder; the next press (or the recorder's cap) stops the take and carries it through its
    // route until the text is inserted, deferred or reported as failed. A press while permission
    // is asked or a take is processed does nothing. Never throws: every failure ends in a status.
    Task<void> toggleDictation();
    // MurlaAppState::removeRecordingFile.
    void removeRecordingFile(const std::filesystem::path& path);
    // The recorder gave up on a take it could not keep (the device went, the file could not be
    // written): the loop goes back to idle and `message` is shown.
    void endDictationAfterRecorderFailure(const std::string& message);
    // True while the dictation state is not idle, a configuration is held or the recorder runs.
    bool hasActiveDictationSession() const;
    // A take's configuration is frozen and not yet taken by the stop.
    bool holdsRecordingConfiguration() const { return dictationRecordingConfiguration.has_value(); }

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
    // the current one) and publishes the saved history; false only when saving failed.
    Task<bool>
    persistVoiceSessionIfNeeded(VoiceSessionMetadata metadata,
                                std::optional<DictationSessionSettingsSnapshot> settings);
    // Edits the published record of the latest take and saves it with the current switches;
    // nothing before the first take. Saves run one after another in the order of the edits.
    void updateLastVoiceSession(const std::function<void(VoiceSessionMetadata&)>& edit);

private:
    friend struct MurlaAppStateTestAccess;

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

    MurlaAppState& state_;
    // Frozen at the first press of the hot key; held until the loop takes it at the stop.
    std::optional<DictationRecordingConfiguration> dictationRecordingConfiguration;
    // The last save of the published record, which the next one waits for.
    std::optional<TaskHandle<void>> lastVoiceSessionSave_;
};

} // namespace murla
