/*
 * Keeps the archive in PostgreSQL through libpq. Connect sets up the session, creates the schema
 * under an advisory lock when it is missing, and prepares the store statement; Ready and Fresh
 * remake a lost connection at the start of a call. Store sends a batch of posts as one pipelined
 * transaction, retrying deadlocks and a lost connection. Read walks a cursor in one read-only
 * snapshot and ReadPage fetches a keyset page; both fold the joined sighting rows into one
 * StoredBeacon per frame. Errors leave through Fail, with the URL's secrets masked.
 */
#include "server/postgres_archive.h"

#include "server/postgres_wire.h"
#include "server/decoded_values.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace velkar::server {

namespace {

using pg::IntAt;
using pg::Params;
using pg::Result;
using pg::TextAt;

// The built-in type OIDs of bytea, bigint, text and double precision, so parameters sent in binary
// are read as those types.
constexpr Oid Bytea = 17, Int8 = 20, Text = 25, Float8 = 701;

using pg::SchemaLock;
using pg::StoreLock;

// Rows a read fetches at a time: memory stays flat whatever the range.
constexpr int FetchRows = 2000;
// Posts sent before their answers are read: both sides' buffers stay small.
constexpr std::size_t PostsInFlight = 64;

// The unique frame keeps a beacon to one row however many stations hear it; beacons_order matches
// the read order and page key, and a sighting is keyed by beacon and station.
const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS beacons (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  frame BYTEA NOT NULL UNIQUE CHECK (octet_length(frame) = 140),
  onboard_time BIGINT NOT NULL,
  earliest_ms BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS beacons_order ON beacons (onboard_time, earliest_ms, frame);
CREATE INDEX IF NOT EXISTS beacons_earliest ON beacons (earliest_ms);
CREATE TABLE IF NOT EXISTS sightings (
  beacon_id BIGINT NOT NULL REFERENCES beacons (id),
  station TEXT COLLATE "C" NOT NULL,
  reception_ms BIGINT NOT NULL,
  locator TEXT COLLATE "C" NOT NULL DEFAULT '',
  latitude DOUBLE PRECISION, longitude DOUBLE PRECISION, azimuth DOUBLE PRECISION, elevation DOUBLE PRECISION,
  PRIMARY KEY (beacon_id, station)
);
CREATE INDEX IF NOT EXISTS sightings_station ON sightings (station);
)";

// One post: the beacon row (earliest reception kept) and the station's row
// (its earliest hearing kept). Both upserts lock the row they meet, so a
// concurrent post of the same beacon or station waits instead of racing.
const char* const StoreSql = R"(
WITH b AS (
  INSERT INTO beacons AS o (frame, onboard_time, earliest_ms) VALUES ($1, $2, $3)
  ON CONFLICT (frame) DO UPDATE SET earliest_ms = least(o.earliest_ms, excluded.earliest_ms)
  RETURNING id, xmax = 0 AS inserted
), s AS (
  INSERT INTO sightings AS o (beacon_id, station, reception_ms, locator, latitude, longitude, azimuth, elevation)
  SELECT id, $4, $3, $5, $6, $7, $8, $9 FROM b
  ON CONFLICT (beacon_id, station) DO UPDATE SET reception_ms = excluded.reception_ms,
    locator = excluded.locator, latitude = excluded.latitude, longitude = excluded.longitude,
    azimuth = excluded.azimuth, elevation = excluded.elevation
  WHERE o.reception_ms > excluded.reception_ms
  RETURNING xmax = 0 AS inserted
)
SELECT b.inserted, coalesce(s.inserted, false) FROM b LEFT JOIN s ON true)";
// One type per parameter of StoreSql, $1 to $9 in order; the Params built in TryStore must follow
// this order.
const Oid StoreTypes[] = {Bytea, Int8, Int8, Text, Text, Float8, Float8, Float8, Float8};

// Beacons whose earliest reception lies in [$1, $2); ordering by frame before station keeps each
// beacon's rows together, which lets Read group them.
const char* const ReadSql =
    "DECLARE velkar_read NO SCROLL CURSOR FOR "
    "SELECT b.frame, b.onboard_time, b.earliest_ms, s.station, s.reception_ms, s.locator "
    "FROM beacons b JOIN sightings s ON s.beacon_id = b.id "
    "WHERE b.earliest_ms >= $1 AND b.earliest_ms < $2 "
    "ORDER BY b.onboard_time, b.earliest_ms, b.frame, s.station";

