#include "intake/window_link.h"

#include "decode/beacon_decoder.h"

namespace velkar {

void InitChannels(SharedState& state, WindowLink& link)
{
    state.Store.Clear();
    link.LabelChannels();
}

bool DecodeBeacon(SharedState& state, WindowLink& link)
{
    TlmRecord* record = state.Store.Append();
    if (record == nullptr) {
        return false;
    }
    const ReadState& r = state.Reading;
    DecodeFrame(r.FrameBuffer.data() + 1, {r.TimeText, r.ReceptionMs, r.Source}, *record, &state.AddressLine);
    link.ShowAddressLine(state.AddressLine);
    return true;
}

}  // namespace velkar
