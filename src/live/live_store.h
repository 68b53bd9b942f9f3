#pragma once

#include <cstdint>
#include <string>

#include "decode/read_state.h"
#include "intake/beacon_sink.h"

namespace velkar::live {

// Beacons received live go into the store as they come; when it is full the
// oldest record rolls out, so the newest MaxRecords stay.
class LiveStore : public BeaconSink {
public:
    // The address line of the newest beacon is left in reading.
    LiveStore(RecordStore& store, ReadState& reading) : store_(store), reading_(reading) {}

    void Take(const std::uint8_t* frame, const Reception& reception) override;
    // A new session or a new reading: the store keeps the newest records,
    // and the counts start from zero.
    void Start();
    // Tells the store's observers what the last read brought, with the
    // address line of the newest beacon.
    void Publish();
    // " (newest 5000 kept)" once records have rolled out, else empty.
    std::string Kept() const;
    std::uint64_t RolledOut() const { return store_.RolledOut(); }

    std::uint64_t Beacons = 0;

private:
    RecordStore& store_;
    ReadState& reading_;
    bool fresh_ = false;  // a beacon came since the last Publish
};

}  // namespace velkar::live
