/*
 * StoreSink decodes each beacon into a record the store appends. It counts the beacon and keeps
 * the frame's first 16 bytes so AddressLine can rebuild the last stored beacon's address line.
 */
#include "intake/beacon_sink.h"

#include <cstring>

#include "decode/record_store.h"

namespace velkar {

void StoreSink::Take(const std::uint8_t* frame, const Reception& reception)
{
    TlmRecord* record = store_.Append();
    // A null record means the store took nothing; the beacon is then neither counted nor
    // remembered.
    if (record == nullptr) {
        return;
    }
    DecodeFrame(frame, reception, *record);
    ++stored_;
    std::memcpy(last_.data(), frame, last_.size());
}

bool StoreSink::Refuses() const
{
    return store_.Full() && store_.StorePolicy() == RecordStore::Policy::KeepFirst;
}

void StoreSink::Refused(std::uint64_t beacons)
{
    store_.CountSkipped(beacons);
}

std::string StoreSink::AddressLine() const
{
    std::string line;
    if (stored_ > 0) {
        FormAddressLine(last_.data(), line);
    }
    return line;
}

}  // namespace velkar
