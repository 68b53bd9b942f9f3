/*
 * Checks the three texts made from a millisecond count since the Unix epoch. UtcText gives "date
 * time" to the second, and IsoUtc gives the ISO form ending in Z, with or without three fraction
 * digits.
 */
#include "decode/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velkar {
namespace {

// The times' texts, at the edges of the four-digit years and of a day.
TEST(UtcTime, TextsOfTimes)
{
    struct Case {
        std::int64_t Ms;
        const char *Utc, *Iso, *IsoMs;
    };
    // The cases cover the epoch, the millisecond before it, the last millisecond of year 9999,
    // seven milliseconds into year 10000 (five year digits) and the last millisecond of year -1
    // (written "-001"). A count of -1 reads as 23:59:59.999 of the day before, so seconds are
    // floored toward the past and not cut toward zero.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {1'700'000'000'123, "2023-11-14 22:13:20", "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.123Z"},
        {-1, "1969-12-31 23:59:59", "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {253'402'300'799'999, "9999-12-31 23:59:59", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999Z"},
        {253'402'300'800'007, "10000-01-01 00:00:00", "10000-01-01T00:00:00Z", "10000-01-01T00:00:00.007Z"},
        {-62'167'219'200'001, "-001-12-31 23:59:59", "-001-12-31T23:59:59Z", "-001-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UtcText(c.Ms), c.Utc) << c.Ms;
        EXPECT_EQ(IsoUtc(c.Ms, false), c.Iso) << c.Ms;
        EXPECT_EQ(IsoUtc(c.Ms, true), c.IsoMs) << c.Ms;
    }
}

}  // namespace
}  // namespace velkar
