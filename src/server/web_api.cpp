/*
 * Builds the JSON answers of the pages' API from archive reads, the alarm book and the channel
 * table, and parses the trends' channel list. Beacon answers decode the stored frame and pair each
 * channel's caption and unit with its C-locale text and raw value. Pass answers sort beacons by
 * earliest reception, split them with FindPasses and count each pass's stations. Station answers
 * join the archive's summaries with its heard-alone counts by callsign.
 */
#include "server/web_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "decode/beacon_decoder.h"
#include "decode/utc_time.h"
#include "view/record_view.h"
#include "view/trend_series.h"

namespace velkar::server {

namespace {

using Json = nlohmann::ordered_json;

Json Number(double value)
{
    // Non-finite values (NaN, infinities) are written as an explicit JSON null rather than handed
    // to the serializer as a double.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

Json NowJson(const std::optional<StoredBeacon>& beacon)
{
    if (!beacon) {
        return nullptr;
    }
    // The stored frame is copied in after a leading zero byte of a FrameBytes-long buffer, and
    // that buffer is what DecodeFrame reads.
    std::array<std::uint8_t, FrameBytes> frame{};
    std::memcpy(frame.data() + 1, beacon->Frame.data(), beacon->Frame.size());
    TlmRecord record;
    DecodeFrame(frame.data(), {}, record);
    const LocaleFormat locale = LocaleFormat::C();
    Json channels = Json::array();
    for (int c = 0; c < ChannelCount; ++c) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(c)];
        channels.push_back({{"name", std::string(info.Caption)},
                            {"text", ChannelText(record, c, "", locale)},
                            {"unit", std::string(info.Unit)},
                            {"value", Number(record.Values[static_cast<std::size_t>(c)])}});
    }
    Json stations = Json::array();
    for (const Sighting& s : beacon->HeardBy) {
        stations.push_back({{"station", s.Station}, {"locator", s.Locator}, {"reception_utc", IsoUtc(s.ReceptionMs, true)}});
    }
    return {{"onboard_time", OnboardTimeText(record, locale)},
            {"onboard_utc", IsoUtc(static_cast<std::int64_t>(beacon->OnboardTime) * 1000, false)},
            {"reception_utc", IsoUtc(beacon->EarliestMs, true)},
            {"reception_ms", beacon->EarliestMs},
            {"stations", stations},
            {"channels", channels}};
}

Json BeaconAtJson(Archive& archive, std::int64_t ms)
{
    std::optional<StoredBeacon> found;
    // The half-open range [ms, ms + 1) matches only receptions at exactly that millisecond, and
    // returning false stops the read after the first beacon, so later matches are never looked at.
    archive.Read(TimeRange{ms, ms + 1}, [&found](const StoredBeacon& beacon) {
        found = beacon;
        return false;
    });
    return NowJson(found);
}

Json AlarmJson(const Alarm& alarm)
{
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(alarm.Channel)];
    Json out = {{"id", alarm.Id},
                {"channel", std::string(info.Caption)},
                {"channel_index", alarm.Channel},
                {"unit", std::string(info.Unit)},
                {"level", LevelText(alarm.Level)},
                {"value", Number(alarm.Value)},
                {"limit", alarm.Limit},
                {"value_text", alarm.ValueText},
                {"limit_text", alarm.LimitText},
                {"reception_utc", IsoUtc(alarm.OpenedMs, true)},
                {"stations", alarm.Stations},
                {"active", !alarm.ClosedMs.has_value()},
                {"closed_utc", alarm.ClosedMs ? Json(IsoUtc(*alarm.ClosedMs, true)) : Json(nullptr)}};
    return out;
}

Json AlarmsJson(const AlarmBook* book, bool activeOnly)
{
    Json active = Json::array();
    Json history = Json::array();
    if (book != nullptr) {
        for (const Alarm& alarm : book->Active()) {
            active.push_back(AlarmJson(alarm));
        }
        if (!activeOnly) {
            for (const Alarm& alarm : book->History()) {
                history.push_back(AlarmJson(alarm));
            }
        }
    }
    // "limits" tells the page whether a book exists at all; with a null book both lists stay
    // empty.
    Json out = {{"limits", book != nullptr}, {"active", active}};
    if (!activeOnly) {
        out["history"] = history;
    }
    return out;
}

