/*
 * Drives a KissFramer over a LogInput one fixed buffer at a time and returns the framer's counts.
 * Cancellation is checked before the short-read test, so a cancelled read never calls Finish.
 */
#include "intake/kiss_reader.h"

#include <array>

#include "intake/log_input.h"
#include "intake/log_reader.h"

namespace velkar {

LoadResult ReadKissInput(ReadState& reading, LogInput& input, BeaconSink& sink)
{
    KissFramer framer(reading, sink);
    LoadResult result;
    std::array<std::uint8_t, ReadBufferSize> buffer;
    for (;;) {
        const std::size_t got = input.Read(buffer.data(), buffer.size());
        if (got > 0) {
            framer.Feed(buffer.data(), got);
        }
        if (input.Cancelled()) {
            result.Cancelled = true;  // a frame cut off here is not used
            break;
        }
        // A read shorter than the buffer means the input ended or failed.
        if (got < buffer.size()) {
            framer.Finish();
            break;
        }
    }
    result.Stats = framer.Stats();
    return result;
}

}  // namespace velkar
