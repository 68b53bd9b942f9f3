#pragma once

namespace velkar {

struct SharedState;

// Takes the beacons a reader meets in place of the store: the frame is in
// FrameBuffer (FrameLength 141), the current reception time and source in
// the state.
class BeaconSink {
public:
    virtual ~BeaconSink() = default;
    virtual void Take(SharedState& state) = 0;
};

}  // namespace velkar
