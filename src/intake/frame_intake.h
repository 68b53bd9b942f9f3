#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "decode/tlm_record.h"
#include "intake/load_stats.h"

namespace velkar {

struct ReadState;
class RecordStore;
class BeaconSink;

// Frames as telemetry databases publish them, one entry at a time: a
// reception time and the AX.25 frame in hex, without the KISS byte. A frame
// of 140 bytes is a beacon, handed to the sink with the command byte 0x00 in
// front; other lengths are counted as other frames.
class FrameIntake {
public:
    FrameIntake(RecordStore& store, ReadState& reading, BeaconSink& sink);
    // Without a store: every entry is the reading's source, whoever heard it.
    FrameIntake(ReadState& reading, BeaconSink& sink);

    // station: the observer that heard it; empty for the file being read.
    // One name is one source across every file of the store.
    // place: where the entry starts, for the note when it cannot be read.
    void Entry(std::string_view time, std::string_view hex, std::string_view station, const EntryPlace& place);
    void Unreadable(const EntryPlace& place, std::string reason);

    LoadStats& Stats() { return stats_; }
    // Entries read, whatever their frame.
    std::uint64_t Readable() const { return stats_.Entries; }
    // Where reading leaves the reception time: that of the last entry read.
    void LeaveReadingState() const;

private:
    std::uint32_t SourceOf(std::string_view station);

    ReadState& reading_;
    RecordStore* store_ = nullptr;
    BeaconSink& sink_;
    std::unordered_map<std::string, std::uint32_t> stations_;
    LoadStats stats_;
    std::array<std::uint8_t, FrameBytes> frame_{};
    std::string lastTime_;
    std::int64_t lastMs_ = -1;
};

// The hex digits as bytes into out (size: hex.size() / 2 at least); the
// reason when they are not an even count of hex digits.
std::optional<std::string> HexBytes(std::string_view hex, std::uint8_t* out);

}  // namespace velkar
