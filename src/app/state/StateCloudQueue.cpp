// The cloud dictation queue's one operation the shell calls on the state object: it goes to the
// queue the object owns.

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"

namespace murla {

Task<void> MurlaAppState::resumePendingCloudVoiceJobs() {
    return cloudVoiceQueue_->resumePendingCloudVoiceJobs();
}

} // namespace murla
