#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/channel_table.h"

namespace velkar {

constexpr int MaxRecords = 5000;
constexpr int FrameBufferSize = 512;

constexpr std::size_t FrameBytes = 141;

// One station's hearing of a merged beacon.
struct Heard {
    std::uint32_t Source = 0;  // index into SharedState::Sources
    std::string TimeText;
    std::int64_t ReceptionMs = -1;
};

struct TlmRecord {
    std::array<double, ChannelCount> Values{};
    std::string TimeText;
    std::uint32_t OnboardTime = 0;
    // The reception instant in milliseconds (UTC) where a binary timestamp
    // gave it; -1 otherwise.
    std::int64_t ReceptionMs = -1;
    // Index into SharedState::Sources: the log the beacon was read from.
    std::uint32_t Source = 0;
    // The beacon frame as received, command byte first.
    std::array<std::uint8_t, FrameBytes> Frame{};
    // Merged logs only: every station that heard the beacon, in reading
    // order, and whether another beacon has the same on-board time.
    std::vector<Heard> HeardBy;
    bool Conflict = false;
};

// The state the whole program shares. One object, owned by the window or by
// the exporter, passed by reference; never a global.
struct SharedState {
    SharedState();

    // Slots 0 to MaxRecords; records live in 1..RecordCount, slot 0 stays empty.
    std::vector<TlmRecord> Records;
    std::int32_t RecordCount = 0;
    // Beacons not stored because the store was full, since it was last emptied.
    std::uint64_t SkippedBeacons = 0;

    // Positions 1..512 (index 0 unused); never cleared.
    std::array<std::uint8_t, FrameBufferSize + 1> FrameBuffer{};
    std::uint64_t FrameLength = 0;
    // Reception time text of the last timestamp frame read (UTF-8).
    std::string TimeText;
    // Its instant in milliseconds (UTC) when it came in binary form, else -1.
    std::int64_t ReceptionMs = -1;
    // File names of the logs read since the store was emptied; records
    // refer to them by index. CurrentSource is the log being read.
    std::vector<std::string> Sources;
    std::uint32_t CurrentSource = 0;
    // The store holds the merged beacons of several stations' logs.
    bool Merged = false;
    // Source " --> " destination of the beacon decoded last (UTF-8).
    std::string AddressLine;

    std::string InputPath;
    std::string ImageDir;

    bool StoreFull() const { return RecordCount >= MaxRecords; }
    // Records 1..RecordCount (clamped to the store) as a span: record n is Stored()[n - 1].
    std::span<const TlmRecord> Stored() const;
    // RecordCount = 0; the slots keep their contents.
    void EmptyStore();
    // A new log is being read: its file name becomes the current source.
    void StartSource(const std::string& path);
    // The file name of the log a record came from; empty if none.
    const std::string& SourceOf(const TlmRecord& record) const;
};

class WindowLink;

// Sets RecordCount to 0 and has the window label its grid from ChannelTable.
void InitChannels(SharedState& state, WindowLink& link);

}  // namespace velkar
