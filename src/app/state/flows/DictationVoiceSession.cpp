#include "app/state/flows/DictationFlow.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

namespace {

// Saves after the previous save of the published record has ended, so the store ends with the
// latest edit. The flow lives as long as the state object that owns it.
Task<void> saveAfter(std::optional<TaskHandle<void>> previous,
                     std::weak_ptr<MurlaAppState> weakState, DictationFlow* flow,
                     VoiceSessionMetadata record) {
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // Its failure was recorded by that save.
        }
    }
    if (auto state = weakState.lock()) {
        co_await flow->persistVoiceSessionIfNeeded(std::move(record), std::nullopt);
    }
}

} // namespace

Task<RecordedAudioFile>
DictationFlow::prepareVoiceSessionForProcessing(RecordedAudioFile recording,
                                                DictationSessionSettingsSnapshot settings) {
    recording.metadata.mode = settings.route;
    recording.metadata.status = VoiceSessionStatus::recorded;
    recording.metadata.durableStage = DurableDictationStage::captured;
    if (settings.historyEnabled && settings.audioRetentionEnabled) {
        VoiceSessionHistoryStore* store = state_.internals_->voiceSessionHistoryStore.get();
        const std::filesystem::path source = recording.path;
        const Uuid sessionID = recording.metadata.sessionID;
        const std::filesystem::path retained =
            co_await runBlocking(state_.blockingExecutor(), [store, &source, &sessionID] {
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
    const bool historyEnabled =
        settings ? settings->historyEnabled : state_.voiceHistoryEnabled.value();
    if (!historyEnabled) {
        co_return true;
    }
    const std::int64_t retentionDays =
        settings ? settings->retentionDays : state_.voiceHistoryRetentionDays.value();
    std::weak_ptr<MurlaAppState> weakSelf = state_.weak_from_this();
    VoiceSessionHistoryStore* store = state_.internals_->voiceSessionHistoryStore.get();
    std::vector<VoiceSessionMetadata> saved;
    std::string failure;
    try {
        saved = co_await runBlocking(state_.blockingExecutor(), [store, &metadata, retentionDays] {
            store->upsert(metadata, kVoiceSessionHistoryLimit, retentionDays);
            return store->load();
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto self = weakSelf.lock();
    if (!self) {
        co_return failure.empty();
    }
    if (!failure.empty()) {
        state_.recordLocalProcessing("dictation.history.error", failure, 0);
        co_return false;
    }
    state_.voiceSessionHistory.set(std::move(saved));
    co_return true;
}

void DictationFlow::updateLastVoiceSession(const std::function<void(VoiceSessionMetadata&)>& edit) {
    if (!state_.lastVoiceSession.value()) {
        return;
    }
    VoiceSessionMetadata record = *state_.lastVoiceSession.value();
    edit(record);
    state_.lastVoiceSession.set(record);
    lastVoiceSessionSave_ =
        spawn(state_.mainThread(),
              saveAfter(std::move(lastVoiceSessionSave_), state_.weak_from_this(), this, record));
}

} // namespace murla
