#include "live/live_store.h"

namespace velkar::live {

void LiveStore::Take(const std::uint8_t* frame, const Reception& reception)
{
    TlmRecord* record = state_.Store.Append();  // never null: the store keeps the newest
    DecodeFrame(frame, reception, *record);
    fresh_ = true;
    ++Beacons;
}

void LiveStore::Start()
{
    state_.Store.SetPolicy(RecordStore::Policy::KeepNewest);
    Beacons = 0;
    fresh_ = false;
}

void LiveStore::Publish()
{
    if (fresh_ && state_.Store.RecordCount() > 0) {
        const auto records = state_.Store.Records();
        FormAddressLine(records.back().Frame.data(), state_.AddressLine);
    }
    fresh_ = false;
    state_.Store.Publish();
}

std::string LiveStore::Kept() const
{
    return RolledOut() > 0 ? " (newest " + std::to_string(MaxRecords) + " kept)" : std::string();
}

}  // namespace velkar::live
