#include "decode/shared_state.h"

#include "decode/window_link.h"

namespace velkar {

SharedState::SharedState() : Records(MaxRecords + 1) {}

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
