#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/record_store.h"

namespace velkar {

constexpr int FrameBufferSize = 512;

// What reading KISS frames carries from one frame, and one file, to the
// next: the frame being read, the reception time of the last timestamp
// frame, the source being read and the address line of the beacon stored
// last. Owned by whoever reads.
struct ReadState {
    // Positions 1..512 (index 0 unused); never cleared.
    std::array<std::uint8_t, FrameBufferSize + 1> FrameBuffer{};
    std::uint64_t FrameLength = 0;
    // Reception time text of the last timestamp frame read (UTF-8).
    std::string TimeText;
    // Its instant in milliseconds (UTC) when known, else -1.
    std::int64_t ReceptionMs = -1;
    // Index into the store's sources of the log being read.
    std::uint32_t Source = 0;
    // Source " --> " destination of the beacon stored last (UTF-8).
    std::string AddressLine;
};

// A new log is being read: its file name becomes a source of the store,
// and the source being read.
void StartSource(RecordStore& store, ReadState& reading, const std::string& path);

// The last part of a path (after its last separator).
std::string FileNameOf(const std::string& path);

}  // namespace velkar
