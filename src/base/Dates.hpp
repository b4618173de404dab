#pragma once

// Dates are system_clock time points. Text forms are ISO 8601 in UTC with whole seconds and "Z"
// unless a format says otherwise.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

using Timestamp = std::chrono::system_clock::time_point;

// "2026-12-13T18:30:06Z": UTC, whole seconds (the fraction is dropped, rounding down).
std::string formatIso8601(Timestamp time);

// Internet date-time without a fraction: "YYYY-MM-DDThh:mm:ssZ" or with "+hh:mm" / "-hh:mm".
std::optional<Timestamp> parseIso8601Strict(std::string_view text);
// As strict, but a fraction of any length after the seconds is accepted.
std::optional<Timestamp> parseIso8601Tolerant(std::string_view text);

// Seconds from `from` to `to`, negative when `to` is earlier. Unlike subtracting the two, this
// cannot overflow: clock times more than about 292 years apart (a date read from a file can be)
// would wrap round to a difference of the opposite sign.
double secondsBetween(Timestamp from, Timestamp to);

// Seconds since 2001-01-01T00:00:00Z, the JSON-number date of some local files.
double secondsSinceReferenceDate(Timestamp time);
Timestamp timestampFromReferenceDateSeconds(double seconds);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), as sent in Retry-After.
std::optional<Timestamp> parseHttpDate(std::string_view text);

// Seconds since the Unix epoch, for formats that carry them.
Timestamp timestampFromUnixSeconds(double seconds);
double unixSeconds(Timestamp time);

} // namespace murla
