#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkar::kiss {

using Bytes = std::vector<std::uint8_t>;

// FEND, the frame with its FEND and FESC bytes escaped, FEND.
Bytes Framed(const Bytes& frame);

// Command byte 9 and the 19 bytes of the text (cut or padded with blanks).
Bytes TimestampFrame(const std::string& text);
// The binary form: 0x09 and milliseconds since 1970 (UTC), 8 bytes big-endian.
Bytes BinaryTimestampFrame(std::uint64_t milliseconds);

// A 141-byte beacon frame, written by 1-based frame position.
class BeaconBuilder {
public:
    BeaconBuilder();
    BeaconBuilder& Byte(int position, std::uint8_t value);
    BeaconBuilder& U16(int position, std::uint16_t value);
    BeaconBuilder& S16(int position, std::int16_t value);
    BeaconBuilder& U32(int position, std::uint32_t value);
    // Six-character call signs, shifted left one bit as AX.25 sends them.
    BeaconBuilder& Addresses(const std::string& source, const std::string& destination);
    const Bytes& Frame() const { return frame_; }

private:
    Bytes frame_;
};

void Append(Bytes& out, const Bytes& more);

}  // namespace velkar::kiss
