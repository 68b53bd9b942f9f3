// The PostgreSQL archive's reads for the browser pages and its notices.
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "server/decoded_values.h"
#include "server/postgres_archive.h"
#include "server/postgres_wire.h"

namespace velkar::server {

namespace {

using pg::IntAt;
using pg::Params;
using pg::Result;
using pg::TextAt;

constexpr Oid Bytea = 17, Int8 = 20, Text = 25;
constexpr long long SchemaLock = 130177982751090;

}  // namespace

void PostgresArchive::PrepareValues()
{
    const Result exists(PQexec(db_, "SELECT to_regclass('beacon_values') IS NOT NULL"));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
        Fail("schema", PQerrorMessage(db_));
    }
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
}

std::uint64_t PostgresArchive::BringValuesUpToDate()
{
    Ready();
    std::uint64_t added = 0;
    for (;;) {
        const std::string sql = std::string(MissingValuesQuery()) + " LIMIT 2000";
        const Result rows(PQexecParams(db_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
        if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
            Fail("values", PQerrorMessage(db_));
        }
        const int count = PQntuples(rows.get());
        if (count == 0) {
            return added;
        }
        Run("BEGIN");
        for (int row = 0; row < count; ++row) {
            if (PQgetlength(rows.get(), row, 1) != static_cast<int>(SidsFrameBytes)) {
                continue;
            }
            std::array<std::uint8_t, SidsFrameBytes> frame{};
            std::memcpy(frame.data(), PQgetvalue(rows.get(), row, 1), frame.size());
            Params v;
            v.Bytes(frame.data(), frame.size());
            const std::string values = ValuesArrayText(DecodedValues(frame));
            v.Bytes(values.data(), values.size());
            const Result done(PQexecPrepared(db_, "velkar_values", v.Count(), v.Values(), v.Lengths(), v.Formats(), 1));
            if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
                const std::string message = PQerrorMessage(db_);
                PQclear(PQexec(db_, "ROLLBACK"));
                Fail("values", message);
            }
            ++added;
        }
        Run("COMMIT");
        if (count < 2000) {
            return added;
        }
    }
}

std::optional<StoredBeacon> PostgresArchive::Newest()
{
    Ready();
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

void PostgresArchive::ReadValues(const TimeRange& range, const std::vector<int>& channels,
                                 const std::function<void(std::int64_t ms, const double* values)>& each)
{
    Ready();
    std::string sql = "DECLARE velkar_values_read NO SCROLL CURSOR FOR SELECT b.earliest_ms";
    for (const int c : channels) {
        sql += ", v." + ValueColumns().at(static_cast<std::size_t>(c));
    }
    sql += " FROM beacons b JOIN beacon_values v ON v.beacon_id = b.id "
           "WHERE b.earliest_ms >= $1 AND b.earliest_ms < $2 ORDER BY b.earliest_ms";
    BeginRead();
    try {
        Params p;
        p.Int(range.From.value_or(std::numeric_limits<std::int64_t>::min()));
        p.Int(range.To.value_or(std::numeric_limits<std::int64_t>::max()));
        const Oid types[] = {Int8, Int8};
        const Result declared(PQexecParams(db_, sql.c_str(), 2, types, p.Values(), p.Lengths(), p.Formats(), 1));
        if (PQresultStatus(declared.get()) != PGRES_COMMAND_OK) {
            Fail("read", PQerrorMessage(db_));
        }
        std::vector<double> values(channels.size());
        for (;;) {
            const Result rows(
                PQexecParams(db_, "FETCH 10000 FROM velkar_values_read", 0, nullptr, nullptr, nullptr, nullptr, 1));
            if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
                Fail("read", PQerrorMessage(db_));
            }
            const int count = PQntuples(rows.get());
            for (int row = 0; row < count; ++row) {
                for (std::size_t i = 0; i < channels.size(); ++i) {
                    const int column = static_cast<int>(i) + 1;
                    if (PQgetisnull(rows.get(), row, column) != 0) {
                        values[i] = std::nan("");
                    } else {
                        const std::int64_t bits = IntAt(rows.get(), row, column);
                        std::memcpy(&values[i], &bits, sizeof bits);
                    }
                }
                each(IntAt(rows.get(), row, 0), values.data());
            }
            if (count < 10000) {
                break;
            }
        }
    } catch (...) {
        if (PQstatus(db_) == CONNECTION_OK) {
            PQclear(PQexec(db_, "ROLLBACK"));
        }
        throw;
    }
    Run("COMMIT");
}

std::vector<std::pair<std::string, std::uint64_t>> PostgresArchive::HeardAlone()
{
    Ready();
    const Result rows(Fresh([&] { return PQexecParams(db_,
                                   "SELECT s.station, count(*) FROM sightings s WHERE NOT EXISTS (SELECT 1 FROM "
                                   "sightings o WHERE o.beacon_id = s.beacon_id AND o.station <> s.station) "
                                   "GROUP BY s.station",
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

bool PostgresArchive::Listen()
{
    Ready();
    Run("LISTEN velkar_beacons");
    return true;
}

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
