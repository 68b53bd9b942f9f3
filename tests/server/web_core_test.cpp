#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "server/alarms.h"
#include "server/archive.h"
#include "server/decoded_values.h"
#include "server/web_api.h"
#include "support/test_support.h"

namespace velkar::server {
namespace {

constexpr int BattVolt = 44;

ChannelValues With(double battVolt)
{
    ChannelValues values{};
    values[BattVolt] = battVolt;
    return values;
}

// Opened when a value leaves its band, closed when it returns; a move to
// another level closes one and opens the next; a late beacon changes nothing.
TEST(Alarms, OpenAndCloseOnLeavingAndReturning)
{
    Limits limits;
    ReadLimitsText("[batt volt]\nyellow_high = 7.5\nred_high = 8.0\n", "limits.ini", limits);
    AlarmBook book(limits);
    struct Step {
        double Value;
        std::int64_t Ms;
        bool Changed;
        std::vector<LimitLevel> Active;
    };
    const Step steps[] = {
        {7.0, 1000, false, {}},
        {7.7, 2000, true, {LimitLevel::YellowHigh}},
        {7.8, 3000, false, {LimitLevel::YellowHigh}},
        {8.2, 4000, true, {LimitLevel::RedHigh}},
        {7.0, 3500, false, {LimitLevel::RedHigh}},  // received before the newest: ignored
        {8.0, 5000, true, {LimitLevel::YellowHigh}},  // on the limit is not beyond it
        {7.0, 6000, true, {}},
        {std::nan(""), 7000, false, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Ms);
        EXPECT_EQ(book.Judge(With(step.Value), step.Ms, {"N0CALL"}), step.Changed);
        std::vector<LimitLevel> active;
        for (const Alarm& alarm : book.Active()) {
            EXPECT_EQ(alarm.Channel, BattVolt);
            active.push_back(alarm.Level);
        }
        EXPECT_EQ(active, step.Active);
    }
    const auto& history = book.History();
    ASSERT_EQ(history.size(), 3u);  // newest first
    EXPECT_EQ(history[2].Level, LimitLevel::YellowHigh);
    EXPECT_EQ(history[2].OpenedMs, 2000);
    EXPECT_EQ(history[2].ClosedMs, 4000);
    EXPECT_EQ(history[1].Level, LimitLevel::RedHigh);
    EXPECT_EQ(history[1].ValueText, "8.20");
    EXPECT_EQ(history[1].LimitText, "8.00");
    EXPECT_EQ(history[1].Stations, std::vector<std::string>{"N0CALL"});
    EXPECT_EQ(history[0].ClosedMs, 6000);
    const auto json = AlarmsJson(&book, true);
    EXPECT_TRUE(json["active"].empty());
    EXPECT_FALSE(json.contains("history"));
}

// A second server hears two stations' posts in the other order: the alarm
// still opens at the first beacon beyond the limit, and nothing earlier
// than the beacon judged before it moves it.
TEST(Alarms, ALateBeaconMovesTheOpeningBackOnlyWithinItsGap)
{
    Limits limits;
    ReadLimitsText("[Batt Volt]\nred_high = 8\n", "limits.ini", limits);
    AlarmBook book(limits);
    EXPECT_FALSE(book.Judge(With(7.0), 1000, {"N0CALL"}));
    EXPECT_TRUE(book.Judge(With(8.5), 3000, {"N1CALL"}));
    EXPECT_TRUE(book.Judge(With(8.4), 2000, {"N0CALL"}));   // the first beyond
    EXPECT_FALSE(book.Judge(With(8.6), 500, {"N0CALL"}));   // before the normal one at 1000
    EXPECT_FALSE(book.Judge(With(7.0), 1500, {"N0CALL"}));  // normal in the gap: the alarm began later
    EXPECT_FALSE(book.Judge(With(8.2), 1200, {"N0CALL"}));
    EXPECT_TRUE(book.Judge(With(8.3), 1800, {"N0CALL"}));
    ASSERT_EQ(book.Active().size(), 1u);
    EXPECT_EQ(book.Active()[0].OpenedMs, 1800);
    EXPECT_EQ(book.Active()[0].ValueText, "8.30");
    EXPECT_EQ(book.Active()[0].Stations, std::vector<std::string>{"N0CALL"});
    EXPECT_EQ(book.History().size(), 1u);
}

TEST(Alarms, HistoryDropsOldestClosedOnly)
{
    Limits limits;
    ReadLimitsText("[Batt Volt]\nred_high = 8\n[Batt Temp]\nred_low = -10\n", "limits.ini", limits);
    AlarmBook book(limits, 2);
    ChannelValues values = With(9);
    values[47] = -20;  // Batt Temp, stays out
    book.Judge(values, 1, {});
    for (int i = 0; i < 4; ++i) {
        values[BattVolt] = i % 2 == 0 ? 7 : 9;
        book.Judge(values, 2 + i, {});
    }
    EXPECT_EQ(book.History().size(), 2u);
    ASSERT_EQ(book.Active().size(), 2u);
    EXPECT_EQ(book.Active()[1].OpenedMs, 1);  // the first alarm of all, still open
}

TEST(DecodedValues, ColumnsArePlainUniqueIdentifiers)
{
    std::set<std::string> seen;
    const std::regex plain("[a-z_][a-z0-9_]*");
    for (const std::string& column : ValueColumns()) {
        EXPECT_TRUE(std::regex_match(column, plain)) << column;
        EXPECT_TRUE(seen.insert(column).second) << column;
    }
    EXPECT_EQ(ValueColumns()[BattVolt], "batt_volt");
    EXPECT_EQ(ValueColumns()[42], "_3v3_volt");
    ChannelValues values{};
    values[0] = 0.1 + 0.2;
    values[1] = std::nan("");
    const std::string text = ValuesArrayText(values);
    EXPECT_TRUE(text.starts_with("{0.30000000000000004,NULL,0,")) << text;
}

SidsPost Post(const std::string& station, std::int64_t ms, int tag)
{
    SidsPost post;
    post.Station = station;
    post.ReceptionMs = ms;
    post.Frame.fill(0x11);
    post.Frame[99] = static_cast<std::uint8_t>(tag >> 8);
    post.Frame[100] = static_cast<std::uint8_t>(tag);
    post.Frame[101] = static_cast<std::uint8_t>(tag * 7);
    post.Frame[24] = static_cast<std::uint8_t>(tag);
    return post;
}

// Per pixel column the beacons with each channel's first, lowest, highest
// and last value; a row of nulls where the beacons stop.
TEST(Trends, DecimatedPerColumnWithGapsAndPasses)
{
    test::TempDir dir;
    auto archive = OpenArchive((dir.Path() / "a.sqlite").string());
    std::vector<SidsPost> posts;
    for (int i = 0; i < 400; ++i) {
        const std::int64_t ms = 1'000'000 + i * 1000 + (i >= 200 ? 3'600'000 : 0);
        posts.push_back(Post(i % 5 == 0 ? "N1CALL" : "N0CALL", ms, i));
    }
    posts.push_back(Post("N1CALL", posts[3].ReceptionMs + 5, 3));
    archive->Store(posts);

    std::vector<int> channels;
    for (int c = 0; c < ChannelCount; ++c) {
        channels.push_back(c);
    }
    std::vector<std::vector<double>> all;
    archive->ReadValues({}, channels, [&](std::int64_t, const double* v) { all.emplace_back(v, v + ChannelCount); });
    ASSERT_EQ(all.size(), 400u);
    // Two channels that vary with the beacon.
    std::vector<int> varying;
    for (int c = 0; c < ChannelCount && varying.size() < 2; ++c) {
        std::set<double> distinct;
        for (const auto& row : all) {
            distinct.insert(row[static_cast<std::size_t>(c)]);
        }
        if (distinct.size() > 10) {
            varying.push_back(c);
        }
    }
    ASSERT_EQ(varying.size(), 2u);

    const auto trend = TrendsJson(*archive, varying, 0, 10'000'000, 50, nullptr);
    EXPECT_EQ(trend["beacons"], 400);
    ASSERT_EQ(trend["passes"].size(), 2u);
    EXPECT_EQ(trend["passes"][1]["beacons"], 200);
    const auto& rows = trend["rows"];
    EXPECT_LT(rows.size(), 50u * 6 + 2);
    int gaps = 0;
    for (std::size_t c = 0; c < varying.size(); ++c) {
        double low = INFINITY, high = -INFINITY;
        for (const auto& row : all) {
            low = std::min(low, row[static_cast<std::size_t>(varying[c])]);
            high = std::max(high, row[static_cast<std::size_t>(varying[c])]);
        }
        bool lowSeen = false, highSeen = false;
        for (const auto& row : rows) {
            if (row[c + 1].is_null()) {
                gaps += c == 0 ? 1 : 0;
                continue;
            }
            lowSeen = lowSeen || row[c + 1].get<double>() == low;
            highSeen = highSeen || row[c + 1].get<double>() == high;
        }
        EXPECT_TRUE(lowSeen && highSeen) << varying[c];
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(rows.front()[0], 1'000'000);
    EXPECT_EQ(rows.back()[0], 1'000'000 + 399 * 1000 + 3'600'000);

    const auto newest = archive->Newest();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->EarliestMs, rows.back()[0].get<std::int64_t>());
    const auto now = NowJson(newest);
    EXPECT_EQ(now["channels"].size(), 60u);
    EXPECT_EQ(now["reception_utc"], "1970-01-01T01:23:19.000Z");
    const auto stations = StationsJson(*archive);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0]["callsign"], "N0CALL");
    EXPECT_EQ(stations[0]["beacons"], 320);
    EXPECT_EQ(stations[0]["heard_alone"], 319);  // beacon 3 heard by N1CALL too
    EXPECT_EQ(stations[1]["beacons"], 81);
    EXPECT_EQ(stations[1]["heard_alone"], 80);
    const auto passes = PassesJson(*archive, {});
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0]["stations"].size(), 2u);
}

TEST(Trends, ChannelLists)
{
    EXPECT_EQ(ParseChannels("44,45"), (std::vector<int>{44, 45}));
    for (const char* bad : {"", "60", "1,,2", "-1", "1;2", "1,2,3,4,5,6,7,8,9", "007", "4 4"}) {
        EXPECT_FALSE(ParseChannels(bad)) << bad;
    }
}

}  // namespace
}  // namespace velkar::server
