#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "decode/read_state.h"
#include "intake/beacon_sink.h"

namespace velkar {

// Cuts a byte stream into beacons for a sink, whatever the stream's form.
// Bytes come in any pieces; a beacon cut off at the end of a piece waits
// for its rest. Finish ends the stream (what is cut off is dropped).
class ByteFramer {
public:
    virtual ~ByteFramer() = default;
    virtual void Feed(const std::uint8_t* bytes, std::size_t size) = 0;
    virtual void Finish() = 0;
};

// Makes a framer for a stream read from its start: the reading state holds
// the times it meets, the sink takes its beacons. Both outlive the framer.
using FramerFactory = std::function<std::unique_ptr<ByteFramer>(ReadState& reading, BeaconSink& sink)>;

// A KISS log, cut by the log's rule.
FramerFactory KissLogFramer();

// A KISS log, frame lines or JSON lines, told from the first bytes.
FramerFactory AnyLogFramer();

}  // namespace velkar
