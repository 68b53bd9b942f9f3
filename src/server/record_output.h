#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "decode/record_store.h"
#include "server/archive.h"

namespace velkar::server {

// What a read answers in.
enum class ReadForm { RecordsJsonl, AnalysisCsv, Frames, Telemetry };

// Turns stored beacons, in order, into the lines of one form: records as
// the merge makes them (the earliest reception kept, every station listed,
// conflicts marked), written by the exporter's own line writers. Lines go
// to the sink in pieces of about 64 KiB.
class RecordOutput {
public:
    RecordOutput(ReadForm form, std::function<bool(const std::string&)> sink);
    // False once the sink refused.
    bool Add(const StoredBeacon& beacon);
    bool Finish();
    std::uint64_t Records() const { return number_; }

private:
    bool Write(const StoredBeacon& beacon, bool conflict);
    bool Flush(bool always);
    std::uint32_t SourceOf(const std::string& station);

    ReadForm form_;
    std::function<bool(const std::string&)> sink_;
    RecordStore store_;  // the sources only: records are written one at a time
    std::unordered_map<std::string, std::uint32_t> sources_;
    std::unique_ptr<StoredBeacon> held_;  // waits for the next: conflicts are neighbours
    bool heldConflict_ = false;
    std::uint64_t number_ = 0;
    std::string out_;
    TlmRecord record_;
};

}  // namespace velkar::server