// LIMIT counts beacons, not sightings: the page is chosen first and joined after, so no beacon is
// split across pages. The row comparison resumes just after the given key.
const char* const PageSql =
    "WITH page AS (SELECT id, frame, onboard_time, earliest_ms FROM beacons "
    "WHERE earliest_ms >= $1 AND earliest_ms < $2 AND (onboard_time, earliest_ms, frame) > ($3, $4, $5) "
    "ORDER BY onboard_time, earliest_ms, frame LIMIT $6) "
    "SELECT p.frame, p.onboard_time, p.earliest_ms, s.station, s.reception_ms, s.locator "
    "FROM page p JOIN sightings s ON s.beacon_id = p.id "
    "ORDER BY p.onboard_time, p.earliest_ms, p.frame, s.station";

}  // namespace

// secrets_ holds the parts of the URL that Fail masks; the constructor throws if the first
// connection fails.
PostgresArchive::PostgresArchive(const std::string& url) : url_(url), secrets_(pg::Secrets(url))
{
    Connect();
}

PostgresArchive::~PostgresArchive()
{
    PQfinish(db_);
}

void PostgresArchive::Fail(const std::string& what, const std::string& message) const
{
    std::string text = message;
    for (const std::string& secret : secrets_) {
        // The search resumes three characters past a replacement, just after the "***", so the
        // mask itself is never searched again.
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    // libpq messages may span lines and end with a newline; the text becomes one line without
    // trailing spaces.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    throw std::runtime_error("PostgreSQL " + what + ": " + text);
}

void PostgresArchive::Run(const char* sql, const char* what)
{
    const Result result(PQexec(db_, sql));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Without a name, the statement itself names the failure.
        Fail(what != nullptr ? what : sql, PQerrorMessage(db_));
    }
}

void PostgresArchive::Connect()
{
    db_ = PQconnectdb(url_.c_str());
    try {
        if (db_ == nullptr || PQstatus(db_) != CONNECTION_OK) {
            Fail("connection", db_ == nullptr ? "out of memory" : PQerrorMessage(db_));
        }
        // A commit is on the disk before a post is answered, whatever the
        // database's default.
        Run("SET client_encoding = 'UTF8'; SET client_min_messages = warning; "
            "SELECT set_config('synchronous_commit', 'on', false) "
            "WHERE current_setting('synchronous_commit') IN ('off', 'local')",
            "session");
        // The last index of the schema stands for all of it: when that index exists, nothing is
        // created.
        const Result exists(PQexec(db_, "SELECT to_regclass('sightings_station') IS NOT NULL"));
        if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
            Fail("schema", PQerrorMessage(db_));
        }
        if (*PQgetvalue(exists.get(), 0, 0) != 't') {
            // The transaction-scoped advisory lock makes servers that start together create the
            // schema one at a time; IF NOT EXISTS turns the later runs into no-ops.
            const std::string create =
                "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(SchemaLock) + ");" + Schema + "COMMIT;";
            Run(create.c_str(), "schema");
        }
        // Prepared statements belong to a connection, so each reconnect prepares them again.
        const Result prepared(PQprepare(db_, "velkar_store", StoreSql, 9, StoreTypes));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            Fail("prepare", PQerrorMessage(db_));
        }
        PrepareValues();
    } catch (...) {
        // A half-made connection is closed and db_ left null, so the next Ready connects from
        // scratch.
        PQfinish(db_);
        db_ = nullptr;
        throw;
    }
}

// A connection lost since the last call is made again, once per call.
void PostgresArchive::Ready()
{
    // Only a connection libpq already knows is bad is remade here; one dropped silently shows up
    // at the next statement, which Fresh handles.
    if (db_ == nullptr || PQstatus(db_) == CONNECTION_BAD) {
        PQfinish(db_);
        db_ = nullptr;
        Connect();
    }
}

// A call's first statement: a connection the database dropped since the
// last call is found lost only now, so it is made again and the statement
// sent once more. Never for a statement inside a transaction.
pg_result* PostgresArchive::Fresh(const std::function<pg_result*()>& exec)
{
    Result result(exec());
    const ExecStatusType status = PQresultStatus(result.get());
    // Resent only when the statement failed and the connection is bad, and only once; an SQL error
    // on a live connection is returned as it is.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && PQstatus(db_) == CONNECTION_BAD) {
        Ready();
        result.reset(exec());
    }
    // Ownership passes to the caller, who wraps the result again.
    return result.release();
}

