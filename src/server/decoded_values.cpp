/*
 * Decodes a stored frame into each channel's value and builds the SQL that keeps those values as
 * one row per beacon. The column names are derived from the channel captions. ValueColumns feeds
 * the schema, the insert and the select, so all three agree on names and column order. On
 * PostgreSQL the insert is paired with ValuesArrayText. MissingValuesQuery finds the beacons that
 * still need a row.
 */
#include "server/decoded_values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "decode/beacon_decoder.h"
#include "decode/tlm_record.h"
#include "view/trend_series.h"

namespace velkar::server {

ChannelValues DecodedValues(const std::array<std::uint8_t, SidsFrameBytes>& frame)
{
    std::array<std::uint8_t, FrameBytes> bytes{};
    // As in OnboardTimeOfFrame, byte 0 is left zero in front of the post's bytes.
    std::memcpy(bytes.data() + 1, frame.data(), frame.size());
    TlmRecord record;
    DecodeFrame(bytes.data(), {}, record);
    ChannelValues values{};
    for (int c = 0; c < ChannelCount; ++c) {
        values[static_cast<std::size_t>(c)] = record.Values[static_cast<std::size_t>(c)];
    }
    return values;
}

const std::array<std::string, ChannelCount>& ValueColumns()
{
    // The table is built once, on first call. Initialization of a function-local static is
    // thread-safe, so concurrent first calls share one table.
    static const std::array<std::string, ChannelCount> columns = [] {
        std::array<std::string, ChannelCount> names;
        for (std::size_t c = 0; c < names.size(); ++c) {
            std::string name;
            bool gap = false;
            // An underscore is added only before the next letter or digit, and only once the name
            // has begun. Leading and trailing separators are therefore dropped and a run of them
            // becomes one "_": " Batt  Volt (V)" gives batt_volt_v.
            for (const char ch : ChannelTable[c].Caption) {
                if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
                    if (gap && !name.empty()) {
                        name += '_';
                    }
                    name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    gap = false;
                } else {
                    gap = true;
                }
            }
            // A caption with no letters or digits becomes "_". Two captions that reduce to the
            // same text would give the same column name.
            if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())) != 0) {
                name.insert(name.begin(), '_');
            }
            names[c] = name;
        }
        return names;
    }();
    return columns;
}

std::string ValuesSchema(bool postgres)
{
    const char* real = postgres ? " DOUBLE PRECISION" : " REAL";
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS beacon_values (\n  beacon_id ") +
                      (postgres ? "BIGINT" : "INTEGER") + " PRIMARY KEY REFERENCES beacons (id)";
    for (const std::string& column : ValueColumns()) {
        sql += ",\n  " + column + real;
    }
    sql += "\n);\n";
    // The SQLite view shows the reception with fractional seconds (%f) and the on-board time in
    // whole seconds. With IF NOT EXISTS, an existing SQLite view is kept as it was, whereas
    // PostgreSQL replaces it.
    sql += postgres ? "CREATE OR REPLACE VIEW decoded AS SELECT b.id AS beacon_id, "
                      "to_timestamp(b.earliest_ms / 1000.0) AS received, b.earliest_ms, "
                      "to_timestamp(b.onboard_time) AS onboard_time"
                    : "CREATE VIEW IF NOT EXISTS decoded AS SELECT b.id AS beacon_id, "
                      "strftime('%Y-%m-%dT%H:%M:%fZ', b.earliest_ms / 1000.0, 'unixepoch') AS received, "
                      "b.earliest_ms, strftime('%Y-%m-%dT%H:%M:%SZ', b.onboard_time, 'unixepoch') AS onboard_time";
    for (const std::string& column : ValueColumns()) {
        sql += ", v." + column;
    }
    sql += " FROM beacons b JOIN beacon_values v ON v.beacon_id = b.id;\n";
    return sql;
}

std::string ValuesInsert(bool postgres)
{
    std::string sql = "INSERT INTO beacon_values (beacon_id";
    for (const std::string& column : ValueColumns()) {
        sql += ", " + column;
    }
    if (postgres) {
        // The beacon id is looked up by frame $1, and the values are unpacked from $2 cast to
        // float8[]. PostgreSQL arrays start at 1, so the indexes run from 1 to ChannelCount. When
        // no beacon has that frame, the SELECT yields no row and nothing is inserted.
        sql += ") SELECT b.id";
        for (int i = 1; i <= ChannelCount; ++i) {
            sql += ", x.v[" + std::to_string(i) + "]";
        }
        sql += " FROM beacons b, (SELECT $2::text::float8[] AS v) x WHERE b.frame = $1";
    } else {
        sql += ") VALUES (";
        // The placeholders are numbered: ?1 is the beacon id and ?2 onward are the values. With 60
        // channels they run from ?1 to ?61.
        for (int i = 1; i <= ChannelCount + 1; ++i) {
            sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
        }
        sql += ")";
    }
    // A beacon that already has a row keeps it, so running the insert again is harmless.
    sql += " ON CONFLICT (beacon_id) DO NOTHING";
    return sql;
}

std::string ValuesArrayText(const ChannelValues& values)
{
    std::string text = "{";
    for (std::size_t c = 0; c < values.size(); ++c) {
        text += c > 0 ? "," : "";
        // isfinite is false for NaN and for infinities alike, so both are written as NULL.
        // to_chars gives the shortest text that reads back to the same double, well within 32
        // characters. {1.5, NaN} becomes "{1.5,NULL}".
        if (std::isfinite(values[c])) {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, values[c]).ptr;
            text.append(buffer, end);
        } else {
            text += "NULL";
        }
    }
    return text + "}";
}

const char* MissingValuesQuery()
{
    return "SELECT b.id, b.frame FROM beacons b WHERE NOT EXISTS "
           "(SELECT 1 FROM beacon_values v WHERE v.beacon_id = b.id) ORDER BY b.id";
}

std::string ValuesSelect(const std::vector<int>& channels)
{
    // The 8 matches MaxTrendChannels, the size of ValueRow's array that the selected columns fill.
    if (channels.size() > MaxTrendChannels) {
        throw std::invalid_argument("at most 8 channels a read");
    }
    std::string sql = "SELECT b.id, b.earliest_ms";
    for (const int c : channels) {
        // at() throws std::out_of_range for a channel outside the table, rather than reading past
        // it. The trailing space lets the caller append WHERE directly.
        sql += ", v." + ValueColumns().at(static_cast<std::size_t>(c));
    }
    return sql + " FROM beacons b JOIN beacon_values v ON v.beacon_id = b.id ";
}

}  // namespace velkar::server
