#include "decode/shortest_double.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velkar {

namespace {

// Texts of doubles met lately, by their bits: telemetry repeats its values,
// and the search for the shortest form is the cost of a line.
struct CachedText {
    std::uint64_t Bits = 0;
    std::uint8_t Length = 0;  // 0: empty slot
    char Text[31];
};
constexpr std::size_t CacheSlots = 1 << 14;

std::size_t SlotOf(std::uint64_t bits)
{
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 50);
}

}  // namespace

void AppendShortest(std::string& out, double value, bool json)
{
    if (!std::isfinite(value)) {
        out += json ? "null" : (std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
        return;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    thread_local std::unique_ptr<CachedText[]> cache(new CachedText[CacheSlots]);
    CachedText& slot = cache[SlotOf(bits)];
    if (slot.Length != 0 && slot.Bits == bits) {
        out.append(slot.Text, slot.Length);
        return;
    }
    // The digits go straight into out: room for the longest form, then cut.
    constexpr std::size_t Longest = sizeof slot.Text;
    const std::size_t at = out.size();
    out.resize(at + Longest);
    char* first = out.data() + at;
    char* end = nullptr;
    // A whole number whose last digit is not 0 is shortest as plain digits:
    // written as an integer, without the search for the shortest form.
    const auto whole = value > -1e15 && value < 1e15 ? static_cast<std::int64_t>(value) : 0;
    if (value > -1e15 && value < 1e15 && static_cast<double>(whole) == value &&
        (whole % 10 != 0 || (whole == 0 && !std::signbit(value)))) {
        end = std::to_chars(first, first + Longest, whole).ptr;
    } else {
        end = std::to_chars(first, first + Longest, value).ptr;
    }
    const auto length = static_cast<std::size_t>(end - first);
    slot.Bits = bits;
    slot.Length = static_cast<std::uint8_t>(length);
    std::memcpy(slot.Text, first, length);
    out.resize(at + length);
}

std::string ShortestDouble(double value, bool json)
{
    std::string text;
    AppendShortest(text, value, json);
    return text;
}

}  // namespace velkar
