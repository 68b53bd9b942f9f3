/*
 * Converts between UTC instants, held as milliseconds since 1970, and date-time text. Split breaks
 * an instant into calendar fields with std::chrono, and Written formats those fields; UtcText and
 * IsoUtc both use that pair. TimeTextMilliseconds reads back only the strict space-separated form,
 * and ReceptionInstant and IsoFromTimeText build on it. ParseReceptionTime accepts the wider set
 * of forms a frame line or JSON gives, reading each fixed-width field with DigitsAt, and yields an
 * instant only when the form makes one known.
 */
#include "decode/utc_time.h"

#include <chrono>
#include <cstdio>

namespace velkar {

namespace {

using namespace std::chrono;

// Calendar fields of one UTC instant: Month and Day start at 1, and Millisecond runs from 0 to
// 999.
struct Parts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Reads count decimal digits starting at from into value, with no sign allowed, so a field is
// never negative; it returns false when the text is too short or a character is not a digit.
bool DigitsAt(std::string_view text, std::size_t from, std::size_t count, int& value)
{
    if (from + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

Parts Split(std::int64_t milliseconds)
{
    const sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds{milliseconds}};
    // floor rather than truncation puts a negative instant on the day before: -1 ms gives
    // 1969-12-31 with a time of 23:59:59.999.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::milliseconds> time{at - day};
    return {int(date.year()),           int(unsigned(date.month())),       int(unsigned(date.day())),
            int(time.hours().count()), int(time.minutes().count()),        int(time.seconds().count()),
            int(time.subseconds().count())};
}

// "YYYY-MM-DD", the separator, "hh:mm:ss" and, where asked, ".mmm": digit
// by digit (exports and pages write millions of these); a year of more or
// fewer than four digits as printf writes it.
std::string Written(const Parts& p, char separator, bool withMilliseconds)
{
    // A year outside 0 to 9999 goes through snprintf, which writes the sign or the extra digits.
    if (p.Year < 0 || p.Year > 9999) {
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, separator,
                      p.Hour, p.Minute, p.Second, p.Millisecond);
        std::string written = text;
        // The fraction is always written three digits wide, so cutting four characters removes
        // exactly ".mmm".
        written.resize(written.size() - (withMilliseconds ? 0 : 4));
        return written;
    }
    // The template already holds the separators. put fills each digit position from the right, so
    // a short value keeps its leading zeros: Month 5 gives "05".
    char text[] = "0000-00-00 00:00:00.000";
    const auto put = [&](std::size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) {
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        }
    };
    put(0, p.Year, 4);
    put(5, p.Month, 2);
    put(8, p.Day, 2);
    text[10] = separator;
    put(11, p.Hour, 2);
    put(14, p.Minute, 2);
    put(17, p.Second, 2);
    put(20, p.Millisecond, 3);
    // 23 characters include ".mmm"; 19 stop at the seconds.
    return std::string(text, withMilliseconds ? 23 : 19);
}

}  // namespace

std::string UtcText(std::int64_t milliseconds)
{
    return Written(Split(milliseconds), ' ', false);
}

std::string IsoUtc(std::int64_t milliseconds, bool withMilliseconds)
{
    return Written(Split(milliseconds), 'T', withMilliseconds) + 'Z';
}

std::int64_t TimeTextMilliseconds(const std::string& text)
{
    int y, mo, d, h, mi, s;
    // The text must be exactly 19 characters with a space at index 10, so a fraction, a zone or a
    // "T" is refused here, unlike in ParseReceptionTime.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || !DigitsAt(text, 0, 4, y) || !DigitsAt(text, 5, 2, mo) || !DigitsAt(text, 8, 2, d) ||
        !DigitsAt(text, 11, 2, h) || !DigitsAt(text, 14, 2, mi) || !DigitsAt(text, 17, 2, s)) {
        return UnknownTime;
    }
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // date.ok() refuses dates such as 2018-02-30. Allowing s up to 60 lets a leap second through,
    // and it is counted as the first second of the next minute: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) {
        return UnknownTime;
    }
    const auto at = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
    return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

