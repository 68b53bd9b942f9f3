// The Trends window's core: time axis, gaps and passes, panes, decimation,
// statistics and the CSV of the plotted channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "decode/utc_time.h"
#include "support/log_state.h"
#include "output/trend_csv.h"
#include "view/trend_series.h"

using namespace velkar;

namespace {

constexpr std::int64_t Start = 1526135977;  // 2018-05-12 14:39:37

// A record received at the instant (seconds), given as text; value in channel 44.
TlmRecord TextRecord(std::int64_t seconds, double value = 0)
{
    // Only TimeText is set, so the time is parsed from text, and the timeline built from such
    // records is never marked UTC.
    TlmRecord r;
    r.TimeText = UtcText(seconds * 1000);
    r.Values[44] = value;
    return r;
}

TlmRecord BinaryRecord(std::int64_t ms)
{
    // Sets both the binary stamp in ms and its text form.
    TlmRecord r;
    r.ReceptionMs = ms;
    r.TimeText = UtcText(ms);
    return r;
}

// Each pair is a start second and a beacon count; beacons are 10 s apart and carry their index in
// the pass as value.
std::vector<TlmRecord> Passes(std::initializer_list<std::pair<std::int64_t, int>> starts)
{
    std::vector<TlmRecord> records;
    for (const auto& [start, beacons] : starts) {
        for (int i = 0; i < beacons; ++i) {
            records.push_back(TextRecord(start + 10 * i, i));
        }
    }
    return records;
}

}  // namespace

TEST(TrendTimeline, TwoPassesSixHoursApartAndOneTwoDaysLaterMakeThreePasses)
{
    const auto records = Passes({{Start, 20}, {Start + 6 * 3600, 15}, {Start + 2 * 86400, 10}});
    // The median step is 10 s, and the gaps of six hours and two days lie far beyond it, so each
    // starts a new pass.
    const TrendTimeline t = BuildTimeline(records, TrendAxis::ReceptionTime, DefaultGapFactor);
    ASSERT_EQ(t.Passes.size(), 3u);
    EXPECT_EQ(t.Passes[0].Beacons(), 20);
    EXPECT_EQ(t.Passes[1].Beacons(), 15);
    EXPECT_EQ(t.Passes[2].Beacons(), 10);
    EXPECT_EQ(t.Passes[1].Start, double(Start + 6 * 3600));
    EXPECT_EQ(t.MedianStep, 10.0);
    EXPECT_FALSE(t.Utc);
    // In reception-time mode a pass is labelled by the date of its start and its beacon count.
    EXPECT_EQ(PassLabel(t, t.Passes[0], LocaleFormat::C()), "2018-05-12, 20 beacons");
    EXPECT_EQ(PassLabel(t, t.Passes[2], LocaleFormat::C()), "2018-05-14, 10 beacons");
}

// A step of exactly k × the median continues the line; one second more breaks it.
TEST(TrendTimeline, BreakBoundaryAtFactorTimesMedianStep)
{
    struct Case {
        double factor;
        double step;
        std::size_t passes;
    } cases[] = {
        {3, 29, 1}, {3, 30, 1}, {3, 31, 2}, {2, 19, 1}, {2, 20, 1}, {2, 21, 2}, {10, 101, 2}, {0, 1e9, 1},
    };
    for (const Case& c : cases) {
        // Nine steps of 10 s around the one under test: the median stays 10 s.
        std::vector<double> x;
        double at = 0;
        for (int i = 0; i < 5; ++i, at += 10) x.push_back(at);
        at += c.step - 10;
        for (int i = 0; i < 5; ++i, at += 10) x.push_back(at);
        ASSERT_EQ(MedianStep(x), 10.0);
        EXPECT_EQ(FindPasses(x, c.factor).size(), c.passes) << "factor " << c.factor << " step " << c.step;
    }
}

