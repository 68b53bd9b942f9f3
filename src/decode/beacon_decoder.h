#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velkar {

struct SharedState;
class WindowLink;

constexpr std::uint64_t BeaconLength = 141;

// bytes[1] is the least significant byte; bytes[0] is unused.
double AssembleBytes(const std::array<std::uint8_t, 5>& bytes, int first, int last, bool isUnsigned);

// Big-endian readers over FrameBuffer positions (1-based).
std::int16_t ReadS16BE(const SharedState& state, int position);
std::int32_t ReadU16BE(const SharedState& state, int position);
std::uint32_t ReadU32BE(const SharedState& state, int position);

// Appends the address-line character of one AX.25 address byte (UTF-8).
void AppendAddressCharacter(std::string& out, std::uint8_t byte);

// Source call sign, " --> ", destination call sign of the frame in FrameBuffer.
void FormAddressLine(const SharedState& state, std::string& line);

// Decodes the 141-byte beacon in FrameBuffer into the next record. When the
// store already holds MaxRecords records the beacon is not decoded, only
// counted in SkippedBeacons, and false is returned.
bool DecodeBeacon(SharedState& state, WindowLink& link);

}  // namespace velkar
