// The dictation hot key: the first press freezes the dictation's configuration, checks that its
// route can run and opens the microphone; the second press (or the five-minute cap) stops the
// take and hands it to the local or the cloud route. Every failure ends in idle with a status
// line; a take's file is deleted on every path unless the voice history kept it.

#include "app/state/flows/DictationFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/dictation/DictationRefusal.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/Logger.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace murla {

namespace {

// The status line of a take that is not worth transcribing.
std::string refusalText(VoiceAudioActivityKind kind) {
    switch (kind) {
    case VoiceAudioActivityKind::tooShort:
        return "Recording was too short to transcribe.";
    case VoiceAudioActivityKind::silence:
        return "No usable audio detected.";
    case VoiceAudioActivityKind::transientNoise:
        return "Only brief noise was detected.";
    case VoiceAudioActivityKind::usable:
        break;
    }
    return "No usable audio detected.";
}

// Callers use this to test for one warning among those a take's metadata reports; an empty list
// gives false.
bool contains(const std::vector<VoiceSessionMetadata::Warning>& warnings,
              VoiceSessionMetadata::Warning warning) {
    return std::ranges::find(warnings, warning) != warnings.end();
}

// Returns the held ID, or nothing when no configuration is held, so comparing the result with a
// configuration's ID is false both after a reset and after a replacement.
std::optional<Uuid> configurationID(const std::optional<DictationRecordingConfiguration>& held) {
    return held ? std::optional<Uuid>(held->id) : std::nullopt;
}

} // namespace

// Posts the deletion to the blocking executor and returns at once, so the file may still exist
// when the caller goes on. The lambda owns a copy of the path because the caller's take may be
// gone by then. A file that is already missing or cannot be removed raises nothing.
void DictationFlow::removeRecordingFile(const std::filesystem::path& path) {
    if (path.empty()) {
        return;
    }
    ports_.context.blocking.post([path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    });
}

// Only idle and recording accept a press; while permission is requested or a take is processed it
// is refused. After that the recorder's own flag, not the loop state, chooses between stop and
// start, so a recorder still running under an idle state is stopped rather than started twice.
Task<void> DictationFlow::toggleDictation() {
    const DictationLoopState::Kind kind = ports_.dictationState.value().kind();
    if (kind != DictationLoopState::Kind::idle && kind != DictationLoopState::Kind::recording) {
        refuseBusyPress(ports_.activeMode.value());
        co_return;
    }
    const Hold held = hold();
    if (ports_.recorder && ports_.recorder->isRecording.value()) {
        co_await stopDictation();
    } else {
        co_await startDictation();
    }
}

// Logs each refusal, but shows a status line only when an earlier cloud dictation is still being
// sent. In the other busy cases the current status line stays as it is.
void DictationFlow::refuseBusyPress(ProcessingMode route) {
    if (!ports_.cloudVoice.sendsEarlierDictation()) {
        logRefusedPress(route, kDictationRefusedBusy);
        return;
    }
    logRefusedPress(route, kRefusedEarlierDictationSending);
    ports_.context.showStatus(std::string(kEarlierDictationSendingMessage));
}

// Ends in idle and shows the error. The configuration is kept while the recorder still runs,
// because the next press then goes to stopDictation, which needs it to process the take; otherwise
// it is dropped so that a new start is not refused as busy.
void DictationFlow::failDictationBeforeProcessing(const std::exception_ptr& error) {
    if (!ports_.recorder || !ports_.recorder->isRecording.value()) {
        dictationRecordingConfiguration.reset();
    }
    ports_.dictationState.set(DictationLoopState::idle());
    ports_.context.showStatus(state_flow::describeFailure(error));
}

