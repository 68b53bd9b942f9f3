/*
 * Tests the server core: alarms opened and closed as channel values cross limits, decoded-value
 * column names and their array text, and trends, passes, stations and the newest beacon read from
 * an archive. The alarm tests call AlarmBook::Judge with reception times out of order and check
 * Active, History and AlarmsJson after each call. The trend tests store generated posts in an
 * archive in a temporary folder and read the rows back to get expected values. They then compare
 * TrendsJson, DecimateTrend, StationsJson and PassesJson with those values, or with counts kept
 * while posting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "decode/utc_time.h"
#include "server/alarms.h"
#include "server/archive.h"
#include "server/decoded_values.h"
#include "server/web_aggregates.h"
#include "server/web_api.h"
#include "server/web_trends.h"
#include "support/test_support.h"

namespace velkar::server {
namespace {

// Index of the battery voltage channel; ValueColumns names it "batt_volt".
constexpr int BattVolt = 44;

// Every other channel stays zero, so only BattVolt's limits decide the alarm tests.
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
    // Limits are yellow_high 7.5 and red_high 8.0. So 7.7 opens yellow, 8.2 moves to red, 8.0
    // drops back to yellow because a value equal to a limit is inside it, and NaN at 7000 neither
    // opens nor closes anything.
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
        // Judge is expected to return true only when the set of active alarms changed, as each
        // step's Changed states.
        EXPECT_EQ(book.Judge(With(step.Value), step.Ms, {"N0CALL"}), step.Changed);
        std::vector<LimitLevel> active;
        for (const Alarm& alarm : book.Active()) {
            EXPECT_EQ(alarm.Channel, BattVolt);
            active.push_back(alarm.Level);
        }
        EXPECT_EQ(active, step.Active);
    }
    const auto& history = book.History();
    // Three alarms in all: yellow from 2000 to 4000, red from 4000 to 5000 and yellow from 5000 to
    // 6000, the last at index 0.
    ASSERT_EQ(history.size(), 3u);  // newest first
    EXPECT_EQ(history[2].Level, LimitLevel::YellowHigh);
    EXPECT_EQ(history[2].OpenedMs, 2000);
    EXPECT_EQ(history[2].ClosedMs, 4000);
    EXPECT_EQ(history[1].Level, LimitLevel::RedHigh);
    // Value and limit are kept as text with two decimals.
    EXPECT_EQ(history[1].ValueText, "8.20");
    EXPECT_EQ(history[1].LimitText, "8.00");
    EXPECT_EQ(history[1].Stations, std::vector<std::string>{"N0CALL"});
    EXPECT_EQ(history[0].ClosedMs, 6000);
    // With true as the second argument the JSON holds the active list but no history key.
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
    // This normal beacon at 1000 bounds how far back a later opening can move.
    EXPECT_FALSE(book.Judge(With(7.0), 1000, {"N0CALL"}));
    EXPECT_TRUE(book.Judge(With(8.5), 3000, {"N1CALL"}));
    // 2000 lies between the normal beacon at 1000 and the opening at 3000, so the opening moves
    // back to it and Judge reports a change.
    EXPECT_TRUE(book.Judge(With(8.4), 2000, {"N0CALL"}));   // the first beyond
    EXPECT_FALSE(book.Judge(With(8.6), 500, {"N0CALL"}));   // before the normal one at 1000
    EXPECT_FALSE(book.Judge(With(7.0), 1500, {"N0CALL"}));  // normal in the gap: the alarm began later
    // 1200 now lies before the normal beacon at 1500, so it is ignored as 500 was.
    EXPECT_FALSE(book.Judge(With(8.2), 1200, {"N0CALL"}));
    // 1800 lies in the new gap from 1500 to 2000, so the opening moves there and takes this
    // beacon's value and station.
    EXPECT_TRUE(book.Judge(With(8.3), 1800, {"N0CALL"}));
    ASSERT_EQ(book.Active().size(), 1u);
    EXPECT_EQ(book.Active()[0].OpenedMs, 1800);
    EXPECT_EQ(book.Active()[0].ValueText, "8.30");
    EXPECT_EQ(book.Active()[0].Stations, std::vector<std::string>{"N0CALL"});
    // An open alarm already counts in History, hence one entry.
    EXPECT_EQ(book.History().size(), 1u);
}

// With a history cap of two, closed alarms go before open ones, however old. At 1 both channels
// open. Volt then closes at 2, reopens at 3, closes at 4 and reopens at 5, giving four alarms, and
// the two closed volt alarms are dropped.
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

// Each name must match a lower-case identifier pattern and appear once; channel 42's name starts
// with an underscore because a digit cannot lead.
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
    // The sum must print with enough digits to read back the same double, NaN as NULL, and an
    // untouched channel as 0.
    values[0] = 0.1 + 0.2;
    values[1] = std::nan("");
    const std::string text = ValuesArrayText(values);
    EXPECT_TRUE(text.starts_with("{0.30000000000000004,NULL,0,")) << text;
}

// The frame is all 0x11 except four bytes set from tag, so different tags give different frames
// and the same tag gives the same frame.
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
        // Beacons 0 to 199 come a second apart from 1,000,000 ms and beacons 200 to 399 an hour
        // later, making two passes; every fifth beacon is N1CALL's.
        const std::int64_t ms = 1'000'000 + i * 1000 + (i >= 200 ? 3'600'000 : 0);
        posts.push_back(Post(i % 5 == 0 ? "N1CALL" : "N0CALL", ms, i));
    }
    // N1CALL hears beacon 3 again 5 ms later; with the same frame it is the same beacon, so the
    // archive still holds 400 rows.
    posts.push_back(Post("N1CALL", posts[3].ReceptionMs + 5, 3));
    archive->Store(posts);

    std::vector<std::vector<double>> all;
    // Reads every channel in groups of at most MaxTrendChannels and stitches the groups into full
    // rows. The first group creates the rows, and later groups must return rows in the same order.
    for (int c = 0; c < ChannelCount; c += MaxTrendChannels) {
        std::vector<int> channels;
        for (int k = c; k < std::min(ChannelCount, c + MaxTrendChannels); ++k) {
            channels.push_back(k);
        }
        std::size_t at = 0;
        archive->ReadValues({}, channels, [&](const ValueRow& row) {
            if (c == 0) {
                all.emplace_back(ChannelCount);
            }
            std::copy(row.Values.begin(), row.Values.begin() + channels.size(), all[at++].begin() + c);
        });
    }
    ASSERT_EQ(all.size(), 400u);
    // Two channels that vary with the beacon.
    std::vector<int> varying;
    // The varying channels are found from the data, not from the frame layout: the first two with
    // more than ten distinct values.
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

    // 50 pixel columns over 0 to 10,000,000 ms, which covers both passes.
    const auto trend = TrendsJson(*archive, varying, 0, 10'000'000, 50, nullptr);
    EXPECT_EQ(trend["beacons"], 400);
    ASSERT_EQ(trend["passes"].size(), 2u);
    EXPECT_EQ(trend["passes"][1]["beacons"], 200);
    // Each channel's points: its first, lowest, highest and last a column.
    ASSERT_EQ(trend["series"].size(), 2u);
    std::int64_t firstMs = INT64_MAX, lastMs = INT64_MIN;
    for (std::size_t c = 0; c < varying.size(); ++c) {
        double low = INFINITY, high = -INFINITY;
        for (const auto& row : all) {
            low = std::min(low, row[static_cast<std::size_t>(varying[c])]);
            high = std::max(high, row[static_cast<std::size_t>(varying[c])]);
        }
        const auto& flat = trend["series"][c];
        ASSERT_EQ(flat.size() % 2, 0u);
        EXPECT_LE(flat.size() / 2, 50u * 4);
        bool lowSeen = false, highSeen = false;
        std::int64_t ms = 0;
        // Each series is a flat list of time and value pairs; the first time is absolute and later
        // ones are non-negative deltas, summed into ms.
        for (std::size_t k = 0; k < flat.size(); k += 2) {
            ASSERT_TRUE(k == 0 || flat[k].get<std::int64_t>() >= 0);
            ms += flat[k].get<std::int64_t>();
            const double v = flat[k + 1].get<double>();
            // The value of a beacon received then.
            const auto beacon = (ms - 1'000'000 - (ms >= 1'000'000 + 200'000 + 3'600'000 ? 3'600'000 : 0)) / 1000;
            ASSERT_EQ(v, all[static_cast<std::size_t>(beacon)][static_cast<std::size_t>(varying[c])]) << ms;
            lowSeen = lowSeen || v == low;
            highSeen = highSeen || v == high;
        }
        EXPECT_TRUE(lowSeen && highSeen) << varying[c];
        firstMs = std::min(firstMs, flat[0].get<std::int64_t>());
        lastMs = std::max(lastMs, ms);
    }
    // The lines break once, before the second pass's first beacon.
    ASSERT_EQ(trend["breaks"].size(), 1u);
    // 1 ms before 4,800,000, the reception of beacon 200.
    EXPECT_EQ(trend["breaks"][0], 1'000'000 + 200 * 1000 + 3'600'000 - 1);
    EXPECT_EQ(firstMs, 1'000'000);
    EXPECT_EQ(lastMs, 1'000'000 + 399 * 1000 + 3'600'000);

    const auto newest = archive->Newest();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->EarliestMs, lastMs);
    const auto now = NowJson(newest);
    EXPECT_EQ(now["channels"].size(), 60u);
    // lastMs is 4,999,000 ms, 4999 s after the epoch, which is 01:23:19.
    EXPECT_EQ(now["reception_utc"], "1970-01-01T01:23:19.000Z");
    const auto stations = StationsJson(*archive);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0]["callsign"], "N0CALL");
    // 400 beacons less the 80 whose index is a multiple of five.
    EXPECT_EQ(stations[0]["beacons"], 320);
    EXPECT_EQ(stations[0]["heard_alone"], 319);  // beacon 3 heard by N1CALL too
    // Those 80 plus beacon 3.
    EXPECT_EQ(stations[1]["beacons"], 81);
    EXPECT_EQ(stations[1]["heard_alone"], 80);
    const auto passes = PassesJson(*archive, {});
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0]["stations"].size(), 2u);
}

// Passes with gaps, three stations, beacons heard again earlier by another
// station (some moved into the bucket before), posted in several commits:
// the pyramid's decimation equals the rows' cut into the same buckets, and
// the station totals equal the sightings counted afresh.
TEST(Trends, PyramidAndTotalsEqualTheRows)
{
    test::TempDir dir;
    auto archive = OpenArchive((dir.Path() / "a.sqlite").string());
    const std::int64_t t0 = 1'500'000'000'000;
    const std::vector<std::string> names{"N0CALL", "N1CALL", "N2CALL"};
    struct Seen {
        std::map<int, std::int64_t> Beacons;  // tag: reception
        std::int64_t First = INT64_MAX, Last = INT64_MIN;
    };
    std::map<std::string, Seen> model;
    std::map<int, std::set<std::string>> heardBy;
    std::vector<SidsPost> batch;
    // Adds to the batch and to the model: each station keeps its earliest reception per tag, and
    // heardBy keeps the stations per tag.
    const auto post = [&](const std::string& station, std::int64_t ms, int tag) {
        batch.push_back(Post(station, ms, tag));
        auto& seen = model[station].Beacons;
        seen[tag] = seen.count(tag) != 0 ? std::min(seen[tag], ms) : ms;
        heardBy[tag].insert(station);
    };
    int tag = 0;
    // Six passes of 90 beacons 7 s apart, each starting 95 minutes and 7,777 ms after the
    // previous; tags alternate between N0CALL and N1CALL.
    for (int pass = 0; pass < 6; ++pass) {
        const std::int64_t start = t0 + pass * 95LL * 60'000 + pass * 7'777;
        for (int i = 0; i < 90; ++i, ++tag) {
            const std::int64_t ms = start + i * 7'000;
            post(names[static_cast<std::size_t>(tag % 2)], ms, tag);
            if (tag % 9 == 0) {
                post("N2CALL", ms - 20'000, tag);  // heard earlier: the beacon moves
            }
        }
        // One commit per pass, so later commits must merge with stored rows and buckets.
        archive->Store(batch);
        batch.clear();
    }
    // Tag 0 was heard by N0CALL at t0 and by N2CALL at t0 − 20,000; this moves only N0CALL's own
    // first sighting.
    post("N0CALL", t0 - 1, 0);  // the same station, earlier still
    archive->Store(batch);

    std::vector<int> channels;
    // Channel 0 plus the first two channels with more than ten distinct values.
    for (int c = 0; c < ChannelCount && channels.size() < 3; ++c) {
        std::set<double> distinct;
        archive->ReadValues({}, {c}, [&](const ValueRow& row) { distinct.insert(row.Values[0]); });
        if (distinct.size() > 10 || c == 0) {
            channels.push_back(c);
        }
    }
    ASSERT_EQ(channels.size(), 3u);
    const std::int64_t end = t0 + 6 * 95LL * 60'000;
    // Some buckets hold points of beacons that moved: those are read from rows.
    int moved = 0;
    archive->ReadBuckets(BucketWidthsMs[0], t0 - 60'000, end, channels,
                         [&](const TrendBucket& bucket) { moved += bucket.Moved ? 1 : 0; });
    EXPECT_GT(moved, 0);
    for (const std::int64_t width : {BucketWidthsMs[0], BucketWidthsMs[1], BucketWidthsMs[2]}) {
        for (const auto& [from, to] : {std::pair{t0 - 123'456, end + 54'321}, std::pair{t0 + 2 * 95 * 60'000 + 3'000, end - 99'999}})
        for (const int perColumn : {1, 3}) {  // buckets a pixel column, about
            SCOPED_TRACE(std::to_string(width) + " " + std::to_string(from) + " " + std::to_string(perColumn));
            // The span divided by width times perColumn gives the column count that makes
            // DecimateTrend choose this width; with perColumn 3, about three buckets fall in each
            // column.
            const int columns = static_cast<int>((to - from) / (width * perColumn));
            const TrendPoints got = DecimateTrend(*archive, channels, from, to, columns);
            ASSERT_EQ(got.BucketWidth, width);
            // The reference cuts the raw rows into buckets of the same width.
            const TrendPoints want = DecimateRowsInBuckets(*archive, channels, from, to, columns, width);
            EXPECT_EQ(got.Beacons, want.Beacons);
            EXPECT_EQ(got.Spans.size(), want.Spans.size());
            ASSERT_EQ(got.Series.size(), channels.size());
            for (std::size_t c = 0; c < channels.size(); ++c) {
                ASSERT_EQ(got.Series[c].size(), want.Series[c].size()) << c;
                for (std::size_t i = 0; i < got.Series[c].size(); ++i) {
                    EXPECT_EQ(got.Series[c][i], want.Series[c][i]) << c << " " << i;
                }
            }
        }
    }
    // Narrow columns read every row.
    EXPECT_EQ(DecimateTrend(*archive, channels, t0, t0 + 600'000, 100).BucketWidth, 0);

    const auto stations = StationsJson(*archive);
    ASSERT_EQ(stations.size(), 3u);
    // Each station's totals are recounted from the model: distinct tags, tags heard by one station
    // only, and the earliest and latest of its receptions.
    for (const auto& s : stations) {
        const Seen& seen = model[s["callsign"].get<std::string>()];
        std::int64_t first = INT64_MAX, last = INT64_MIN;
        std::uint64_t alone = 0;
        for (const auto& [t, ms] : seen.Beacons) {
            first = std::min(first, ms);
            last = std::max(last, ms);
            alone += heardBy[t].size() == 1 ? 1 : 0;
        }
        EXPECT_EQ(s["beacons"], seen.Beacons.size()) << s;
        EXPECT_EQ(s["heard_alone"], alone) << s;
        EXPECT_EQ(s["first_heard"], IsoUtc(first, true)) << s;
        EXPECT_EQ(s["last_heard"], IsoUtc(last, true)) << s;
    }
}

TEST(Trends, ChannelLists)
{
    // Rejected: empty text, channel 60, an empty item, a negative, a semicolon, nine channels, a
    // leading zero and a space.
    EXPECT_EQ(ParseChannels("44,45"), (std::vector<int>{44, 45}));
    for (const char* bad : {"", "60", "1,,2", "-1", "1;2", "1,2,3,4,5,6,7,8,9", "007", "4 4"}) {
        EXPECT_FALSE(ParseChannels(bad)) << bad;
    }
}

}  // namespace
}  // namespace velkar::server
