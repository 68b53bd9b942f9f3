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
    WindowLink quiet;
    if (!state.StoreFull()) {
        DecodeBeacon(state, quiet);
        ++Beacons;
        if (Beacon) {
            Beacon(state, state.Records[static_cast<std::size_t>(state.RecordCount)]);
        }
        return;
    }
    // The oldest record rolls out: its slot takes the newest.
    state.RecordCount = head_;
    DecodeBeacon(state, quiet);
    head_ = head_ + 1 == MaxRecords ? 0 : head_ + 1;
    const TlmRecord& newest = state.Records[static_cast<std::size_t>(state.RecordCount)];
    state.RecordCount = MaxRecords;
    ++RolledOut;
    ++Beacons;
    if (Beacon) {
        Beacon(state, newest);
    }
}

void LiveStore::ResetCounts()
{
    Beacons = 0;
    RolledOut = 0;
    RecordingFailure.clear();
}

std::string LiveStore::Kept() const
{
    return RolledOut > 0 ? " (newest " + std::to_string(MaxRecords) + " kept)" : std::string();
}

void LiveStore::Settle(SharedState& state)
{
    if (head_ != 0) {
        std::rotate(state.Records.begin() + 1, state.Records.begin() + 1 + head_, state.Records.begin() + MaxRecords + 1);
        head_ = 0;
    }
}

}  // namespace velkar::live
