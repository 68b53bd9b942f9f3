#pragma once

#include <string>

#include "decode/read_state.h"

namespace velkar::test {

// What a test reads logs into, as the window or the exporter keeps it: the
// store, the read state, and the log read last.
struct LogState {
    RecordStore Store;
    ReadState Reading;
    std::string InputPath;
};

}  // namespace velkar::test
