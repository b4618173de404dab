#pragma once

// What a route, or the recovery of an earlier cloud dictation, reports of the take it carries: the
// step the dictation loop shows, the end of its use of the loop, and, where it says, how far the
// take's record got, its status, the engine at work and its cloud job. The dictation loop owns its
// state and the take's record and writes both; a route and the recovery only report.

#include "app/state/DictationLoopState.hpp"
#include "base/Uuid.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace murla {

struct TakeProgress {
    // How the reporter leaves the loop once done with it: a route that ended leaves it idle; a
    // request of the recovery leaves it idle unless the user's own take holds it (a frozen
    // configuration or a running recorder).
    enum class Release { none, routeEnded, recoveryRequestEnded };
    // The engine at work as the route names it; either part may be unknown.
    struct Engine {
        std::optional<std::string> provider;
        std::optional<std::string> model;
    };

    // The step the loop shows from now on; none: the loop stays as it is.
    std::optional<DictationProcessingStage> step = std::nullopt;
    Release release = Release::none;
    // The take's record; a report that names none of these leaves it untouched.
    std::optional<DurableDictationStage> stage = std::nullopt;
    std::optional<VoiceSessionStatus> status = std::nullopt;
    std::optional<Engine> engine = std::nullopt;
    std::optional<std::string> cloudJobID = std::nullopt;
    std::optional<std::int64_t> uploadLatencyMilliseconds = std::nullopt;

    // Whether the report changes the take's record.
    bool movesRecord() const {
        return stage || status || engine || cloudJobID || uploadLatencyMilliseconds;
    }
};

// `record` moved to `progress`. Pure.
void applyTakeProgress(VoiceSessionMetadata& record, const TakeProgress& progress);

} // namespace murla
