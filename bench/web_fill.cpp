// Fills an archive with many beacons at once for the pages' benchmarks:
// rows written straight into the archive's tables (SQLite inserts or
// PostgreSQL COPY), the aggregates' triggers set aside and their marker
// removed, so that the server's next start fills them from the rows once,
// as it does for an archive made before them.
//
// velkar_web_fill DATABASE COUNT  (an SQLite path or a postgresql:// URL of
// an empty database). Prints the range of receptions as "FIRST_MS LAST_MS";
// with --range-only only that. With --without-values the decoded values are
// left out too, as in an archive made before them.
#include <sqlite3.h>
#ifdef VELKAR_POSTGRES
#include <libpq-fe.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "server/archive.h"
#include "server/decoded_values.h"
#include "server/web_aggregates.h"

using namespace velkar::server;

namespace {

// Reception time of beacon 0, in milliseconds since the Unix epoch.
constexpr std::int64_t StartMs = 1'600'000'000'000;
constexpr int PassBeacons = 144;          // 12 minutes, one beacon each 5 s
// Passes start 6,000,000 ms (100 minutes) apart; a pass takes 144 * 5 s = 12 minutes, leaving 88
// minutes of gap.
constexpr std::int64_t PassEveryMs = 100LL * 60'000;
// Station k goes with Locators[k]; both have three entries, matching the % 3 used on them below.
const char* const Stations[] = {"N0CALL", "N1CALL", "N2CALL"};
const char* const Locators[] = {"JO62qm", "FN31pr", "QF22le"};

struct Beacon {
    std::array<std::uint8_t, SidsFrameBytes> Frame{};
    std::int64_t Ms = 0;
};

// The i-th beacon: bytes that drift slowly as telemetry does, the count in
// four of them so that each is unique.
Beacon Make(std::uint64_t i)
{
    Beacon b;
    // Beacon 145 is pass 1, slot 1: StartMs + 6,000,000 + 5000.
    b.Ms = StartMs + static_cast<std::int64_t>(i / PassBeacons) * PassEveryMs +
           static_cast<std::int64_t>(i % PassBeacons) * 5000;
    const double t = static_cast<double>(i);
    for (std::size_t k = 0; k < b.Frame.size(); ++k) {
        // Byte k has its own slow period of 50 + 13k beacons and phase k; 128 + 100 * wave lies in
        // 28 to 228, and (i * (k + 7)) % 5 adds 0 to 4, so the value fits a byte.
        const double wave = std::sin(t / (50.0 + 13.0 * static_cast<double>(k)) + static_cast<double>(k));
        b.Frame[k] = static_cast<std::uint8_t>(128 + 100 * wave + static_cast<double>((i * (k + 7)) % 5));
    }
    for (int s = 0; s < 4; ++s) {
        // The last four bytes hold i, its lowest byte last, over the wave values; frames are
        // distinct for i below 2^32.
        b.Frame[b.Frame.size() - 1 - static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(i >> (8 * s));
    }
    return b;
}

// Stations of the i-th beacon: one or two of the three.
int FirstStation(std::uint64_t i) { return static_cast<int>(i % 3); }
// Every fourth beacon is also heard by the next station: i = 4 goes to stations 1 and 2, i = 5
// only to station 2.
bool Second(std::uint64_t i) { return i % 4 == 0; }

void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    // SQLite allocates the message; it is copied, freed, then thrown, with "?" when none was
    // given.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

void FillSqlite(const std::string& path, std::uint64_t count, bool withValues)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    // Triggers go before any insert, so no row added here runs them.
    Exec(db, AggregatesTriggersDropped(false));
    // One transaction holds every insert until COMMIT at the end, and synchronous is off, so the
    // fill does not wait on the disk at each step.
    Exec(db, "DELETE FROM aggregates_state; PRAGMA synchronous = OFF; BEGIN");
    sqlite3_stmt *beacon = nullptr, *sighting = nullptr, *values = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO beacons (id, frame, onboard_time, earliest_ms) VALUES (?1, ?2, ?3, ?4)", -1,
                       &beacon, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO sightings (beacon_id, station, reception_ms, locator) VALUES (?1, ?2, ?3, ?4)",
                       -1, &sighting, nullptr);
    // The values statement takes the beacon id at 1 and each channel at c + 2, as bound below.
    sqlite3_prepare_v2(db, ValuesInsert(false).c_str(), -1, &values, nullptr);
    // Reset after each step so the same prepared statement takes the next beacon's binds.
    const auto step = [&](sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        sqlite3_reset(st);
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        const Beacon b = Make(i);
        // Ids are set explicitly from 1, so sightings and values name them without reading them
        // back.
        const auto id = static_cast<sqlite3_int64>(i + 1);
        sqlite3_bind_int64(beacon, 1, id);
        // SQLITE_STATIC is enough, as b outlives the step that reads the blob.
        sqlite3_bind_blob(beacon, 2, b.Frame.data(), static_cast<int>(b.Frame.size()), SQLITE_STATIC);
        sqlite3_bind_int64(beacon, 3, OnboardTimeOfFrame(b.Frame));
        sqlite3_bind_int64(beacon, 4, b.Ms);
        step(beacon);
        for (int s = 0; s < (Second(i) ? 2 : 1); ++s) {
            const int station = (FirstStation(i) + s) % 3;
            sqlite3_bind_int64(sighting, 1, id);
            sqlite3_bind_text(sighting, 2, Stations[station], -1, SQLITE_STATIC);
            // A second station hears the beacon 150 ms after the first.
            sqlite3_bind_int64(sighting, 3, b.Ms + s * 150);
            sqlite3_bind_text(sighting, 4, Locators[station], -1, SQLITE_STATIC);
            step(sighting);
        }
        if (!withValues) {
            continue;
        }
        const ChannelValues decoded = DecodedValues(b.Frame);
        sqlite3_bind_int64(values, 1, id);
        for (std::size_t c = 0; c < decoded.size(); ++c) {
            // Non-finite values are stored as NULL.
            if (std::isfinite(decoded[c])) {
                sqlite3_bind_double(values, static_cast<int>(c) + 2, decoded[c]);
            } else {
                sqlite3_bind_null(values, static_cast<int>(c) + 2);
            }
        }
        step(values);
    }
    sqlite3_finalize(beacon);
    sqlite3_finalize(sighting);
    sqlite3_finalize(values);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

#ifdef VELKAR_POSTGRES
void Run(PGconn* db, const std::string& sql)
{
    PGresult* result = PQexec(db, sql.c_str());
    const auto status = PQresultStatus(result);
    PQclear(result);
    // A COPY FROM STDIN leaves the connection in PGRES_COPY_IN, waiting for data, so that status
    // counts as success too.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
        throw std::runtime_error(PQerrorMessage(db));
    }
}

