#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/tlm_record.h"

struct sqlite3;

namespace velkar {

// What a station tells with each beacon it shares (SiDS).
struct ShareStation {
    std::string Callsign;
    std::string Locator;
    std::string Latitude, Longitude;  // as the user gave them; empty: not sent
    std::string Norad;                // empty: not sent
    bool operator==(const ShareStation&) const = default;
};

using SidsFields = std::vector<std::pair<std::string, std::string>>;

// A beacon to share: its reception (UTC ms) and its 140 bytes after the
// KISS command byte.
struct ShareBeacon {
    std::int64_t ReceptionMs = -1;
    std::array<std::uint8_t, 140> Frame{};
};
ShareBeacon ShareBeaconOf(const TlmRecord& record);

// The SiDS fields of a beacon heard at a known UTC time: noradID where
// set, source, timestamp with milliseconds, the 140 frame bytes in
// upper-case hex, and the location fields that are set.
SidsFields SidsFieldsOf(const ShareBeacon& beacon, const ShareStation& station);
SidsFields SidsFieldsOf(const TlmRecord& record, const ShareStation& station);

// A share URL's host, for telling a mistyped address of a server from
// another server; lower case, without user, port, path.
std::string UrlHost(const std::string& url);
// True where a URL carries a user name or password.
bool UrlHasUserInfo(const std::string& url);

// The beacons a user's programs share, waiting for their servers: one
// SQLite database (WAL) that any number of programs use at once. A row per
// beacon and server holds its frame, reception, tries and last answer; the
// row is deleted once the server took it. Each program opens a session (a
// row of `run` and a lock held while it lives); it adds beacons to its
// session and posts only what its sessions hold. A session that ended, or
// whose program died (its lock is free), is taken over by the next program
// that looks. Rows a server refused for good leave every session (run 0)
// and wait there until they are asked for again.
class Outbox {
public:
    struct Key {
        std::int64_t Run = 0, Id = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Item {
        Key At;
        ShareBeacon Beacon;
        ShareStation Station;
        int Tries = 0;
    };

    // Opens (makes) folder/outbox.sqlite and a session for station.
    // Error() says why it cannot; the outbox then keeps nothing.
    Outbox(const std::filesystem::path& folder, const ShareStation& station);
    ~Outbox();  // the session ends: what waits goes to the next program
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    bool Open() const { return db_ != nullptr; }
    const std::string& Error() const { return error_; }
    static std::filesystem::path File(const std::filesystem::path& folder);

    // The server's id in the outbox; 0 where it cannot be had.
    std::int64_t Server(const std::string& url);
    // Adds the beacons for each server in one synced transaction; false
    // (and Error) where the disk refuses, and then none of them is kept.
    bool Add(const std::vector<std::int64_t>& servers, const std::vector<ShareBeacon>& beacons);
    // Takes over the sessions that ended or died; per server, the number
    // of beacons taken.
    std::map<std::int64_t, std::uint64_t> Adopt() { return Count(TakeOver()); }
    // The same in two steps: the sessions taken over (quick), and the
    // beacons of those runs, per server (a read of them all).
    std::vector<std::int64_t> TakeOver();
    std::map<std::int64_t, std::uint64_t> Count(const std::vector<std::int64_t>& runs);
    // Beacons waiting for a server of whose address this one is the
    // mended form (same host, another address), which never took a post,
    // whose last answer said the configuration was wrong, and that no live
    // program holds: moved to server. Their number, and the old address.
    std::pair<std::uint64_t, std::string> TakeOverRefused(std::int64_t server);
    // Up to count waiting beacons for a server, in the sessions this one
    // holds, after `after` in (run, id) order.
    std::vector<Item> Next(std::int64_t server, Key after, int count);
    // The server took them; how many were still in the outbox.
    std::uint64_t Sent(std::int64_t server, const std::vector<Key>& keys);
    // A try that failed; the beacon waits.
    void Tried(std::int64_t server, Key key, const std::string& answer);
    // The server refused it for good.
    bool Rejected(std::int64_t server, Key key, const std::string& answer);
    // The server's last configuration answer; empty: none.
    void Refused(std::int64_t server, const std::string& answer);
    // The server took a post: its address is right.
    void Took(std::int64_t server);
    // What the server refused earlier, back to waiting in this session (with
    // this session's station); their number.
    std::uint64_t RetryRejected(std::int64_t server);
    // Frees the space of what was sent once much of the file is free.
    void Compact();

private:
    bool Exec(const char* sql);
    bool Fail(const std::string& what, int error = 0);
    bool Lock(const std::filesystem::path& folder);
    bool Alive(std::int64_t holder);

    sqlite3* db_ = nullptr;
    sqlite3* lock_ = nullptr;  // held while the session lives
    std::filesystem::path folder_;
    std::int64_t holder_ = 0;  // this program's session token
    std::int64_t run_ = 0;     // the session's run
    std::string error_;
};

}  // namespace velkar
