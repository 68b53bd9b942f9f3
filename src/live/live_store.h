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
class LiveStore : public BeaconSink {
public:
    explicit LiveStore(SharedState& state) : state_(state) {}

    void Take(const std::uint8_t* frame, const Reception& reception) override;
    // A new session or a new reading: the store keeps the newest records,
    // and the counts start from zero.
    void Start();
    // Tells the store's observers what the last read brought, with the
    // address line of the newest beacon.
    void Publish();
    // " (newest 5000 kept)" once records have rolled out, else empty.
    std::string Kept() const;
    std::uint64_t RolledOut() const { return state_.Store.RolledOut(); }

    std::uint64_t Beacons = 0;
    KissRecording* Recording = nullptr;
    // Why the recording stopped; set once, when it does, and told to
    // RecordingStopped then.
    std::string RecordingFailure;
    std::function<void(const std::string& why)> RecordingStopped;
    // Called with each new record, after it is stored.
    std::function<void(const SharedState&, const TlmRecord&)> Beacon;

private:
    SharedState& state_;
    const TlmRecord* newest_ = nullptr;
};

}  // namespace velkar::live
