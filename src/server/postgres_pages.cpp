// The PostgreSQL archive's reads for the browser pages and its notices.
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "server/decoded_values.h"
#include "server/postgres_archive.h"
#include "server/postgres_wire.h"
#include "server/web_aggregates.h"

namespace velkar::server {

namespace {

using pg::IntAt;
using pg::Params;
using pg::Result;
using pg::TextAt;

// The built-in PostgreSQL type OIDs for bytea, int8 and text, passed with parameters so the server
// does not have to infer their types.
constexpr Oid Bytea = 17, Int8 = 20, Text = 25;
using pg::SchemaLock;

}  // namespace

// Creates beacon_values when it is absent, then prepares the velkar_values insert and brings the
// aggregates up. A prepared statement lives only as long as its session, so it belongs to this
// connection alone.
void PostgresArchive::PrepareValues()
{
    const Result exists(PQexec(db_, "SELECT to_regclass('beacon_values') IS NOT NULL"));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
        Fail("schema", PQerrorMessage(db_));
    }
    // This query returns text, so a boolean arrives as "t" or "f". The advisory transaction lock
    // keeps two servers from running the schema script at the same time.
    if (*PQgetvalue(exists.get(), 0, 0) != 't') {
        const std::string create = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(SchemaLock) + ");" +
                                   ValuesSchema(true) + "COMMIT;";
        Run(create.c_str(), "schema");
    }
    const Oid types[] = {Bytea, Text};
    const Result prepared(PQprepare(db_, "velkar_values", ValuesInsert(true).c_str(), 2, types));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        Fail("prepare", PQerrorMessage(db_));
    }
    EnsureAggregates();
}

// Returns the beacon with the greatest earliest_ms, with ties going to the higher id. It comes
// back as one row per sighting: the frame and times are taken from the first row, and each row
// adds one station. With no rows, including a beacon that has no sightings because of the inner
// join, the result is empty.
std::optional<StoredBeacon> PostgresArchive::Newest()
{
    Ready();
    // The final argument 1 asks for binary results, which IntAt and the frame copy read directly.
    const Result rows(Fresh([&] { return PQexecParams(db_,
                                   "SELECT b.frame, b.onboard_time, b.earliest_ms, s.station, s.reception_ms, s.locator "
                                   "FROM (SELECT * FROM beacons ORDER BY earliest_ms DESC, id DESC LIMIT 1) b "
                                   "JOIN sightings s ON s.beacon_id = b.id ORDER BY s.station",
                                   0, nullptr, nullptr, nullptr, nullptr, 1); }));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        Fail("newest", PQerrorMessage(db_));
    }
    std::optional<StoredBeacon> beacon;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        // A frame of any other length makes the whole beacon unusable, so none is returned.
        if (PQgetlength(rows.get(), row, 0) != static_cast<int>(SidsFrameBytes)) {
            return std::nullopt;
        }
        if (!beacon) {
            beacon.emplace();
            std::memcpy(beacon->Frame.data(), PQgetvalue(rows.get(), row, 0), SidsFrameBytes);
            beacon->OnboardTime = static_cast<std::uint32_t>(IntAt(rows.get(), row, 1));
            beacon->EarliestMs = IntAt(rows.get(), row, 2);
        }
        beacon->HeardBy.push_back({TextAt(rows.get(), row, 3), IntAt(rows.get(), row, 4), TextAt(rows.get(), row, 5)});
    }
    return beacon;
}

