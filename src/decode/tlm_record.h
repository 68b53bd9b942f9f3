#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/channel_table.h"

namespace velkar {

constexpr int MaxRecords = 5000;
constexpr std::size_t FrameBytes = 141;

// One station's hearing of a merged beacon.
struct Heard {
    std::uint32_t Source = 0;  // index into the store's sources
    std::string TimeText;
    std::int64_t ReceptionMs = -1;
};

struct TlmRecord {
    std::array<double, ChannelCount> Values{};
    std::string TimeText;
    std::uint32_t OnboardTime = 0;
    // The reception instant in milliseconds (UTC) where it is known; -1 otherwise.
    std::int64_t ReceptionMs = -1;
    // Index into the store's sources: the log or TNC the beacon came from.
    std::uint32_t Source = 0;
    // The beacon frame as received, command byte first.
    std::array<std::uint8_t, FrameBytes> Frame{};
    // Merged logs only: every station that heard the beacon, in reading
    // order, and whether another beacon has the same on-board time.
    std::vector<Heard> HeardBy;
    bool Conflict = false;
};

}  // namespace velkar
