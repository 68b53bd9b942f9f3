// The user's locale where the C library has no POSIX locale calls: the C
// forms, which need none.
#include "platform/locale.h"

#include <ctime>

namespace velkar {

LocaleFormat LocaleFormat::FromEnvironment()
{
    return C();
}

std::string FormatCalendar(const std::string& pattern, const std::tm& time, const std::string&)
{
    if (pattern.empty()) {
        return {};
    }
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &time);
    return std::string(buffer, length);
}

}  // namespace velkar