std::int64_t ReceptionInstant(const std::string& text, std::int64_t milliseconds)
{
    // A non-negative binary stamp is used as given; only a negative one falls back to the text,
    // which can itself give -1.
    return milliseconds >= 0 ? milliseconds : TimeTextMilliseconds(text);
}

std::string IsoFromTimeText(const std::string& text)
{
    // A valid date before 1970 also gives a negative instant here, so it produces an empty result.
    // An accepted text has a fixed length and fixed separators, so replacing index 10 alone yields
    // the ISO form.
    if (TimeTextMilliseconds(text) < 0) {
        return {};
    }
    std::string iso = text;
    iso[10] = 'T';
    return iso;
}


ParsedTime ParseReceptionTime(std::string_view text)
{
    ParsedTime parsed;
    int y, mo, d, h, mi, s;
    // At least 19 characters are required because a fraction and a zone may follow the seconds;
    // the separator at index 10 is checked next, since ISO allows "T" or "t" there.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':' ||
        !DigitsAt(text, 0, 4, y) || !DigitsAt(text, 5, 2, mo) || !DigitsAt(text, 8, 2, d) ||
        !DigitsAt(text, 11, 2, h) || !DigitsAt(text, 14, 2, mi) || !DigitsAt(text, 17, 2, s)) {
        return parsed;
    }
    const char separator = text[10];
    const bool iso = separator == 'T' || separator == 't';
    if (!iso && separator != ' ') {
        return parsed;
    }
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) {
        return parsed;
    }
    std::size_t at = 19;
    int fraction = 0;  // milliseconds
    // Any number of fraction digits is read, but only the first three count, and fewer are scaled
    // up: ".5" gives 500 and ".12345" gives 123.
    if (at < text.size() && text[at] == '.') {
        std::size_t digits = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            if (digits < 3) {
                fraction = fraction * 10 + (text[at] - '0');
            }
        }
        // A dot with no digit after it makes the whole text unreadable.
        if (digits == 0) {
            return parsed;
        }
        for (; digits < 3; ++digits) {
            fraction *= 10;
        }
    }
    std::int64_t offsetMinutes = 0;
    bool zoned = false;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        zoned = true;
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!DigitsAt(text, at + 1, 2, oh)) {
            return parsed;
        }
        at += 3;
        if (at < text.size() && text[at] == ':') {
            if (!DigitsAt(text, at + 1, 2, om)) {
                return parsed;
            }
            at += 3;
        } else if (DigitsAt(text, at, 2, om)) {
            at += 2;
        }
        if (oh > 23 || om > 59) {
            return parsed;
        }
        zoned = true;
        // The offset is subtracted from the written clock to reach UTC: 10:00+02:00 becomes 08:00
        // UTC.
        offsetMinutes = sign * (oh * 60 + om);
    }
    // Anything left after the zone, such as a trailing space, refuses the text.
    if (at != text.size()) {
        return parsed;
    }
    std::string clock(text.substr(0, 19));
    clock[10] = ' ';
    // An ISO time with no zone has no known instant, so Milliseconds stays -1 and Text keeps the
    // written clock with any fraction dropped.
    if (iso && !zoned) {
        parsed.Ok = true;
        parsed.Text = std::move(clock);
        return parsed;
    }
    // The space form, with or without a zone, and a zoned ISO form reach this point. Text is then
    // rebuilt from the UTC instant, so it shows UTC rather than the written clock.
    const auto instant = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{fraction} -
                         minutes{offsetMinutes};
    const std::int64_t ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    // The range check runs after the offset is applied, so 1970-01-01T00:30+01:00 falls before
    // 1970 and is refused.
    if (ms < 0 || ms > LastUtcMilliseconds) {
        return parsed;
    }
    parsed.Ok = true;
    parsed.Milliseconds = ms;
    parsed.Text = UtcText(ms);
    return parsed;
}

}  // namespace velkar
