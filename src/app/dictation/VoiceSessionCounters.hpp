#pragma once

// Level statistics of one take, shared by the capture thread (which observes every metering
// block) and the main thread (which reads them at stop and in the liveness check).

#include <cstdint>
#include <mutex>

namespace murla {

class VoiceSessionCounters {
public:
    struct Snapshot {
        float peak = 0;
        float average = 0;
        std::int64_t voicedBufferCount = 0;
        std::int64_t totalBufferCount = 0;
        bool writeFailed = false;

        bool operator==(const Snapshot&) const = default;
    };

    // A block at or above `threshold` counts as voiced.
    void observe(float level, float threshold);
    Snapshot snapshot() const;
    // Sets the write-failed flag and returns whether it was already set, so that only the first
    // failure of a take is reported.
    bool markWriteFailed();

private:
    mutable std::mutex lock_;
    float peakLevel_ = 0;
    double sumLevel_ = 0;
    std::int64_t sampleCount_ = 0;
    std::int64_t voicedBufferCount_ = 0;
    bool writeFailed_ = false;
};

} // namespace murla
