#pragma once

// Which installed models a local dictation uses: a Whisper model for the transcription (none
// when the Parakeet engine transcribes) and a rewrite model for the polish (none for Pure). The
// recording start freezes them into the dictation's settings snapshot.

#include "app/dictation/DictationSessionSettingsSnapshot.hpp"

#include <optional>

namespace murla {

struct LocalDictationModelContexts {
    std::optional<LocalDictationModelSnapshot> transcription;
    std::optional<LocalDictationModelSnapshot> rewrite;

    bool operator==(const LocalDictationModelContexts&) const = default;
};

} // namespace murla