void PostgresArchive::BeginRead()
{
    // Repeatable read keeps one snapshot across every FETCH of the cursor.
    const Result begun(Fresh([&] { return PQexec(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }));
    if (PQresultStatus(begun.get()) != PGRES_COMMAND_OK) {
        Fail("read", PQerrorMessage(db_));
    }
}

std::vector<Stored> PostgresArchive::Store(const std::vector<SidsPost>& posts)
{
    // A connection that Ready remakes here counts as the one reconnection the loop allows.
    const bool lost = db_ == nullptr || PQstatus(db_) == CONNECTION_BAD;
    Ready();
    bool reconnected = lost;
    for (int attempt = 1;; ++attempt) {
        std::vector<Stored> outcomes;
        std::string error;
        bool again = false;
        if (TryStore(posts, outcomes, error, again)) {
            return outcomes;
        }
        // Clean means the transaction ended and the pipeline was left, so the same transaction can
        // be sent again on this connection.
        const bool clean = PQstatus(db_) == CONNECTION_OK && PQpipelineStatus(db_) == PQ_PIPELINE_OFF &&
                           PQtransactionStatus(db_) == PQTRANS_IDLE;
        // A deadlock or serialization failure asks for the transaction
        // again. A connection lost on the way is made again once and the
        // posts stored again: the upserts make that harmless, though a post
        // whose first commit went through then reads as a duplicate.
        if (clean && again && attempt < 3) {
            continue;
        }
        if (!clean && !reconnected) {
            PQfinish(db_);
            db_ = nullptr;
            Connect();
            reconnected = true;
            continue;
        }
        if (!clean) {
            PQfinish(db_);  // the next call connects again
            db_ = nullptr;
        }
        // Deadlocks on attempts 1 and 2 are retried; a third deadlock ends here with its own
        // message.
        Fail("store", error);
    }
}

// The posts in one pipelined transaction: BEGIN, a statement per post,
// COMMIT; answers are read every PostsInFlight posts.
bool PostgresArchive::TryStore(const std::vector<SidsPost>& posts, std::vector<Stored>& outcomes,
                               std::string& error, bool& again)
{
    // Every outcome starts as Duplicate; an empty batch returns without opening a transaction.
    outcomes.assign(posts.size(), Stored::Duplicate);
    if (posts.empty()) {
        return true;
    }
    std::vector<std::string> stations, locators;
    for (const SidsPost& post : posts) {
        // Converted once, for both the lock order and the parameters.
        stations.push_back(pg::Utf8(post.Station));
        locators.push_back(pg::Utf8(post.Locator));
    }
    // Every process locks rows in the order of beacon bytes, then station:
    // two batches can wait for each other but never in a circle.
    std::vector<std::size_t> order(posts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int bytes = std::memcmp(posts[a].Frame.data(), posts[b].Frame.data(), SidsFrameBytes);
        return bytes != 0 ? bytes < 0 : stations[a] < stations[b];
    });

    // queued marks each statement sent with its post's index, or with Command for BEGIN, the lock,
    // the values statement, NOTIFY and COMMIT, so each answer is matched to its post.
    constexpr std::size_t Command = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> queued;  // the post of each statement sent, or Command
    std::size_t answered = 0;
    bool failed = false, synced = false;
    // Only the first error is kept; again is set for SQLSTATE 40P01 (deadlock detected) or 40001
    // (serialization failure).
    const auto note = [&](const std::string& message, const char* state) {
        if (!failed) {
            error = message;
            again = state != nullptr && (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0);
        }
        failed = true;
    };
    // One statement's answer, then the end of its results.
    const auto take = [&]() {
        const Result result(PQgetResult(db_));
        const ExecStatusType status = PQresultStatus(result.get());
        const std::size_t post = queued[answered++];
        if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) {
            // After a failure, the statements the server skips answer PIPELINE_ABORTED; these are
            // not recorded, so the kept message stays the cause.
            if (status != PGRES_PIPELINE_ABORTED) {
                note(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(db_),
                     result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr);
            }
        } else if (post != Command) {
            if (PQntuples(result.get()) != 1) {
                note("no row for a post", nullptr);
            } else {
                // Results are binary, so each bool is one byte. The first column tells whether the
                // beacon row was inserted, the second whether the station's sighting was; a new
                // beacon reads NewBeacon though its sighting is new too.
                const bool beacon = *PQgetvalue(result.get(), 0, 0) != 0;
                const bool station = *PQgetvalue(result.get(), 0, 1) != 0;
                outcomes[post] = beacon ? Stored::NewBeacon : station ? Stored::NewStation : Stored::Duplicate;
            }
        }
        if (result != nullptr) {
            // In pipeline mode each statement's results end with a null that must be read before
            // the next statement's.
            PQclear(PQgetResult(db_));  // the null that ends this statement's results
        }
        return result != nullptr;
    };
    const auto command = [&](const char* sql) {
        queued.push_back(Command);
        // The final 1 asks for binary results, as take reads them.
        return PQsendQueryParams(db_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1) == 1;
    };

    // One store at a time across servers: the triggers' totals and buckets
    // are locked in no order that two batches could agree on.
    if (PQenterPipelineMode(db_) != 1 || !command("BEGIN") || !command(StoreLock)) {
        error = PQerrorMessage(db_);
        return false;
    }
    // Posts go out 64 at a time, two statements each. With 150 posts the batches are 64, 64 and
    // 22, the last followed by NOTIFY and COMMIT; the first two end with a flush request, the last
    // with a sync.
    for (std::size_t next = 0; next < order.size() && !failed;) {
        const std::size_t end = std::min(order.size(), next + PostsInFlight);
        for (; next < end; ++next) {
            const SidsPost& post = posts[order[next]];
            Params p;
            p.Bytes(post.Frame.data(), post.Frame.size());
            p.Int(OnboardTimeOfFrame(post.Frame));
            p.Int(post.ReceptionMs);
            p.Bytes(stations[order[next]].data(), stations[order[next]].size());
            p.Bytes(locators[order[next]].data(), locators[order[next]].size());
            for (const auto* value : {&post.Latitude, &post.Longitude, &post.Azimuth, &post.Elevation}) {
                p.Real(*value);
            }
            queued.push_back(order[next]);
            if (PQsendQueryPrepared(db_, "velkar_store", p.Count(), p.Values(), p.Lengths(), p.Formats(), 1) != 1) {
                note(PQerrorMessage(db_), nullptr);
                // Returns with the pipeline still on; Store then sees the connection as not clean
                // and reconnects.
                return false;  // the connection is gone
            }
            // Its decoded values, once, in the same transaction.
            Params v;
            v.Bytes(post.Frame.data(), post.Frame.size());
            const std::string values = ValuesArrayText(DecodedValues(post.Frame));
            v.Bytes(values.data(), values.size());
            queued.push_back(Command);
            if (PQsendQueryPrepared(db_, "velkar_values", v.Count(), v.Values(), v.Lengths(), v.Formats(), 1) != 1) {
                note(PQerrorMessage(db_), nullptr);
                return false;
            }
        }
        const bool last = next == order.size();
        // Every server listening hears of the posts once they are committed.
        if (last && !command("NOTIFY velkar_beacons")) {
            note(PQerrorMessage(db_), nullptr);
            return false;
        }
        if (last && !command("COMMIT")) {
            note(PQerrorMessage(db_), nullptr);
            return false;
        }
        // Records whether the sync was sent, so the code after the loop sends one only after an
        // early stop.
        synced = last;
        // A flush request makes the server send the answers so far without ending the pipeline;
        // after COMMIT the sync ends it.
        if ((last ? PQpipelineSync(db_) : PQsendFlushRequest(db_)) != 1 || PQflush(db_) != 0) {
            note(PQerrorMessage(db_), nullptr);
            return false;
        }
        // Every answer of this batch is read before the next is sent, so a failure stops the loop
        // before more posts go out.
        while (answered < queued.size()) {
            if (!take()) {
                note(PQerrorMessage(db_), nullptr);
                return false;
            }
        }
    }
    // After a failure the rest is skipped up to the sync, then rolled back.
    if (!synced && (PQpipelineSync(db_) != 1 || PQflush(db_) != 0)) {
        note(PQerrorMessage(db_), nullptr);
        return false;
    }
    // The sync's own result; after it the pipeline can be left.
    const Result sync(PQgetResult(db_));
    if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(db_) != 1) {
        note(PQerrorMessage(db_), nullptr);
        return false;
    }
    // A failed statement leaves the explicit transaction aborted; ROLLBACK ends it so the
    // connection is idle for the next call.
    if (PQtransactionStatus(db_) == PQTRANS_INERROR) {
        PQclear(PQexec(db_, "ROLLBACK"));
    }
    return !failed;
}

