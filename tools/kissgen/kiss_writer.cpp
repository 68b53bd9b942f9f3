/*
 * Builds the raw byte frames that make up a synthetic KISS log. These are timestamp frames in text
 * or binary form, and fixed-size beacon frames filled field by field through BeaconBuilder's
 * chained setters, which write multi-byte values most significant byte first. Framed wraps any
 * frame for the log via AppendKissFrame, and Append joins the results.
 */
#include "kiss_writer.h"

#include "intake/kiss_bytes.h"
#include "output/kiss_recording.h"

namespace velkar::kiss {

Bytes Framed(const Bytes& frame)
{
    std::string out;
    // AppendKissFrame writes into a std::string, so the escaped frame is copied back into bytes
    // afterwards.
    AppendKissFrame(out, frame.data(), frame.size());
    return Bytes(out.begin(), out.end());
}

Bytes TimestampFrame(const std::string& text)
{
    Bytes frame{TimestampCommand};
    for (std::size_t i = 0; i < TimeTextLength; ++i) {
        // Text shorter than TimeTextLength is padded with blanks and longer text is cut.
        frame.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    }
    return frame;
}

Bytes BinaryTimestampFrame(std::uint64_t milliseconds)
{
    Bytes frame{TimestampCommand};
    // The shift runs from 56 down to 0, so the most significant byte comes first: 1000 ms gives
    // six zero bytes, then 0x03, 0xE8.
    for (int shift = 56; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
    }
    return frame;
}

// All 141 bytes start at zero, so any position that is never set stays 0.
BeaconBuilder::BeaconBuilder() : frame_(141, 0)
{
    frame_[16 - 1] = 0x03;  // UI frame
    frame_[17 - 1] = 0xF0;  // no layer 3
}

BeaconBuilder& BeaconBuilder::Byte(int position, std::uint8_t value)
{
    // at() throws std::out_of_range for a position outside 1 to 141.
    frame_.at(static_cast<std::size_t>(position - 1)) = value;
    return *this;
}

BeaconBuilder& BeaconBuilder::U16(int position, std::uint16_t value)
{
    // High byte first: U16(24, 0x1234) puts 0x12 at position 24 and 0x34 at 25.
    Byte(position, static_cast<std::uint8_t>(value >> 8));
    return Byte(position + 1, static_cast<std::uint8_t>(value));
}

BeaconBuilder& BeaconBuilder::S16(int position, std::int16_t value)
{
    // The cast keeps the two's-complement bits, so -1 is written as 0xFF 0xFF.
    return U16(position, static_cast<std::uint16_t>(value));
}

BeaconBuilder& BeaconBuilder::U32(int position, std::uint32_t value)
{
    U16(position, static_cast<std::uint16_t>(value >> 16));
    return U16(position + 2, static_cast<std::uint16_t>(value));
}

BeaconBuilder& BeaconBuilder::Addresses(const std::string& source, const std::string& destination)
{
    for (int i = 0; i < 6; ++i) {
        // Names are cut or blank-padded to six characters: "CQ" becomes "CQ" and four blanks, at
        // positions 2 to 7, and the source fills 9 to 14.
        const char d = i < static_cast<int>(destination.size()) ? destination[static_cast<std::size_t>(i)] : ' ';
        const char s = i < static_cast<int>(source.size()) ? source[static_cast<std::size_t>(i)] : ' ';
        Byte(2 + i, static_cast<std::uint8_t>(d << 1));
        Byte(9 + i, static_cast<std::uint8_t>(s << 1));
    }
    Byte(8, 0xE0);   // destination SSID 0
    Byte(15, 0x61);  // source SSID 0, last address
    return *this;
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace velkar::kiss
