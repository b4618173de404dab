#include "base/Dates.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace murla {

namespace {

using namespace std::chrono;

constexpr date::sys_days kReferenceDate =
    date::sys_days(date::year(2001) / date::January / date::day(1));

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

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

// Clock arithmetic on wide ticks. The clock's ticks cover only about 292 years either side of 1970,
// while a date text can name any year from 0 to 9999 and a number in a file can be anything: sums
// and differences are taken in twice the clock's width, where they cannot overflow, and a result
// the clock cannot hold is held at its limits, so that it still sorts before or after every time
// the clock can hold instead of wrapping round to an unrelated date. The limits are the clock's
// latest and earliest whole seconds: every date format here can write them, so a date held there
// writes and reads back unchanged.
__extension__ typedef __int128 WideTicks;

static_assert(Timestamp::period::num == 1, "the clock ticks in fractions of a second");
constexpr WideTicks kTicksPerSecond = Timestamp::period::den;

constexpr WideTicks wideTicks(Timestamp time) {
    return time.time_since_epoch().count();
}

Timestamp clampedTime(WideTicks ticks) {
    constexpr WideTicks lowest = wideTicks(ceil<seconds>(Timestamp::min()));
    constexpr WideTicks highest = wideTicks(floor<seconds>(Timestamp::max()));
    return Timestamp(
        Timestamp::duration(static_cast<Timestamp::rep>(std::clamp(ticks, lowest, highest))));
}

// A calendar time as a clock time.
Timestamp clockTime(sys_seconds whole, nanoseconds fraction = nanoseconds(0)) {
    return clampedTime(WideTicks(whole.time_since_epoch().count()) * kTicksPerSecond +
                       duration_cast<Timestamp::duration>(fraction).count());
}

std::optional<Timestamp> parseIso8601(std::string_view text, bool allowFraction) {
    // "YYYY-MM-DDThh:mm:ss" is 19 characters; the zone takes at least one more.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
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

// Converts a count of seconds after `origin` to a Timestamp. NaN reads as the origin, so a
// corrupted number in a file cannot overflow the conversion.
Timestamp fromSeconds(Timestamp origin, double secondsValue) {
    if (std::isnan(secondsValue)) {
        return origin;
    }
    // Anything beyond 2^64 ticks from the origin is beyond the clock's range whatever the origin,
    // and bounding it first keeps the conversion to integer ticks defined.
    const double ticks =
        std::clamp(secondsValue * static_cast<double>(kTicksPerSecond), -0x1p64, 0x1p64);
    return clampedTime(wideTicks(origin) + static_cast<WideTicks>(ticks));
}

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string formatIso8601(Timestamp time) {
    // floor, not duration_cast: a time before 1970 must not round up to the next second.
    const auto secondsSinceEpoch = floor<seconds>(time);
    const auto day = floor<date::days>(secondsSinceEpoch);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss clock{secondsSinceEpoch - day};
    // Written by hand: a stream and its locale cost more than the rest of a record's encoding.
    std::string out = "0000-00-00T00:00:00Z";
    auto put = [&out](std::size_t at, unsigned value, std::size_t width) {
        for (std::size_t i = width; i-- > 0; value /= 10) {
            out[at + i] = static_cast<char>('0' + value % 10);
        }
    };
    // The clock holds years 1677 to 2262 only, so four digits always suffice.
    put(0, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    put(5, static_cast<unsigned>(ymd.month()), 2);
    put(8, static_cast<unsigned>(ymd.day()), 2);
    put(11, static_cast<unsigned>(clock.hours().count()), 2);
    put(14, static_cast<unsigned>(clock.minutes().count()), 2);
    put(17, static_cast<unsigned>(clock.seconds().count()), 2);
    return out;
}

std::optional<Timestamp> parseIso8601Strict(std::string_view text) {
    return parseIso8601(text, false);
}

std::optional<Timestamp> parseIso8601Tolerant(std::string_view text) {
    return parseIso8601(text, true);
}

double secondsBetween(Timestamp from, Timestamp to) {
    return static_cast<double>(wideTicks(to) - wideTicks(from)) /
           static_cast<double>(kTicksPerSecond);
}

double secondsSinceReferenceDate(Timestamp time) {
    return secondsBetween(kReferenceDate, time);
}

Timestamp timestampFromReferenceDateSeconds(double seconds) {
    return fromSeconds(kReferenceDate, seconds);
}

Timestamp timestampFromUnixSeconds(double seconds) {
    return fromSeconds(Timestamp{}, seconds);
}

double unixSeconds(Timestamp time) {
    return secondsBetween(Timestamp{}, time);
}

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
