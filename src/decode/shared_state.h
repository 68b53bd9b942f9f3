#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/record_store.h"

namespace velkar {

constexpr int FrameBufferSize = 512;

// What reading KISS frames carries from one frame, and one file, to the
// next: the frame being read, the reception time of the last timestamp
// frame, and the source being read. Owned by whoever reads.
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
};

// The state the window (or the exporter) owns and passes by reference:
// the record store, what reading left behind, and the paths of the last
// command. Never a global.
struct SharedState {
    RecordStore Store;
    ReadState Reading;
    // Source " --> " destination of the beacon stored last (UTF-8).
    std::string AddressLine;
    std::string InputPath;
    std::string ImageDir;

    // A new log is being read: its file name becomes the current source.
    void StartSource(const std::string& path);
};

// The last part of a path (after its last separator).
std::string FileNameOf(const std::string& path);

// The source name of a station that heard a merged beacon; empty if none.
const std::string& HeardSource(const RecordStore& store, const Heard& heard);

}  // namespace velkar
