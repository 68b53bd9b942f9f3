/*
 * Turns numbers and Unix times into display text under the user's locale. NumberText rounds on the
 * decimal digit string rather than on the double, and SignificantText picks a decimal count and
 * hands on to it. The calendar functions convert seconds to a UTC std::tm through CalendarOf and
 * format it with the locale's date and time patterns.
 */
#include "view/locale_format.h"

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>

namespace velkar {

// The shortest text that reads back to the value (as the JSON export writes
// it) rounded to two decimals, a half away from zero: 1.125 gives 1.13 and
// 1.005 gives 1.01, as a reader of those numbers expects. A value that
// rounds to zero has no minus sign.
std::string NumberText(double value, const LocaleFormat& locale, int decimals)
{
    // A negative count gives no decimals; the upper bound keeps the padding below finite.
    const auto places = static_cast<std::size_t>(std::clamp(decimals, 0, 17));
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    }
    char buffer[400];
    // Fixed notation of the magnitude with the shortest digits that read back to it; the sign is
    // added at the end, so rounding deals with digits alone.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    std::string digits(buffer, ec == std::errc() ? end : buffer);
    std::string whole = digits.substr(0, digits.find('.'));
    std::string fraction = digits.find('.') == std::string::npos ? "" : digits.substr(digits.find('.') + 1);
    // Zero padding makes sure fraction[places], the first digit dropped, exists.
    fraction.resize(std::max<std::size_t>(fraction.size(), places + 1), '0');
    std::string kept = whole + fraction.substr(0, places);
    // The carry runs left through nines: 9.995 at two decimals keeps "999", becomes "000", gains a
    // leading 1, and prints as 10.00.
    if (fraction[places] >= '5') {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') {
            kept[--i] = '0';
        }
        if (i == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[i - 1];
        }
    }
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    std::string text = (value < 0 && !zero) ? "-" : "";
    text += kept.substr(0, kept.size() - places);
    if (places > 0) {
        text += locale.DecimalSeparator;
        text += kept.substr(kept.size() - places);
    }
    return text;
}

std::string SignificantText(double value, int digits, const LocaleFormat& locale)
{
    if (!std::isfinite(value) || value == 0) {
        return NumberText(value, locale);
    }
    // Exponent of the leading digit: 0.0081234 gives -3, so 3 digits need 3-1+3 = 5 decimals;
    // 1234.5 gives 3 and no decimals.
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    return NumberText(value, locale, std::max(0, digits - 1 - magnitude));
}

std::string DayText(double seconds, const LocaleFormat& locale)
{
    // Truncated to whole seconds and clamped into the uint32 range CalendarOf takes, so negative
    // instants read as 1970-01-01.
    const double clamped = std::clamp(std::floor(seconds), 0.0, 4294967295.0);
    return FormatCalendar(locale.ShortDatePattern, CalendarOf(static_cast<std::uint32_t>(clamped)),
                          locale.TimeLocaleName);
}

std::string InstantText(std::int64_t ms, const LocaleFormat& locale)
{
    // Integer division drops the milliseconds; instants before 1970 clamp to its first second.
    const std::int64_t seconds = std::clamp<std::int64_t>(ms / 1000, 0, 4294967295);
    const std::tm tm = CalendarOf(static_cast<std::uint32_t>(seconds));
    return FormatCalendar(locale.ShortDatePattern, tm, locale.TimeLocaleName) + ' ' +
           FormatCalendar(locale.LongTimePattern, tm, locale.TimeLocaleName);
}

std::tm CalendarOf(std::uint32_t seconds)
{
    using namespace std::chrono;
    // chrono's civil calendar, no zone or DST applied.
    const sys_seconds time{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};

    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = static_cast<int>(clock.hours().count());
    tm.tm_min = static_cast<int>(clock.minutes().count());
    tm.tm_sec = static_cast<int>(clock.seconds().count());
    tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    tm.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    tm.tm_isdst = 0;
    return tm;
}

std::string UnixToDate(std::uint32_t seconds, const LocaleFormat& locale)
{
    const std::tm tm = CalendarOf(seconds);
    std::string text = FormatCalendar(locale.ShortDatePattern, tm, locale.TimeLocaleName);
    // Only exactly 00:00:00 drops the time: 86400 gives the date of 2 January alone, while 86401
    // adds its time.
    if (seconds % 86400 != 0) {
        text += ' ';
        text += FormatCalendar(locale.LongTimePattern, tm, locale.TimeLocaleName);
    }
    return text;
}

}  // namespace velkar
