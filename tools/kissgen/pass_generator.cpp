/*
 * Generates a repeatable synthetic pass. GeneratePass steps the reception time from StartUnix by
 * IntervalSeconds per beacon, and for each writes a KISS-framed timestamp frame followed by a
 * KISS-framed beacon. All random values come from one xorshift32 state passed by reference through
 * every call, so equal options give equal bytes, and the order of the draws decides which field
 * gets which value. NoisyBeacon builds a plausible beacon first and then overwrites the
 * Number-displayed channels from BeaconLayout with raw random bytes.
 */
#include "pass_generator.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "decode/beacon_layout.h"

namespace velkar::kiss {

std::string TimeTextOf(std::int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds t{seconds{unixSeconds}};
    // floor rounds toward the earlier day, so the time of day below stays in 0 to 23 hours even
    // for negative counts; 3661 seconds gives the time part "01:01:01".
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return text;
}

namespace {

// xorshift32: the same numbers on every platform.
std::uint32_t Next(std::uint32_t& s)
{
    // A zero state stays zero forever under these shifts, which is why GeneratePass turns seed 0
    // into 1.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// value ± spread, uniformly.
int Around(std::uint32_t& s, int value, int spread)
{
    // The remainder lies in 0 to 2*spread, so Around(r, 10, 3) gives 7 to 13.
    return value + static_cast<int>(Next(s) % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
}

// Negative values are clamped to 0 before narrowing to 16 bits.
std::uint16_t U(int v) { return static_cast<std::uint16_t>(v < 0 ? 0 : v); }

}  // namespace

Bytes PlausibleBeacon(std::int64_t receptionUnix, int index, std::uint32_t& r)
{
    // The phase advances 0.15 radian per beacon, turning the vector of length 275 written at 53
    // and 55.
    const double phase = index * 0.15;
    // Truncated to 32 bits; the time fields below lie 3 seconds and one hour before reception.
    const auto sat = static_cast<std::uint32_t>(receptionUnix);
    BeaconBuilder b;
    b.Addresses("QX0VEL", "CQ");
    b.U16(24, static_cast<std::uint16_t>(0x1200 + index));
    b.U32(26, sat - 3);
    b.Byte(30, 2);
    b.U32(31, 1234);
    const std::uint8_t status[12] = {1, 1, 1, 1, 0, 1, 1, 21, 16, 1, 1, 1};
    for (int k = 0; k < 12; ++k) {
        b.Byte(35 + k, status[k]);
    }
    b.S16(47, static_cast<std::int16_t>(Around(r, 10, 3)));
    b.S16(49, static_cast<std::int16_t>(Around(r, -8, 3)));
    b.S16(51, static_cast<std::int16_t>(Around(r, 2, 1)));
    b.S16(53, static_cast<std::int16_t>(275 * std::cos(phase)));
    b.S16(55, static_cast<std::int16_t>(275 * std::sin(phase)));
    b.S16(57, static_cast<std::int16_t>(Around(r, 2940, 20)));
    // Positions 59, 61 and 63.
    for (int p = 59; p <= 63; p += 2) {
        b.S16(p, static_cast<std::int16_t>(Around(r, 29, 4)));
    }
    // Three groups of three values, at 65, 71 and 77.
    for (int p = 65; p <= 77; p += 6) {
        b.U16(p, U(Around(r, 640, 8)));
        b.U16(p + 2, U(Around(r, 153, 10)));
        b.U16(p + 4, U(Around(r, 150, 10)));
    }
    b.U16(83, U(Around(r, 20, 1)));
    b.U16(85, U(Around(r, 900, 3)));
    b.U16(87, U(Around(r, 90, 5)));
    b.U16(89, U(Around(r, 60, 5)));
    b.U16(91, U(Around(r, 48, 3)));
    b.U16(93, U(Around(r, 897, 3)));
    b.U16(95, U(Around(r, 19, 2)));
    b.U16(97, U(Around(r, 853, 2)));
    b.U16(99, U(Around(r, 29, 2)));
    b.U16(101, U(Around(r, 765, 2)));
    b.U16(103, U(Around(r, 792, 2)));
    // Falls by one every 20 beacons: index 40 gives 888 plus or minus 2.
    b.U16(105, U(890 - index / 20 + Around(r, 0, 2)));
    b.U16(107, U(Around(r, 17, 1)));
    b.U16(109, 300);
    b.U16(111, U(Around(r, 782, 2)));
    b.U16(113, U(Around(r, 75, 4)));
    b.U16(115, U(Around(r, 853, 2)));
    b.U16(117, U(Around(r, 105, 4)));
    b.U16(119, U(Around(r, 765, 2)));
    for (int p = 121; p <= 129; p += 4) {
        b.U16(p, U(Around(r, 650, 3)));
        b.U16(p + 2, 100);
    }
    b.U32(133, sat - 3600);
    // Grows by 10000 per beacon from 259200000.
    b.U32(137, static_cast<std::uint32_t>(259200000u + static_cast<std::uint32_t>(index) * 10000u));
    return b.Frame();
}

Bytes NoisyBeacon(std::int64_t receptionUnix, int index, std::uint32_t& r)
{
    Bytes frame = PlausibleBeacon(receptionUnix, index, r);
    // Channel 59 is a clock: it keeps counting.
    for (int c = 0; c + 1 < ChannelCount; ++c) {
        const FieldLayout& field = BeaconLayout[static_cast<std::size_t>(c)];
        if (field.Display != DisplayKind::Number) {
            continue;
        }
        // Only the low Size bytes of each draw are written, least significant first, at the
        // field's 1-based Position.
        const std::uint32_t value = Next(r);
        for (int k = 0; k < field.Size; ++k) {
            frame[static_cast<std::size_t>(field.Position - 1 + k)] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    return frame;
}

Bytes GeneratePass(const PassOptions& options)
{
    std::uint32_t random = options.Seed == 0 ? 1 : options.Seed;
    Bytes out;
    for (int i = 0; i < options.Beacons; ++i) {
        // With the defaults, beacon 3 is received at StartUnix + 30.
        const std::int64_t t = options.StartUnix + static_cast<std::int64_t>(i) * options.IntervalSeconds;
        // The binary stamp lies 250 ms after the whole second: t = 100 gives 100250.
        Append(out, Framed(options.BinaryStamps ? BinaryTimestampFrame(static_cast<std::uint64_t>(t) * 1000 + 250)
                                                : TimestampFrame(TimeTextOf(t))));
        // A noisy beacon draws the plausible values first and then more, so noisy and plausible
        // runs with the same seed differ from the second beacon on.
        Append(out, Framed(options.Noisy ? NoisyBeacon(t, i, random) : PlausibleBeacon(t, i, random)));
    }
    return out;
}

}  // namespace velkar::kiss
