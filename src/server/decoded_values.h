#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/channel_table.h"
#include "server/sids_post.h"

namespace velkar::server {

// A beacon's 60 values in engineering units, as the grid and the exports
// decode them.
using ChannelValues = std::array<double, ChannelCount>;
ChannelValues DecodedValues(const std::array<std::uint8_t, SidsFrameBytes>& frame);

// The SQL column of each channel: its caption in lower case with "_" for
// every run of other characters ("Batt Volt" is batt_volt), "_" in front of
// one that starts with a digit ("3V3 Volt" is _3v3_volt).
const std::array<std::string, ChannelCount>& ValueColumns();

// The table beacon_values (one row per beacon, a column per channel; NULL
// where a value is not a number) and the view decoded that joins it to the
// beacon's earliest reception, for SQLite or PostgreSQL.
std::string ValuesSchema(bool postgres);

// INSERT of one row. SQLite: beacon id ?1 then the 60 values; PostgreSQL:
// the beacon's frame $1 and ValuesArrayText $2.
std::string ValuesInsert(bool postgres);
// "{1.5,NULL,…}": the values as a PostgreSQL array, exact, NULL for NaN.
std::string ValuesArrayText(const ChannelValues& values);

// "SELECT b.id, b.earliest_ms, v.<column>… FROM beacons b JOIN
// beacon_values v …" for at most 8 channels, ready for a WHERE.
std::string ValuesSelect(const std::vector<int>& channels);

// The beacons without a row, oldest first: id and frame.
const char* MissingValuesQuery();

}  // namespace velkar::server
