#include "decode/utc_time.h"

#include <chrono>
#include <cstdio>

namespace velkar {

namespace {

using namespace std::chrono;

struct Parts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

Parts Split(std::int64_t milliseconds)
{
    const sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds{milliseconds}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::milliseconds> time{at - day};
    return {int(date.year()),           int(unsigned(date.month())),       int(unsigned(date.day())),
            int(time.hours().count()), int(time.minutes().count()),        int(time.seconds().count()),
            int(time.subseconds().count())};
}

bool Digits(const std::string& text, std::size_t from, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string UtcText(std::int64_t milliseconds)
{
    const Parts p = Split(milliseconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return text;
}

std::string IsoUtc(std::int64_t milliseconds, bool withMilliseconds)
{
    const Parts p = Split(milliseconds);
    char text[40];
    if (withMilliseconds) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.Year, p.Month, p.Day, p.Hour,
                      p.Minute, p.Second, p.Millisecond);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                      p.Second);
    }
    return text;
}

std::int64_t TimeTextMilliseconds(const std::string& text)
{
    int y, mo, d, h, mi, s;
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || !Digits(text, 0, 4, y) || !Digits(text, 5, 2, mo) || !Digits(text, 8, 2, d) ||
        !Digits(text, 11, 2, h) || !Digits(text, 14, 2, mi) || !Digits(text, 17, 2, s)) {
        return UnknownTime;
    }
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) {
        return UnknownTime;
    }
    const auto at = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
    return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

std::string IsoFromTimeText(const std::string& text)
{
    if (TimeTextMilliseconds(text) < 0) {
        return {};
    }
    std::string iso = text;
    iso[10] = 'T';
    return iso;
}

}  // namespace velkar
