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

struct TlmRecord {
    std::array<double, ChannelCount> Values{};
    std::string TimeText;
    std::uint32_t OnboardTime = 0;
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
    // Source " --> " destination of the beacon decoded last (UTF-8).
    std::string AddressLine;

    std::string InputPath;
    std::string ImageDir;

    bool StoreFull() const { return RecordCount >= MaxRecords; }
    // Records 1..RecordCount (clamped to the store) as a span: record n is Stored()[n - 1].
    std::span<const TlmRecord> Stored() const;
    // RecordCount = 0; the slots keep their contents.
    void EmptyStore();
};

class WindowLink;

// Sets RecordCount to 0 and has the window label its grid from ChannelTable.
void InitChannels(SharedState& state, WindowLink& link);

}  // namespace velkar
