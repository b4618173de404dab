#pragma once

// Everything one dictation needs, frozen at the first press of the dictation hot key and carried
// with the take to its end, so that every later step reads this copy and never the live settings.

#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"
#include "base/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace murla {

struct DictationRecordingConfiguration {
    Uuid id;
    DictationSessionSettingsSnapshot settings;
    std::optional<DictationInsertionTarget> insertionTarget;
    // The sign-in generation at the start: a later step that sees another one ends.
    std::uint64_t cloudAuthGeneration = 0;
    // Only while nobody is signed in: the trimmed development user id, none when blank.
    std::optional<std::string> developmentUserID;
};

// Whether a step of a dictation may go on after an await: the task was not cancelled, the
// sign-in generation is the one frozen at the start, and the current cloud owner is the frozen
// one. A dictation without a frozen owner never passes: the guard serves the cloud route only.
struct DictationOwnerGuard {
    std::uint64_t cloudAuthGeneration = 0;
    std::optional<CloudVoiceOwnerScope> ownerScope;

    static DictationOwnerGuard of(const DictationRecordingConfiguration& configuration) {
        return {configuration.cloudAuthGeneration, configuration.settings.ownerScope};
    }

    bool holds(bool cancelled, std::uint64_t currentGeneration,
               const std::optional<CloudVoiceOwnerScope>& currentOwner) const {
        return !cancelled && currentGeneration == cloudAuthGeneration && ownerScope &&
               currentOwner && currentOwner->id() == ownerScope->id();
    }
};

} // namespace murla
