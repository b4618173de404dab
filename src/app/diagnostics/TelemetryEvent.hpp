#pragma once

// One entry of the in-app activity log. It lives in memory only; the diagnostics derive their
// content-free event from its id, date, kind and flag and never read the summary. It sits here,
// beside its one consumer below the state object, so that the diagnostics never include the
// state object's folder.

#include "base/Dates.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"

#include <string>

namespace murla {

struct TelemetryEvent {
    Uuid id{};
    Timestamp date{};
    std::string kind; // dotted lower-case words: "cloud_voice.job.poll"
    Text summary{};   // key=value pairs for the user, or an error's message
    bool contentLeftDevice = false;

    bool operator==(const TelemetryEvent&) const = default;
};

} // namespace murla
