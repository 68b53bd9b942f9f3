#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decode/tlm_record.h"

namespace velkar {

// What a station tells with each beacon it shares (SiDS).
struct ShareStation {
    std::string Callsign;
    std::string Locator;
    std::string Latitude, Longitude;  // as the user gave them; empty: not sent
    std::string Norad;                // empty: not sent
};

using SidsFields = std::vector<std::pair<std::string, std::string>>;

// The SiDS fields of a record heard at a known UTC time: noradID where
// set, source, timestamp with milliseconds, the 140 frame bytes in
// upper-case hex, and the location fields that are set.
SidsFields SidsFieldsOf(const TlmRecord& record, const ShareStation& station);

// The beacons waiting for one server: a file of JSON lines, each beacon
// appended and flushed to the disk before it is posted, and marked sent or
// dropped once the server answered. What is still waiting when a program
// ends is read again by the next one. One program at a time uses it.
class Outbox {
public:
    struct Entry {
        std::uint64_t Id;
        SidsFields Fields;
    };

    // Reads what the file holds (a line cut off by a crash is dropped) and
    // writes it again without what was sent. Error() says why it cannot.
    explicit Outbox(std::filesystem::path file);

    const std::string& Error() const { return error_; }
    const std::filesystem::path& File() const { return file_; }

    // Appends and syncs, many in one write; false (and Error) where the
    // disk refuses, and then none of them is waiting.
    bool Add(const std::vector<SidsFields>& beacons);
    // The waiting beacons in the order they were added.
    const std::map<std::uint64_t, SidsFields>& Waiting() const { return waiting_; }
    // The server took it, or refused it for good. Not synced: a mark lost
    // in a crash sends the beacon again, which a server takes as a duplicate.
    bool Sent(std::uint64_t id) { return Mark(id, "sent"); }
    bool Dropped(std::uint64_t id) { return Mark(id, "dropped"); }

private:
    bool Append(const std::string& lines, bool sync);
    bool Mark(std::uint64_t id, const char* how);
    bool Rewrite();

    std::filesystem::path file_;
    std::map<std::uint64_t, SidsFields> waiting_;
    std::uint64_t next_ = 1;
    std::uint64_t marks_ = 0;  // lines of sent and dropped beacons in the file
    std::string error_;
};

// The outbox's file for a server: a name made of the URL's readable
// characters, and a hash of the whole URL.
std::filesystem::path OutboxFile(const std::filesystem::path& folder, const std::string& url);

}  // namespace velkar
