// The SQLite archive's reads for the browser pages.
#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "server/decoded_values.h"
#include "server/sqlite_archive.h"
#include "server/sqlite_statement.h"
#include "server/web_aggregates.h"

namespace velkar::server {

using sqlite::Check;
using sqlite::Statement;

std::optional<StoredBeacon> SqliteArchive::Newest()
{
    // The newest beacon is the one with the largest earliest_ms, with a tie going to the larger
    // id; it gives one row per sighting, ordered by station. A beacon with no sightings yields no
    // rows and so nullopt.
    Statement newest(db_,
                     "SELECT b.frame, b.onboard_time, b.earliest_ms, s.station, s.reception_ms, s.locator "
                     "FROM (SELECT * FROM beacons ORDER BY earliest_ms DESC, id DESC LIMIT 1) b "
                     "JOIN sightings s ON s.beacon_id = b.id ORDER BY s.station");
    std::optional<StoredBeacon> beacon;
    while (newest.Step()) {
        int size = 0;
        const std::uint8_t* bytes = newest.Blob(0, size);
        // Every row carries the same frame, so a frame of the wrong size is caught on the first
        // row and gives nullopt.
        if (size != static_cast<int>(SidsFrameBytes)) {
            return std::nullopt;
        }
        // The beacon's own fields come from the first row; each row then adds one hearing.
        if (!beacon) {
            beacon.emplace();
            std::memcpy(beacon->Frame.data(), bytes, SidsFrameBytes);
            beacon->OnboardTime = static_cast<std::uint32_t>(newest.Int(1));
            beacon->EarliestMs = newest.Int(2);
        }
        beacon->HeardBy.push_back({newest.Text(3), newest.Int(4), newest.Text(5)});
    }
    return beacon;
}

void SqliteArchive::EnsureAggregates()
{
    // The ready query reads this table, so the table must exist before the query runs.
    Check(db_, sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS aggregates_state (name TEXT PRIMARY KEY)", nullptr,
                            nullptr, nullptr),
          "schema");
    const auto ready = [&] {
        Statement ready(db_, AggregatesReadyQuery());
        ready.Step();
        return ready.Int(0) > 0;
    };
    if (ready()) {
        return;
    }
    // IMMEDIATE takes the write lock at once, and ready is asked again under it, so another
    // connection that built the aggregates while this one waited is not built over.
    Check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
    try {
        if (!ready()) {
            // The values of an archive older than them come first, added
            // without the triggers; the aggregates are then made from them.
            Check(db_, sqlite3_exec(db_, AggregatesTriggersDropped(false).c_str(), nullptr, nullptr, nullptr),
                  "aggregates");
            AddMissingValues();
            Check(db_, sqlite3_exec(db_, AggregatesScript(false).c_str(), nullptr, nullptr, nullptr), "aggregates");
        }
        Check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
        BoundLog();
    } catch (...) {
        // On any failure the marker row is never committed, so the next call tries again.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

namespace {

ValueRow RowOf(const Statement& rows, std::size_t channels)
{
    ValueRow row;
    // Column 0 is the id and column 1 the milliseconds; channels follow from column 2. Values is
    // indexed by position in the requested list, not by channel number.
    row.Id = rows.Int(0);
    row.Ms = rows.Int(1);
    for (std::size_t i = 0; i < channels; ++i) {
        row.Values[i] = rows.Real(static_cast<int>(i) + 2);
    }
    return row;
}

// Runs each inside one read snapshot.
template <typename Body>
void InSnapshot(sqlite3* db, Body body)
{
    // In WAL mode a deferred BEGIN fixes its snapshot at the first read, so every Step sees one
    // state of the file. COMMIT's result is not checked, since only reads happen inside.
    Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
    try {
        body();
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

void SqliteArchive::ReadValues(const TimeRange& range, const std::vector<int>& channels,
                               const std::function<void(const ValueRow&)>& each)
{
    // Half-open range: From ≤ earliest_ms < To. An open end becomes the int64 extreme, so one SQL
    // text serves every range.
    const std::string sql = ValuesSelect(channels) + "WHERE b.earliest_ms >= ?1 AND b.earliest_ms < ?2 "
                                                     "ORDER BY b.earliest_ms, b.id";
    Statement rows(db_, sql.c_str());
    rows.Bind(1, range.From.value_or(std::numeric_limits<std::int64_t>::min()))
        .Bind(2, range.To.value_or(std::numeric_limits<std::int64_t>::max()));
    InSnapshot(db_, [&] {
        while (rows.Step()) {
            each(RowOf(rows, channels.size()));
        }
    });
}

void SqliteArchive::ReadBuckets(std::int64_t width, std::int64_t fromMs, std::int64_t toMs,
                                const std::vector<int>& channels, const std::function<void(const TrendBucket&)>& each)
{
    // Seven fixed columns are followed by eight per channel, read back from 7 + i·8. With channels
    // {3, 5}, channel 5 starts at 15: l5 at 15 through lv5 at 22.
    std::string sql = "SELECT start_ms, beacons, first_ms, first_id, last_ms, last_id, moved";
    for (const int c : channels) {
        sql += ", " + LowColumn(c) + ", " + LowMsColumn(c) + ", " + LowIdColumn(c) + ", " + HighColumn(c) + ", " +
               HighMsColumn(c) + ", " + HighIdColumn(c) + ", " + FirstValueColumn(c) + ", " + LastValueColumn(c);
    }
    sql += " FROM trend_buckets WHERE width = ?1 AND start_ms >= ?2 AND start_ms < ?3 ORDER BY start_ms";
    Statement rows(db_, sql.c_str());
    rows.Bind(1, width).Bind(2, fromMs).Bind(3, toMs);
    InSnapshot(db_, [&] {
        while (rows.Step()) {
            TrendBucket bucket;
            bucket.StartMs = rows.Int(0);
            bucket.Beacons = static_cast<std::uint64_t>(rows.Int(1));
            bucket.First = {0, rows.Int(2), rows.Int(3)};
            bucket.Last = {0, rows.Int(4), rows.Int(5)};
            // A moved bucket's points are stale; the folded rows have to be read instead.
            bucket.Moved = rows.Int(6) != 0;
            for (std::size_t i = 0; i < channels.size(); ++i) {
                const int at = 7 + static_cast<int>(i) * 8;
                // A bucket where no beacon had the value has NULL here: Real gives NaN and Int
                // gives 0.
                bucket.Low[i] = {rows.Real(at), rows.Int(at + 1), rows.Int(at + 2)};
                bucket.High[i] = {rows.Real(at + 3), rows.Int(at + 4), rows.Int(at + 5)};
                bucket.FirstValues[i] = rows.Real(at + 6);
                bucket.LastValues[i] = rows.Real(at + 7);
            }
            each(bucket);
        }
    });
}

std::vector<std::pair<std::string, std::uint64_t>> SqliteArchive::HeardAlone()
{
    // The triggers keep station_totals up to date. No ORDER BY is given, so the order of the list
    // is whatever SQLite returns.
    Statement alone(db_, "SELECT station, heard_alone FROM station_totals WHERE heard_alone > 0");
    std::vector<std::pair<std::string, std::uint64_t>> list;
    while (alone.Step()) {
        list.emplace_back(alone.Text(0), static_cast<std::uint64_t>(alone.Int(1)));
    }
    return list;
}

}  // namespace velkar::server