TEST(TrendTimeline, MedianStepIgnoresRepeatsAndEdgeCases)
{
    // With fewer than two distinct times there is no step, and the median is 0.
    EXPECT_EQ(MedianStep(std::vector<double>{}), 0.0);
    EXPECT_EQ(MedianStep(std::vector<double>{5}), 0.0);
    EXPECT_EQ(MedianStep(std::vector<double>{5, 5, 5}), 0.0);
    EXPECT_EQ(MedianStep(std::vector<double>{0, 0, 10, 10, 20}), 10.0);   // equal times are no step
    // Steps 10, 20 and 30 have the middle step 20. In the next row the steps 10, 20, 30 and 40
    // give (20 + 30) / 2 = 25.
    EXPECT_EQ(MedianStep(std::vector<double>{0, 10, 30, 60}), 20.0);      // odd count
    EXPECT_EQ(MedianStep(std::vector<double>{0, 10, 30, 60, 100}), 25.0); // even count: mean of the middle two
    EXPECT_EQ(FindPasses(std::vector<double>{5, 5, 5}, 3).size(), 1u);    // no step: never a break
}

TEST(TrendTimeline, ReceptionTimeModeOrdersByTimeAndLeavesOutUnknownTimes)
{
    // Record 3 gets unreadable time text; record numbers below are 1-based.
    std::vector<TlmRecord> records = {TextRecord(Start + 20), TextRecord(Start), TlmRecord{}, TextRecord(Start + 10)};
    records[2].TimeText = "garbled";
    const TrendTimeline t = BuildTimeline(records, TrendAxis::ReceptionTime, 3);
    // Sorted by time: record 2 (Start), record 4 (Start + 10), then record 1 (Start + 20). Record
    // 3 is left out and counted in Untimed.
    EXPECT_EQ(t.Records, (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(t.X, (std::vector<double>{double(Start), double(Start + 10), double(Start + 20)}));
    EXPECT_EQ(t.Untimed, 1);

    // In record-number mode every record stays, the untimed one included, and X is the record
    // number itself.
    const TrendTimeline n = BuildTimeline(records, TrendAxis::RecordNumber, 3);
    EXPECT_EQ(n.Records, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(n.X, (std::vector<double>{1, 2, 3, 4}));
    ASSERT_EQ(n.Passes.size(), 1u);
    EXPECT_EQ(PassLabel(n, n.Passes[0], LocaleFormat::C()), "#1 to #4, 4 beacons");
}

TEST(TrendTimeline, UtcOnlyWhenEveryTimeCameFromABinaryStamp)
{
    const std::vector<TlmRecord> binary = {BinaryRecord(Start * 1000 + 250), BinaryRecord(Start * 1000 + 10250)};
    const TrendTimeline t = BuildTimeline(binary, TrendAxis::ReceptionTime, 3);
    EXPECT_TRUE(t.Utc);
    // X holds seconds with the milliseconds as a fraction, so 250 ms gives + 0.25.
    EXPECT_EQ(t.X[0], Start + 0.25);
    std::vector<TlmRecord> mixed = binary;
    mixed.push_back(TextRecord(Start + 20));
    // One text-timed record is enough to clear Utc, and an empty list is never UTC.
    EXPECT_FALSE(BuildTimeline(mixed, TrendAxis::ReceptionTime, 3).Utc);
    EXPECT_FALSE(BuildTimeline(std::vector<TlmRecord>{}, TrendAxis::ReceptionTime, 3).Utc);
}

TEST(TrendTimeline, NearestPoint)
{
    TrendTimeline t;
    t.X = {10, 20, 40};
    // A point outside the range clamps to the first or last index. The result is an index into X,
    // not a record number.
    EXPECT_EQ(NearestPoint(t, -100), 0u);
    EXPECT_EQ(NearestPoint(t, 15), 0u);  // halfway: the earlier
    EXPECT_EQ(NearestPoint(t, 16), 1u);
    EXPECT_EQ(NearestPoint(t, 31), 2u);
    EXPECT_EQ(NearestPoint(t, 1e9), 2u);
}

TEST(TrendPanes, OverlayGroupsByUnitTwoAxesAPane)
{
    // 44 Batt Volt V, 47 Batt Temp C, 38 EPS Batt Volt V, 45 Batt Curr mA, 0 Packet ID (none)
    const std::vector<int> three = {44, 47, 38};
    // Overlay groups channels by unit in first-seen order and gives a pane at most two unit axes.
    // The two V channels 44 and 38 share one axis.
    const auto one = AssignPanes(three, PaneMode::Overlay);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].Axes.size(), 2u);
    EXPECT_EQ(one[0].Axes[0].Unit, "V");
    EXPECT_EQ(one[0].Axes[0].Channels, (std::vector<int>{44, 38}));
    EXPECT_EQ(one[0].Axes[1].Unit, "C");

    const std::vector<int> five = {44, 47, 45, 0, 38};
    // The units run V, C, mA, none, V. The third distinct unit opens a second pane, and the
    // channel with no unit gets an axis with an empty unit.
    const auto two = AssignPanes(five, PaneMode::Overlay);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].Axes[0].Unit, "mA");
    EXPECT_EQ(two[1].Axes[1].Unit, "");
    EXPECT_EQ(two[0].Axes[0].Channels, (std::vector<int>{44, 38}));

    // Stacked mode gives each channel its own pane, in the order given.
    const auto stacked = AssignPanes(three, PaneMode::Stacked);
    ASSERT_EQ(stacked.size(), 3u);
    EXPECT_EQ(stacked[2].Axes[0].Channels, (std::vector<int>{38}));
    EXPECT_TRUE(AssignPanes(std::vector<int>{}, PaneMode::Overlay).empty());
}

