#pragma once

#include <ctime>
#include <string>

namespace velkar {

// The user's number and date forms, read once at start and passed by value.
struct LocaleFormat {
    std::string DecimalSeparator = ".";  // UTF-8
    std::string ShortDatePattern;        // strftime pattern
    std::string LongTimePattern;         // strftime pattern
    // Locale whose names (%p, %b ...) fill the patterns; empty for C.
    std::string TimeLocaleName;

    // From LC_ALL, LC_NUMERIC, LC_TIME and LANG; C where they name nothing usable.
    static LocaleFormat FromEnvironment();
    // Point, ISO date (the C locale's own %m/%d/%y would lose the century), 24-hour time.
    static LocaleFormat C() { return {".", "%Y-%m-%d", "%H:%M:%S", {}}; }
};

// strftime of one pattern in the named locale (empty: C).
std::string FormatCalendar(const std::string& pattern, const std::tm& time, const std::string& localeName);

}  // namespace velkar
