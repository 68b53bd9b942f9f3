#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/alarms.h"
#include "server/archive.h"

namespace velkar::server {

// The answers of the browser pages' API, as JSON. Texts are the grid's, in
// the C locale ('.' decimals, ISO dates): a team spans time zones.

// The newest beacon: its 60 channels (name, text, unit), on-board time,
// earliest reception (UTC) and stations; null without beacons.
nlohmann::ordered_json NowJson(const std::optional<StoredBeacon>& beacon);
// The beacon first received at that millisecond as NowJson writes it
// (null where none was): what a point of the trends stands for.
nlohmann::ordered_json BeaconAtJson(Archive& archive, std::int64_t ms);

nlohmann::ordered_json AlarmJson(const Alarm& alarm);
// {"active": [...], "history": [...]} (history left out when activeOnly).
nlohmann::ordered_json AlarmsJson(const AlarmBook* book, bool activeOnly);

// The chosen channels (at most 8) over [from, to) drawn in columns pixel
// columns: per column the beacons with each channel's first, lowest,
// highest and last value, a row of nulls where the beacons stop, the
// passes and each channel's limits. Where a pixel column spans a bucket of
// the trend pyramid or more, the columns are the buckets of the widest
// such width (web_trends.h).
nlohmann::ordered_json TrendsJson(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                                  std::int64_t toMs, int columns, const Limits* limits);
// The same as the text of the answer, with a newline.
std::string TrendsText(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                       int columns, const Limits* limits);

// Each pass in the range: span, beacons, stations.
nlohmann::ordered_json PassesJson(Archive& archive, const TimeRange& range);

// Each station: locator, beacons, first and last heard, heard alone.
nlohmann::ordered_json StationsJson(Archive& archive);

// "44,45" into channel numbers; nullopt for anything else or more than 8.
std::optional<std::vector<int>> ParseChannels(const std::string& text);

}  // namespace velkar::server