void PostgresArchive::Read(const TimeRange& range, const std::function<bool(const StoredBeacon&)>& each)
{
    Ready();
    BeginRead();  // one snapshot
    try {
        Params p;
        // A missing bound becomes the int64 extreme, leaving the range open on that side.
        p.Int(range.From.value_or(std::numeric_limits<std::int64_t>::min()));
        p.Int(range.To.value_or(std::numeric_limits<std::int64_t>::max()));
        const Oid types[] = {Int8, Int8};
        const Result declared(PQexecParams(db_, ReadSql, 2, types, p.Values(), p.Lengths(), p.Formats(), 1));
        if (PQresultStatus(declared.get()) != PGRES_COMMAND_OK) {
            Fail("read", PQerrorMessage(db_));
        }
        // The database reads the next rows while these are handed on.
        const std::string fetch = "FETCH " + std::to_string(FetchRows) + " FROM velkar_read";
        const auto ask = [&] {
            if (PQsendQueryParams(db_, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) != 1) {
                Fail("read", PQerrorMessage(db_));
            }
        };
        const auto take = [&] {
            Result rows(PQgetResult(db_));
            pg::Drain(db_);
            if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
                Fail("read", PQerrorMessage(db_));
            }
            return rows;
        };
        ask();
        StoredBeacon beacon;
        bool open = false, more = true;
        while (more) {
            const Result rows = take();
            const int count = PQntuples(rows.get());
            // A full batch means more may follow; when the last batch holds exactly 2000 rows, one
            // more FETCH returns none and ends the loop.
            more = count == FetchRows;
            if (more) {
                ask();
            }
            for (int row = 0; row < count; ++row) {
                const char* bytes = PQgetvalue(rows.get(), row, 0);
                // Rows whose frame is not SidsFrameBytes long are skipped.
                if (PQgetlength(rows.get(), row, 0) != static_cast<int>(SidsFrameBytes)) {
                    continue;
                }
                // A new frame closes the beacon gathered so far and hands it on; each returning
                // false stops the read.
                if (open && std::memcmp(bytes, beacon.Frame.data(), SidsFrameBytes) != 0) {
                    open = false;
                    if (!each(beacon)) {
                        if (more) {
                            // The FETCH already sent is answered anyway, so COMMIT is not sent
                            // while a result is pending.
                            take();
                        }
                        more = false;
                        break;
                    }
                }
                if (!open) {
                    std::memcpy(beacon.Frame.data(), bytes, SidsFrameBytes);
                    beacon.OnboardTime = static_cast<std::uint32_t>(IntAt(rows.get(), row, 1));
                    beacon.EarliestMs = IntAt(rows.get(), row, 2);
                    beacon.HeardBy.clear();
                    open = true;
                }
                beacon.HeardBy.push_back(
                    {TextAt(rows.get(), row, 3), IntAt(rows.get(), row, 4), TextAt(rows.get(), row, 5)});
            }
        }
        if (open) {
            // The last beacon is handed on once the rows run out.
            each(beacon);
        }
    } catch (...) {
        // Rolled back while the connection still works, so the next call does not start inside the
        // failed transaction.
        if (PQstatus(db_) == CONNECTION_OK) {
            pg::Drain(db_);
            PQclear(PQexec(db_, "ROLLBACK"));
        }
        throw;
    }
    // COMMIT ends the read-only transaction and closes the cursor with it.
    Run("COMMIT");
}

