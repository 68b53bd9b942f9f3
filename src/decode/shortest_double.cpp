#include "decode/shortest_double.h"

#include <charconv>
#include <cstdint>
#include <cmath>

namespace velkar {

void AppendShortest(std::string& out, double value, bool json)
{
    if (!std::isfinite(value)) {
        out += json ? "null" : (std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
        return;
    }
    char buffer[32];
    // A whole number whose last digit is not 0 is shortest as plain digits:
    // written as an integer, without the search for the shortest form.
    if (value > -1e15 && value < 1e15) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value && (whole % 10 != 0 || (whole == 0 && !std::signbit(value)))) {
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, whole).ptr;
            out.append(buffer, end);
            return;
        }
    }
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

std::string ShortestDouble(double value, bool json)
{
    std::string text;
    AppendShortest(text, value, json);
    return text;
}

}  // namespace velkar
