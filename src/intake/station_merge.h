#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <functional>
#include <unordered_map>
#include <vector>

#include "decode/read_state.h"
#include "intake/beacon_sink.h"

namespace velkar {

struct MergeSummary {
    int Records = 0;               // stored
    std::uint64_t Beacons = 0;     // read
    int Files = 0;
    std::uint64_t Duplicates = 0;  // beacons folded into one heard before
    std::uint64_t Conflicts = 0;   // groups of different beacons with one on-board time
};

// "<R> records from <B> beacons in <F> files: <D> duplicates folded, <C> conflicts",
// each noun singular for 1
std::string MergeSummaryText(const MergeSummary& summary);

// Beacons of several stations' logs, folded into one timeline. A beacon is
// the 140 bytes after its KISS command byte; identical bytes from several
// logs are one beacon heard by each of them; one station (source) that
// heard it twice, in one file or two, is listed once. Memory grows with the distinct
// beacons read: one 140-byte key and a few words each.
class StationMerge : public BeaconSink {
public:
    // A beacon (141 bytes, command byte first) as one station heard it.
    void Take(const std::uint8_t* frame, const Reception& reception) override;

    // Orders the distinct beacons by on-board time, earliest known reception
    // time and bytes; decodes the first MaxRecords of them into the store
    // (emptied first) and counts the rest as skipped. Each record keeps the
    // earliest UTC reception time (a station-clock text only where none is
    // known), lists every station that heard it in
    // reading order, and is marked a conflict where another beacon has its
    // on-board time. AddressLine becomes that of the beacon read last.
    // With each given, every merged record goes to it in order instead of
    // the store (number counts from 1), and nothing is skipped.
    MergeSummary Finish(RecordStore& store, ReadState& reading, int files,
                        const std::function<void(const TlmRecord& record, std::uint64_t number)>& each = {});

    std::uint64_t Beacons() const { return beacons_; }

private:
    using Key = std::array<std::uint8_t, FrameBytes - 1>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Sighting {
        std::uint32_t Source;
        std::uint32_t Time;  // index into times_
        std::int64_t Milliseconds;
    };
    struct Entry {
        std::uint8_t Command = 0;
        Sighting First{};
        std::vector<Sighting> More;
    };

    bool Earlier(const Sighting& a, const Sighting& b) const;

    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::vector<std::string> times_;  // reception time texts, each kept once in a row
    std::uint64_t beacons_ = 0;
    std::array<std::uint8_t, 16> lastAddresses_{};  // positions 1 to 16 of the beacon read last
};

}  // namespace velkar
