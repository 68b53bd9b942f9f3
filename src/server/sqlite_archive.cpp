/*
 * Keeps beacons in SQLite: each distinct frame once in beacons with its earliest reception, and
 * each station's hearing of it once in sightings with that station's earliest reception. Store
 * writes a batch in one immediate transaction and decodes channel values for each new beacon. Read
 * and ReadPage rebuild beacons from joined rows in (onboard_time, earliest_ms, frame) order, and
 * ReadPage resumes after a ReadKey. Write and read statements are prepared on first use and
 * reused. The connection is opened NOMUTEX, so two threads must never use it at once.
 */
#include "server/sqlite_archive.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "server/decoded_values.h"
#include "server/sqlite_statement.h"

namespace velkar::server {

namespace {

using sqlite::Check;
using sqlite::Statement;

// Sightings are keyed by (beacon_id, station) without a rowid, so a station is stored once per
// beacon. beacons_order matches the read order, and beacons_earliest serves range filters. IF NOT
// EXISTS lets every open run this.
const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS beacons (
  id INTEGER PRIMARY KEY,
  frame BLOB NOT NULL UNIQUE,
  onboard_time INTEGER NOT NULL,
  earliest_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS beacons_order ON beacons (onboard_time, earliest_ms, frame);
CREATE INDEX IF NOT EXISTS beacons_earliest ON beacons (earliest_ms);
CREATE TABLE IF NOT EXISTS sightings (
  beacon_id INTEGER NOT NULL REFERENCES beacons (id),
  station TEXT NOT NULL,
  reception_ms INTEGER NOT NULL,
  locator TEXT NOT NULL DEFAULT '',
  latitude REAL, longitude REAL, azimuth REAL, elevation REAL,
  PRIMARY KEY (beacon_id, station)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sightings_station ON sightings (station);
)";

}  // namespace

// The store's statements, prepared at the first store: their triggers
// compile the buckets' upserts, most of a connection's opening, and a
// connection that only reads never needs them.
struct SqliteArchive::Writes {
    // Beacon's RETURNING yields a row only when the frame is new; a duplicate frame hits DO
    // NOTHING and returns none, so Step's result separates new beacons from known ones. Earliest
    // and Earlier only ever lower a time, because of their > conditions.
    explicit Writes(sqlite3* db)
        : Begin(db, "BEGIN IMMEDIATE"),
          Commit(db, "COMMIT"),
          Beacon(db,
                 "INSERT INTO beacons (frame, onboard_time, earliest_ms) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (frame) DO NOTHING RETURNING id"),
          Known(db, "SELECT id FROM beacons WHERE frame = ?1"),
          Earliest(db, "UPDATE beacons SET earliest_ms = ?2 WHERE id = ?1 AND earliest_ms > ?2"),
          Sighting(db,
                   "INSERT INTO sightings (beacon_id, station, reception_ms, locator, latitude, longitude, azimuth, "
                   "elevation) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT DO NOTHING"),
          Earlier(db,
                  "UPDATE sightings SET reception_ms = ?3, locator = ?4, latitude = ?5, longitude = ?6, "
                  "azimuth = ?7, elevation = ?8 WHERE beacon_id = ?1 AND station = ?2 AND reception_ms > ?3"),
          Values(db, ValuesInsert(false).c_str())
    {
    }
    Statement Begin, Commit, Beacon, Known, Earliest, Sighting, Earlier, Values;
};

// The reads' statements, prepared at the first read.
struct SqliteArchive::Reads {
    // Page's CTE picks at most ?6 beacons strictly after the key (?3, ?4, ?5), then joins their
    // sightings. The limit counts beacons, not rows, so a page never splits one beacon's
    // sightings.
    explicit Reads(sqlite3* db)
        : Page(db,
               "WITH page AS (SELECT id, frame, onboard_time, earliest_ms FROM beacons "
               "WHERE earliest_ms >= ?1 AND earliest_ms < ?2 AND (onboard_time, earliest_ms, frame) > (?3, ?4, ?5) "
               "ORDER BY onboard_time, earliest_ms, frame LIMIT ?6) "
               "SELECT p.frame, p.onboard_time, p.earliest_ms, s.station, s.reception_ms, s.locator "
               "FROM page p JOIN sightings s ON s.beacon_id = p.id "
               "ORDER BY p.onboard_time, p.earliest_ms, p.frame, s.station"),
          Stations(db,
                   "SELECT station, locator, beacons, first_ms, last_ms "
                   "FROM station_totals WHERE station > ?1 ORDER BY station LIMIT ?2"),
          AnyIn(db, "SELECT 1 FROM beacons WHERE earliest_ms >= ?1 AND earliest_ms < ?2 LIMIT 1")
    {
    }
    Statement Page, Stations, AnyIn;
};

SqliteArchive::Writes& SqliteArchive::Writing()
{
    if (!writes_) {
        writes_ = std::make_unique<Writes>(db_);
    }
    return *writes_;
}

SqliteArchive::Reads& SqliteArchive::Reading()
{
    if (!reads_) {
        reads_ = std::make_unique<Reads>(db_);
    }
    return *reads_;
}

// walPath_ names the WAL file beside the database, which BoundLog measures. Parent directories are
// created before the open; a failed open closes the handle and throws.
SqliteArchive::SqliteArchive(const std::string& path) : walPath_(std::filesystem::u8path(path + "-wal"))
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error(path + ": " + reason);
    }
    // A locked database is waited on for up to 10 s before a statement fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    // Every commit reaches the disk before a post is answered.
    Check(db_, sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
                            "PRAGMA journal_size_limit = 16777216;",
                            nullptr, nullptr, nullptr),
          "pragma");
    Check(db_, sqlite3_exec(db_, Schema, nullptr, nullptr, nullptr), "schema");
    Check(db_, sqlite3_exec(db_, ValuesSchema(false).c_str(), nullptr, nullptr, nullptr), "schema");
    EnsureAggregates();
}

