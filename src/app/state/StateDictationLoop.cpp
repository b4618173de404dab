#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/DictationFlow.hpp"

namespace murla {

Task<void> MurlaAppState::toggleDictation() {
    return dictation_->toggleDictation();
}

void MurlaAppState::requestToggleDictation() {
    // Fire and forget: the flow holds the state object itself until it ends.
    (void)spawn(mainThread(), toggleDictation());
}

bool MurlaAppState::hasActiveDictationSession() const {
    return dictation_->hasActiveDictationSession();
}

void MurlaAppState::endDictationAfterRecorderFailure(const std::string& message) {
    dictation_->endDictationAfterRecorderFailure(message);
}

} // namespace murla
