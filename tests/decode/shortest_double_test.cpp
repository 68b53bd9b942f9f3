#include "decode/shortest_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace velkar {
namespace {

std::string Reference(double value)
{
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Counts the values whose text differs from std::to_chars', printing the first few.
int Mismatches(int& shown, double value)
{
    const std::string ours = ShortestDouble(value, false);
    const std::string expected = Reference(value);
    if (ours == expected) {
        return 0;
    }
    if (shown++ < 10) {
        ADD_FAILURE() << std::bit_cast<std::uint64_t>(value) << ": " << ours << " != " << expected;
    }
    return 1;
}

TEST(ShortestDouble, SameTextAsToCharsOverRandomAndEdgeValues)
{
    int shown = 0;
    int bad = 0;
    std::mt19937_64 random(20261214);
    // Any bit pattern: every exponent, subnormals included.
    for (int i = 0; i < 1500000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) {
            bad += Mismatches(shown, value);
        }
    }
    // Scaled readings, as a channel's raw count times its factor plus offset,
    // and short decimals at every magnitude where plain and exponent forms
    // trade places.
    std::uniform_int_distribution<int> raw(-70000, 70000);
    std::uniform_int_distribution<int> power(-25, 25);
    const double factors[] = {1, 0.1, 0.01, 0.001, 0.004, 0.032, 1.0 / 3, 0.0196, 2.5, 1e-6, 125};
    for (int i = 0; i < 1500000; ++i) {
        const double factor = factors[static_cast<std::size_t>(i) % std::size(factors)];
        bad += Mismatches(shown, raw(random) * factor - 273.15 * (i % 2));
        bad += Mismatches(shown, raw(random) * std::pow(10.0, power(random)));
    }
    const double edges[] = {0.0, -0.0, 1.0, -1.0, 10, 100, 1e14, 1e15, 1e16, 999999999999999.0,
                            123456789012345.6, 9007199254740992.0, 9007199254740993.0, 1e21, 1e22, 1e23,
                            0.1, 0.0001, 0.001, 1e-5, 5e-324, -5e-324, 2.2250738585072014e-308,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::min(), 1e100, 1e-100, 1.5e300, 12345678901234567890.0};
    for (double value : edges) {
        for (double near : {value, std::nextafter(value, 0.0), std::nextafter(value, 1e308)}) {
            bad += Mismatches(shown, near);
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace velkar