namespace {

// A binary float8 column is read as its 8 bytes through IntAt, and those bits are copied into a
// double. SQL NULL becomes NaN.
double RealAt(const PGresult* rows, int row, int column)
{
    if (PQgetisnull(rows, row, column) != 0) {
        return std::nan("");
    }
    const std::int64_t bits = IntAt(rows, row, column);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Column 0 is the id and column 1 the time. Values[i] holds the i-th requested channel, not
// channel number i. For channels {5, 9}, columns 2 and 3 fill Values[0] and Values[1].
ValueRow RowOf(const PGresult* rows, int row, std::size_t channels)
{
    ValueRow out;
    out.Id = IntAt(rows, row, 0);
    out.Ms = IntAt(rows, row, 1);
    for (std::size_t i = 0; i < channels; ++i) {
        out.Values[i] = RealAt(rows, row, static_cast<int>(i) + 2);
    }
    return out;
}

}  // namespace

// Reads through a cursor so that memory stays at one batch. A cursor without HOLD exists only
// inside its transaction, and the final COMMIT closes both.
void PostgresArchive::ReadValues(const TimeRange& range, const std::vector<int>& channels,
                                 const std::function<void(const ValueRow&)>& each)
{
    Ready();
    const std::string sql = "DECLARE velkar_values_read NO SCROLL CURSOR FOR " + ValuesSelect(channels) +
                            "WHERE b.earliest_ms >= $1 AND b.earliest_ms < $2 ORDER BY b.earliest_ms, b.id";
    BeginRead();
    try {
        Params p;
        // A missing bound becomes the int64 extreme, so one half-open query serves every range. To
        // itself is excluded.
        p.Int(range.From.value_or(std::numeric_limits<std::int64_t>::min()));
        p.Int(range.To.value_or(std::numeric_limits<std::int64_t>::max()));
        const Oid types[] = {Int8, Int8};
        const Result declared(PQexecParams(db_, sql.c_str(), 2, types, p.Values(), p.Lengths(), p.Formats(), 1));
        if (PQresultStatus(declared.get()) != PGRES_COMMAND_OK) {
            Fail("read", PQerrorMessage(db_));
        }
        // A batch shorter than 10000 is the last one. When the total is an exact multiple, one
        // extra empty fetch ends the loop.
        for (;;) {
            const Result rows(
                PQexecParams(db_, "FETCH 10000 FROM velkar_values_read", 0, nullptr, nullptr, nullptr, nullptr, 1));
            if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
                Fail("read", PQerrorMessage(db_));
            }
            const int count = PQntuples(rows.get());
            for (int row = 0; row < count; ++row) {
                each(RowOf(rows.get(), row, channels.size()));
            }
            if (count < 10000) {
                break;
            }
        }
    } catch (...) {
        // Rolling back needs a live connection. Either way the original exception is rethrown.
        if (PQstatus(db_) == CONNECTION_OK) {
            PQclear(PQexec(db_, "ROLLBACK"));
        }
        throw;
    }
    Run("COMMIT");
}

