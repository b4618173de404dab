/*
 * Writes stages and loop states to a stream as short words. The operator for states calls the one
 * for stages only when the kind is processing, since the stage of other kinds carries no meaning.
 */
#include "app/state/DictationLoopState.hpp"

#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& out, DictationProcessingStage stage) {
    switch (stage) {
    case DictationProcessingStage::stopping:
        return out << "stopping";
    case DictationProcessingStage::uploading:
        return out << "uploading";
    case DictationProcessingStage::transcribing:
        return out << "transcribing";
    case DictationProcessingStage::polishing:
        return out << "polishing";
    case DictationProcessingStage::applying:
        return out << "applying";
    }
    // A value outside the enumerators ends here, so the message still gets a word.
    return out << "unknown";
}

std::ostream& operator<<(std::ostream& out, const DictationLoopState& state) {
    switch (state.kind()) {
    case DictationLoopState::Kind::idle:
        return out << "idle";
    case DictationLoopState::Kind::requestingPermission:
        return out << "requestingPermission";
    case DictationLoopState::Kind::recording:
        return out << "recording";
    case DictationLoopState::Kind::processing:
        return out << "processing(" << state.stage() << ")";
    }
    return out << "unknown";
}

} // namespace murla
