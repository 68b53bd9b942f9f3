/*
 * Links the record store to the window: it clears the store while the channels are relabelled, and
 * it decodes one beacon into the next record.
 */
#include "intake/window_link.h"

#include "decode/beacon_decoder.h"

namespace velkar {

void InitChannels(RecordStore& store, WindowLink& link)
{
    store.Clear();
    link.LabelChannels();
}

bool DecodeBeacon(RecordStore& store, ReadState& reading, WindowLink& link)
{
    TlmRecord* record = store.Append();
    // A full store leaves the beacon undecoded and the shown address line unchanged.
    if (record == nullptr) {
        return false;
    }
    const ReadState& r = reading;
    DecodeFrame(r.FrameBuffer.data() + 1, {r.TimeText, r.ReceptionMs, r.Source}, *record, &reading.AddressLine);
    link.ShowAddressLine(reading.AddressLine);
    return true;
}

}  // namespace velkar
