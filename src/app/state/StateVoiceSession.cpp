/*
 * Prepares a finished recording for processing and keeps its record in the voice history. The
 * settings decide whether the audio is retained and whether anything is written at all. Store
 * calls run on the blocking executor, and the published history list is replaced only after a save
 * and reload have succeeded. Edits to the last session are published at once and saved in a chain,
 * each save waiting for the one before.
 */
#include "app/state/MurlaAppState.hpp"

#include "base/async/RunBlocking.hpp"

namespace murla {

namespace {

// Saves after the previous save of the published record has ended, so the store ends with the
// latest edit.
Task<void> saveAfter(std::optional<TaskHandle<void>> previous,
                     std::weak_ptr<MurlaAppState> weakState, VoiceSessionMetadata record) {
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // Its failure was recorded by that save.
        }
    }
    // The strong reference lasts through the await below, so the state cannot go away in the
    // middle of this save. If it is already gone, the edit is not saved.
    if (auto state = weakState.lock()) {
        co_await state->persistVoiceSessionIfNeeded(std::move(record), std::nullopt);
    }
}

} // namespace

Task<RecordedAudioFile>
MurlaAppState::prepareVoiceSessionForProcessing(RecordedAudioFile recording,
                                                DictationSessionSettingsSnapshot settings) {
    recording.metadata.mode = settings.route;
    recording.metadata.status = VoiceSessionStatus::recorded;
    recording.metadata.durableStage = DurableDictationStage::captured;
    // Both settings are needed: with history off there would be no record to lead back to a
    // retained file.
    if (settings.historyEnabled && settings.audioRetentionEnabled) {
        VoiceSessionHistoryStore* store = voiceSessionHistoryStore.get();
        const std::filesystem::path source = recording.path;
        const Uuid sessionID = recording.metadata.sessionID;
        const std::filesystem::path retained =
            co_await runBlocking(blockingExecutor_, [store, &source, &sessionID] {
                return store->retainAudioFile(source, sessionID);
            });
        // Later steps read the audio from the retained path, not from where it was recorded.
        recording.path = retained;
        recording.metadata.rawAudioRetained = true;
        recording.metadata.audioFilePath = Text(retained.string());
    } else {
        recording.metadata.rawAudioRetained = false;
        recording.metadata.audioFilePath.reset();
    }
    co_return recording;
}

Task<bool> MurlaAppState::persistVoiceSessionIfNeeded(
    VoiceSessionMetadata metadata, std::optional<DictationSessionSettingsSnapshot> settings) {
    // A snapshot taken for the dictation wins over the live settings. Callers that pass none, such
    // as saveAfter, follow the setting as it is now.
    const bool historyEnabled = settings ? settings->historyEnabled : voiceHistoryEnabled.value();
    if (!historyEnabled) {
        // With history off there is nothing to save, which counts as success.
        co_return true;
    }
    const std::int64_t retentionDays =
        settings ? settings->retentionDays : voiceHistoryRetentionDays.value();
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    VoiceSessionHistoryStore* store = voiceSessionHistoryStore.get();
    std::vector<VoiceSessionMetadata> saved;
    std::string failure;
    try {
        saved = co_await runBlocking(blockingExecutor_, [store, &metadata, retentionDays] {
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
        // The state is gone, so nothing is published or logged; the result still tells whether the
        // store took the record.
        co_return failure.empty();
    }
    if (!failure.empty()) {
        recordLocalProcessing("dictation.history.error", failure, 0);
        co_return false;
    }
    voiceSessionHistory.set(std::move(saved));
    co_return true;
}

void MurlaAppState::updateLastVoiceSession(const std::function<void(VoiceSessionMetadata&)>& edit) {
    if (!lastVoiceSession.value()) {
        return;
    }
    VoiceSessionMetadata record = *lastVoiceSession.value();
    edit(record);
    lastVoiceSession.set(record);
    // The old handle moves into the new task, which makes this member the tail of the chain.
    lastVoiceSessionSave_ =
        spawn(mainThread_, saveAfter(std::move(lastVoiceSessionSave_), weak_from_this(), record));
}

} // namespace murla
