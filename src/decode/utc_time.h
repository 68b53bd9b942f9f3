#pragma once

#include <cstdint>
#include <string>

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

// A reception time text of the form "YYYY-MM-DD HH:MM:SS" (a valid date and
// time) as ISO 8601 without a zone, "2018-05-12T14:39:37"; empty for any
// other text.
std::string IsoFromTimeText(const std::string& text);

}  // namespace velkar
