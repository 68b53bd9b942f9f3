#include "server/web_aggregates.h"

#include <regex>

#include "decode/channel_table.h"
#include "server/decoded_values.h"

namespace velkar::server {

std::string LowColumn(int c) { return "l" + std::to_string(c); }
std::string LowMsColumn(int c) { return "lm" + std::to_string(c); }
std::string LowIdColumn(int c) { return "li" + std::to_string(c); }
std::string HighColumn(int c) { return "h" + std::to_string(c); }
std::string HighMsColumn(int c) { return "hm" + std::to_string(c); }
std::string HighIdColumn(int c) { return "hi" + std::to_string(c); }

const char* AggregatesReadyQuery()
{
    return "SELECT count(*) FROM aggregates_state WHERE name = 'web 1'";
}

namespace {

// "o." (the row in the table) as the table's name: SQLite takes no alias
// for the table of an INSERT in a trigger.
std::string Qualified(const std::string& sql, const std::string& table)
{
    return std::regex_replace(sql, std::regex(R"(\bo\.)"), table);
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
           "beacons BIGINT NOT NULL, first_ms BIGINT NOT NULL, first_id BIGINT NOT NULL, last_ms BIGINT NOT NULL, "
           "last_id BIGINT NOT NULL";
    for (int c = 0; c < ChannelCount; ++c) {
        sql += ", " + LowColumn(c) + real + ", " + LowMsColumn(c) + " BIGINT, " + LowIdColumn(c) + " BIGINT, " +
               HighColumn(c) + real + ", " + HighMsColumn(c) + " BIGINT, " + HighIdColumn(c) + " BIGINT";
    }
    sql += ", PRIMARY KEY (width, start_ms));\n";
    return sql;
}

// The beacons chosen by `where` folded into their bucket of every width,
// each adding `beacons` to the bucket's count.
std::string Fold(const std::string& where, const std::string& beacons)
{
    std::string sql = "INSERT INTO trend_buckets (width, start_ms, beacons, first_ms, first_id, last_ms, last_id";
    for (int c = 0; c < ChannelCount; ++c) {
        sql += ", " + LowColumn(c) + ", " + LowMsColumn(c) + ", " + LowIdColumn(c) + ", " + HighColumn(c) + ", " +
               HighMsColumn(c) + ", " + HighIdColumn(c);
    }
    sql += ") SELECT w.width, b.earliest_ms / w.width * w.width, " + beacons +
           ", b.earliest_ms, b.id, b.earliest_ms, b.id";
    for (int c = 0; c < ChannelCount; ++c) {
        const std::string& value = ValueColumns()[static_cast<std::size_t>(c)];
        sql += ", v." + value + ", b.earliest_ms, b.id, v." + value + ", b.earliest_ms, b.id";
    }
    sql += " FROM beacon_values v JOIN beacons b ON b.id = v.beacon_id CROSS JOIN trend_widths w WHERE " + where +
           " ON CONFLICT (width, start_ms) DO UPDATE SET beacons = o.beacons + excluded.beacons";
    const auto pick = [&](const std::string& condition, std::initializer_list<std::string> columns) {
        for (const std::string& column : columns) {
            sql += ", " + column + " = CASE WHEN " + condition + " THEN excluded." + column + " ELSE o." + column + " END";
        }
    };
    pick("(excluded.first_ms, excluded.first_id) < (o.first_ms, o.first_id)", {"first_ms", "first_id"});
    pick("(excluded.last_ms, excluded.last_id) > (o.last_ms, o.last_id)", {"last_ms", "last_id"});
    for (int c = 0; c < ChannelCount; ++c) {
        const std::string l = LowColumn(c), lm = LowMsColumn(c), li = LowIdColumn(c);
        pick("excluded." + l + " IS NOT NULL AND (o." + l + " IS NULL OR (excluded." + l + ", excluded." + lm +
                 ", excluded." + li + ") < (o." + l + ", o." + lm + ", o." + li + "))",
             {l, lm, li});
        const std::string h = HighColumn(c), hm = HighMsColumn(c), hi = HighIdColumn(c);
        pick("excluded." + h + " IS NOT NULL AND (o." + h + " IS NULL OR excluded." + h + " > o." + h +
                 " OR (excluded." + h + " = o." + h + " AND (excluded." + hm + ", excluded." + hi + ") < (o." + hm +
                 ", o." + hi + ")))",
             {h, hm, hi});
    }
    return Qualified(sql, "trend_buckets.");
}

// A beacon received earlier than thought: one fewer in each bucket it left,
// folded again at its new reception (stale points it leaves behind are
// found by the reader, whose beacon's reception no longer matches).
std::string Moved()
{
    std::string sql;
    for (const std::int64_t width : BucketWidthsMs) {
        const std::string w = std::to_string(width);
        sql += "UPDATE trend_buckets SET beacons = beacons - 1 WHERE width = " + w + " AND start_ms = OLD.earliest_ms / " +
               w + " * " + w + " AND OLD.earliest_ms / " + w + " <> NEW.earliest_ms / " + w + ";\n";
    }
    sql += Fold("v.beacon_id = NEW.id",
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
    "UPDATE station_totals SET heard_alone = a.n FROM (SELECT s.station AS station, count(*) AS n FROM sightings s "
    "WHERE NOT EXISTS (SELECT 1 FROM sightings x WHERE x.beacon_id = s.beacon_id AND x.station <> s.station) "
    "GROUP BY s.station) a WHERE station_totals.station = a.station;\n";

}  // namespace

std::string AggregatesScript(bool postgres)
{
    std::string sql = Tables(postgres);
    sql += FillStations;
    sql += "DELETE FROM trend_buckets;\n";
    if (postgres) {
        // One beacon at a time: a statement may not fold two into one bucket.
        sql += "DO $velkar$ DECLARE r record; BEGIN FOR r IN SELECT beacon_id FROM beacon_values LOOP " +
               Fold("v.beacon_id = r.beacon_id", "1") + "; END LOOP; END $velkar$;\n";
        const auto function = [&](const std::string& name, const std::string& body) {
            sql += "CREATE OR REPLACE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $velkar$ BEGIN\n" +
                   body + "RETURN NULL; END $velkar$;\n";
        };
        function("velkar_station_added", StationAdded(true));
        function("velkar_station_earlier", StationEarlier(true));
        function("velkar_bucket_added", Fold("v.beacon_id = NEW.beacon_id", "1") + ";\n");
        function("velkar_bucket_moved", Moved());
        sql += "CREATE OR REPLACE TRIGGER station_totals_add AFTER INSERT ON sightings FOR EACH ROW "
               "EXECUTE FUNCTION velkar_station_added();\n"
               "CREATE OR REPLACE TRIGGER station_totals_earlier AFTER UPDATE ON sightings FOR EACH ROW "
               "EXECUTE FUNCTION velkar_station_earlier();\n"
               "CREATE OR REPLACE TRIGGER trend_buckets_add AFTER INSERT ON beacon_values FOR EACH ROW "
               "EXECUTE FUNCTION velkar_bucket_added();\n"
               "CREATE OR REPLACE TRIGGER trend_buckets_move AFTER UPDATE OF earliest_ms ON beacons FOR EACH ROW "
               "WHEN (NEW.earliest_ms <> OLD.earliest_ms) EXECUTE FUNCTION velkar_bucket_moved();\n";
    } else {
        sql += Fold("1 = 1", "1") + ";\n";
        sql += "CREATE TRIGGER IF NOT EXISTS station_totals_add AFTER INSERT ON sightings BEGIN\n" + StationAdded(false) +
               "END;\n"
               "CREATE TRIGGER IF NOT EXISTS station_totals_earlier AFTER UPDATE ON sightings BEGIN\n" +
               StationEarlier(false) +
               "END;\n"
               "CREATE TRIGGER IF NOT EXISTS trend_buckets_add AFTER INSERT ON beacon_values BEGIN\n" +
               Fold("v.beacon_id = NEW.beacon_id", "1") +
               ";\nEND;\n"
               "CREATE TRIGGER IF NOT EXISTS trend_buckets_move AFTER UPDATE OF earliest_ms ON beacons "
               "WHEN NEW.earliest_ms <> OLD.earliest_ms BEGIN\n" +
               Moved() + "END;\n";
    }
    sql += "INSERT INTO aggregates_state (name) VALUES ('web 1') ON CONFLICT DO NOTHING;\n";
    return sql;
}

}  // namespace velkar::server
