#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "decode/read_state.h"
#include "intake/kiss_framer.h"  // the framer the reader feeds, for its other users too
#include "intake/load_stats.h"

namespace velkar {

class WindowLink;
class BeaconSink;

// The reader's fixed buffer: its memory does not grow with the file.
constexpr std::size_t ReadBufferSize = 64 * 1024;

struct LoadResult {
    bool Ok = true;
    std::string Reason;  // why the file could not be read
    LoadStats Stats;
    bool Cancelled = false;  // ended by ReadHooks::Cancelled before its end
};

struct ReadHooks {
    // Takes the beacons in place of the store.
    BeaconSink* Sink = nullptr;
    // Checked between reads: true ends the file where the reading stands.
    std::function<bool()> Cancelled;
    // Bytes of the file read so far and the file's size, after each read.
    std::function<void(std::uint64_t read, std::uint64_t size)> Progress;
};

// Reads one KISS log from its first byte to its last through a fixed buffer,
// its beacons into the store (or the hooks' sink), with the reading state
// carried from the file before.
// A file that cannot be opened changes nothing but the pointer. A read error
// after opening ends the file where the readable bytes end, as the end of the
// file would; both come back as a failure with a reason.
LoadResult LoadKissFile(RecordStore& store, ReadState& reading, const std::string& path, WindowLink& link,
                        const ReadHooks& hooks = {});

}  // namespace velkar
