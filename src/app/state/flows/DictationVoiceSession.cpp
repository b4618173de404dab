#include "app/state/flows/DictationFlow.hpp"

#include "app/state/flows/FlowGuard.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

std::shared_ptr<DictationFlow> DictationFlow::make(Ports ports) {
    return std::shared_ptr<DictationFlow>(new DictationFlow(std::move(ports)));
}

namespace {

// Saves after the previous save of the published record has ended, so the store ends with the
// latest edit; not at all once the loop is gone. The save does not keep the loop alive.
Task<void> saveAfter(std::optional<TaskHandle<void>> previous, FlowGuard<DictationFlow> guard,
                     VoiceSessionMetadata record) {
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // Its failure was recorded by that save.
        }
    }
    Task<bool> save;
    {
        const std::shared_ptr<DictationFlow> flow = guard.alive();
        if (!flow) {
            co_return;
        }
        save = flow->persistVoiceSessionIfNeeded(std::move(record), std::nullopt);
    }
    (void)co_await std::move(save);
}

} // namespace

Task<RecordedAudioFile>
DictationFlow::prepareVoiceSessionForProcessing(RecordedAudioFile recording,
                                                DictationSessionSettingsSnapshot settings) {
    recording.metadata.mode = settings.route;
    recording.metadata.status = VoiceSessionStatus::recorded;
    recording.metadata.durableStage = DurableDictationStage::captured;
    if (settings.historyEnabled && settings.audioRetentionEnabled) {
        VoiceSessionHistoryStore* store = ports_.historyStore.get();
        const std::filesystem::path source = recording.path;
        const Uuid sessionID = recording.metadata.sessionID;
        const std::filesystem::path retained =
            co_await runBlocking(ports_.context.blocking, [store, &source, &sessionID] {
                return store->retainAudioFile(source, sessionID);
            });
        recording.path = retained;
        recording.metadata.rawAudioRetained = true;
        recording.metadata.audioFilePath = Text(retained.string());
    } else {
        recording.metadata.rawAudioRetained = false;
        recording.metadata.audioFilePath.reset();
    }
    co_return recording;
}

Task<bool> DictationFlow::persistVoiceSessionIfNeeded(
    VoiceSessionMetadata metadata, std::optional<DictationSessionSettingsSnapshot> settings) {
    const bool historyEnabled = settings ? settings->historyEnabled : ports_.historyEnabled.value();
    if (!historyEnabled) {
        co_return true;
    }
    // A retention the user never stored (the settings file was set aside since) is nobody's
    // choice: then no record goes for its age, only for the history's length. Asked now, not when
    // the take was frozen, so a take sent later follows what the user has stored by then.
    std::optional<std::int64_t> retentionDays;
    if (ports_.historyRetentionStored()) {
        retentionDays = settings ? settings->retentionDays : ports_.historyRetentionDays.value();
    }
    const FlowGuard<DictationFlow> guard(*this);
    VoiceSessionHistoryStore* store = ports_.historyStore.get();
    std::vector<VoiceSessionMetadata> saved;
    std::string failure;
    try {
        saved = co_await runBlocking(ports_.context.blocking, [store, &metadata, retentionDays] {
            store->upsert(metadata, kVoiceSessionHistoryLimit, retentionDays);
            return store->load();
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    const std::shared_ptr<DictationFlow> self = guard.alive();
    if (!self) {
        co_return failure.empty();
    }
    if (!failure.empty()) {
        ports_.context.recordLocalProcessing("dictation.history.error", failure);
        co_return false;
    }
    ports_.voiceSessionHistory.set(std::move(saved));
    co_return true;
}

void DictationFlow::updateLastVoiceSession(const std::function<void(VoiceSessionMetadata&)>& edit) {
    if (!ports_.lastVoiceSession.value()) {
        return;
    }
    VoiceSessionMetadata record = *ports_.lastVoiceSession.value();
    edit(record);
    ports_.lastVoiceSession.set(record);
    lastVoiceSessionSave_ =
        spawn(ports_.context.mainThread,
              saveAfter(std::move(lastVoiceSessionSave_), FlowGuard<DictationFlow>(*this), record));
}

void applyTakeProgress(VoiceSessionMetadata& record, const TakeProgress& progress) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? std::optional<Text>(Text(*value)) : std::nullopt;
    };
    if (progress.stage) {
        record.durableStage = *progress.stage;
    }
    if (progress.status) {
        record.status = *progress.status;
    }
    if (progress.engine) {
        record.provider = text(progress.engine->provider);
        record.model = text(progress.engine->model);
    }
    if (progress.cloudJobID) {
        record.cloudJobID = Text(*progress.cloudJobID);
    }
    if (progress.uploadLatencyMilliseconds) {
        record.uploadLatencyMilliseconds = *progress.uploadLatencyMilliseconds;
    }
}

} // namespace murla
