// The user's locale, from the C library's POSIX calls.
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace velkar {

namespace {

// POSIX order: LC_ALL, then the category, then LANG.
std::string LocaleNameFor(const char* category)
{
    // The first variable that is set and non-empty wins, so LC_ALL=de_DE.UTF-8 overrides
    // LC_NUMERIC; with none set the C locale is used.
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

bool IsCName(std::string_view name)
{
    // Names like C.UTF-8 count as C, so they keep the default point and ISO patterns.
    return name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

bool IsAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsUtf8(locale_t locale)
{
    const std::string_view codeset = nl_langinfo_l(CODESET, locale);
    return codeset == "UTF-8" || codeset == "utf8";
}

// The dates reach 2106: a two-digit year would be read wrongly.
std::string WithFullYear(std::string pattern)
{
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        // %y becomes %Y and %D is spelled out with %Y, e.g. "%d.%m.%y" becomes "%d.%m.%Y".
        if (pattern[i + 1] == 'y') {
            pattern[i + 1] = 'Y';
        } else if (pattern[i + 1] == 'D') {
            pattern.replace(i, 2, "%m/%d/%Y");
        }
        // Skips the character after '%', so "%%y" stays a literal percent sign followed by y.
        ++i;
    }
    return pattern;
}

// Locales made once per name and kept for the run.
struct LocaleCache {
    std::mutex Guard;
    // Each name maps to a locale kept until the cache is destroyed at exit; null entries are
    // skipped when freeing.
    std::map<std::string, locale_t> Made;
    ~LocaleCache()
    {
        for (const auto& entry : Made) {
            if (entry.second != locale_t{}) {
                freelocale(entry.second);
            }
        }
    }
};

locale_t TimeLocale(const std::string& name)
{
    static LocaleCache cache;
    // The lock lets several threads format dates at once while the map is read and filled.
    const std::lock_guard<std::mutex> lock(cache.Guard);
    auto& made = cache.Made;
    auto found = made.find(name);
    if (found == made.end()) {
        // An unknown name falls back to C and is cached under the name asked for, so newlocale is
        // tried only once per name.
        locale_t locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.empty() ? "C" : name.c_str(), locale_t{});
        if (locale == locale_t{}) {
            locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", locale_t{});
        }
        found = made.emplace(name, locale).first;
    }
    return found->second;
}

}  // namespace

LocaleFormat LocaleFormat::FromEnvironment()
{
    LocaleFormat format = C();

    const std::string numericName = LocaleNameFor("LC_NUMERIC");
    if (!IsCName(numericName)) {
        if (locale_t numeric = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, numericName.c_str(), locale_t{})) {
            const std::string separator = nl_langinfo_l(RADIXCHAR, numeric);
            // A non-ASCII separator is taken only from a UTF-8 locale, since it must be valid
            // UTF-8 in the program's strings.
            if (!separator.empty() && (IsAscii(separator) || IsUtf8(numeric))) {
                format.DecimalSeparator = separator;
            }
            freelocale(numeric);
        }
    }

    const std::string timeName = LocaleNameFor("LC_TIME");
    if (!IsCName(timeName)) {
        if (locale_t time = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, timeName.c_str(), locale_t{})) {
            const std::string date = nl_langinfo_l(D_FMT, time);
            const std::string clock = nl_langinfo_l(T_FMT, time);
            // The patterns and the locale name are taken together or not at all; in a non-UTF-8
            // locale, %b and %p would come out in another encoding.
            if (!date.empty() && !clock.empty() && IsUtf8(time)) {
                format.ShortDatePattern = WithFullYear(date);
                format.LongTimePattern = clock;
                format.TimeLocaleName = timeName;
            }
            freelocale(time);
        }
    }
    return format;
}

std::string FormatCalendar(const std::string& pattern, const std::tm& time, const std::string& localeName)
{
    if (pattern.empty()) {
        return {};
    }
    const locale_t locale = TimeLocale(localeName);
    if (locale == locale_t{}) {
        return {};
    }
    std::string buffer(64, '\0');
    // strftime_l returns 0 when the buffer is too small, so the buffer grows through 64, 256, 1024
    // and 4096 bytes before giving up with an empty string.
    while (buffer.size() <= 4096) {
        const std::size_t length = strftime_l(buffer.data(), buffer.size(), pattern.c_str(), &time, locale);
        if (length > 0) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

}  // namespace velkar
