/*
 * Keeps, in SQLite, the beacons waiting to be shared, one row per server and beacon. Each Outbox
 * is one program's run: it picks a random positive holder, adds a run row with the station, and
 * holds an exclusive lock database while it lives. Beacons enter through Server and Add, are paged
 * out by Next, and leave through Sent, or are marked by Tried and Rejected. TakeOver adopts the
 * runs of holders whose lock is free. The destructor deletes empty runs and sets the holder of the
 * rest to 0, so a later program takes them over. After a failed construction db_ is null, every
 * method does nothing, and error_ holds the reason.
 */
#include "output/share_outbox.h"

#include "output/sqlite_query.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/platform.h"

namespace velkar {

namespace {

// The holder is positive and below 2^63, so 16 hex digits always hold it.
std::filesystem::path LockFile(const std::filesystem::path& folder, std::int64_t holder)
{
    char name[40];
    std::snprintf(name, sizeof name, "session-%016llx.lock", static_cast<unsigned long long>(holder));
    return folder / name;
}

// Beacon ids come from the single seq row and are shared by all servers and runs. Run id 0 has no
// run row and holds the beacons that Rejected parked. The seq row is inserted only when the table
// is empty.
const char* const Schema =
    "CREATE TABLE IF NOT EXISTS run(id INTEGER PRIMARY KEY, holder INTEGER NOT NULL, callsign TEXT NOT NULL,"
    " locator TEXT NOT NULL, latitude TEXT NOT NULL, longitude TEXT NOT NULL, norad TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS server(id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, refused TEXT,"
    " took INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS beacon(server INTEGER NOT NULL, run INTEGER NOT NULL, id INTEGER NOT NULL,"
    " ms INTEGER NOT NULL, frame BLOB NOT NULL, tries INTEGER NOT NULL DEFAULT 0, answer TEXT,"
    " PRIMARY KEY(server, run, id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS seq(next INTEGER NOT NULL);"
    "INSERT INTO seq SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM seq);";

}  // namespace

std::filesystem::path Outbox::File(const std::filesystem::path& folder)
{
    return folder / "outbox.sqlite";
}

Outbox::Outbox(const std::filesystem::path& folder, const ShareStation& station) : folder_(folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error_ = folder.string() + ": " + ec.message();
        return;
    }
    // Cleared so that Fail reports only an error set by the open itself.
    errno = 0;
    if (sqlite3_open_v2(File(folder).string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        Fail(File(folder).string(), errno);
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Other programs using the same outbox are waited for up to 5000 ms before a call fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    // Free pages given back on Compact; the WAL cut back after each checkpoint.
    errno = 0;
    // BEGIN IMMEDIATE takes the write lock first, so the tables and the seq row are created as one
    // step against any other program opening the outbox.
    if (!Exec("PRAGMA auto_vacuum=INCREMENTAL") || !Exec("PRAGMA journal_mode=WAL") ||
        !Exec("PRAGMA synchronous=FULL") || !Exec("PRAGMA journal_size_limit=4194304") ||
        !Exec("BEGIN IMMEDIATE") || !Exec(Schema) || !Exec("COMMIT")) {
        Fail(File(folder).string(), errno);
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    std::random_device random;
    // Two random 32-bit halves are shifted right once, giving 0 to 2^63 - 1. Values up to 0 are
    // drawn again, because 0 marks a run that no program holds.
    while (holder_ <= 0) {
        holder_ = static_cast<std::int64_t>((std::uint64_t(random()) << 32 | random()) >> 1);
    }
    Query add(db_, "INSERT INTO run(holder, callsign, locator, latitude, longitude, norad) VALUES(?,?,?,?,?,?)");
    add.Bind(1, holder_).Bind(2, station.Callsign).Bind(3, station.Locator).Bind(4, station.Latitude);
    add.Bind(5, station.Longitude).Bind(6, station.Norad);
    errno = 0;
    // The lock is taken before the run row exists, and if either step fails the outbox stays
    // closed.
    if (!Lock(folder) || !add.Run()) {
        Fail(File(folder).string(), errno);
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    run_ = sqlite3_last_insert_rowid(db_);
}

Outbox::~Outbox()
{
    // Collects every run this holder has, its own and any taken over, before changing them.
    if (db_ != nullptr) {
        // Runs with nothing left go; the others wait for the next program.
        Query runs(db_, "SELECT id FROM run WHERE holder=?");
        runs.Bind(1, holder_);
        std::vector<std::int64_t> held;
        while (runs.Step() == SQLITE_ROW) {
            held.push_back(runs.Int(0));
        }
        runs.Reset();
        Exec("BEGIN IMMEDIATE");
        for (const std::int64_t run : held) {
            // Only beacons whose server row still exists keep a run.
            Query any(db_, "SELECT 1 FROM beacon WHERE server IN (SELECT id FROM server) AND run=? LIMIT 1");
            if (any.Bind(1, run).Step() != SQLITE_ROW) {
                Query(db_, "DELETE FROM run WHERE id=?").Bind(1, run).Run();
            }
        }
        Query(db_, "UPDATE run SET holder=0 WHERE holder=?").Bind(1, holder_).Run();
        Exec("COMMIT");
        Compact();
        sqlite3_close(db_);
    }
    // Closing the lock connection ends its exclusive lock, and then its file is removed.
    if (lock_ != nullptr) {
        sqlite3_close(lock_);
        std::error_code ignored;
        std::filesystem::remove(LockFile(folder_, holder_), ignored);
    }
}

bool Outbox::Exec(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns false so callers can write "ok = step || Fail(...)". The reason is SQLite's message, put
// after the system's error text when there is one.
bool Outbox::Fail(const std::string& what, int error)
{
    std::string reason = db_ ? sqlite3_errmsg(db_) : "cannot open";
    // Not every failed write is kept as the system's reason; errno is.
    const int system = db_ && sqlite3_system_errno(db_) != 0 ? sqlite3_system_errno(db_) : error;
    if (system != 0) {
        reason = platform::ErrorText(system) + " (" + reason + ")";
    }
    error_ = what + ": " + reason;
    return false;
}

// A database of its own, locked while this program lives: the system
// frees the lock of a program that died.
bool Outbox::Lock(const std::filesystem::path& folder)
{
    const std::string file = LockFile(folder, holder_).string();
    // With locking_mode EXCLUSIVE, the write of user_version takes a lock that stays until lock_
    // is closed, even after the COMMIT.
    if (sqlite3_open_v2(file.c_str(), &lock_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(lock_, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; PRAGMA user_version=1; COMMIT", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
        error_ = file + ": " + sqlite3_errmsg(lock_);
        sqlite3_close(lock_);
        lock_ = nullptr;
        return false;
    }
    return true;
}

// The probe opens without CREATE, so a missing lock file means the holder ended.
bool Outbox::Alive(std::int64_t holder)
{
    if (holder == 0) {
        return false;
    }
    const std::filesystem::path file = LockFile(folder_, holder);
    sqlite3* probe = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(probe);
        return false;  // no lock file: it ended
    }
    const int rc = sqlite3_exec(probe, "BEGIN EXCLUSIVE; ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(probe);
    // The probe has no extended result codes turned on, so both the plain and the masked code are
    // checked. BUSY means the holder's lock is still held. Otherwise the lock was free and the
    // stale file is removed.
    if (rc == SQLITE_BUSY || (rc & 0xff) == SQLITE_BUSY) {
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return false;
}

std::int64_t Outbox::Server(const std::string& url)
{
    if (!db_) {
        return 0;
    }
    // The UNIQUE url makes this insert a no-op for a known server, so the same URL always gives
    // the same id, or 0 on failure.
    Query(db_, "INSERT OR IGNORE INTO server(url) VALUES(?)").Bind(1, url).Run();
    Query find(db_, "SELECT id FROM server WHERE url=?");
    return find.Bind(1, url).Step() == SQLITE_ROW ? find.Int(0) : 0;
}

bool Outbox::Add(const std::vector<std::int64_t>& servers, const std::vector<ShareBeacon>& beacons)
{
    if (!db_) {
        return false;
    }
    if (beacons.empty() || servers.empty()) {
        return true;
    }
    if (!Exec("BEGIN IMMEDIATE")) {
        return Fail(File(folder_).string());
    }
    // Ids are reserved before the inserts, inside the same transaction. With next at 10, 2 servers
    // and 3 beacons, the ids are 10 to 15 and next becomes 16.
    Query next(db_, "SELECT next FROM seq");
    std::int64_t id = next.Step() == SQLITE_ROW ? next.Int(0) : 1;
    next.Reset();
    bool ok = Query(db_, "UPDATE seq SET next=?").Bind(1, id + std::int64_t(servers.size() * beacons.size())).Run();
    if (!ok) {
        Fail(File(folder_).string());
    }
    Query insert(db_, "INSERT INTO beacon(server, run, id, ms, frame) VALUES(?,?,?,?,?)");
    for (const std::int64_t server : servers) {
        // Once ok is false, no further rows are inserted for any server, and the ROLLBACK below
        // undoes the seq update and the rows already inserted.
        for (std::size_t i = 0; ok && i < beacons.size(); ++i) {
            insert.Bind(1, server).Bind(2, run_).Bind(3, id++).Bind(4, beacons[i].ReceptionMs);
            insert.Blob(5, beacons[i].Frame.data(), static_cast<int>(beacons[i].Frame.size()));
            // The reason is read before the statement is reset.
            errno = 0;
            ok = insert.Step() == SQLITE_DONE || Fail(File(folder_).string(), errno);
            insert.Reset();
        }
    }
    if (ok) {
        Query commit(db_, "COMMIT");
        errno = 0;
        // COMMIT runs as a Query so that errno and the SQLite reason are read right after it
        // fails.
        ok = commit.Step() == SQLITE_DONE || Fail(File(folder_).string(), errno);
    }
    if (!ok) {
        Exec("ROLLBACK");
        return false;
    }
    error_.clear();
    return true;
}

// In one transaction, adopts the runs of every other holder whose lock is free, the released
// holder 0 included. Their beacons then come out of Next, which reads only this holder's runs.
// Returns the adopted run ids.
std::vector<std::int64_t> Outbox::TakeOver()
{
    if (!db_ || !Exec("BEGIN IMMEDIATE")) {
        return {};
    }
    std::vector<std::int64_t> holders, runs;
    {
        Query others(db_, "SELECT DISTINCT holder FROM run WHERE holder<>?");
        others.Bind(1, holder_);
        while (others.Step() == SQLITE_ROW) {
            holders.push_back(others.Int(0));
        }
    }
    for (const std::int64_t holder : holders) {
        if (Alive(holder)) {
            continue;
        }
        Query ids(db_, "SELECT id FROM run WHERE holder=?");
        ids.Bind(1, holder);
        while (ids.Step() == SQLITE_ROW) {
            runs.push_back(ids.Int(0));
        }
        Query(db_, "UPDATE run SET holder=? WHERE holder=?").Bind(1, holder_).Bind(2, holder).Run();
    }
    if (!Exec("COMMIT")) {
        Exec("ROLLBACK");
        return {};
    }
    return runs;
}

// Sums, per server, the beacons in the given runs. A run with none for any existing server is
// deleted, but only if this program holds it.
std::map<std::int64_t, std::uint64_t> Outbox::Count(const std::vector<std::int64_t>& runs)
{
    std::map<std::int64_t, std::uint64_t> taken;
    if (!db_ || runs.empty()) {
        return taken;
    }
    std::vector<std::int64_t> servers;
    Query all(db_, "SELECT id FROM server");
    while (all.Step() == SQLITE_ROW) {
        servers.push_back(all.Int(0));
    }
    Query count(db_, "SELECT count(*) FROM beacon WHERE server=? AND run=?");
    for (const std::int64_t run : runs) {
        std::uint64_t inRun = 0;
        for (const std::int64_t server : servers) {
            count.Bind(1, server).Bind(2, run);
            const std::uint64_t n = count.Step() == SQLITE_ROW ? count.Int(0) : 0;
            count.Reset();
            taken[server] += n;
            inRun += n;
        }
        if (inRun == 0) {
            Query(db_, "DELETE FROM run WHERE id=? AND holder=?").Bind(1, run).Bind(2, holder_).Run();
        }
    }
    return taken;
}

std::pair<std::uint64_t, std::string> Outbox::TakeOverRefused(std::int64_t server)
{
    std::pair<std::uint64_t, std::string> moved;
    if (!db_) {
        return moved;
    }
    Query self(db_, "SELECT url FROM server WHERE id=?");
    const std::string host = self.Bind(1, server).Step() == SQLITE_ROW ? UrlHost(self.Text(0)) : std::string();
    Query refused(db_, "SELECT id, url FROM server WHERE id<>? AND refused IS NOT NULL AND took=0");
    refused.Bind(1, server);
    std::vector<std::pair<std::int64_t, std::string>> old;
    while (refused.Step() == SQLITE_ROW) {
        // When this server's host is unknown, nothing matches.
        if (!host.empty() && UrlHost(refused.Text(1)) == host) {
            old.emplace_back(refused.Int(0), refused.Text(1));
        }
    }
    for (const auto& [id, url] : old) {
        Query move(db_, "UPDATE beacon SET server=?, tries=0, answer=NULL WHERE server=? AND run IN "
                        "(SELECT id FROM run WHERE holder=?)");
        if (move.Bind(1, server).Bind(2, id).Bind(3, holder_).Run() && sqlite3_changes(db_) > 0) {
            moved.first += sqlite3_changes(db_);
            moved.second += (moved.second.empty() ? "" : ", ") + url;
        }
    }
    return moved;
}

// Pages through this holder's runs in id order. In after.Run it returns ids above after.Id, then
// all ids in later runs, up to count items. Passing the last returned Key continues the listing.
std::vector<Outbox::Item> Outbox::Next(std::int64_t server, Key after, int count)
{
    std::vector<Item> items;
    if (!db_) {
        return items;
    }
    Query runs(db_, "SELECT id, callsign, locator, latitude, longitude, norad FROM run WHERE holder=? AND id>=? "
                    "ORDER BY id");
    runs.Bind(1, holder_).Bind(2, after.Run);
    Query rows(db_, "SELECT id, ms, frame, tries FROM beacon WHERE server=? AND run=? AND id>? ORDER BY id LIMIT ?");
    while (static_cast<int>(items.size()) < count && runs.Step() == SQLITE_ROW) {
        const std::int64_t run = runs.Int(0);
        const ShareStation station{runs.Text(1), runs.Text(2), runs.Text(3), runs.Text(4), runs.Text(5)};
        // Ids start at 1 from seq, so "id > 0" takes a whole later run.
        rows.Bind(1, server).Bind(2, run).Bind(3, run == after.Run ? after.Id : 0);
        // The LIMIT is what remains of count.
        rows.Bind(4, count - static_cast<std::int64_t>(items.size()));
        while (rows.Step() == SQLITE_ROW) {
            Item item{{run, rows.Int(0)}, {}, station, static_cast<int>(rows.Int(3))};
            item.Beacon.ReceptionMs = rows.Int(1);
            std::copy_n(static_cast<const std::uint8_t*>(rows.BlobOf(2)),
                        std::min<std::size_t>(rows.Bytes(2), item.Beacon.Frame.size()), item.Beacon.Frame.begin());
            items.push_back(std::move(item));
        }
        rows.Reset();
    }
    return items;
}

std::uint64_t Outbox::Sent(std::int64_t server, const std::vector<Key>& keys)
{
    std::uint64_t gone = 0;
    if (!db_ || keys.empty() || !Exec("BEGIN IMMEDIATE")) {
        return gone;
    }
    Query remove(db_, "DELETE FROM beacon WHERE server=? AND run=? AND id=?");
    for (const Key& key : keys) {
        // Only rows actually found are counted.
        if (remove.Bind(1, server).Bind(2, key.Run).Bind(3, key.Id).Run()) {
            gone += sqlite3_changes(db_);
        }
    }
    if (!Exec("COMMIT")) {
        Exec("ROLLBACK");  // sent again later: the server takes it as a duplicate
    }
    return gone;
}

void Outbox::Tried(std::int64_t server, Key key, const std::string& answer)
{
    if (db_) {
        // The beacon stays queued and keeps only the latest answer.
        Query(db_, "UPDATE beacon SET tries=tries+1, answer=? WHERE server=? AND run=? AND id=?")
            .Bind(1, answer).Bind(2, server).Bind(3, key.Run).Bind(4, key.Id).Run();
    }
}

bool Outbox::Rejected(std::int64_t server, Key key, const std::string& answer)
{
    // Run 0 has no run row, so Next, Count and the destructor skip the beacon until RetryRejected.
    return db_ && Query(db_, "UPDATE beacon SET run=0, tries=tries+1, answer=? WHERE server=? AND run=? AND id=?")
                      .Bind(1, answer).Bind(2, server).Bind(3, key.Run).Bind(4, key.Id).Run();
}

void Outbox::Refused(std::int64_t server, const std::string& answer)
{
    if (db_) {
        // The ?1 and ?2 numbering lets both statements take the server at index 2. An empty answer
        // clears the mark, and any other answer sets it.
        Query set(db_, answer.empty() ? "UPDATE server SET refused=NULL WHERE id=?2 AND refused IS NOT NULL"
                                      : "UPDATE server SET refused=?1 WHERE id=?2");
        if (!answer.empty()) {
            set.Bind(1, answer);
        }
        set.Bind(2, server).Run();
    }
}

void Outbox::Took(std::int64_t server)
{
    if (db_) {
        // The WHERE skips the write when the server is already marked as taking and is not
        // refused.
        Query(db_, "UPDATE server SET took=1, refused=NULL WHERE id=? AND (took=0 OR refused IS NOT NULL)")
            .Bind(1, server).Run();
    }
}

std::uint64_t Outbox::RetryRejected(std::int64_t server)
{
    if (!db_) {
        return 0;
    }
    // Puts this server's parked beacons back into this program's run, with tries starting again.
    Query back(db_, "UPDATE beacon SET run=?, tries=0, answer=NULL WHERE server=? AND run=0");
    return back.Bind(1, run_).Bind(2, server).Run() ? sqlite3_changes(db_) : 0;
}

void Outbox::Compact()
{
    if (!db_) {
        return;
    }
    std::int64_t unused = 0, all = 0;
    {
        Query freePages(db_, "PRAGMA freelist_count");
        Query pages(db_, "PRAGMA page_count");
        unused = freePages.Step() == SQLITE_ROW ? freePages.Int(0) : 0;
        all = pages.Step() == SQLITE_ROW ? pages.Int(0) : 0;
    }
    // Runs only with at least 256 free pages that make up a quarter of the file or more. At 1000
    // pages with 300 free, 300 ≥ 256 and 1200 ≥ 1000, so the free pages are returned and the WAL
    // is truncated.
    if (unused >= 256 && unused * 4 >= all) {
        Exec("PRAGMA incremental_vacuum");
        Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

}  // namespace velkar
