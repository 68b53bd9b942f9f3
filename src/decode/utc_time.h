#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkar {

// Milliseconds since 1970-01-01 00:00 UTC; -1 where a time is unknown.
constexpr std::int64_t UnknownTime = -1;
// 9999-12-31 23:59:59.999: the last instant a four-digit year can name.
constexpr std::int64_t LastUtcMilliseconds = 253402300799999;

// "2018-05-12 14:39:37": the instant in UTC, milliseconds dropped.
std::string UtcText(std::int64_t milliseconds);

// ISO 8601 in UTC with Z: "2018-05-12T14:39:37.250Z", or without the
// fraction "2018-05-12T14:39:37Z".
std::string IsoUtc(std::int64_t milliseconds, bool withMilliseconds);

// The instant of a reception time text "YYYY-MM-DD HH:MM:SS" (a valid date
// and time) read as UTC, in milliseconds; -1 for any other text.
std::int64_t TimeTextMilliseconds(const std::string& text);

// Milliseconds since 1970 (UTC) of a reception time: the binary stamp's
// value, or the text "YYYY-MM-DD HH:MM:SS" read as UTC; -1 when unknown.
std::int64_t ReceptionInstant(const std::string& text, std::int64_t milliseconds);

// A reception time text of the form "YYYY-MM-DD HH:MM:SS" (a valid date and
// time) as ISO 8601 without a zone, "2018-05-12T14:39:37"; empty for any
// other text.
std::string IsoFromTimeText(const std::string& text);

// A reception time as a frame line or a JSON object gives it.
struct ParsedTime {
    bool Ok = false;
    // UTC milliseconds; -1 for a station-clock time.
    std::int64_t Milliseconds = UnknownTime;
    // "YYYY-MM-DD HH:MM:SS": the instant in UTC, or the station clock's text.
    std::string Text;
};

// Reads "YYYY-MM-DD HH:MM:SS" (UTC, as telemetry databases export it) and
// ISO 8601 "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a zone ("Z",
// "+HH:MM", "+HHMM", "+HH"), converted to UTC with milliseconds (further
// digits dropped). An ISO time without a zone is the station clock's: kept
// as its text, its instant unknown. Not Ok for anything else, an invalid
// date, or an instant outside 1970 to 9999.
ParsedTime ParseReceptionTime(std::string_view text);

}  // namespace velkar