Json PassesJson(Archive& archive, const TimeRange& range)
{
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> beacons;
    archive.Read(range, [&](const StoredBeacon& beacon) {
        std::vector<std::string> stations;
        for (const Sighting& s : beacon.HeardBy) {
            stations.push_back(s.Station);
        }
        beacons.emplace_back(beacon.EarliestMs, std::move(stations));
        return true;
    });
    // A stable sort keeps the archive's order among beacons with the same earliest reception, so
    // pass indices map back to the same entries on every call.
    std::stable_sort(beacons.begin(), beacons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> times;
    times.reserve(beacons.size());
    for (const auto& beacon : beacons) {
        // FindPasses works on seconds, so milliseconds are divided by 1000 (1,700,000,000,500 ms
        // becomes 1,700,000,000.5 s).
        times.push_back(static_cast<double>(beacon.first) / 1000.0);
    }
    Json list = Json::array();
    for (const TrendPass& pass : FindPasses(times, DefaultGapFactor)) {
        std::map<std::string, std::uint64_t> stations;
        // First and Last are inclusive indices into the sorted beacons, and a beacon heard by two
        // stations adds one to each; the map orders the stations by callsign.
        for (std::size_t i = pass.First; i <= pass.Last; ++i) {
            for (const std::string& station : beacons[i].second) {
                ++stations[station];
            }
        }
        Json heard = Json::array();
        for (const auto& [station, count] : stations) {
            heard.push_back({{"station", station}, {"beacons", count}});
        }
        list.push_back({{"start_utc", IsoUtc(beacons[pass.First].first, true)},
                        {"end_utc", IsoUtc(beacons[pass.Last].first, true)},
                        {"start_ms", beacons[pass.First].first},
                        {"end_ms", beacons[pass.Last].first},
                        {"beacons", pass.Beacons()},
                        {"stations", heard}});
    }
    return list;
}

Json StationsJson(Archive& archive)
{
    std::map<std::string, std::uint64_t> alone;
    for (const auto& [station, count] : archive.HeardAlone()) {
        alone[station] = count;
    }
    Json list = Json::array();
    for (const StationSummary& s : archive.Stations()) {
        // Stations absent from HeardAlone count 0 heard alone. The share is that count over all
        // its beacons, e.g. 3 of 12 gives 0.25, and 0.0 for a station with no beacons.
        const std::uint64_t only = alone.count(s.Station) != 0 ? alone[s.Station] : 0;
        list.push_back({{"callsign", s.Station},
                        {"locator", s.Locator},
                        {"beacons", s.Beacons},
                        {"heard_alone", only},
                        {"share_alone", s.Beacons > 0 ? static_cast<double>(only) / static_cast<double>(s.Beacons) : 0.0},
                        {"first_heard", IsoUtc(s.FirstMs, true)},
                        {"last_heard", IsoUtc(s.LastMs, true)}});
    }
    return list;
}

std::optional<std::vector<int>> ParseChannels(const std::string& text)
{
    std::vector<int> channels;
    std::size_t at = 0;
    // Splits on commas. "44,45" reads "44" (at 0 to 2), then "45" (at 3 to the end), and at
    // becomes 6, ending the loop. A trailing comma leaves an empty part and fails, and empty text
    // skips the loop and fails below as empty.
    while (at <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        // Only one or two ASCII digits are accepted, so std::stoi cannot throw here and the value
        // lies in 0 to 99 before the ChannelCount check. Duplicates are not rejected.
        if (part.empty() || part.size() > 2 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int channel = std::stoi(part);
        if (channel >= ChannelCount) {
            return std::nullopt;
        }
        channels.push_back(channel);
        at = comma + 1;
    }
    if (channels.empty() || channels.size() > static_cast<std::size_t>(MaxTrendChannels)) {
        return std::nullopt;
    }
    return channels;
}

}  // namespace velkar::server
