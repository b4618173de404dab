/*
 * Gathers a take's levels under one lock, so that a snapshot shows all its figures as of the same
 * moment.
 */
#include "app/dictation/VoiceSessionCounters.hpp"

#include <algorithm>
#include <utility>

namespace murla {

void VoiceSessionCounters::observe(float level, float threshold) {
    std::lock_guard guard(lock_);
    peakLevel_ = std::max(peakLevel_, level);
    sumLevel_ += level;
    ++sampleCount_;
    if (level >= threshold) {
        ++voicedBufferCount_;
    }
}

VoiceSessionCounters::Snapshot VoiceSessionCounters::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    snapshot.peak = peakLevel_;
    snapshot.average =
        sampleCount_ < 1 ? 0.0f : static_cast<float>(sumLevel_ / static_cast<double>(sampleCount_));
    snapshot.voicedBufferCount = voicedBufferCount_;
    snapshot.totalBufferCount = sampleCount_;
    snapshot.writeFailed = writeFailed_;
    return snapshot;
}

bool VoiceSessionCounters::markWriteFailed() {
    std::lock_guard guard(lock_);
    // Reads and sets the flag in one locked step, so of several callers exactly one gets false.
    return std::exchange(writeFailed_, true);
}

} // namespace murla