// Property: over random data, ranges and widths, every pixel column keeps
// the lowest and highest value of the full data in it, every point drawn is
// a point of the data, and at most four points a column are drawn.
TEST(TrendDecimation, KeepsEachColumnsMinAndMaxOfTheFullData)
{
    // A fixed seed makes every round repeat from run to run.
    std::mt19937 random(20180512);
    for (int round = 0; round < 200; ++round) {
        const int n = std::uniform_int_distribution<int>(0, 20000)(random);
        std::vector<double> x(static_cast<std::size_t>(n));
        std::vector<double> y(static_cast<std::size_t>(n));
        double at = 0;
        std::exponential_distribution<double> step(1.0);
        std::normal_distribution<double> value(0, 50);
        for (int i = 0; i < n; ++i) {
            // About one step in ten is zero, so equal x values occur.
            at += std::uniform_int_distribution<int>(0, 9)(random) == 0 ? 0 : step(random);  // some repeats
            x[static_cast<std::size_t>(i)] = at;
            y[static_cast<std::size_t>(i)] = value(random);
        }
        const int columns = std::uniform_int_distribution<int>(1, 1200)(random);
        // The window may start before the data, end after it or miss it entirely.
        std::uniform_real_distribution<double> pick(-0.2 * at, 1.2 * at);
        double low = pick(random);
        double high = pick(random);
        if (low > high) std::swap(low, high);

        Decimated out;
        DecimateInto(x, y, low, high, columns, out);
        // Through the block index, as one pass that reaches into view: the same points.
        if (n > 0 && x.back() >= low && x.front() <= high) {
            const ExtremaIndex index = IndexExtrema(y);
            const Decimated indexed = DecimatePasses(x, y, FindPasses(x, 0), low, high, columns, &index);
            ASSERT_EQ(indexed.X, out.X);
            ASSERT_EQ(indexed.Y, out.Y);
        }

        std::map<int, std::pair<double, double>> full;
        // Counts each (x, y) pair of the data, so that every drawn point below must use up one
        // distinct data point.
        std::map<std::pair<double, double>, int> available;
        std::size_t inside = 0;
        for (int i = 0; i < n; ++i) {
            const double xi = x[static_cast<std::size_t>(i)];
            const double yi = y[static_cast<std::size_t>(i)];
            ++available[{xi, yi}];
            if (xi < low || xi > high) continue;
            ++inside;
            // Builds the reference minimum and maximum of each pixel column from all data inside
            // the window.
            const int c = DecimationColumn(xi, low, high, columns);
            auto [it, fresh] = full.try_emplace(c, yi, yi);
            if (!fresh) {
                it->second.first = std::min(it->second.first, yi);
                it->second.second = std::max(it->second.second, yi);
            }
        }
        std::map<int, std::pair<double, double>> drawn;
        std::size_t drawnInside = 0;
        for (std::size_t i = 0; i < out.X.size(); ++i) {
            const std::pair<double, double> point(out.X[i], out.Y[i]);
            ASSERT_GT(available[point]--, 0) << "a drawn point that is not in the data";
            if (i > 0) {
                // Drawn x values never go backwards.
                ASSERT_LE(out.X[i - 1], out.X[i]);
            }
            if (out.X[i] < low || out.X[i] > high) continue;
            ++drawnInside;
            const int c = DecimationColumn(out.X[i], low, high, columns);
            auto [it, fresh] = drawn.try_emplace(c, out.Y[i], out.Y[i]);
            if (!fresh) {
                it->second.first = std::min(it->second.first, out.Y[i]);
                it->second.second = std::max(it->second.second, out.Y[i]);
            }
        }
        ASSERT_EQ(drawn, full) << "round " << round;
        ASSERT_LE(drawnInside, std::max<std::size_t>(inside <= 4u * columns ? inside : 0, 4u * columns));
        // The line runs on to the nearest point beyond each edge.
        const auto before = std::lower_bound(x.begin(), x.end(), low);
        if (before != x.begin()) {
            ASSERT_EQ(out.X.front(), *(before - 1));
        }
        const auto after = std::upper_bound(x.begin(), x.end(), high);
        if (after != x.end()) {
            ASSERT_EQ(out.X.back(), *after);
        }
        // Low and High span the values of the points in view. With nothing in view, Low is left
        // above High.
        if (!full.empty()) {
            ASSERT_EQ(out.Low, std::min_element(full.begin(), full.end(), [](auto& a, auto& b) {
                                   return a.second.first < b.second.first;
                               })->second.first);
            ASSERT_EQ(out.High, std::max_element(full.begin(), full.end(), [](auto& a, auto& b) {
                                    return a.second.second < b.second.second;
                                })->second.second);
        } else {
            ASSERT_GT(out.Low, out.High);
        }
    }
}

