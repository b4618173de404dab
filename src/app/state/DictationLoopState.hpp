#pragma once

// Where the dictation loop stands, as the popover and the hot keys see it. Set only by the
// dictation loop, on the main thread; the routes and the recovery of earlier cloud dictations
// report the steps they reach to it.

#include <iosfwd>

namespace murla {

// The step a take is in once the microphone has stopped, in the order a dictation passes them.
enum class DictationProcessingStage { stopping, uploading, transcribing, polishing, applying };

class DictationLoopState {
public:
    enum class Kind { idle, requestingPermission, recording, processing };

    static constexpr DictationLoopState idle() { return DictationLoopState(Kind::idle); }
    // Settings are frozen and the preflight runs.
    static constexpr DictationLoopState requestingPermission() {
        return DictationLoopState(Kind::requestingPermission);
    }
    static constexpr DictationLoopState recording() { return DictationLoopState(Kind::recording); }
    static constexpr DictationLoopState processing(DictationProcessingStage stage) {
        return DictationLoopState(Kind::processing, stage);
    }

    constexpr DictationLoopState() = default;

    constexpr Kind kind() const { return kind_; }
    constexpr bool isIdle() const { return kind_ == Kind::idle; }
    // The stage of a processing state; stopping for the other kinds, where it means nothing and
    // takes no part in equality.
    constexpr DictationProcessingStage stage() const { return stage_; }

    constexpr bool operator==(const DictationLoopState&) const = default;

private:
    constexpr explicit DictationLoopState(Kind kind, DictationProcessingStage stage = {})
        : kind_(kind), stage_(stage) {}

    Kind kind_ = Kind::idle;
    DictationProcessingStage stage_ = DictationProcessingStage::stopping;
};

// For test failure messages: "processing(uploading)".
std::ostream& operator<<(std::ostream& out, DictationProcessingStage stage);
std::ostream& operator<<(std::ostream& out, const DictationLoopState& state);

} // namespace murla
