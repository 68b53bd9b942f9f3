#include "live/live_store.h"

#include <algorithm>

#include "decode/beacon_decoder.h"
#include "decode/window_link.h"
#include "output/kiss_recording.h"

namespace velkar::live {

void LiveStore::Take(SharedState& state)
{
    if (Recording != nullptr && Recording->IsOpen() &&
        !Recording->Append(state.TimeText, state.FrameBuffer.data() + 1, state.FrameLength)) {
        RecordingFailure = Recording->Error();
    }
    if (state.StoreFull()) {
        // The oldest record rolls out; its slot is reused for the newest.
        std::rotate(state.Records.begin() + 1, state.Records.begin() + 2, state.Records.begin() + MaxRecords + 1);
        --state.RecordCount;
        ++RolledOut;
    }
    WindowLink quiet;
    DecodeBeacon(state, quiet);
    ++Beacons;
    if (Beacon) {
        Beacon(state, state.Records[static_cast<std::size_t>(state.RecordCount)]);
    }
}

}  // namespace velkar::live