// Many short passes: reduced as a whole, broken between passes, and each
// column still keeps its extremes.
TEST(TrendDecimation, PassesAreReducedTogetherAndBrokenApart)
{
    std::mt19937 random(5);
    std::normal_distribution<double> value(0, 10);
    std::vector<double> x;
    std::vector<double> y;
    double at = 0;
    for (int pass = 0; pass < 500; ++pass) {
        // Each pass has 40 points 10 s apart, followed by a gap of 5000 s. The median step is 10,
        // so with factor 3 every gap breaks.
        for (int i = 0; i < 40; ++i, at += 10) {
            x.push_back(at);
            y.push_back(value(random));
        }
        at += 5000;
    }
    const std::vector<TrendPass> passes = FindPasses(x, 3);
    ASSERT_EQ(passes.size(), 500u);
    const double low = 100000;
    const double high = 1500000;
    // 1400000 s over 300 columns gives about 4667 s a column. A pass lasts 390 s and passes repeat
    // every 5400 s, so neighbouring passes fall in adjacent columns or leave one empty.
    const int columns = 300;
    const Decimated out = DecimatePasses(x, y, passes, low, high, columns);

    int breaks = 0;
    std::map<int, std::pair<double, double>> drawn;
    for (std::size_t i = 0; i < out.X.size(); ++i) {
        // A NaN value marks a break in the line between two passes.
        if (std::isnan(out.Y[i])) {
            ++breaks;
            continue;
        }
        if (out.X[i] < low || out.X[i] > high) continue;
        const int c = DecimationColumn(out.X[i], low, high, columns);
        auto [it, fresh] = drawn.try_emplace(c, out.Y[i], out.Y[i]);
        it->second = {std::min(it->second.first, out.Y[i]), std::max(it->second.second, out.Y[i])};
    }
    std::map<int, std::pair<double, double>> full;
    int visiblePasses = 0;
    int seenBreaks = 0;  // with an empty pixel column between the passes
    const TrendPass* before = nullptr;
    for (const TrendPass& p : passes) {
        if (p.End < low || p.Start > high) continue;
        ++visiblePasses;
        // A break is counted only when the pass starts at least two columns after the previous
        // pass ended; passes in the same or adjacent columns are drawn joined.
        if (before != nullptr && DecimationColumn(p.Start, low, high, columns) -
                                         DecimationColumn(before->End, low, high, columns) >= 2) {
            ++seenBreaks;
        }
        before = &p;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] < low || x[i] > high) continue;
        const int c = DecimationColumn(x[i], low, high, columns);
        auto [it, fresh] = full.try_emplace(c, y[i], y[i]);
        it->second = {std::min(it->second.first, y[i]), std::max(it->second.second, y[i])};
    }
    EXPECT_EQ(drawn, full);
    EXPECT_EQ(breaks, seenBreaks);
    EXPECT_GT(seenBreaks, 0);
    EXPECT_LT(seenBreaks, visiblePasses - 1);  // some passes meet within a column
    // The index of blocks and passes gives the same points.
    const ExtremaIndex index = IndexExtrema(y);
    const Decimated indexed = DecimatePasses(x, y, passes, low, high, columns, &index);
    EXPECT_EQ(indexed.X, out.X);
    EXPECT_EQ(std::count_if(indexed.Y.begin(), indexed.Y.end(), [](double v) { return std::isnan(v); }), breaks);
    EXPECT_EQ(indexed.Low, out.Low);
    EXPECT_EQ(indexed.High, out.High);
    // Passes of 40 points over about one column each: reduced, not copied.
    EXPECT_LT(out.X.size(), std::size_t(visiblePasses) * 12);
    // A window far past every pass draws no points at all.
    EXPECT_TRUE(DecimatePasses(x, y, passes, 1e12, 2e12, columns).X.empty());
}

