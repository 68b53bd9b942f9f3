#include "view/locale_format.h"

#include <charconv>
#include <cmath>

namespace velkar {

LocaleFormat LocaleFormat::C()
{
    LocaleFormat c;
    c.DecimalSeparator = ".";
    c.ShortDatePattern = "%Y-%m-%d";
    c.LongTimePattern = "%H:%M:%S";
    return c;
}

// The shortest text that reads back to the value (as the JSON export writes
// it) rounded to two decimals, a half away from zero: 1.125 gives 1.13 and
// 1.005 gives 1.01, as a reader of those numbers expects. A value that
// rounds to zero has no minus sign.
std::string NumberText(double value, const LocaleFormat& locale)
{
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    }
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    std::string digits(buffer, ec == std::errc() ? end : buffer);
    std::string whole = digits.substr(0, digits.find('.'));
    std::string fraction = digits.find('.') == std::string::npos ? "" : digits.substr(digits.find('.') + 1);
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    std::string kept = whole + fraction.substr(0, 2);
    if (fraction[2] >= '5') {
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
    text += kept.substr(0, kept.size() - 2);
    text += locale.DecimalSeparator;
    text += kept.substr(kept.size() - 2);
    return text;
}

std::tm CalendarOf(std::uint32_t seconds)
{
    // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;

    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(rest / 3600);
    tm.tm_min = static_cast<int>(rest / 60 % 60);
    tm.tm_sec = static_cast<int>(rest % 60);
    tm.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = before[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2 ? 1 : 0);
    tm.tm_isdst = 0;
    return tm;
}

std::string UnixToDate(std::uint32_t seconds, const LocaleFormat& locale)
{
    const std::tm tm = CalendarOf(seconds);
    std::string text = FormatCalendar(locale.ShortDatePattern, tm, locale.TimeLocaleName);
    if (seconds % 86400 != 0) {
        text += ' ';
        text += FormatCalendar(locale.LongTimePattern, tm, locale.TimeLocaleName);
    }
    return text;
}

}  // namespace velkar
