#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/locale.h"

namespace velkar {

// Two decimals (or the given number), no grouping, leading minus; see the
// .cpp for rounding.
std::string NumberText(double value, const LocaleFormat& locale, int decimals = 2);

// At least that many significant digits, never an exponent: 0.0081234 with
// 3 gives 0.00812, 12.345 gives 12.3, 1234.5 gives 1235; 0 gives 0.00.
std::string SignificantText(double value, int digits, const LocaleFormat& locale);

// The calendar time that lies seconds after 1970-01-01 00:00:00, no zone shift.
std::tm CalendarOf(std::uint32_t seconds);

// Short date, a blank and long time; the date alone at exactly midnight.
std::string UnixToDate(std::uint32_t seconds, const LocaleFormat& locale);

// The short date of the day that holds the instant (seconds since 1970).
std::string DayText(double seconds, const LocaleFormat& locale);

// An instant (milliseconds since 1970) as the user's short date and long
// time, to the second as the grid writes times.
std::string InstantText(std::int64_t ms, const LocaleFormat& locale);

}  // namespace velkar