std::optional<ReadKey> PostgresArchive::ReadPage(const TimeRange& range, const std::optional<ReadKey>& after,
                                                 std::size_t most,
                                                 const std::function<void(const StoredBeacon&)>& each)
{
    Ready();
    const ReadKey start = after.value_or(ReadKey{});
    Params p;
    p.Int(range.From.value_or(std::numeric_limits<std::int64_t>::min()));
    p.Int(range.To.value_or(std::numeric_limits<std::int64_t>::max()));
    // With no key, onboard time -1 puts the start before every beacon, since onboard times come
    // from unsigned 32-bit values, so the other key fields then decide nothing.
    p.Int(after ? static_cast<std::int64_t>(start.OnboardTime) : -1);
    p.Int(start.EarliestMs);
    p.Bytes(start.Frame.data(), after ? start.Frame.size() : 0);
    p.Int(static_cast<std::int64_t>(most));
    const Oid types[] = {Int8, Int8, Int8, Int8, Bytea, Int8};
    // A single statement outside any transaction, so Fresh may resend it.
    const Result rows(Fresh([&] { return PQexecParams(db_, PageSql, 6, types, p.Values(), p.Lengths(), p.Formats(), 1); }));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        Fail("read", PQerrorMessage(db_));
    }
    std::optional<ReadKey> last;
    StoredBeacon beacon;
    bool open = false;
    const auto give = [&] {
        each(beacon);
        // The key of the last beacon given is returned for the caller to pass back as after; an
        // empty page returns none.
        last = ReadKey{beacon.OnboardTime, beacon.EarliestMs, beacon.Frame};
    };
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const char* bytes = PQgetvalue(rows.get(), row, 0);
        if (PQgetlength(rows.get(), row, 0) != static_cast<int>(SidsFrameBytes)) {
            continue;
        }
        if (open && std::memcmp(bytes, beacon.Frame.data(), SidsFrameBytes) != 0) {
            give();
            open = false;
        }
        if (!open) {
            std::memcpy(beacon.Frame.data(), bytes, SidsFrameBytes);
            beacon.OnboardTime = static_cast<std::uint32_t>(IntAt(rows.get(), row, 1));
            beacon.EarliestMs = IntAt(rows.get(), row, 2);
            beacon.HeardBy.clear();
            open = true;
        }
        beacon.HeardBy.push_back({TextAt(rows.get(), row, 3), IntAt(rows.get(), row, 4), TextAt(rows.get(), row, 5)});
    }
    if (open) {
        give();
    }
    return last;
}

