#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "decode/shared_state.h"
#include "intake/beacon_sink.h"

namespace velkar {
class KissRecording;
}

namespace velkar::live {

// Beacons received live go into the store as they come; when it is full the
// oldest record rolls out, so the newest MaxRecords stay. With a recording,
// each beacon frame is appended to it behind its arrival time first.
//
// A full store takes new records in the slots of the oldest, as a ring;
// Settle puts them back in order, once for all the beacons of a read.
class LiveStore : public BeaconSink {
public:
    void Take(SharedState& state) override;
    // Records 1..RecordCount oldest first again. Call after each read.
    void Settle(SharedState& state);
    // Counts from zero for a new session or a new reading.
    void ResetCounts();
    // " (newest 5000 kept)" once records have rolled out, else empty.
    std::string Kept() const;

    std::uint64_t Beacons = 0;
    std::uint64_t RolledOut = 0;
    KissRecording* Recording = nullptr;
    // Why the recording stopped; set once, when it does.
    std::string RecordingFailure;
    // Called with each new record, after it is stored.
    std::function<void(const SharedState&, const TlmRecord&)> Beacon;

private:
    int head_ = 0;  // slots 1..head_ hold the newest records of a full store
};

}  // namespace velkar::live