// Each row has 7 fixed columns and then 8 per requested channel. With channels {3, 7}, the second
// channel's low value is column 7 + 8 = 15.
void PostgresArchive::ReadBuckets(std::int64_t width, std::int64_t fromMs, std::int64_t toMs,
                                  const std::vector<int>& channels, const std::function<void(const TrendBucket&)>& each)
{
    Ready();
    std::string sql = "SELECT start_ms, beacons, first_ms, first_id, last_ms, last_id, moved";
    for (const int c : channels) {
        sql += ", " + LowColumn(c) + ", " + LowMsColumn(c) + ", " + LowIdColumn(c) + ", " + HighColumn(c) + ", " +
               HighMsColumn(c) + ", " + HighIdColumn(c) + ", " + FirstValueColumn(c) + ", " + LastValueColumn(c);
    }
    sql += " FROM trend_buckets WHERE width = $1 AND start_ms >= $2 AND start_ms < $3 ORDER BY start_ms";
    Params p;
    p.Int(width);
    p.Int(fromMs);
    p.Int(toMs);
    const Oid types[] = {Int8, Int8, Int8};
    // Row by row: the whole result, a megabyte or more for a wide range, was
    // new memory on every request.
    Result row(Fresh([&]() -> PGresult* {
        // Single-row mode has to be set right after sending and before any result is read.
        // Returning nullptr signals that sending failed.
        if (PQsendQueryParams(db_, sql.c_str(), 3, types, p.Values(), p.Lengths(), p.Formats(), 1) != 1 ||
            PQsetSingleRowMode(db_) != 1) {
            return nullptr;
        }
        PGresult* first = PQgetResult(db_);
        if (const ExecStatusType status = PQresultStatus(first);
            status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            pg::Drain(db_);  // where the connection was dropped, this finds it lost
        }
        return first;
    }));
    if (const ExecStatusType status = PQresultStatus(row.get());
        status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
        Fail("read", PQerrorMessage(db_));
    }
    const auto intOrZero = [&](int column) {
        return PQgetisnull(row.get(), 0, column) != 0 ? 0 : IntAt(row.get(), 0, column);
    };
    try {
        // Each PGRES_SINGLE_TUPLE is one bucket. The closing PGRES_TUPLES_OK, which carries no
        // rows, marks a complete read.
        for (; PQresultStatus(row.get()) == PGRES_SINGLE_TUPLE; row.reset(PQgetResult(db_))) {
            TrendBucket bucket;
            bucket.StartMs = IntAt(row.get(), 0, 0);
            bucket.Beacons = static_cast<std::uint64_t>(IntAt(row.get(), 0, 1));
            bucket.First = {0, IntAt(row.get(), 0, 2), IntAt(row.get(), 0, 3)};
            bucket.Last = {0, IntAt(row.get(), 0, 4), IntAt(row.get(), 0, 5)};
            bucket.Moved = IntAt(row.get(), 0, 6) != 0;
            for (std::size_t i = 0; i < channels.size(); ++i) {
                const int at = 7 + static_cast<int>(i) * 8;
                // A NULL time or id for an extreme becomes 0, while the value itself becomes NaN.
                bucket.Low[i] = {RealAt(row.get(), 0, at), intOrZero(at + 1), intOrZero(at + 2)};
                bucket.High[i] = {RealAt(row.get(), 0, at + 3), intOrZero(at + 4), intOrZero(at + 5)};
                bucket.FirstValues[i] = RealAt(row.get(), 0, at + 6);
                bucket.LastValues[i] = RealAt(row.get(), 0, at + 7);
            }
            each(bucket);
        }
    } catch (...) {
        // If each or a conversion throws, the rest of the result is drained so the connection can
        // take its next query.
        row.reset();
        pg::Drain(db_);
        throw;
    }
    // The end: the empty result of a whole read, or an error met on the way.
    const bool whole = row && PQresultStatus(row.get()) == PGRES_TUPLES_OK;
    // The message is taken before draining, which could replace it.
    const std::string error = whole ? std::string() : PQerrorMessage(db_);
    row.reset();
    pg::Drain(db_);
    if (!whole) {
        Fail("read", error);
    }
}

// Only stations with a positive heard_alone are returned, in whatever order the server gives them.
std::vector<std::pair<std::string, std::uint64_t>> PostgresArchive::HeardAlone()
{
    Ready();
    const Result rows(Fresh([&] { return PQexecParams(db_,
                                   "SELECT station, heard_alone FROM station_totals WHERE heard_alone > 0",
                                   0, nullptr, nullptr, nullptr, nullptr, 1); }));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        Fail("stations", PQerrorMessage(db_));
    }
    std::vector<std::pair<std::string, std::uint64_t>> list;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        list.emplace_back(TextAt(rows.get(), row, 0), static_cast<std::uint64_t>(IntAt(rows.get(), row, 1)));
    }
    return list;
}

// Returns true once LISTEN has run on this connection. Any failure is thrown rather than returned.
bool PostgresArchive::Listen()
{
    Ready();
    Run("LISTEN velkar_beacons");
    return true;
}

// Notices that an earlier query already read are taken first, so they are never waited for.
// Otherwise the call waits up to timeoutMs for the socket, reads what arrived and reports whether
// any notice came. Several notices count as a single true. A timeout or an interrupted poll yields
// false.
bool PostgresArchive::AwaitNotice(int timeoutMs)
{
    const auto taken = [&] {
        bool any = false;
        while (PGnotify* notice = PQnotifies(db_)) {
            PQfreemem(notice);
            any = true;
        }
        return any;
    };
    if (taken()) {
        return true;
    }
    pollfd wait{PQsocket(db_), POLLIN, 0};
    if (wait.fd < 0) {
        Fail("listen", "no connection");
    }
    if (::poll(&wait, 1, timeoutMs) > 0) {
        if (PQconsumeInput(db_) != 1) {
            Fail("listen", PQerrorMessage(db_));
        }
    }
    return taken();
}

}  // namespace velkar::server
