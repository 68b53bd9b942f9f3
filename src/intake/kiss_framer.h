#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/beacon_decoder.h"
#include "decode/read_state.h"
#include "intake/kiss_bytes.h"
#include "intake/load_stats.h"

namespace velkar {

class BeaconSink;

// How frames are cut. A stored log follows the log rule: a FEND opens a
// frame only outside one, so FENDs between frames come in pairs and a lone
// FEND closes a frame and the bytes after it are skipped. A TNC's stream
// follows KISS itself: a run of FENDs is one delimiter and never an empty
// frame, and one FEND both ends a frame and opens the next; only its data
// frames can be beacons, and none of its frames is a timestamp.
enum class FramingRule { Log, Stream };

// Cuts a byte stream into KISS frames, unescapes them into the reading
// state's FrameBuffer, and classifies each one: timestamp frames set the
// reception time (TimeText, and ReceptionMs where it is known), 141-byte
// frames go to the sink with it. Bytes may arrive in chunks of any size.
class KissFramer {
public:
    KissFramer(ReadState& reading, BeaconSink& sink, FramingRule rule = FramingRule::Log)
        : state_(reading), sink_(sink), stream_(rule == FramingRule::Stream)
    {
    }

    void Feed(const std::uint8_t* data, std::size_t size);
    // End of the readable bytes: a frame in progress is used as it stands
    // (log rule), or dropped, since its rest will never come (stream rule).
    void Finish();
    // What the framer met so far.
    const LoadStats& Stats() const { return stats_; }

private:
    enum class Mode { Between, Skipping, InFrame };

    Reception Heard() const { return {state_.TimeText, state_.ReceptionMs, state_.Source}; }
    // Frame bytes go straight to FrameBuffer: nothing reads it until the
    // frame is complete.
    void Put(std::uint8_t byte)
    {
        ++length_;
        if (length_ <= FrameBufferSize) {
            state_.FrameBuffer[length_] = byte;
        }
    }
    void PutRun(const std::uint8_t* bytes, std::size_t count);
    void CompleteFrame();
    // A whole frame in the input that will only be counted: measured where
    // it lies, and put into FrameBuffer only as far as it stays there.
    bool CountOnly(std::uint8_t first, std::size_t length) const;
    bool StreamBeacon(std::uint8_t first, std::uint64_t length) const;
    void MeasureInPlace(const std::uint8_t* bytes, std::size_t length);
    // FrameBuffer as the frames since the last call leave it.
    void SettleInPlace();
    void TakeTimeText(const std::uint8_t* chars);
    void TakeBinaryTime(const std::uint8_t* bytes);
    void TakeStamp(const std::uint8_t* frame, std::uint64_t length);
    void CountStamp(std::uint64_t length);

    ReadState& state_;
    BeaconSink& sink_;
    std::uint64_t refused_ = 0;  // beacons counted in place, not yet told to the sink
    bool refuses_ = false;       // the sink's Refuses(), as of the last beacon taken
    bool stream_;
    LoadStats stats_;
    // Frames since the last settling, in order: measured in place (with
    // their bytes in the input) or written to FrameBuffer (Bytes null).
    struct Placed {
        const std::uint8_t* Bytes;
        std::uint64_t Length;
    };
    std::vector<Placed> placed_;
    // The last stamp measured in place: its time is taken when settling.
    Placed lastStamp_{nullptr, 0};
    Mode mode_ = Mode::Between;
    bool escaped_ = false;
    std::uint64_t length_ = 0;
};

}  // namespace velkar