// Runs in three waits: capture the configuration, run the preflight, start the recorder. Other
// work can run during each, so after each one the code checks again whether this press still owns
// the dictation. The route is read first because a failed capture leaves no configuration to take
// it from for the log.
Task<void> DictationFlow::startDictation() {
    const ProcessingMode pressedRoute = ports_.activeMode.value();
    std::optional<DictationRecordingConfiguration> captured;
    std::exception_ptr failure;
    try {
        captured = co_await captureDictationRecordingConfiguration();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        refuseDictationStart(pressedRoute, failure);
        co_return;
    }
    // Another press may have started a dictation while the field was read.
    if (!ports_.dictationState.value().isIdle() || dictationRecordingConfiguration ||
        (ports_.recorder && ports_.recorder->isRecording.value())) {
        refuseBusyPress(pressedRoute);
        co_return;
    }
    const DictationRecordingConfiguration configuration = std::move(*captured);
    // Nothing suspends between the check above and these two assignments, so a second press cannot
    // slip in between. The member marks who owns the dictation, while the local copy keeps the
    // settings usable even if the member is reset during a wait.
    ports_.dictationState.set(DictationLoopState::requestingPermission());
    dictationRecordingConfiguration = configuration;

    try {
        // A non-empty override replaces the standard preflight entirely; the checks after it apply
        // to both.
        if (const Preflight preflight = ports_.preflightOverride()) {
            co_await preflight(configuration);
        } else {
            co_await preflightDictationRecordingConfiguration(configuration);
        }
        // endDictationAfterRecorderFailure can reset the member during the preflight. The
        // microphone must not open for a dictation that has already ended, so this leaves through
        // the same refusal path as a failed preflight.
        if (configurationID(dictationRecordingConfiguration) != configuration.id) {
            throw CancellationError();
        }
        // Asked after the preflight, so an account or model problem is reported before a missing
        // recorder.
        if (!ports_.recorder) {
            throw MurlaAppError::userFacing("Microphone permission is required for dictation.",
                                            "no_microphone");
        }
        co_await ports_.recorder->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        refuseDictationStart(configuration.settings.route, failure);
        co_return;
    }

    // Opening the microphone is another wait, so ownership is checked again. A cloud take must
    // also still match the task, the sign-in generation and the owner scope; a local take was
    // captured without an owner scope, so its ID is enough.
    bool stillCurrent = configurationID(dictationRecordingConfiguration) == configuration.id;
    if (stillCurrent && configuration.settings.route != ProcessingMode::local) {
        stillCurrent = DictationOwnerGuard::of(configuration)
                           .holds(isCancelled(), ports_.authGeneration(),
                                  ports_.cloudVoice.currentCloudVoiceOwnerScope());
    }
    if (!stillCurrent) {
        // The take belongs to nobody any more: stop it and delete what it recorded.
        std::optional<RecordedAudioFile> abandoned;
        // If stopping fails, there is no file to name and nothing is deleted; the press is still
        // refused below.
        try {
            abandoned = co_await ports_.recorder->stop();
        } catch (...) {
        }
        if (abandoned) {
            removeRecordingFile(abandoned->path);
        }
        // Comes after the stop because failDictationBeforeProcessing keeps the configuration for
        // as long as the recorder reports that it is recording.
        refuseDictationStart(configuration.settings.route,
                             std::make_exception_ptr(CancellationError()));
        co_return;
    }

    // Set only once the recorder runs and ownership is confirmed; until here a press is refused as
    // busy instead of being taken for a stop.
    ports_.dictationState.set(DictationLoopState::recording());
    ports_.context.recordLocalProcessing("dictation.record.start", "Microphone capture started");
    UsageLedgerEvent started;
    started.id = Uuid::random();
    started.date = ports_.context.currentDate();
    started.kind = "dictation.record.start";
    started.mode = configuration.settings.route;
    ports_.context.recordUsage(UsageLedgerEvent::make(started));
    ports_.context.showStatus("Recording...");
}