SqliteArchive::~SqliteArchive()
{
    // Statements are finalized before the close, since sqlite3_close refuses a connection with
    // unfinalized statements.
    writes_.reset();
    reads_.reset();
    sqlite3_close(db_);
}

// Returns one outcome per post, in order. A known frame has its id looked up and its earliest time
// lowered. A sighting already on record becomes Duplicate, and Earlier then lowers its time:
// station A reporting frame F at 1000 and later at 900 ends with reception 900 and the second
// post's locator and angles. On any throw, every statement is reset, the transaction rolled back
// and the exception rethrown.
std::vector<Stored> SqliteArchive::Store(const std::vector<SidsPost>& posts)
{
    Writes& s = Writing();
    std::vector<Stored> outcomes;
    outcomes.reserve(posts.size());
    // IMMEDIATE takes the write lock at the start, so the batch does not fail partway on lock
    // escalation.
    s.Begin.Step();
    s.Begin.Done();
    try {
        for (const SidsPost& post : posts) {
            s.Beacon.Bind(1, post.Frame.data(), post.Frame.size())
                .Bind(2, static_cast<std::int64_t>(OnboardTimeOfFrame(post.Frame)))
                .Bind(3, post.ReceptionMs);
            const bool newBeacon = s.Beacon.Step();
            std::int64_t id = newBeacon ? s.Beacon.Int(0) : 0;
            s.Beacon.Done();
            if (newBeacon) {
                KeepValues(id, post.Frame);
            }
            if (!newBeacon) {
                s.Known.Bind(1, post.Frame.data(), post.Frame.size());
                s.Known.Step();
                id = s.Known.Int(0);
                s.Known.Done();
                s.Earliest.Bind(1, id).Bind(2, post.ReceptionMs);
                s.Earliest.Step();
                s.Earliest.Done();
            }
            for (Statement* st : {&s.Sighting, &s.Earlier}) {
                st->Bind(1, id)
                    .Bind(2, post.Station)
                    .Bind(3, post.ReceptionMs)
                    .Bind(4, post.Locator)
                    .Bind(5, post.Latitude)
                    .Bind(6, post.Longitude)
                    .Bind(7, post.Azimuth)
                    .Bind(8, post.Elevation);
                st->Step();
                st->Done();
                if (st == &s.Sighting) {
                    // sqlite3_changes counts the rows of the last insert: 0 means the conflict
                    // skipped it.
                    const bool added = sqlite3_changes(db_) == 1;
                    // A new beacon reports NewBeacon even though its sighting was added too.
                    outcomes.push_back(newBeacon ? Stored::NewBeacon : added ? Stored::NewStation : Stored::Duplicate);
                    if (added) {
                        break;  // nothing earlier to keep
                    }
                }
            }
        }
        s.Commit.Step();
        s.Commit.Done();
        // Runs after the commit so the checkpoint can include this batch.
        BoundLog();
    } catch (...) {
        for (Statement* st : {&s.Beacon, &s.Known, &s.Earliest, &s.Sighting, &s.Earlier, &s.Values}) {
            st->Done();
        }
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return outcomes;
}

// Hands each beacon to each in order, stopping when it returns false. Rows of one beacon are
// adjacent, so a change of frame bytes closes the beacon being built. Rows whose frame is not 140
// bytes are skipped. The explicit BEGIN makes every row come from one snapshot.
void SqliteArchive::Read(const TimeRange& range, const std::function<bool(const StoredBeacon&)>& each)
{
    // A bounded range is found by its receptions and sorted; left to itself
    // SQLite walked the whole archive in on-board order instead (seconds for
    // the week of passes or the live feed's last minute in a million).
    const bool bounded = range.From.has_value() || range.To.has_value();
    Statement beacons(db_, bounded ? "SELECT b.frame, b.onboard_time, b.earliest_ms, s.station, s.reception_ms, s.locator "
                                     "FROM beacons b INDEXED BY beacons_earliest JOIN sightings s ON s.beacon_id = b.id "
                                     "WHERE b.earliest_ms >= ?1 AND b.earliest_ms < ?2 "
                                     "ORDER BY b.onboard_time, b.earliest_ms, b.frame, s.station"
                                   : "SELECT b.frame, b.onboard_time, b.earliest_ms, s.station, s.reception_ms, s.locator "
                                     "FROM beacons b JOIN sightings s ON s.beacon_id = b.id "
                                     "WHERE b.earliest_ms >= ?1 AND b.earliest_ms < ?2 "
                                     "ORDER BY b.onboard_time, b.earliest_ms, b.frame, s.station");
    // A missing bound becomes the int64 extreme, so an open side matches every reception.
    beacons.Bind(1, range.From.value_or(std::numeric_limits<std::int64_t>::min()))
        .Bind(2, range.To.value_or(std::numeric_limits<std::int64_t>::max()));
    Check(db_, sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "begin");  // one snapshot
    StoredBeacon beacon;
    bool open = false;
    try {
        while (beacons.Step()) {
            int size = 0;
            const std::uint8_t* bytes = beacons.Blob(0, size);
            if (size != static_cast<int>(SidsFrameBytes)) {
                continue;
            }
            if (open && std::memcmp(bytes, beacon.Frame.data(), SidsFrameBytes) != 0) {
                if (!each(beacon)) {
                    open = false;
                    break;
                }
                open = false;
            }
            if (!open) {
                std::memcpy(beacon.Frame.data(), bytes, SidsFrameBytes);
                beacon.OnboardTime = static_cast<std::uint32_t>(beacons.Int(1));
                beacon.EarliestMs = beacons.Int(2);
                beacon.HeardBy.clear();
                open = true;
            }
            beacon.HeardBy.push_back({beacons.Text(3), beacons.Int(4), beacons.Text(5)});
        }
        if (open) {
            // The last beacon is handed on after the loop; its return value has nothing left to
            // stop.
            each(beacon);
        }
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

namespace {

// Parameter 1 is the beacon id and channel c goes to parameter c + 2, so channel 0 binds parameter
// 2. Non-finite decoded values are stored as NULL.
void KeepValues(Statement& values, std::int64_t id, const std::array<std::uint8_t, SidsFrameBytes>& frame)
{
    values.Bind(1, id);
    const ChannelValues decoded = DecodedValues(frame);
    for (std::size_t c = 0; c < decoded.size(); ++c) {
        values.Bind(static_cast<int>(c) + 2,
                    std::isfinite(decoded[c]) ? std::optional<double>(decoded[c]) : std::nullopt);
    }
    values.Step();
    values.Done();
}

}  // namespace

void SqliteArchive::KeepValues(std::int64_t id, const std::array<std::uint8_t, SidsFrameBytes>& frame)
{
    // Uses the lazily prepared Values insert, inside Store's open transaction.
    server::KeepValues(Writing().Values, id, frame);
}

// Decodes and inserts values for each (id, frame) row the missing-values query yields. Frames of
// the wrong size are skipped and not counted.
std::uint64_t SqliteArchive::AddMissingValues()
{
    Statement missing(db_, MissingValuesQuery());
    Statement values(db_, ValuesInsert(false).c_str());
    std::uint64_t added = 0;
    while (missing.Step()) {
        int size = 0;
        const std::uint8_t* bytes = missing.Blob(1, size);
        if (size != static_cast<int>(SidsFrameBytes)) {
            continue;
        }
        std::array<std::uint8_t, SidsFrameBytes> frame{};
        std::memcpy(frame.data(), bytes, frame.size());
        server::KeepValues(values, missing.Int(0), frame);
        ++added;
    }
    return added;
}

std::uint64_t SqliteArchive::BringValuesUpToDate()
{
    // All missing values go in one transaction, rolled back whole on any throw.
    Check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
    std::uint64_t added = 0;
    try {
        added = AddMissingValues();
        Check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
        BoundLog();  // an old archive's values fill the log at once
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return added;
}

// Returns the key of the last beacon handed on, to be passed as after for the next page, or
// nullopt when the page is empty. Without a key, -1 and an empty frame start the page before every
// row with a non-negative on-board time.
std::optional<ReadKey> SqliteArchive::ReadPage(const TimeRange& range, const std::optional<ReadKey>& after,
                                               std::size_t most,
                                               const std::function<void(const StoredBeacon&)>& each)
{
    if (!after && (range.From || range.To)) {
        // A range with nothing in it is told by its own index at once; the
        // page would look through the order's index to its end first.
        Statement& any = Reading().AnyIn;
        any.Bind(1, range.From.value_or(std::numeric_limits<std::int64_t>::min()))
            .Bind(2, range.To.value_or(std::numeric_limits<std::int64_t>::max()));
        const bool found = any.Step();
        any.Done();
        if (!found) {
            return std::nullopt;
        }
    }
    Statement& page = Reading().Page;
    const ReadKey start = after.value_or(ReadKey{});
    page.Bind(1, range.From.value_or(std::numeric_limits<std::int64_t>::min()))
        .Bind(2, range.To.value_or(std::numeric_limits<std::int64_t>::max()))
        .Bind(3, after ? static_cast<std::int64_t>(start.OnboardTime) : -1)
        .Bind(4, start.EarliestMs)
        .Bind(5, start.Frame.data(), after ? start.Frame.size() : 0)
        .Bind(6, static_cast<std::int64_t>(most));
    // The page is taken whole and the read ended before it is handed on, so
    // that the snapshot, which holds up the writer's checkpoints, lasts as
    // long as the query and not as long as the formatting.
    std::vector<StoredBeacon> beacons;
    beacons.reserve(most);
    try {
        while (page.Step()) {
            int size = 0;
            const std::uint8_t* bytes = page.Blob(0, size);
            if (size != static_cast<int>(SidsFrameBytes)) {
                continue;
            }
            // Rows are grouped into beacons as in Read; a new beacon starts where the frame bytes
            // change.
            if (beacons.empty() || std::memcmp(bytes, beacons.back().Frame.data(), SidsFrameBytes) != 0) {
                StoredBeacon& beacon = beacons.emplace_back();
                std::memcpy(beacon.Frame.data(), bytes, SidsFrameBytes);
                beacon.OnboardTime = static_cast<std::uint32_t>(page.Int(1));
                beacon.EarliestMs = page.Int(2);
            }
            beacons.back().HeardBy.push_back({page.Text(3), page.Int(4), page.Text(5)});
        }
        page.Done();
    } catch (...) {
        page.Done();
        throw;
    }
    if (beacons.empty()) {
        return std::nullopt;
    }
    for (const StoredBeacon& beacon : beacons) {
        each(beacon);
    }
    const StoredBeacon& end = beacons.back();
    // The key is the last beacon's (onboard_time, earliest_ms, frame), matching Page's row-value
    // comparison. After (500, 1200, F), the next page starts strictly past it.
    return ReadKey{end.OnboardTime, end.EarliestMs, end.Frame};
}

std::vector<StationSummary> SqliteArchive::StationsPage(const std::string& after, std::size_t most)
{
    Statement& stations = Reading().Stations;
    // Keyset paging by name: passing one page's last station returns the stations after it.
    stations.Bind(1, after).Bind(2, static_cast<std::int64_t>(most));
    std::vector<StationSummary> list;
    try {
        while (stations.Step()) {
            list.push_back({stations.Text(0), stations.Text(1), static_cast<std::uint64_t>(stations.Int(2)),
                            stations.Int(3), stations.Int(4)});
        }
    } catch (...) {
        stations.Done();
        throw;
    }
    stations.Done();
    return list;
}

std::uint64_t SqliteArchive::StationCount()
{
    Statement count(db_, "SELECT count(*) FROM station_totals");
    count.Step();
    return static_cast<std::uint64_t>(count.Int(0));
}

void SqliteArchive::Ping()
{
    // Runs one query on the schema table as a check that the database answers.
    Statement one(db_, "SELECT count(*) FROM sqlite_schema");
    one.Step();
}

void SqliteArchive::BoundLog()
{
    // Readers page through the archive in short reads, so a checkpoint that
    // waits for them ends soon; it empties the log for the next writes.
    std::error_code error;
    // A size error, such as a missing WAL file, or a log under WalCheckpointBytes skips the
    // checkpoint. A TRUNCATE checkpoint's result is ignored.
    const auto size = std::filesystem::file_size(walPath_, error);
    if (error || size < WalCheckpointBytes) {
        return;
    }
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::uint64_t SqliteArchive::BeaconCount()
{
    // Counts distinct frames, not sightings.
    Statement count(db_, "SELECT count(*) FROM beacons");
    count.Step();
    return static_cast<std::uint64_t>(count.Int(0));
}

}  // namespace velkar::server