std::vector<StationSummary> PostgresArchive::StationsPage(const std::string& after, std::size_t most)
{
    Ready();
    Params p;
    // Pages are keyed by station name: the next page starts after the last name of this one.
    p.Bytes(after.data(), after.size());
    p.Int(static_cast<std::int64_t>(most));
    const Oid types[] = {Text, Int8};
    const Result rows(Fresh([&] { return PQexecParams(db_,
                                   "SELECT station, locator, beacons, first_ms, last_ms "
                                   "FROM station_totals WHERE station > $1 ORDER BY station LIMIT $2",
                                   2, types, p.Values(), p.Lengths(), p.Formats(), 1); }));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        Fail("stations", PQerrorMessage(db_));
    }
    std::vector<StationSummary> list;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        list.push_back({TextAt(rows.get(), row, 0), TextAt(rows.get(), row, 1),
                        static_cast<std::uint64_t>(IntAt(rows.get(), row, 2)), IntAt(rows.get(), row, 3),
                        IntAt(rows.get(), row, 4)});
    }
    return list;
}

std::uint64_t PostgresArchive::StationCount()
{
    Ready();
    const Result count(Fresh([&] { return PQexecParams(db_, "SELECT count(*) FROM station_totals", 0, nullptr, nullptr,
                                    nullptr, nullptr, 1); }));
    if (PQresultStatus(count.get()) != PGRES_TUPLES_OK || PQntuples(count.get()) != 1) {
        Fail("count", PQerrorMessage(db_));
    }
    // count(*) is a bigint, read in binary and cast to unsigned.
    return static_cast<std::uint64_t>(IntAt(count.get(), 0, 0));
}

void PostgresArchive::Ping()
{
    Ready();
    // Proves the connection answers, remaking it once if it was lost.
    const Result one(Fresh([&] { return PQexec(db_, "SELECT 1"); }));
    if (PQresultStatus(one.get()) != PGRES_TUPLES_OK) {
        Fail("check", PQerrorMessage(db_));
    }
}

std::uint64_t PostgresArchive::BeaconCount()
{
    Ready();
    const Result count(Fresh([&] { return PQexecParams(db_, "SELECT count(*) FROM beacons", 0, nullptr, nullptr, nullptr, nullptr, 1); }));
    if (PQresultStatus(count.get()) != PGRES_TUPLES_OK || PQntuples(count.get()) != 1) {
        Fail("count", PQerrorMessage(db_));
    }
    return static_cast<std::uint64_t>(IntAt(count.get(), 0, 0));
}

}  // namespace velkar::server