TEST(TrendDecimation, ColumnClampsAndHandlesAnEmptySpan)
{
    // Columns clamp at both ends: x equal to high falls in the last column, 9, and a span of zero
    // width puts everything in column 0.
    EXPECT_EQ(DecimationColumn(-1, 0, 10, 10), 0);
    EXPECT_EQ(DecimationColumn(0, 0, 10, 10), 0);
    EXPECT_EQ(DecimationColumn(9.999, 0, 10, 10), 9);
    EXPECT_EQ(DecimationColumn(10, 0, 10, 10), 9);
    EXPECT_EQ(DecimationColumn(5, 5, 5, 10), 0);
}

TEST(TrendStatistics, OverTheVisibleRange)
{
    TrendTimeline t;
    t.X = {0, 10, 20, 30, 40};
    t.Records = {5, 1, 2, 3, 4};
    const std::vector<double> v = {100, 2, 4, NAN, 9};
    // The window [5, 40] covers indices 1 to 4. The NaN is skipped, leaving 2, 4 and 9: a mean of
    // 5, a sample deviation of √13, and records 1 to 4 as first and last.
    const TrendStatistics s = StatisticsOver(t, v, 5, 40);
    EXPECT_EQ(s.Count, 3);
    EXPECT_EQ(s.Min, 2);
    EXPECT_EQ(s.Max, 9);
    EXPECT_DOUBLE_EQ(s.Mean, 5);
    EXPECT_DOUBLE_EQ(s.StdDev, std::sqrt(13.0));  // (9 + 1 + 16) / 2
    EXPECT_EQ(s.FirstRecord, 1);
    EXPECT_EQ(s.LastRecord, 4);

    // A single point has a count of 1 and no sample deviation, so StdDev is NaN.
    const TrendStatistics one = StatisticsOver(t, v, 0, 0);
    EXPECT_EQ(one.Count, 1);
    EXPECT_TRUE(std::isnan(one.StdDev));
    EXPECT_EQ(StatisticsOver(t, v, 41, 50).Count, 0);
}