// Starts the COPY, sends the lines built for 0 to count - 1, ends it and reads every result,
// throwing with the connection's message on any failure.
template <typename Line>
void Copy(PGconn* db, const std::string& sql, std::uint64_t count, Line line)
{
    Run(db, sql);
    std::string buffer;
    for (std::uint64_t i = 0; i < count; ++i) {
        line(i, buffer);
        // Sent once the buffer passes 1 MiB; the remainder, possibly empty, goes after the loop.
        if (buffer.size() > (1 << 20)) {
            PQputCopyData(db, buffer.data(), static_cast<int>(buffer.size()));
            buffer.clear();
        }
    }
    PQputCopyData(db, buffer.data(), static_cast<int>(buffer.size()));
    if (PQputCopyEnd(db, nullptr) != 1) {
        throw std::runtime_error(PQerrorMessage(db));
    }
    // PQgetResult returns results until null, and every one must be read before the connection
    // takes another command.
    while (PGresult* result = PQgetResult(db)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            const std::string message = PQerrorMessage(db);
            PQclear(result);
            throw std::runtime_error(message);
        }
        PQclear(result);
    }
}

void FillPostgres(const std::string& url, std::uint64_t count, bool withValues)
{
    PGconn* db = PQconnectdb(url.c_str());
    if (PQstatus(db) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(db));
    }
    // Everything runs in one transaction, and the triggers are dropped inside it before any COPY
    // row arrives.
    Run(db, "BEGIN");
    Run(db, AggregatesTriggersDropped(true));
    Run(db, "DELETE FROM aggregates_state");
    // No id column: the sightings' beacon_id of i + 1 relies on the empty database numbering the
    // beacons 1 to count in COPY order.
    Copy(db, "COPY beacons (frame, onboard_time, earliest_ms) FROM STDIN", count, [](std::uint64_t i, std::string& out) {
        static const char* hex = "0123456789abcdef";
        const Beacon b = Make(i);
        // COPY text format halves doubled backslashes, so the bytea arrives as \x and two hex
        // digits per byte.
        out += "\\\\x";
        for (const std::uint8_t byte : b.Frame) {
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
        out += "\t" + std::to_string(OnboardTimeOfFrame(b.Frame)) + "\t" + std::to_string(b.Ms) + "\n";
    });
    Copy(db, "COPY sightings (beacon_id, station, reception_ms, locator) FROM STDIN", count,
         [](std::uint64_t i, std::string& out) {
             const std::int64_t ms = Make(i).Ms;
             for (int s = 0; s < (Second(i) ? 2 : 1); ++s) {
                 const int station = (FirstStation(i) + s) % 3;
                 out += std::to_string(i + 1) + "\t" + Stations[station] + "\t" + std::to_string(ms + s * 150) + "\t" +
                        Locators[station] + "\n";
             }
         });
    std::string columns;
    for (const std::string& column : ValueColumns()) {
        columns += ", " + column;
    }
    // With --without-values this COPY still runs, with no lines, so beacon_values stays empty.
    Copy(db, "COPY beacon_values (beacon_id" + columns + ") FROM STDIN", withValues ? count : 0, [](std::uint64_t i, std::string& out) {
        out += std::to_string(i + 1);
        for (const double v : DecodedValues(Make(i).Frame)) {
            char text[32];
            // to_chars without a precision writes the shortest text that reads back as the same
            // double; \N is COPY's NULL.
            const auto end = std::isfinite(v) ? std::to_chars(text, text + sizeof text, v).ptr : nullptr;
            out += "\t";
            out += end != nullptr ? std::string(text, end) : std::string("\\N");
        }
        out += "\n";
    });
    Run(db, "COMMIT");
    // Refreshes the planner's statistics for the new rows, after the commit.
    Run(db, "ANALYZE");
    PQfinish(db);
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    // An option is read only when there are exactly four arguments.
    const std::string option = argc == 4 ? argv[3] : "";
    if (argc != 3 && !(argc == 4 && (option == "--range-only" || option == "--without-values"))) {
        std::cerr << "usage: velkar_web_fill DATABASE COUNT [--range-only | --without-values]\n";
        return 2;
    }
    const std::string where = argv[1];
    const std::uint64_t count = std::stoull(argv[2]);
    try {
        if (option == "--range-only") {
            // Needs no database: both ends come from Make alone.
            std::cout << Make(0).Ms << " " << Make(count - 1).Ms << "\n";
            return 0;
        }
        // Opening the archive makes its tables; the returned archive is not kept.
        OpenArchive(where);  // the tables
        // A target beginning with "postgres" goes to PostgreSQL, anything else is an SQLite path.
        if (where.rfind("postgres", 0) == 0) {
#ifdef VELKAR_POSTGRES
            FillPostgres(where, count, option != "--without-values");
#else
            throw std::runtime_error("built without PostgreSQL");
#endif
        } else {
            FillSqlite(where, count, option != "--without-values");
        }
    } catch (const std::exception& e) {
        std::cerr << "velkar_web_fill: " << e.what() << "\n";
        return 1;
    }
    // Count 144 prints StartMs and StartMs + 143 * 5000, the last of one pass.
    std::cout << Make(0).Ms << " " << Make(count - 1).Ms << "\n";
    return 0;
}
