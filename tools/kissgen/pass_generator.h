#pragma once

#include <cstdint>
#include <string>

#include "kiss_writer.h"

namespace velkar::kiss {

struct PassOptions {
    int Beacons = 120;
    std::uint32_t Seed = 1;
    std::int64_t StartUnix = 1526135977;  // 2018-05-12 14:39:37 UTC
    int IntervalSeconds = 10;
    // Timestamps in the binary form (milliseconds) instead of text; each
    // reception then lies a quarter second after the whole second.
    bool BinaryStamps = false;
    // Every sensor channel's raw value drawn anew for each beacon, uniformly
    // over its whole field, as noise makes values vary (few repeat).
    bool Noisy = false;
};

// "YYYY-MM-DD HH:MM:SS" of a count of seconds since 1970-01-01 00:00:00.
std::string TimeTextOf(std::int64_t unixSeconds);

// A plausible beacon at the given reception time: battery near 8 V,
// temperatures near room temperature, currents of some hundred mA.
Bytes PlausibleBeacon(std::int64_t receptionUnix, int index, std::uint32_t& random);

// PlausibleBeacon with every sensor channel's raw value random over its field.
Bytes NoisyBeacon(std::int64_t receptionUnix, int index, std::uint32_t& random);

// A timestamp frame before each beacon, KISS-framed, as a station logs a pass.
Bytes GeneratePass(const PassOptions& options);

}  // namespace velkar::kiss
