#include "decode/shortest_double.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace velkar {

namespace {

// Texts of doubles met lately, by their bits: telemetry repeats its values.
// Small enough to stay in the processor's cache, where a miss costs less
// than the digits' search; values that rarely repeat miss it cheaply.
struct CachedText {
    std::uint64_t Bits = 0;
    std::uint8_t Length = 0;  // 0: empty slot
    char Text[ShortestLongest];
};
constexpr int CacheBits = 12;
constexpr std::size_t CacheSlots = std::size_t(1) << CacheBits;

std::size_t SlotOf(std::uint64_t bits)
{
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - CacheBits));
}

// The text std::to_chars gives for a finite, non-zero value, from its
// shortest digits: plain or with an exponent, whichever is shorter, plain
// on a tie. Returns nullptr where the plain form would need more digits
// than the shortest ones of a value from 1e15 up, which std::to_chars
// writes exactly.
char* WriteShortestDigits(char* out, double value)
{
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    char digits[20];
    const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
    const int exponent = decimal.exponent;  // value = digits * 10^exponent
    const int scientific = exponent + count - 1;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (scientific >= 100 || scientific <= -100 ? 3 : 2);
    int plainLength = 0;
    if (exponent >= 0) {
        plainLength = count + exponent;
    } else if (-exponent < count) {
        plainLength = count + 1;
    } else {
        plainLength = 2 - exponent;
    }
    if (plainLength <= scientificLength) {
        if (exponent >= 0) {
            if (count + exponent > 15) {
                return nullptr;
            }
            std::memcpy(out, digits, static_cast<std::size_t>(count));
            std::memset(out + count, '0', static_cast<std::size_t>(exponent));
            return out + count + exponent;
        }
        if (-exponent < count) {
            const int whole = count + exponent;
            std::memcpy(out, digits, static_cast<std::size_t>(whole));
            out[whole] = '.';
            std::memcpy(out + whole + 1, digits + whole, static_cast<std::size_t>(-exponent));
            return out + count + 1;
        }
        const int zeros = -exponent - count;
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<std::size_t>(zeros));
        std::memcpy(out + zeros, digits, static_cast<std::size_t>(count));
        return out + zeros + count;
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
        out += count - 1;
    }
    *out++ = 'e';
    *out++ = scientific < 0 ? '-' : '+';
    int magnitude = scientific < 0 ? -scientific : scientific;
    if (magnitude >= 100) {
        *out++ = static_cast<char>('0' + magnitude / 100);
        magnitude %= 100;
    }
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
    return out;
}

}  // namespace

char* WriteShortest(char* out, double value, bool json)
{
    if (!std::isfinite(value)) {
        const char* text = json ? "null" : (std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
        const std::size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return out + length;
    }
    // A whole number whose last digit is not 0 is shortest as plain digits:
    // written as an integer, without the search for the shortest form.
    const auto whole = value > -1e15 && value < 1e15 ? static_cast<std::int64_t>(value) : 0;
    if (value > -1e15 && value < 1e15 && static_cast<double>(whole) == value &&
        (whole % 10 != 0 || (whole == 0 && !std::signbit(value)))) {
        return std::to_chars(out, out + ShortestLongest, whole).ptr;
    }
    char* end = nullptr;
    if (value == 0 || (end = WriteShortestDigits(out, value)) == nullptr) {
        end = std::to_chars(out, out + ShortestLongest, value).ptr;
    }
    return end;
}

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
    const std::size_t at = out.size();
    out.resize(at + ShortestLongest);
    char* first = out.data() + at;
    const auto length = static_cast<std::size_t>(WriteShortest(first, value, json) - first);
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
