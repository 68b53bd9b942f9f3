#pragma once

#include <cstddef>
#include <cstdint>

namespace velkar {

// KISS framing bytes.
constexpr std::uint8_t FEND = 0xC0;
constexpr std::uint8_t FESC = 0xDB;
constexpr std::uint8_t TFEND = 0xDC;
constexpr std::uint8_t TFESC = 0xDD;

// A timestamp frame: this command byte, then either the reception time as
// 19 characters of text or its instant as 8 bytes of big-endian
// milliseconds since 1970 (UTC).
constexpr std::uint8_t TimestampCommand = 9;
constexpr std::size_t TimeTextLength = 19;
constexpr std::uint64_t TextStampLength = 1 + TimeTextLength;
constexpr std::uint64_t BinaryStampLength = 1 + 8;
// Our recordings: the 19 characters, then ".mmm" and "Z" (UTC, milliseconds).
constexpr std::uint64_t UtcStampLength = TextStampLength + 5;

}  // namespace velkar
