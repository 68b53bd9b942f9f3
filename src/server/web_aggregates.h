#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velkar::server {

// Aggregates the pages read instead of every row, kept in the posts' own
// transactions by triggers (SQLite and PostgreSQL alike), so that every
// writer keeps them, and filled once from the rows of an archive that had
// none.
//
// station_totals: per station its locator, beacons, first and last heard
// and the beacons it alone heard.
//
// trend_buckets: per bucket of each width (the start is the earliest
// reception truncated to a multiple of the width) the beacons in it, the
// first and last (by earliest reception, then id) with every channel's
// value at them, and per channel the
// lowest and highest value with its beacon's reception and id (ties go to
// the earlier beacon; NULL values never count). Every point is a real
// beacon's, so a decimation read from buckets equals one read from rows.

// Bucket widths, finest first: 1, 8, 64 and 512 minutes.
inline constexpr std::array<std::int64_t, 4> BucketWidthsMs = {60'000, 480'000, 3'840'000, 30'720'000};

inline std::int64_t BucketStart(std::int64_t ms, std::int64_t width)
{
    return ms / width * width;  // as the SQL's integer division
}

// Column names of channel c in trend_buckets: lowest value, its reception
// and beacon id; highest likewise.
std::string LowColumn(int c);
std::string LowMsColumn(int c);
std::string LowIdColumn(int c);
std::string HighColumn(int c);
std::string HighMsColumn(int c);
std::string HighIdColumn(int c);
// Channel c's value at the bucket's first and last beacon.
std::string FirstValueColumn(int c);
std::string LastValueColumn(int c);

// Whether the aggregates exist and are filled (a row in aggregates_state).
const char* AggregatesReadyQuery();

// The aggregates' triggers removed, so that rows can be added in bulk
// before the aggregates are filled from them.
std::string AggregatesTriggersDropped(bool postgres);

// The tables, triggers and the filling of both from the rows (set-based:
// the finest buckets from the beacons, each wider width from the one below
// it), as one script to run in a write transaction that no post can
// interleave with.
std::string AggregatesScript(bool postgres);

}  // namespace velkar::server
