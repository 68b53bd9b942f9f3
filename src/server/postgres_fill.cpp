// The PostgreSQL archive brought up to date once: decoded values for the
// beacons stored without them, the aggregates made from the rows.
#include <cmath>
#include <charconv>
#include <cstring>
#include <string>

#include "server/decoded_values.h"
#include "server/postgres_archive.h"
#include "server/postgres_wire.h"
#include "server/web_aggregates.h"

namespace velkar::server {

namespace {

using pg::IntAt;
using pg::Result;

using pg::SchemaLock;
// Beacons decoded at a time: memory stays flat whatever the archive.
constexpr int DecodeRows = 5000;

// One row of beacon_values as COPY's text: the id and 60 values, \N for
// one that is not a number.
void AppendRow(std::string& out, std::int64_t id, const ChannelValues& values)
{
    out += std::to_string(id);
    for (const double value : values) {
        out += '\t';
        if (std::isfinite(value)) {
            char text[32];
            out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
        } else {
            out += "\\N";
        }
    }
    out += '\n';
}

}  // namespace

void PostgresArchive::EnsureAggregates()
{
    const auto ready = [&] {
        const Result exists(PQexec(db_, "SELECT to_regclass('aggregates_state') IS NOT NULL"));
        if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
            Fail("schema", PQerrorMessage(db_));
        }
        if (*PQgetvalue(exists.get(), 0, 0) != 't') {
            return false;
        }
        const Result done(PQexec(db_, AggregatesReadyQuery()));
        if (PQresultStatus(done.get()) != PGRES_TUPLES_OK || PQntuples(done.get()) != 1) {
            Fail("schema", PQerrorMessage(db_));
        }
        return std::strcmp(PQgetvalue(done.get(), 0, 0), "0") != 0;
    };
    if (ready()) {
        return;
    }
    // No post may come between the filling and the triggers taking over.
    Run(("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(SchemaLock) +
         "); LOCK TABLE beacons, sightings, beacon_values IN SHARE MODE;")
            .c_str(),
        "aggregates");
    try {
        if (!ready()) {
            // The values of an archive older than them come first, added
            // without the triggers; the aggregates are then made from them.
            Run(AggregatesTriggersDropped(true).c_str(), "aggregates");
            AddMissingValues();
            Run(AggregatesScript(true).c_str(), "aggregates");
        }
        Run("COMMIT", "aggregates");
    } catch (...) {
        PQclear(PQexec(db_, "ROLLBACK"));
        throw;
    }
}

std::uint64_t PostgresArchive::AddMissingValues()
{
    std::string columns = "beacon_id";
    for (const std::string& column : ValueColumns()) {
        columns += ", " + column;
    }
    Run("CREATE TEMPORARY TABLE IF NOT EXISTS velkar_values_in (LIKE beacon_values) ON COMMIT DELETE ROWS", "values");
    Run((std::string("DECLARE velkar_missing NO SCROLL CURSOR FOR ") + MissingValuesQuery()).c_str(), "values");
    const std::string fetch = "FETCH " + std::to_string(DecodeRows) + " FROM velkar_missing";
    const std::string copy = "COPY velkar_values_in (" + columns + ") FROM STDIN";
    std::uint64_t added = 0;
    std::string text;
    for (;;) {
        const Result rows(PQexecParams(db_, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
        if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
            Fail("values", PQerrorMessage(db_));
        }
        const int count = PQntuples(rows.get());
        text.clear();
        for (int row = 0; row < count; ++row) {
            if (PQgetlength(rows.get(), row, 1) != static_cast<int>(SidsFrameBytes)) {
                continue;
            }
            std::array<std::uint8_t, SidsFrameBytes> frame{};
            std::memcpy(frame.data(), PQgetvalue(rows.get(), row, 1), frame.size());
            AppendRow(text, IntAt(rows.get(), row, 0), DecodedValues(frame));
            ++added;
        }
        if (!text.empty()) {
            const Result started(PQexec(db_, copy.c_str()));
            if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
                Fail("values", PQerrorMessage(db_));
            }
            if (PQputCopyData(db_, text.data(), static_cast<int>(text.size())) != 1 ||
                PQputCopyEnd(db_, nullptr) != 1) {
                Fail("values", PQerrorMessage(db_));
            }
            bool failed = false;
            while (PGresult* result = PQgetResult(db_)) {
                failed = failed || PQresultStatus(result) != PGRES_COMMAND_OK;
                PQclear(result);
            }
            if (failed) {
                Fail("values", PQerrorMessage(db_));
            }
        }
        if (count < DecodeRows) {
            break;
        }
    }
    Run("CLOSE velkar_missing", "values");
    // A server that filled some of them meanwhile keeps its rows.
    Run(("INSERT INTO beacon_values (" + columns + ") SELECT " + columns +
         " FROM velkar_values_in ON CONFLICT (beacon_id) DO NOTHING")
            .c_str(),
        "values");
    return added;
}

std::uint64_t PostgresArchive::BringValuesUpToDate()
{
    Ready();
    Run("BEGIN", "values");
    std::uint64_t added = 0;
    try {
        added = AddMissingValues();
        Run("COMMIT", "values");
    } catch (...) {
        if (PQstatus(db_) == CONNECTION_OK) {
            PQclear(PQexec(db_, "ROLLBACK"));
        }
        throw;
    }
    return added;
}

}  // namespace velkar::server
