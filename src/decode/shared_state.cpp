#include "decode/shared_state.h"

#include "decode/window_link.h"

namespace velkar {

SharedState::SharedState() : Records(MaxRecords + 1) {}

std::span<const TlmRecord> SharedState::Stored() const
{
    const int count = RecordCount < 0 ? 0 : (RecordCount > MaxRecords ? MaxRecords : RecordCount);
    return std::span<const TlmRecord>(Records).subspan(1, static_cast<std::size_t>(count));
}

void SharedState::EmptyStore()
{
    RecordCount = 0;
    SkippedBeacons = 0;
}

void InitChannels(SharedState& state, WindowLink& link)
{
    state.EmptyStore();
    link.LabelChannels();
}

}  // namespace velkar
