#pragma once

#include <cstdint>
#include <vector>

#include "server/archive.h"

namespace velkar::server {

// A point of one channel's line: a beacon's reception, id and that
// channel's value (NaN: none, the line breaks there).
struct ChannelPoint {
    std::int64_t Ms = 0;
    std::int64_t Id = 0;
    double Value = 0;
    bool operator==(const ChannelPoint&) const = default;
};

// A trend range decimated: per column and chosen channel the values at the
// column's first and last beacon and the channel's lowest and highest (NaN
// values never count; ties go to the earlier beacon), each beacon once, in
// order of reception then id. No channel carries another's points.
struct TrendPoints {
    std::vector<std::vector<ChannelPoint>> Series;  // one per channel
    std::uint64_t Beacons = 0;
    // The reception of every beacon in the range where read from rows
    // (BucketWidth 0).
    std::vector<std::int64_t> Times;
    std::int64_t BucketWidth = 0;
    // Each column's first and last reception and beacons.
    struct Span {
        std::int64_t FirstMs = 0, LastMs = 0;
        std::uint64_t Beacons = 0;
    };
    std::vector<Span> Spans;
};

// Passes of a decimation read from buckets: a pass breaks between two
// columns further apart than factor times the median step, the step of a
// column being its span over its beacons; never within a column.
std::vector<TrendPass> SpanPasses(const std::vector<TrendPoints::Span>& spans, double factor);

// Pixel columns narrower than the finest bucket: every row read, columns
// as DecimationColumn cuts [from, to). Wider: the buckets of the widest
// width not wider than a pixel column, read from the pyramid, each merged
// into the pixel column of its start; the part of a bucket outside the
// range, and a bucket a point of which moved away, from rows.
TrendPoints DecimateTrend(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                          std::int64_t toMs, int columns);

// Every row of the range read and cut as the pyramid's answer cuts it (a
// bucket's beacons into the pixel column of its start): what the pyramid
// must give.
TrendPoints DecimateRowsInBuckets(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                                  std::int64_t toMs, int columns, std::int64_t width);

}  // namespace velkar::server