TEST(TrendStatistics, TextIsATabSeparatedTableInTheGridsNumbers)
{
    std::vector<TlmRecord> records = {TextRecord(Start, 7.125), BinaryRecord(Start * 1000 + 10000)};
    records[1].Values[44] = 8.5;
    // The text-timed record sorts first at Start, and the binary one follows at Start + 10.
    const TrendTimeline t = BuildTimeline(records, TrendAxis::ReceptionTime, 3);
    const std::vector<int> channels = {44, 0};
    const std::vector<TrendStatistics> stats = {StatisticsOver(t, ChannelValues(records, t, 44), 0, 1e12),
                                                TrendStatistics{}};
    LocaleFormat german = LocaleFormat::C();
    german.DecimalSeparator = ",";
    // Two decimals give 7.125 → 7,13 and a mean of 7.8125 → 7,81. The deviation of 7.125 and 8.5
    // is 1.375 / √2 ≈ 0.9723, written with three significant digits. Only the last time, which
    // came from a binary stamp, carries UTC. A channel with no count shows dashes.
    EXPECT_EQ(StatisticsText(records, channels, stats, german),
              "Channel\tUnit\tCount\tMin\tMax\tMean\tStd dev\tFirst\tLast\n"
              "Batt Volt\tV\t2\t7,13\t8,50\t7,81\t0,972\t2018-05-12 14:39:37\t2018-05-12 14:39:47 UTC\n"
              "Packet ID\t\t0\t-\t-\t-\t-\t-\t-\n");
}

TEST(TrendCsv, OnlyThePlottedChannelsOverTheVisibleRange)
{
    test::LogState state;
    // The path's file name contains a comma, so the CSV must quote the source field.
    StartSource(state.Store, state.Reading, "/logs/a,b.kss");
    const std::int64_t times[] = {Start + 20, Start, Start + 10};
    for (std::int64_t at : times) {
        TlmRecord& r = *state.Store.Append();
        r = TextRecord(at, 0.1 * static_cast<double>(at - Start));
        r.Values[47] = -1.5;
        r.OnboardTime = 86400;
    }
    // Only record 2 gets a binary stamp, so only its reception_utc cell is filled, with
    // milliseconds.
    state.Store.Edit(2).ReceptionMs = Start * 1000 + 250;
    const TrendTimeline t = BuildTimeline(state.Store.Records(), TrendAxis::ReceptionTime, 3);
    const std::vector<int> channels = {47, 44};
    // The window [Start, Start + 10.5] holds records 2 and 3, in time order. The columns follow
    // the given channel order, 47 then 44. On-board second 86400 is written as
    // 1970-01-02T00:00:00Z, and rows end in CRLF.
    EXPECT_EQ(TrendCsvText(state.Store, t, channels, double(Start), Start + 10.5),
              "record,source,reception_time,reception_utc,onboard_time_utc,Batt Temp [C],Batt Volt [V]\r\n"
              "2,\"a,b.kss\",2018-05-12 14:39:37,2018-05-12T14:39:37.250Z,1970-01-02T00:00:00Z,-1.5,0\r\n"
              "3,\"a,b.kss\",2018-05-12 14:39:47,,1970-01-02T00:00:00Z,-1.5,1\r\n");
    // With no point in the window, only the header line is written.
    EXPECT_EQ(TrendCsvText(state.Store, t, channels, 0, 1), 
              "record,source,reception_time,reception_utc,onboard_time_utc,Batt Temp [C],Batt Volt [V]\r\n");
}

TEST(TrendReadout, RecordTimeAndEachChannelAsTheGridWritesIt)
{
    std::vector<TlmRecord> records = {TextRecord(Start + 10, 8.125), BinaryRecord(Start * 1000 + 250)};
    records[1].Values[44] = -0.004;
    records[1].Values[0] = 7;
    const TrendTimeline t = BuildTimeline(records, TrendAxis::ReceptionTime, 3);
    const std::vector<int> channels = {44, 0};
    // Index 0 of the timeline is record 2, the binary-stamped and earlier one, so its time carries
    // UTC. Its -0.004 is written as 0.00, and its packet ID in hex.
    EXPECT_EQ(ReadoutText(records, t, 0, channels, LocaleFormat::C()),
              "#2  2018-05-12 14:39:37 UTC\nBatt Volt  0.00 V\nPacket ID  0x7");
    EXPECT_EQ(ReadoutText(records, t, 1, channels, LocaleFormat::C()),
              "#1  2018-05-12 14:39:47\nBatt Volt  8.13 V\nPacket ID  0x0");
    // An index past the end of the timeline gives empty text.
    EXPECT_EQ(ReadoutText(records, t, 2, channels, LocaleFormat::C()), "");
}
