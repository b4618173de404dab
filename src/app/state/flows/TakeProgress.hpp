#pragma once

// What a route reports of the take it carries: the step it reached and, where it says, the take's
// status and the engine at work. The dictation loop owns the take's record and writes it; a route
// only reports.

#include "base/Uuid.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <optional>
#include <string>

namespace murla {

struct TakeProgress {
    DurableDictationStage stage;
    std::optional<VoiceSessionStatus> status = std::nullopt;
    std::optional<std::string> provider = std::nullopt;
    std::optional<std::string> model = std::nullopt;
};

// `record` moved to `progress`. Pure.
void applyTakeProgress(VoiceSessionMetadata& record, const TakeProgress& progress);

} // namespace murla
