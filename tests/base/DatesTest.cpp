/*
 * Checks the conversions between Timestamp and text or numbers: ISO 8601 writing, strict and
 * tolerant ISO 8601 reading, HTTP dates, and seconds counted from 1970 or from 2001. Expected
 * values are built by adding whole seconds or a duration to the epoch, so the readers and writers
 * are measured against plain arithmetic. Malformed text gives nullopt, while a well-formed date
 * that the clock can't hold is clamped to the nearest whole-second limit. The later tests walk the
 * edges of that range, where 64-bit ticks would otherwise overflow.
 */
#include "base/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Only good for about 9223372036 seconds either side of 1970: with nanosecond ticks that is
// 9223372036000000000, just under the 64-bit maximum of 9223372036854775807, and one second more
// would overflow.
Timestamp unix(std::int64_t seconds) {
    return Timestamp{} + std::chrono::seconds(seconds);
}

// Where dates beyond the clock's range are held: its latest and earliest whole seconds.
const Timestamp kLatest = unix(9223372036);    // 2262-04-11T23:47:16Z
const Timestamp kEarliest = unix(-9223372036); // 1677-09-21T00:12:44Z

TEST(DatesTest, WriterFloorsToWholeSeconds) {
    EXPECT_EQ(formatIso8601(unix(1797186606)), "2026-12-13T18:30:06Z");
    EXPECT_EQ(formatIso8601(parseIso8601Tolerant("2026-12-13T12:00:00.9Z").value()),
              "2026-12-13T12:00:00Z");
    // Before 1970 the fraction must round down too, not toward zero.
    EXPECT_EQ(formatIso8601(Timestamp{} - 500ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatIso8601(parseIso8601Tolerant("1900-02-28T23:59:59.999Z").value()),
              "1900-02-28T23:59:59Z");
}

TEST(DatesTest, StrictReaderAcceptsInternetDateTimeWithoutFraction) {
    struct Case {
        const char* text;
        std::int64_t unixSeconds;
    };
    // The first three rows name one instant: 20:30:06 less two hours and 13:00:06 plus five and a
    // half hours both give 18:30:06 UTC. A positive offset is therefore subtracted and a negative
    // one added.
    const Case cases[] = {
        {"2026-12-13T18:30:06Z", 1797186606},
        {"2026-12-13T20:30:06+02:00", 1797186606},
        {"2026-12-13T13:00:06-05:30", 1797186606},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The returned optional is compared directly with a Timestamp, so a refused text shows up
        // as an ordinary mismatch instead of an exception from value().
        EXPECT_EQ(parseIso8601Strict(c.text), unix(c.unixSeconds));
        EXPECT_EQ(parseIso8601Tolerant(c.text), unix(c.unixSeconds));
    }
}

TEST(DatesTest, StrictReaderRefusesFractionsAndMalformedText) {
    // The row with the odd-looking month holds a full-width digit 2, several bytes in UTF-8, so
    // only ASCII digits may count. The trailing space and leading plus sign show that the whole
    // text has to match.
    const char* refused[] = {
        "2026-12-13T18:30:06.5Z",   // fraction
        "2026-12-13T18:30:06",      // no zone
        "2026-12-13 18:30:06Z",     // space for T
        "2026-12-13t18:30:06z",     // lower case
        "2026-12-13T18:30:06+0200", // offset without colon
        "2026-12-13T18:30Z",        // no seconds
        "2026-02-30T00:00:00Z",     // no such day
        "2023-02-29T00:00:00Z",     // not a leap year
        "2026-13-01T00:00:00Z",     "2026-12-13T24:00:00Z",
        "2026-12-13T18:60:00Z",     "2026-12-13T18:30:06+24:00",
        "2026-12-13T18:30:06Z ",    "+2026-12-13T18:30:06Z",
        "2026-1２-13T18:30:06Z",    "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseIso8601Strict(text), std::nullopt);
    }
}

TEST(DatesTest, TolerantReaderAcceptsAFractionOfAnyLength) {
    const Timestamp base = unix(1797186606);
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T18:30:06.5Z"), base + 500ms);
    // Digits after the ninth are finer than a nanosecond tick: the twelve digits here give
    // 123456789ns and the last three are dropped.
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T18:30:06.123456789123Z"), base + 123456789ns);
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T19:30:06.25+01:00"), base + 250ms);
    // A point needs at least one digit after it, the zone stays compulsory after a fraction, and a
    // comma doesn't stand in for the point.
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T18:30:06.Z"), std::nullopt);
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T18:30:06.5"), std::nullopt);
    EXPECT_EQ(parseIso8601Tolerant("2026-12-13T18:30:06,5Z"), std::nullopt);
}

TEST(DatesTest, SecondsSinceReferenceDate) {
    const Timestamp reference = parseIso8601Strict("2001-01-01T00:00:00Z").value();
    EXPECT_EQ(reference, unix(978307200));
    EXPECT_EQ(secondsSinceReferenceDate(reference), 0.0);
    EXPECT_EQ(secondsSinceReferenceDate(reference - 90s), -90.0);
    // 787320606.25 + 978307200 = 1765627806.25. Quarters and halves are exact in binary, which is
    // why these doubles can be compared with EXPECT_EQ.
    EXPECT_EQ(timestampFromReferenceDateSeconds(787320606.25), unix(1765627806) + 250ms);
    EXPECT_EQ(secondsSinceReferenceDate(timestampFromReferenceDateSeconds(787320606.25)),
              787320606.25);

    EXPECT_EQ(unixSeconds(unix(1797186606) + 500ms), 1797186606.5);
    EXPECT_EQ(timestampFromUnixSeconds(-1.5), Timestamp{} - 1500ms);
}

TEST(DatesTest, NumbersOutsideTheClockRangeDoNotOverflow) {
    EXPECT_EQ(timestampFromReferenceDateSeconds(1e300), kLatest);
    EXPECT_EQ(timestampFromReferenceDateSeconds(-std::numeric_limits<double>::infinity()),
              kEarliest);
    EXPECT_EQ(timestampFromUnixSeconds(-1e19), kEarliest);
    // Half a second past the last whole second still fits the clock's ticks, yet the result is
    // held at the whole second so that it can be written and read back unchanged.
    EXPECT_EQ(timestampFromUnixSeconds(9223372036.5), kLatest);
    // NaN compares false with every bound, so range checks alone would not catch it. It counts as
    // zero seconds, which is the reference date itself.
    EXPECT_EQ(timestampFromReferenceDateSeconds(std::nan("")), unix(978307200));
    // Back to seconds from the clock's limits must not wrap round to a far-off date.
    EXPECT_LT(secondsSinceReferenceDate(Timestamp::min()), -1e10);
    // About 9223372036.85 - 978307200 = 8245064836.85, hence the bound of 8e9.
    EXPECT_GT(secondsSinceReferenceDate(Timestamp::max()), 8e9);
    // Nor may the span between the limits, which is wider than the clock's ticks can count.
    EXPECT_GT(secondsBetween(kEarliest, kLatest), 1.8e10);
    // The result is the second argument minus the first, so swapping them flips the sign. The full
    // span is 18446744072 seconds, twice what signed 64-bit nanoseconds can count.
    EXPECT_LT(secondsBetween(kLatest, kEarliest), -1.8e10);
    EXPECT_EQ(secondsBetween(unix(1797186606), unix(1797186516) + 500ms), -89.5);
}

TEST(DatesTest, DateTextOutsideTheClockRangeIsHeldAtItsLimits) {
    // A far-off expiry must stay far off, not wrap round to a date on the other side of now.
    for (const char* late :
         {"2300-01-01T00:00:00Z", "2406-12-13T18:30:06Z", "9999-12-31T23:59:59.5Z",
          "2262-04-11T23:47:16.9Z", "2262-04-11T23:47:17Z"}) {
        SCOPED_TRACE(late);
        EXPECT_EQ(parseIso8601Tolerant(late), kLatest);
    }
    for (const char* early :
         {"1600-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "1677-09-21T00:12:43Z"}) {
        SCOPED_TRACE(early);
        EXPECT_EQ(parseIso8601Strict(early), kEarliest);
    }
    // One second inside the limit is still converted exactly, so clamping starts no earlier than
    // it has to.
    EXPECT_EQ(parseIso8601Strict("2262-04-11T23:47:15Z"), unix(9223372035));
    EXPECT_EQ(parseIso8601Strict("2262-04-11T23:47:16Z"), kLatest);
    EXPECT_EQ(parseIso8601Strict("1677-09-21T00:12:44Z"), kEarliest);
    EXPECT_EQ(parseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT"), kLatest);
}

TEST(DatesTest, DatesHeldAtTheLimitsWriteAndReadBackUnchanged) {
    // Whole-second limits: a stored date beyond the clock's range is a fixed point of every format.
    for (const Timestamp limit : {kLatest, kEarliest}) {
        EXPECT_EQ(parseIso8601Strict(formatIso8601(limit)), limit);
        // Whole seconds of this size are far below 2^53, so a double carries them exactly and the
        // round trip can be tested for equality.
        EXPECT_EQ(timestampFromReferenceDateSeconds(secondsSinceReferenceDate(limit)), limit);
        EXPECT_EQ(timestampFromUnixSeconds(unixSeconds(limit)), limit);
    }
    EXPECT_EQ(formatIso8601(kLatest), "2262-04-11T23:47:16Z");
    EXPECT_EQ(formatIso8601(kEarliest), "1677-09-21T00:12:44Z");
}

TEST(DatesTest, HttpDateReadsOnlyImfFixdate) {
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), unix(784111777));
    EXPECT_EQ(parseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), unix(0));
    // Each text is close to the fixed form but breaks it: another zone name, a lower-case month,
    // an unknown weekday, a 31st of November, a one-digit day, hour 25. A bare number is no date
    // either.
    const char* refused[] = {
        "Sunday, 06-Nov-94 08:49:37 GMT", // RFC 850
        "Sun Nov  6 08:49:37 1994",       // asctime
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 06 nov 1994 08:49:37 GMT",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT",
        "120",
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHttpDate(text), std::nullopt);
    }
}

} // namespace
} // namespace murla
