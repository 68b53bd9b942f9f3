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
    void Take(SharedState& state) override;

    std::uint64_t Beacons = 0;
    std::uint64_t RolledOut = 0;
    KissRecording* Recording = nullptr;
    // Why the recording stopped; set once, when it does.
    std::string RecordingFailure;
    // Called with each new record, after it is stored.
    std::function<void(const SharedState&, const TlmRecord&)> Beacon;
};

}  // namespace velkar::live