// Needs a recorder, which toggleDictation has checked; the pointer is used here without another
// test. Each early exit sets the loop to idle, while a usable take leaves that to the route that
// receives it.
Task<void> DictationFlow::stopDictation() {
    // Without the frozen configuration there is no route, insertion target or retention choice for
    // this audio, so it is discarded instead of being processed under the current settings.
    if (!dictationRecordingConfiguration) {
        ports_.recorder->discardCurrentFile();
        ports_.recorder->stopAndDiscard();
        failDictationBeforeProcessing(std::make_exception_ptr(MurlaAppError::userFacing(
            "The recording session snapshot was lost. Please record again.")));
        co_return;
    }
    // Empties the member before the first wait, so from here this coroutine alone holds the
    // configuration. The processing state set next is what keeps further presses out.
    const DictationRecordingConfiguration configuration =
        std::move(*std::exchange(dictationRecordingConfiguration, std::nullopt));
    ports_.dictationState.set(DictationLoopState::processing(DictationProcessingStage::stopping));

    std::optional<RecordedAudioFile> stopped;
    std::exception_ptr failure;
    try {
        stopped = co_await ports_.recorder->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failDictationBeforeProcessing(failure);
        co_return;
    }

    std::optional<RecordedAudioFile> prepared;
    try {
        // Works on a copy of the recording, so if keeping the audio fails, the original path is
        // still in `stopped` and can be deleted below.
        prepared = co_await prepareVoiceSessionForProcessing(*stopped, configuration.settings);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeRecordingFile(stopped->path);
        failDictationBeforeProcessing(failure);
        co_return;
    }
    RecordedAudioFile take = std::move(*prepared);
    // Read before the take is moved into a route; it decides on the later paths whether the file
    // may be deleted.
    const bool retained = take.metadata.rawAudioRetained;

    // Published before the save so that later status edits through updateLastVoiceSession have a
    // record to work on.
    ports_.lastVoiceSession.set(take.metadata);
    // Also true when the history is off. With the history on but audio retention off, a failed
    // save gives saved = false and retained = false, so the take is still transcribed; only a
    // retained file makes the failure fatal.
    const bool saved = co_await persistVoiceSessionIfNeeded(take.metadata, configuration.settings);
    if (!saved && retained) {
        // A kept recording the history does not know about would never be cleaned up.
        removeRecordingFile(take.path);
        VoiceSessionMetadata record = take.metadata;
        record.rawAudioRetained = false;
        record.audioFilePath = std::nullopt;
        record.status = VoiceSessionStatus::failed;
        // Set directly rather than through updateLastVoiceSession, which would start another save
        // of the record that has just failed to save.
        ports_.lastVoiceSession.set(record);
        ports_.context.showStatus("Could not save retained-audio metadata; discarded recording.");
        ports_.dictationState.set(DictationLoopState::idle());
        co_return;
    }

    ports_.context.recordLocalProcessing("dictation.record",
                                         take.metadata.telemetrySummary() + ", " +
                                             std::to_string(take.byteSize) + " bytes");
    {
        UsageLedgerEvent recorded;
        recorded.id = Uuid::random();
        recorded.date = ports_.context.currentDate();
        recorded.kind = "dictation.record";
        recorded.mode = configuration.settings.route;
        recorded.voiceSeconds = take.durationSeconds;
        // The event is written for refused takes too: they count with their duration and carry the
        // kind of unusable audio as their error class.
        if (take.metadata.audioActivity.kind != VoiceAudioActivityKind::usable) {
            recorded.errorClass = std::string(rawValue(take.metadata.audioActivity.kind));
        }
        ports_.context.recordUsage(UsageLedgerEvent::make(recorded));
    }

    const std::vector<VoiceSessionMetadata::Warning> warnings = take.metadata.warnings(1);
    if (contains(warnings, VoiceSessionMetadata::Warning::noAudioDetected)) {
        // Changes the published record and also starts a save, so the history learns the outcome.
        // A retained file stays, since that record points to it.
        updateLastVoiceSession([](VoiceSessionMetadata& record) {
            record.status = VoiceSessionStatus::noUsableAudio;
        });
        ports_.context.showStatus(refusalText(take.metadata.audioActivity.kind));
        ports_.dictationState.set(DictationLoopState::idle());
        if (!retained) {
            removeRecordingFile(take.path);
        }
        co_return;
    }
    // Reaching the cap is not a failure: the message is shown and the take goes on to its route.
    // The division is whole minutes, so 300 seconds gives "5-minute".
    if (contains(warnings, VoiceSessionMetadata::Warning::hardDurationCapReached)) {
        ports_.context.showStatus("Recording stopped at the " +
                                  std::to_string(take.metadata.hardDurationCapSeconds / 60) +
                                  "-minute cap.");
    }

    if (configuration.settings.route == ProcessingMode::local) {
        co_await handOverLocalDictation(std::move(take), configuration, retained);
    } else {
        // The cloud flow receives the retention flag along with the take, since this function
        // deletes no file after the hand-over.
        co_await ports_.cloudVoice.handOverCloudDictation(std::move(take), configuration, retained);
    }
}

