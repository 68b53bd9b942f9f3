#include "server/web_aggregates.h"

#include <functional>
#include <regex>
#include <utility>
#include <vector>

#include "decode/channel_table.h"
#include "server/decoded_values.h"

namespace velkar::server {

std::string LowColumn(int c) { return "l" + std::to_string(c); }
std::string LowMsColumn(int c) { return "lm" + std::to_string(c); }
std::string LowIdColumn(int c) { return "li" + std::to_string(c); }
std::string HighColumn(int c) { return "h" + std::to_string(c); }
std::string HighMsColumn(int c) { return "hm" + std::to_string(c); }
std::string HighIdColumn(int c) { return "hi" + std::to_string(c); }
std::string FirstValueColumn(int c) { return "fv" + std::to_string(c); }
std::string LastValueColumn(int c) { return "lv" + std::to_string(c); }

const char* AggregatesReadyQuery()
{
    return "SELECT count(*) FROM aggregates_state WHERE name = 'web 3'";
}

namespace {

// "o." (the row in the table) as the table's name: SQLite takes no alias
// for the table of an INSERT in a trigger.
std::string Qualified(const std::string& sql, const std::string& table)
{
    return std::regex_replace(sql, std::regex(R"(\bo\.)"), table);
}

// A bucket's beacon chosen by a key: its columns, the first a value that
// may be NULL (never chosen) where Nullable. Larger[k]: a larger k-th
// column wins; a tie goes on to the next column. The columns after the
// key's are carried with the beacon, never compared.
struct Mark {
    std::vector<std::string> Columns;
    std::vector<bool> Real;
    std::vector<bool> Larger;
    bool Nullable = false;
    // The columns' values for one beacon (b: beacons, v: beacon_values).
    std::vector<std::string> OfBeacon;
    std::size_t Keys = Columns.size();
};

// The first or last beacon: its reception and id, then every channel's
// value at it, so that a reader needs no row of it.
Mark Extreme(const char* ms, const char* id, bool last)
{
    Mark mark{{ms, id}, {false, false}, {last, last}, false, {"b.earliest_ms", "b.id"}, 2};
    for (int c = 0; c < ChannelCount; ++c) {
        mark.Columns.push_back(last ? LastValueColumn(c) : FirstValueColumn(c));
        mark.Real.push_back(true);
        mark.Larger.push_back(last);
        mark.OfBeacon.push_back("v." + ValueColumns()[static_cast<std::size_t>(c)]);
    }
    return mark;
}

// Every mark of trend_buckets: the first and last beacon, and per channel
// its lowest and highest value. A column of a bucket is added here (and,
// where it is no mark, in Tables, Fold and Grouped beside `beacons`).
const std::vector<Mark>& Marks()
{
    static const std::vector<Mark> marks = [] {
        std::vector<Mark> list;
        list.push_back(Extreme("first_ms", "first_id", false));
        list.push_back(Extreme("last_ms", "last_id", true));
        for (int c = 0; c < ChannelCount; ++c) {
            // No beacon where the value is NULL.
            const std::string value = "v." + ValueColumns()[static_cast<std::size_t>(c)];
            const std::vector<std::string> of = {value, "CASE WHEN " + value + " IS NOT NULL THEN b.earliest_ms END",
                                                 "CASE WHEN " + value + " IS NOT NULL THEN b.id END"};
            list.push_back({{LowColumn(c), LowMsColumn(c), LowIdColumn(c)}, {true, false, false}, {false, false, false},
                            true, of});
            list.push_back({{HighColumn(c), HighMsColumn(c), HighIdColumn(c)}, {true, false, false}, {true, false, false},
                            true, of});
        }
        return list;
    }();
    return marks;
}

std::string Tables(bool postgres)
{
    const char* real = postgres ? " DOUBLE PRECISION" : " REAL";
    const char* text = postgres ? " TEXT COLLATE \"C\"" : " TEXT";
    std::string sql = "CREATE TABLE IF NOT EXISTS aggregates_state (name TEXT PRIMARY KEY);\n";
    sql += std::string("CREATE TABLE IF NOT EXISTS station_totals (station") + text + " PRIMARY KEY, locator" + text +
           " NOT NULL, beacons BIGINT NOT NULL, first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL, "
           "heard_alone BIGINT NOT NULL);\n";
    sql += "CREATE TABLE IF NOT EXISTS trend_widths (width BIGINT PRIMARY KEY);\n";
    for (const std::int64_t width : BucketWidthsMs) {
        sql += "INSERT INTO trend_widths (width) VALUES (" + std::to_string(width) + ") ON CONFLICT DO NOTHING;\n";
    }
    sql += "CREATE TABLE IF NOT EXISTS trend_buckets (width BIGINT NOT NULL, start_ms BIGINT NOT NULL, "
           "beacons BIGINT NOT NULL";
    for (const Mark& mark : Marks()) {
        for (std::size_t k = 0; k < mark.Columns.size(); ++k) {
            // A carried value may be NULL.
            sql += ", " + mark.Columns[k] + (mark.Real[k] ? real : " BIGINT") +
                   (mark.Nullable || k >= mark.Keys ? "" : " NOT NULL");
        }
    }
    sql += ", moved BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (width, start_ms));\n";
    return sql;
}

// Whether the mark in `a` (a prefix such as "excluded.") beats the one in
// `b`: its key compared column by column.
std::string Beats(const Mark& mark, const std::string& a, const std::string& b)
{
    std::string sql;
    for (std::size_t k = mark.Keys; k-- > 0;) {
        const std::string& column = mark.Columns[k];
        const std::string wins = a + column + (mark.Larger[k] ? " > " : " < ") + b + column;
        sql = sql.empty() ? wins : wins + " OR (" + a + column + " = " + b + column + " AND (" + sql + "))";
    }
    if (mark.Nullable) {
        const std::string& key = mark.Columns.front();
        sql = a + key + " IS NOT NULL AND (" + b + key + " IS NULL OR " + sql + ")";
    }
    return "(" + sql + ")";
}

// The rows of `source` (a FROM with a WHERE, w.width the bucket's width)
// folded into their buckets: `ms` places a row, `beacons` adds to the
// bucket's count and `of` gives each mark's values in a row. A bucket met
// again keeps the winning marks.
std::string Fold(const std::string& source, const std::string& ms, const std::string& beacons,
                 const std::function<std::vector<std::string>(const Mark&)>& of)
{
    std::string sql = "INSERT INTO trend_buckets (width, start_ms, beacons";
    for (const Mark& mark : Marks()) {
        for (const std::string& column : mark.Columns) {
            sql += ", " + column;
        }
    }
    sql += ") SELECT w.width, " + ms + " / w.width * w.width, " + beacons;
    for (const Mark& mark : Marks()) {
        for (const std::string& value : of(mark)) {
            sql += ", " + value;
        }
    }
    sql += " FROM " + source + " ON CONFLICT (width, start_ms) DO UPDATE SET beacons = o.beacons + excluded.beacons";
    for (const Mark& mark : Marks()) {
        const std::string condition = Beats(mark, "excluded.", "o.");
        for (const std::string& column : mark.Columns) {
            sql += ", " + column + " = CASE WHEN " + condition + " THEN excluded." + column + " ELSE o." + column + " END";
        }
    }
    return Qualified(sql, "trend_buckets.");
}

// The beacons chosen by `where` folded into their bucket of every width.
std::string FoldBeacons(const std::string& where, const std::string& beacons)
{
    return Fold("beacon_values v JOIN beacons b ON b.id = v.beacon_id CROSS JOIN trend_widths w WHERE " + where,
                "b.earliest_ms", beacons, [](const Mark& mark) { return mark.OfBeacon; });
}

// PostgreSQL: the rows of `source` grouped into buckets of one width at
// once, each mark its group's winner: the least (or greatest) array of the
// key's columns, those that must be smaller negated where larger wins
// (ids and milliseconds are exact in a double up to 2^53).
std::string Grouped(std::int64_t width, const std::string& source, const std::string& ms, const std::string& beacons,
                    const std::function<std::vector<std::string>(const Mark&)>& of)
{
    const std::string w = std::to_string(width);
    std::string inner = "SELECT " + ms + " / " + w + " * " + w + " AS start_ms, " + beacons + " AS beacons";
    std::string outer = "SELECT " + w + ", start_ms, beacons";
    std::string columns = "width, start_ms, beacons";
    int at = 0;
    for (const Mark& mark : Marks()) {
        const std::vector<std::string> values = of(mark);
        const bool larger = mark.Larger.front();
        std::string array = "ARRAY[";
        for (std::size_t k = 0; k < values.size(); ++k) {
            const bool negate = mark.Larger[k] != larger;
            array += std::string(k > 0 ? ", " : "") + (negate ? "-" : "") + "(" + values[k] + ")::float8";
        }
        array += "]";
        const std::string name = "m" + std::to_string(at++);
        inner += std::string(", ") + (larger ? "max(" : "min(") + array + ")" +
                 (mark.Nullable ? " FILTER (WHERE " + values.front() + " IS NOT NULL)" : "") + " AS " + name;
        for (std::size_t k = 0; k < mark.Columns.size(); ++k) {
            const bool negate = mark.Larger[k] != larger;
            outer += std::string(", ") + (negate ? "-" : "") + name + "[" + std::to_string(k + 1) + "]" +
                     (mark.Real[k] ? "" : "::bigint");
            columns += ", " + mark.Columns[k];
        }
    }
    return "INSERT INTO trend_buckets (" + columns + ") " + outer + " FROM (" + inner + " FROM " + source +
           " GROUP BY 1) g";
}

// Every bucket made afresh from the rows: the finest width from the
// beacons, each wider one from the width below it (widths are multiples).
std::string FillBuckets(bool postgres)
{
    std::string sql = "DELETE FROM trend_buckets;\n";
    const auto ofBucket = [](const Mark& mark) {
        std::vector<std::string> values;
        for (const std::string& column : mark.Columns) {
            values.push_back("f." + column);
        }
        return values;
    };
    for (std::size_t i = 0; i < BucketWidthsMs.size(); ++i) {
        const std::int64_t width = BucketWidthsMs[i];
        if (i == 0) {
            sql += postgres ? Grouped(width, "beacon_values v JOIN beacons b ON b.id = v.beacon_id", "b.earliest_ms",
                                      "count(*)", [](const Mark& mark) { return mark.OfBeacon; })
                            : FoldBeacons("w.width = " + std::to_string(width), "1");
        } else {
            const std::string finer = " WHERE f.width = " + std::to_string(BucketWidthsMs[i - 1]);
            sql += postgres ? Grouped(width, "trend_buckets f" + finer, "f.start_ms", "sum(f.beacons)", ofBucket)
                            : Fold("trend_buckets f CROSS JOIN trend_widths w" + finer +
                                       " AND w.width = " + std::to_string(width),
                                   "f.start_ms", "f.beacons", ofBucket);
        }
        sql += ";\n";
    }
    return sql;
}

// A beacon received earlier than thought: the buckets where it is a point
// marked moved (their points are stale; the reader folds their rows), one
// fewer in each bucket it left, folded again at its new reception.
std::string Moved()
{
    std::string points = "first_id, last_id";
    for (int c = 0; c < ChannelCount; ++c) {
        points += ", " + LowIdColumn(c) + ", " + HighIdColumn(c);
    }
    std::string sql;
    for (const std::int64_t width : BucketWidthsMs) {
        const std::string w = std::to_string(width);
        sql += "UPDATE trend_buckets SET moved = 1 WHERE width = " + w + " AND start_ms = OLD.earliest_ms / " + w +
               " * " + w + " AND OLD.id IN (" + points + ");\n";
    }
    for (const std::int64_t width : BucketWidthsMs) {
        const std::string w = std::to_string(width);
        sql += "UPDATE trend_buckets SET beacons = beacons - 1 WHERE width = " + w + " AND start_ms = OLD.earliest_ms / " +
               w + " * " + w + " AND OLD.earliest_ms / " + w + " <> NEW.earliest_ms / " + w + ";\n";
    }
    sql += FoldBeacons("v.beacon_id = NEW.id",
                "CASE WHEN OLD.earliest_ms / w.width <> NEW.earliest_ms / w.width THEN 1 ELSE 0 END") +
           ";\n";
    return sql;
}

std::string StationAdded(bool postgres)
{
    const char* max = postgres ? "greatest" : "max";
    const char* min = postgres ? "least" : "min";
    return Qualified(std::string("INSERT INTO station_totals (station, locator, beacons, first_ms, last_ms, heard_alone) "
                       "VALUES (NEW.station, NEW.locator, 1, NEW.reception_ms, NEW.reception_ms, 0) "
                       "ON CONFLICT (station) DO UPDATE SET locator = ") +
           max + "(o.locator, excluded.locator), beacons = o.beacons + 1, first_ms = " + min +
           "(o.first_ms, excluded.first_ms), last_ms = " + max +
           "(o.last_ms, excluded.last_ms);\n"
           "UPDATE station_totals SET heard_alone = heard_alone + 1 WHERE station = NEW.station AND "
           "(SELECT count(*) FROM sightings WHERE beacon_id = NEW.beacon_id) = 1;\n"
           "UPDATE station_totals SET heard_alone = heard_alone - 1 WHERE "
           "(SELECT count(*) FROM sightings WHERE beacon_id = NEW.beacon_id) = 2 AND station = "
           "(SELECT station FROM sightings WHERE beacon_id = NEW.beacon_id AND station <> NEW.station);\n",
                     "station_totals.");
}

// A station's hearing made earlier (its reception and place replaced).
std::string StationEarlier(bool postgres)
{
    const char* max = postgres ? "greatest" : "max";
    const char* min = postgres ? "least" : "min";
    return std::string("UPDATE station_totals SET first_ms = ") + min +
           "(first_ms, NEW.reception_ms), last_ms = CASE WHEN OLD.reception_ms = last_ms AND NEW.reception_ms < "
           "OLD.reception_ms THEN (SELECT max(reception_ms) FROM sightings WHERE station = NEW.station) ELSE " +
           max +
           "(last_ms, NEW.reception_ms) END, locator = CASE WHEN NEW.locator >= locator THEN NEW.locator "
           "WHEN OLD.locator = locator THEN (SELECT max(locator) FROM sightings WHERE station = NEW.station) "
           "ELSE locator END WHERE station = NEW.station;\n";
}

const char* const FillStations =
    "DELETE FROM station_totals;\n"
    "INSERT INTO station_totals (station, locator, beacons, first_ms, last_ms, heard_alone) "
    "SELECT station, max(locator), count(*), min(reception_ms), max(reception_ms), 0 FROM sightings GROUP BY station;\n"
    "UPDATE station_totals SET heard_alone = a.n FROM (SELECT station, count(*) AS n FROM (SELECT min(station) AS "
    "station FROM sightings GROUP BY beacon_id HAVING count(*) = 1) one GROUP BY station) a "
    "WHERE station_totals.station = a.station;\n";

// Each trigger and its table.
constexpr std::array<std::pair<const char*, const char*>, 4> Triggers = {{{"station_totals_add", "sightings"},
                                                                          {"station_totals_earlier", "sightings"},
                                                                          {"trend_buckets_add", "beacon_values"},
                                                                          {"trend_buckets_move", "beacons"}}};

}  // namespace

std::string AggregatesTriggersDropped(bool postgres)
{
    std::string sql;
    for (const auto& [trigger, table] : Triggers) {
        sql += std::string("DROP TRIGGER IF EXISTS ") + trigger + (postgres ? std::string(" ON ") + table : "") + ";\n";
    }
    return sql;
}

std::string AggregatesScript(bool postgres)
{
    // Buckets of an older form are made afresh.
    std::string sql = AggregatesTriggersDropped(postgres) + "DROP TABLE IF EXISTS trend_buckets;\n" + Tables(postgres);
    sql += FillStations;
    sql += FillBuckets(postgres);
    if (postgres) {
        const auto function = [&](const std::string& name, const std::string& body) {
            sql += "CREATE OR REPLACE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $velkar$ BEGIN\n" +
                   body + "RETURN NULL; END $velkar$;\n";
        };
        function("velkar_station_added", StationAdded(true));
        function("velkar_station_earlier", StationEarlier(true));
        function("velkar_bucket_added", FoldBeacons("v.beacon_id = NEW.beacon_id", "1") + ";\n");
        function("velkar_bucket_moved", Moved());
        sql += "CREATE TRIGGER station_totals_add AFTER INSERT ON sightings FOR EACH ROW "
               "EXECUTE FUNCTION velkar_station_added();\n"
               "CREATE TRIGGER station_totals_earlier AFTER UPDATE ON sightings FOR EACH ROW "
               "EXECUTE FUNCTION velkar_station_earlier();\n"
               "CREATE TRIGGER trend_buckets_add AFTER INSERT ON beacon_values FOR EACH ROW "
               "EXECUTE FUNCTION velkar_bucket_added();\n"
               "CREATE TRIGGER trend_buckets_move AFTER UPDATE OF earliest_ms ON beacons FOR EACH ROW "
               "WHEN (NEW.earliest_ms <> OLD.earliest_ms) EXECUTE FUNCTION velkar_bucket_moved();\n";
    } else {
        sql += "CREATE TRIGGER station_totals_add AFTER INSERT ON sightings BEGIN\n" + StationAdded(false) +
               "END;\n"
               "CREATE TRIGGER station_totals_earlier AFTER UPDATE ON sightings BEGIN\n" +
               StationEarlier(false) +
               "END;\n"
               "CREATE TRIGGER trend_buckets_add AFTER INSERT ON beacon_values BEGIN\n" +
               FoldBeacons("v.beacon_id = NEW.beacon_id", "1") +
               ";\nEND;\n"
               "CREATE TRIGGER trend_buckets_move AFTER UPDATE OF earliest_ms ON beacons "
               "WHEN NEW.earliest_ms <> OLD.earliest_ms BEGIN\n" +
               Moved() + "END;\n";
    }
    sql += "INSERT INTO aggregates_state (name) VALUES ('web 3') ON CONFLICT DO NOTHING;\n";
    return sql;
}

}  // namespace velkar::server
