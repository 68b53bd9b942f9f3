#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/tlm_record.h"

namespace velkar {

constexpr std::uint64_t BeaconLength = FrameBytes;

// How and when a beacon was heard.
struct Reception {
    std::string_view TimeText;       // as the log or the TNC gave it (UTF-8)
    std::int64_t ReceptionMs = -1;   // UTC milliseconds, -1 when unknown
    std::uint32_t Source = 0;        // index into the store's sources
};

// The decoder: the 141 bytes of a beacon (command byte first) and their
// reception make a record, and, where addressLine is given, the frame's
// "source --> destination" line. Touches nothing else.
void DecodeFrame(const std::uint8_t* frame, const Reception& reception, TlmRecord& record,
                 std::string* addressLine = nullptr);

// Appends the address-line character of one AX.25 address byte (UTF-8).
void AppendAddressCharacter(std::string& out, std::uint8_t byte);

// Source call sign, " --> ", destination call sign of a frame (frame[0] is
// the command byte).
void FormAddressLine(const std::uint8_t* frame, std::string& line);

}  // namespace velkar
