#include "base/Dates.hpp"

#include <date/date.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace murla {

namespace {

using namespace std::chrono;

constexpr date::sys_days kReferenceDate = date::sys_days(date::year(2001) / date::January / date::day(1));

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` decimal digits at `pos`; the caller has checked the length.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A calendar time as a clock time. The clock's ticks cover only about 292 years either side of
// 1970, and a date text can name any year from 0 to 9999: times beyond the range are held at its
// limits, as the number conversions below do, so that they still sort before or after every
// time the clock can hold instead of wrapping round to an unrelated date.
Timestamp clockTime(sys_seconds whole, nanoseconds fraction = nanoseconds(0)) {
    const seconds lowest = ceil<seconds>(Timestamp::min().time_since_epoch());
    const seconds highest = floor<seconds>(Timestamp::max().time_since_epoch());
    if (whole.time_since_epoch() < lowest) {
        return Timestamp::min();
    }
    if (whole.time_since_epoch() >= highest) {
        return Timestamp::max();
    }
    return time_point_cast<Timestamp::duration>(whole) +
           duration_cast<Timestamp::duration>(fraction);
}

std::optional<Timestamp> parseIso8601(std::string_view text, bool allowFraction) {
    // "YYYY-MM-DDThh:mm:ss" is 19 characters; the zone takes at least one more.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    const date::year_month_day civil{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                     date::day(static_cast<unsigned>(*day))};
    if (!civil.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }

    std::size_t pos = 19;
    nanoseconds fraction{0};
    if (text[pos] == '.') {
        if (!allowFraction) {
            return std::nullopt;
        }
        ++pos;
        const std::size_t start = pos;
        long long nanos = 0;
        while (pos < text.size() && isDigit(text[pos])) {
            // Digits beyond nanoseconds are below the clock's resolution.
            if (pos - start < 9) {
                nanos = nanos * 10 + (text[pos] - '0');
            }
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        for (std::size_t n = pos - start; n < 9; ++n) {
            nanos *= 10;
        }
        fraction = nanoseconds(nanos);
    }

    const std::string_view zone = text.substr(pos);
    minutes offset{0};
    if (zone == "Z") {
        // UTC
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto offsetHours = digits(zone, 1, 2);
        const auto offsetMinutes = digits(zone, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = hours(*offsetHours) + minutes(*offsetMinutes);
        if (zone[0] == '-') {
            offset = -offset;
        }
    } else {
        return std::nullopt;
    }

    const sys_seconds local =
        date::sys_days(civil) + hours(*hour) + minutes(*minute) + seconds(*second);
    return clockTime(local - offset, fraction);
}

// Converts a count of seconds after `origin` to a Timestamp. Values the clock cannot hold are
// clamped to its range, and NaN reads as the origin, so a corrupted number in a file cannot
// overflow the conversion.
Timestamp fromSeconds(Timestamp origin, double secondsValue) {
    if (std::isnan(secondsValue)) {
        return origin;
    }
    using Seconds = duration<double>;
    // In doubles: the clock's own arithmetic would overflow at its limits.
    const double originSeconds = Seconds(origin.time_since_epoch()).count();
    const double lowest = Seconds(Timestamp::min().time_since_epoch()).count() - originSeconds;
    const double highest = Seconds(Timestamp::max().time_since_epoch()).count() - originSeconds;
    // Stay clear of the very edge: the double nearest to the limit may be just past it.
    if (secondsValue <= lowest * (1 - 1e-9)) {
        return Timestamp::min();
    }
    if (secondsValue >= highest * (1 - 1e-9)) {
        return Timestamp::max();
    }
    return origin + duration_cast<Timestamp::duration>(Seconds(secondsValue));
}

double toSeconds(Timestamp origin, Timestamp time) {
    // Each side converted on its own: `time - origin` overflows the clock's integer ticks for
    // times near its limits (a damaged file can hold one), and would come back as a far-off date.
    using Seconds = duration<double>;
    Timestamp::rep ticks = 0;
    if (__builtin_sub_overflow(time.time_since_epoch().count(), origin.time_since_epoch().count(),
                               &ticks)) {
        return Seconds(time.time_since_epoch()).count() -
               Seconds(origin.time_since_epoch()).count();
    }
    return duration_cast<Seconds>(Timestamp::duration(ticks)).count();
}

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string formatIso8601(Timestamp time) {
    // floor, not duration_cast: a time before 1970 must not round up to the next second.
    return date::format("%Y-%m-%dT%H:%M:%SZ", floor<seconds>(time));
}

std::optional<Timestamp> parseIso8601Strict(std::string_view text) { return parseIso8601(text, false); }

std::optional<Timestamp> parseIso8601Tolerant(std::string_view text) { return parseIso8601(text, true); }

double secondsSinceReferenceDate(Timestamp time) { return toSeconds(kReferenceDate, time); }

Timestamp timestampFromReferenceDateSeconds(double seconds) { return fromSeconds(kReferenceDate, seconds); }

Timestamp timestampFromUnixSeconds(double seconds) { return fromSeconds(Timestamp{}, seconds); }

double unixSeconds(Timestamp time) { return toSeconds(Timestamp{}, time); }

std::optional<Timestamp> parseHttpDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    bool knownDay = false;
    for (auto name : kDayNames) {
        knownDay = knownDay || text.substr(0, 3) == name;
    }
    unsigned month = 0;
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (text.substr(8, 3) == kMonthNames[i]) {
            month = static_cast<unsigned>(i + 1);
        }
    }
    const auto day = digits(text, 5, 2);
    const auto year = digits(text, 12, 4);
    const auto hour = digits(text, 17, 2);
    const auto minute = digits(text, 20, 2);
    const auto second = digits(text, 23, 2);
    if (!knownDay || month == 0 || !day || !year || !hour || !minute || !second) {
        return std::nullopt;
    }
    const date::year_month_day civil{date::year(*year), date::month(month),
                                     date::day(static_cast<unsigned>(*day))};
    // A leap second (:60) is allowed by the grammar; it reads as the next second.
    if (!civil.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    return clockTime(date::sys_days(civil) + hours(*hour) + minutes(*minute) + seconds(*second));
}

} // namespace murla
