#pragma once

#include <span>
#include <string>

#include "decode/record_store.h"
#include "view/trend_series.h"

namespace velkar {

// The analysis CSV of the plotted channels over [low, high] of the timeline:
// the same form (RFC 4180, CR LF, '.' decimals, shortest exact numbers), a
// header "record,source,reception_time,reception_utc,onboard_time_utc,
// <caption> [<unit>],..." with only the given channels, and a line per point
// in timeline order.
std::string TrendCsvText(const RecordStore& store, const TrendTimeline& timeline, std::span<const int> channels,
                         double low, double high);

}  // namespace velkar