Task<void> DictationFlow::handOverLocalDictation(RecordedAudioFile take,
                                                 DictationRecordingConfiguration configuration,
                                                 bool retained) {
    const std::string targetAppName = configuration.insertionTarget
                                          ? configuration.insertionTarget->appName
                                          : std::string("target app");
    // Copied because the take is moved into the processing call, and both outcomes below still
    // need the path.
    const std::filesystem::path file = take.path;
    std::exception_ptr failure;
    try {
        (void)co_await ports_.processLocalTake(
            std::move(take), targetAppName, configuration.settings.postProcessingMode,
            configuration.settings.route, configuration.settings, configuration.insertionTarget);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        ports_.dictationState.set(DictationLoopState::idle());
        if (!retained) {
            removeRecordingFile(file);
        }
        co_return;
    }
    // Marks the record failed, in the published value and in the history. A retained recording
    // survives the failure; other files are deleted.
    updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::failed; });
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = ports_.context.currentDate();
    event.kind = "local_voice.error";
    event.mode = ProcessingMode::local;
    event.errorClass = usageErrorClass(failure);
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    if (!retained) {
        removeRecordingFile(file);
    }
    failDictationBeforeProcessing(failure);
}

// Applies one progress report in a fixed order: the processing step, then the release of the loop,
// then the session record. A report can carry any of these, and one without a session ID never
// touches the record.
void DictationFlow::recordTakeProgress(const std::optional<Uuid>& sessionID,
                                       const TakeProgress& progress) {
    if (progress.step) {
        ports_.dictationState.set(DictationLoopState::processing(*progress.step));
    }
    switch (progress.release) {
    case TakeProgress::Release::none:
        break;
    case TakeProgress::Release::routeEnded:
        ports_.dictationState.set(DictationLoopState::idle());
        break;
    // A recovered take can finish while the user is already starting or recording a new dictation;
    // setting idle then would overwrite that dictation's state. routeEnded has no such condition.
    case TakeProgress::Release::recoveryRequestEnded:
        if (!holdsRecordingConfiguration() &&
            !(ports_.recorder && ports_.recorder->isRecording.value())) {
            ports_.dictationState.set(DictationLoopState::idle());
        }
        break;
    }
    if (!sessionID || !progress.movesRecord()) {
        return;
    }
    updateLastVoiceSession([&](VoiceSessionMetadata& record) {
        // The last session may belong to a newer take by now, so progress of another session
        // leaves its fields unchanged.
        if (record.sessionID == *sessionID) {
            applyTakeProgress(record, progress);
        }
    });
}

// Drops the configuration without asking the recorder, unlike failDictationBeforeProcessing. A
// startDictation suspended at that moment then finds that its ID no longer matches and cancels
// itself.
void DictationFlow::endDictationAfterRecorderFailure(const std::string& message) {
    dictationRecordingConfiguration.reset();
    ports_.dictationState.set(DictationLoopState::idle());
    ports_.context.showStatus(message);
}

} // namespace murla
