/*
 * Decodes each live beacon into a record appended to the store, counts it and marks it fresh;
 * Publish writes the newest record's address line into the reading state only when a beacon came
 * since the last Publish, then tells the store's observers.
 */
#include "live/live_store.h"

namespace velkar::live {

void LiveStore::Take(const std::uint8_t* frame, const Reception& reception)
{
    TlmRecord* record = store_.Append();  // never null: the store keeps the newest
    DecodeFrame(frame, reception, *record);
    fresh_ = true;
    ++Beacons;
}

void LiveStore::Start()
{
    store_.SetPolicy(RecordStore::Policy::KeepNewest);
    Beacons = 0;
    fresh_ = false;
}

void LiveStore::Publish()
{
    if (fresh_ && store_.RecordCount() > 0) {
        const auto records = store_.Records();
        FormAddressLine(records.back().Frame.data(), reading_.AddressLine);
    }
    fresh_ = false;
    store_.Publish();
}

std::string LiveStore::Kept() const
{
    return RolledOut() > 0 ? " (newest " + std::to_string(MaxRecords) + " kept)" : std::string();
}

}  // namespace velkar::live
