/*
 * Checks the Trends chart helpers: channel captions and names by index, how often rows get a time
 * label, building a ChartData series from a RecordStore, and the hover and station texts shown for
 * a point. BuildChart fills the ChartData that HoverText later reads, so each hover check first
 * builds a chart for the channel under test. Stores are filled with test::FillStore and edited by
 * record numbers counted from 1. Formatted numbers are compared under both LocaleFormat::C() and
 * test::German() to pin the decimal separator. The last test covers the candidate texts a value
 * box is sized against.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/log_state.h"
#include "support/test_support.h"
#include "view/channel_chart.h"
#include "view/record_view.h"
#include "view/text_extent.h"

namespace velkar {
namespace {

TEST(ChannelChart, CaptionsAndHighlight)
{
    // FrameCaption always keeps the brackets, leaving them empty for a channel without a unit such
    // as 0, 46, 53 and 58.
    EXPECT_EQ(FrameCaption(44), "Batt Volt (V)");
    EXPECT_EQ(FrameCaption(0), "Packet ID ()");
    EXPECT_EQ(FrameCaption(46), "Batt Curr Dir ()");
    EXPECT_EQ(FrameCaption(53), "Batt 1 Heater ()");
    EXPECT_EQ(FrameCaption(58), "Transp Act Time ()");
    EXPECT_EQ(FrameCaption(18), "Magn X (\u00B5T)");
    // The Trends legend and list leave out the brackets of a channel without a unit.
    EXPECT_EQ(ChannelName(44), "Batt Volt (V)");
    EXPECT_EQ(ChannelName(18), "Magn X (\u00B5T)");
    EXPECT_EQ(ChannelName(0), "Packet ID");
    EXPECT_EQ(ChannelName(58), "Transp Act Time");
    // Indexes outside the channel range, below 0 or at 60, give an empty name.
    EXPECT_EQ(ChannelName(-1), "");
    EXPECT_EQ(ChannelName(60), "");
    // The box gets its own background only when the channel equals the highlighted one; any other
    // pair keeps 0xFFFFFF.
    EXPECT_EQ(ValueBoxBackground(44, 44), 0xC0FFFFu);
    EXPECT_EQ(ValueBoxBackground(43, 44), 0xFFFFFFu);
}

TEST(ChannelChart, LabelSpacingRoundsHalvesToEven)
{
    // Each pair is a row count and the label spacing it should get: every row up to 59 rows, every
    // second from 60, and coarser steps beyond, up to 125 for 5000 rows.
    const std::pair<int, int> cases[] = {{41, 1},  {59, 1},  {60, 2},  {99, 2},   {100, 2},
                                         {101, 3}, {140, 4}, {180, 4}, {220, 6}, {5000, 125}};
    for (const auto& [rows, n] : cases) {
        EXPECT_EQ(LabelSpacing(rows), n) << rows;
    }
}

TEST(ChannelChart, RowLabelIsTheTimeOfDay)
{
    // RowLabel skips the first eleven characters and keeps at most eight, so a cut-off time stays
    // as it is and trailing text is dropped.
    EXPECT_EQ(RowLabel("2018-05-12 14:39:37"), "14:39:37");
    EXPECT_EQ(RowLabel("2018-05-12 14:3"), "14:3");
    EXPECT_EQ(RowLabel("2018-05-12 "), "");
    EXPECT_EQ(RowLabel(""), "");
    EXPECT_EQ(RowLabel("2018-05-12 14:39:37 and more"), "14:39:37");
    // Characters, not bytes.
    EXPECT_EQ(RowLabel("\u00B5\u00B5\u00B5\u00B5-05-12 \u00B514:39:3"), "\u00B514:39:3");
}

TEST(ChannelChart, RowsAreTheStoredValues)
{
    test::LogState state;
    // FillStore sizes the store to 60 records before the loop edits each one by its number.
    test::FillStore(state.Store, 60);
    for (int i = 1; i <= 60; ++i) {
        TlmRecord& r = state.Store.Edit(i);
        // Channel 58 rises by one per record while channel 0 stays constant, so the two charts
        // below differ in AutoScale.
        r.Values[58] = 1526135977.0 + i;
        r.Values[0] = 4660;
        char time[32];
        std::snprintf(time, sizeof time, "2018-05-12 14:%02d:00", i);
        // Record 2 gets no time text, which later shows as an empty label.
        r.TimeText = i == 2 ? "" : time;
    }
    ChartData chart;
    ASSERT_TRUE(BuildChart(state.Store, 0, chart, LocaleFormat::C()));
    // The constant series is not autoscaled; with 60 rows labels fall every second row, matching
    // LabelSpacing(60) == 2.
    EXPECT_FALSE(chart.AutoScale);
    EXPECT_EQ(chart.LabelEvery, 2);
    EXPECT_EQ(chart.Values, std::vector<double>(60, 4660.0));
    EXPECT_EQ(chart.Labels.size(), 60u);

    // Refilling to 40 records keeps the edits of the first 40, as the first value 1526135977 + 1
    // below shows.
    test::FillStore(state.Store, 40);
    ASSERT_TRUE(BuildChart(state.Store, 58, chart, LocaleFormat::C()));
    // The legend drops the unit brackets, as ChannelName does for this unitless channel.
    EXPECT_EQ(chart.Legend, "Transp Act Time");
    EXPECT_TRUE(chart.AutoScale);
    ASSERT_EQ(chart.Values.size(), 40u);
    EXPECT_EQ(chart.Values[0], 1526135978.0);
    // The first label is record 1's time of day; the second is empty because record 2's time text
    // was cleared.
    EXPECT_EQ(chart.Labels[0], "14:01:00");
    EXPECT_EQ(chart.Labels[1], "");

    // An empty store names the series and builds nothing more.
    state.Store.Clear();
    // On an empty store BuildChart returns false but still sets Legend, without the unit that
    // ChannelName(44) shows, while Values keep the previous 40 entries, so callers must check the
    // return value.
    EXPECT_FALSE(BuildChart(state.Store, 44, chart, LocaleFormat::C()));
    EXPECT_EQ(chart.Legend, "Batt Volt");
    EXPECT_EQ(chart.Values.size(), 40u);
}

TEST(ChannelChart, HoverShowsTheGridsNumberWithUnitRecordAndTime)
{
    test::LogState state;
    test::FillStore(state.Store, 2);
    state.Store.Edit(1).TimeText = "2018-05-12 14:39:37";
    // A value with many decimals checks that hover rounds to two places, -24.91, with the locale's
    // separator.
    state.Store.Edit(1).Values[18] = -24.90909090909091;
    state.Store.Edit(2).Values[18] = 3;
    state.Store.Edit(2).Values[46] = 300;
    ChartData chart;
    ASSERT_TRUE(BuildChart(state.Store, 18, chart, LocaleFormat::C()));
    EXPECT_EQ(chart.Unit, "\u00B5T");
    // The first line gives the record number and its time text, the second the value with two
    // decimals and the chart's Unit.
    EXPECT_EQ(HoverText(chart, 1, test::German()), "#1  2018-05-12 14:39:37\n-24,91 \u00B5T");
    EXPECT_EQ(HoverText(chart, 1, LocaleFormat::C()), "#1  2018-05-12 14:39:37\n-24.91 \u00B5T");
    // No reception time, no unit, and outside the rows.
    EXPECT_EQ(HoverText(chart, 2, LocaleFormat::C()), "#2\n3.00 \u00B5T");
    // Channel 46 writes 300 as the word CHAR, with no unit.
    ASSERT_TRUE(BuildChart(state.Store, 46, chart, LocaleFormat::C()));
    EXPECT_EQ(HoverText(chart, 2, LocaleFormat::C()), "#2\nCHAR");
    // Index 0 and indexes past the last row give an empty string.
    EXPECT_EQ(HoverText(chart, 0, LocaleFormat::C()), "");
    // A time a binary stamp gave is known to be UTC.
    state.Store.Edit(1).ReceptionMs = 1526135977250;
    // The chart is rebuilt after the edit; with ReceptionMs set, the time text gains a UTC suffix.
    ASSERT_TRUE(BuildChart(state.Store, 18, chart, LocaleFormat::C()));
    EXPECT_EQ(HoverText(chart, 1, LocaleFormat::C()), "#1  2018-05-12 14:39:37 UTC\n-24.91 \u00B5T");
    EXPECT_EQ(HoverText(chart, 3, LocaleFormat::C()), "");
}

// A merged record names each station with the time it heard the beacon.
TEST(ChannelChart, HoverOfAMergedRecordGivesEachStationsTime)
{
    test::LogState state;
    state.Store.AddSource("stationA.kss");
    state.Store.AddSource("stationB.kss");
    // With the store merged, HoverText appends a heard-by block with one line per HeardBy entry.
    state.Store.SetMerged(true);
    TlmRecord* record = state.Store.Append();
    ASSERT_NE(record, nullptr);
    record->TimeText = "2018-05-12 14:39:37";
    record->Values[44] = 8;
    // Each entry holds a source index in AddSource order, a time text and a reception instant in
    // milliseconds; -1 marks none, so only the second station gets UTC.
    record->HeardBy = {{0, "2018-05-12 14:39:37", -1}, {1, "2018-05-12 14:39:38", 1526135978000}};
    ChartData chart;
    ASSERT_TRUE(BuildChart(state.Store, 44, chart, LocaleFormat::C()));
    EXPECT_EQ(HoverText(chart, 1, LocaleFormat::C()),
              "#1  2018-05-12 14:39:37\n8.00 V\nheard by\nstationA.kss  2018-05-12 14:39:37\n"
              "stationB.kss  2018-05-12 14:39:38 UTC");
}

// Status words read as the grid writes them, a mode it has no word for as its number.
TEST(ChannelChart, HoverWritesStatusWordsAsTheGrid)
{
    RecordStore store;
    test::FillStore(store, 1);
    // Channel 0 shows as four-digit hex, channel 1 maps 2 to NORM but writes an unmapped 7 with
    // two decimals, channel 2 as a plain integer, and channel 58 as a date.
    const struct {
        int Channel;
        double Value;
        const char* Shown;
    } cases[] = {
        {0, 4735, "0x127F"}, {1, 2, "NORM"},  {1, 7, "7.00"},        {2, 123456, "123456"}, {3, 1, "ON"},
        {10, 22, "OFF"},     {46, 300, "CHAR"}, {53, 600, "ON"}, {58, 0, "1970-01-01"},
    };
    for (const auto& c : cases) {
        // The single record is overwritten for each case and the chart rebuilt from it.
        store.Edit(1).Values[static_cast<std::size_t>(c.Channel)] = c.Value;
        ChartData chart;
        ASSERT_TRUE(BuildChart(store, c.Channel, chart, LocaleFormat::C()));
        // Without time text or merging, only "#1" precedes the value line.
        EXPECT_EQ(HoverText(chart, 1, LocaleFormat::C()), std::string("#1\n") + c.Shown) << c.Channel;
    }
}

// A merged beacon's stations carry milliseconds where their instants differ.
TEST(ChannelChart, MergedStationsCarryMillisecondsWhereTheyDiffer)
{
    // Differing instants give both stations three-digit milliseconds after test::German()'s comma;
    // equal instants drop them, and when only one instant is known neither gets any, while the
    // unknown one also lacks UTC.
    const struct {
        std::int64_t A;
        std::int64_t B;
        const char* Heard;
    } cases[] = {
        {1526135977100, 1526135977520, "A.kss  2018-05-12 14:39:37,100 UTC\nB.kss  2018-05-12 14:39:37,520 UTC"},
        {1526135977900, 1526135978300, "A.kss  2018-05-12 14:39:37,900 UTC\nB.kss  2018-05-12 14:39:38,300 UTC"},
        {1526135977250, 1526135977250, "A.kss  2018-05-12 14:39:37 UTC\nB.kss  2018-05-12 14:39:37 UTC"},
        {-1, 1526135977250, "A.kss  2018-05-12 14:39:37\nB.kss  2018-05-12 14:39:37 UTC"},
    };
    for (const auto& c : cases) {
        RecordStore store;
        store.AddSource("A.kss");
        store.AddSource("B.kss");
        store.SetMerged(true);
        TlmRecord* record = store.Append();
        ASSERT_NE(record, nullptr);
        record->TimeText = "2018-05-12 14:39:37";
        // Only the case whose second instant ends in 8300 crosses into the next whole second, so
        // its time text reads :38.
        record->HeardBy = {{0, "2018-05-12 14:39:37", c.A}, {1, c.B == 1526135978300 ? "2018-05-12 14:39:38" : "2018-05-12 14:39:37", c.B}};
        EXPECT_EQ(HeardText(store, *record, test::German()), c.Heard);
    }
}

// Ticks in one second read apart: tenths, or finer where tenths read alike.
TEST(ChannelChart, SubSecondTicksCarryTenthsOrFiner)
{
    const std::int64_t s = 1526135066000;  // 23:04:26
    // Each case gives one instant per row, the label spacing and the labels expected. Digits grow
    // until neighbouring labelled rows read apart, 100 and 130 needing hundredths; an unknown row
    // between known ones leaves every label whole.
    const struct {
        std::vector<std::int64_t> Ms;
        int Every;
        std::vector<std::string> Labels;
    } cases[] = {
        {{s, s + 1000, s + 2000}, 1, {"23:04:26", "23:04:27", "23:04:28"}},  // whole seconds stay
        {{s + 100, s + 400, s + 950}, 1, {"23:04:26,1", "23:04:26,4", "23:04:26,9"}},
        {{s + 100, s + 130, s + 950}, 1, {"23:04:26,10", "23:04:26,13", "23:04:26,95"}},
        {{s + 100, s + 101, s + 1000}, 1, {"23:04:26,100", "23:04:26,101", "23:04:27,000"}},
        {{s + 100, s + 100, s + 950}, 1, {"23:04:26,1", "23:04:26,1", "23:04:26,9"}},  // one instant: nothing to tell
        {{s + 100, -1, s + 950}, 1, {"23:04:26", "23:04:26", "23:04:26"}},  // unknown in between: neighbours apart
        {{s + 100, s + 200, s + 300, s + 400}, 2, {"23:04:26,1", "23:04:26", "23:04:26,3", "23:04:26"}},
        {{-1, -1}, 1, {"23:04:26", "23:04:26"}},
    };
    for (const auto& c : cases) {
        // Labels start as whole-second times matching each instant, :27 from s + 1000 and :28 for
        // the first case's third row.
        std::vector<std::string> labels(c.Ms.size(), "23:04:26");
        for (std::size_t i = 0; i < c.Ms.size(); ++i) {
            labels[i] = c.Ms[i] >= s + 1000 ? "23:04:27" : labels[i];
        }
        if (c.Ms.size() == 3 && c.Ms[1] == s + 1000) {
            labels[2] = "23:04:28";
        }
        // Labels are edited in place; with Every 2 only rows 0 and 2 gain a fraction, rows 1 and 3
        // stay whole.
        AddSubSecondLabels(labels, c.Ms, c.Every, test::German());
        EXPECT_EQ(labels, c.Labels) << c.Ms[0] << " " << c.Ms[1];
    }
}

// The texts a value box is fitted to hold each channel's widest.
TEST(TextExtent, CandidatesReachTheEndsOfEachChannel)
{
    // The lambda reports whether a channel's candidate list holds an exact text.
    const auto has = [](int channel, const std::string& text, const LocaleFormat& locale) {
        const std::vector<std::string> texts = ShownTextCandidates(channel, locale);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has(0, "0xFFFF", LocaleFormat::C()));
    EXPECT_TRUE(has(1, "NORM", LocaleFormat::C()));
    EXPECT_TRUE(has(2, "4294967295", LocaleFormat::C()));
    EXPECT_TRUE(has(10, "ERR", LocaleFormat::C()));
    EXPECT_TRUE(has(46, "DISCHAR", LocaleFormat::C()));
    EXPECT_TRUE(has(17, "-14417.92", LocaleFormat::C()));  // -32768 * 0.44
    EXPECT_TRUE(has(41, "343206,80", test::German()));  // 65535 * 0.005237 * 1000
    EXPECT_TRUE(has(59, "4294967,30", test::German()));
    EXPECT_TRUE(has(58, "2106-02-07 06:28:15", LocaleFormat::C()));
    EXPECT_TRUE(has(58, "2088-12-28 22:58:58", LocaleFormat::C()));
    // Channel 60, past the last channel, yields no candidates.
    EXPECT_TRUE(ShownTextCandidates(60, LocaleFormat::C()).empty());

    // The counter candidates are checked for two texts, one with 5000 and one with 8888 in both
    // places.
    const std::vector<std::string> counters = CounterTextCandidates();
    EXPECT_NE(std::find(counters.begin(), counters.end(), "#5000 / 5000 !"), counters.end());
    EXPECT_NE(std::find(counters.begin(), counters.end(), "#8888 / 8888 !"), counters.end());
}

}  // namespace
}  // namespace velkar
