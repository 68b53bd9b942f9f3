#include "live/live_store.h"

#include "output/kiss_recording.h"

namespace velkar::live {

void LiveStore::Take(const std::uint8_t* frame, const Reception& reception)
{
    if (Recording != nullptr && Recording->IsOpen() &&
        !Recording->Append(reception.TimeText, reception.ReceptionMs, frame, FrameBytes)) {
        RecordingFailure = Recording->Error();
        if (RecordingStopped) {
            RecordingStopped(RecordingFailure);
        }
    }
    TlmRecord* record = state_.Store.Append();  // never null: the store keeps the newest
    DecodeFrame(frame, reception, *record);
    newest_ = record;
    ++Beacons;
    if (Beacon) {
        Beacon(state_, *record);
    }
}

void LiveStore::Start()
{
    state_.Store.SetPolicy(RecordStore::Policy::KeepNewest);
    Beacons = 0;
    RecordingFailure.clear();
    newest_ = nullptr;
}

void LiveStore::Publish()
{
    if (newest_ != nullptr) {
        FormAddressLine(newest_->Frame.data(), state_.AddressLine);
        newest_ = nullptr;
    }
    state_.Store.Publish();
}

std::string LiveStore::Kept() const
{
    return RolledOut() > 0 ? " (newest " + std::to_string(MaxRecords) + " kept)" : std::string();
}

}  // namespace velkar::live
