#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velkar {

// What the reader met in a log: frames by kind, stray bytes and bad escapes.
struct LoadStats {
    std::uint64_t TextStamps = 0;    // 0x09 and 19 characters or more
    std::uint64_t BinaryStamps = 0;  // 0x09 and 8 bytes of milliseconds
    std::uint64_t OtherStamps = 0;   // 0x09 of any other length
    std::uint64_t Beacons = 0;
    std::uint64_t OtherFrames = 0;
    std::map<std::uint64_t, std::uint64_t> OtherLengths;  // length -> frames
    std::uint64_t EmptyFrames = 0;
    std::uint64_t BytesOutside = 0;  // bytes outside frames, without the FEND that ends them
    std::uint64_t BadEscapes = 0;    // FESC followed by anything but TFEND or TFESC
    std::uint64_t BeaconsNotStored = 0;

    void Add(const LoadStats& other);
};

// The counts as lines of "name: value", the lengths of other frames as
// "other frame lengths: 5 x2, 600 x1".
std::string LoadStatsText(const LoadStats& stats);

}  // namespace velkar
