#include <gtest/gtest.h>

#include <cstdio>

#include "view/channel_chart.h"

namespace velkar {
namespace {

TEST(ChannelChart, CaptionsAndHighlight)
{
    EXPECT_EQ(FrameCaption(44), "Batt Volt (V)");
    EXPECT_EQ(FrameCaption(0), "Packet ID ()");
    EXPECT_EQ(FrameCaption(46), "Batt Curr Dir ()");
    EXPECT_EQ(FrameCaption(53), "Batt 1 Heater ()");
    EXPECT_EQ(FrameCaption(58), "Transp Act Time ()");
    EXPECT_EQ(FrameCaption(18), "Magn X (\u00B5T)");
    EXPECT_EQ(ValueBoxBackground(44, 44), 0xC0FFFFu);
    EXPECT_EQ(ValueBoxBackground(43, 44), 0xFFFFFFu);
}

TEST(ChannelChart, LabelSpacingRoundsHalvesToEven)
{
    const std::pair<int, int> cases[] = {{41, 1},  {59, 1},  {60, 2},  {99, 2},   {100, 2},
                                         {101, 3}, {140, 4}, {180, 4}, {220, 6}, {5000, 125}};
    for (const auto& [rows, n] : cases) {
        EXPECT_EQ(LabelSpacing(rows), n) << rows;
    }
}

TEST(ChannelChart, RowLabelIsTheTimeOfDay)
{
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
    SharedState state;
    for (int i = 1; i <= 60; ++i) {
        TlmRecord& r = state.Records[static_cast<std::size_t>(i)];
        r.Values[58] = 1526135977.0 + i;
        r.Values[0] = 4660;
        char time[32];
        std::snprintf(time, sizeof time, "2018-05-12 14:%02d:00", i);
        r.TimeText = i == 2 ? "" : time;
    }
    ChartData chart;
    state.RecordCount = 40;
    ASSERT_TRUE(BuildChart(state, 58, chart));
    EXPECT_EQ(chart.Legend, "Transp Act Time");
    EXPECT_TRUE(chart.AutoScale);
    ASSERT_EQ(chart.Values.size(), 40u);
    EXPECT_EQ(chart.Values[0], 1526135978.0);
    EXPECT_EQ(chart.Labels[0], "14:01:00");
    EXPECT_EQ(chart.Labels[1], "");

    state.RecordCount = 60;
    ASSERT_TRUE(BuildChart(state, 0, chart));
    EXPECT_FALSE(chart.AutoScale);
    EXPECT_EQ(chart.LabelEvery, 2);
    EXPECT_EQ(chart.Values, std::vector<double>(60, 4660.0));
    EXPECT_EQ(chart.Labels.size(), 60u);

    // An empty store names the series and builds nothing more.
    state.EmptyStore();
    EXPECT_FALSE(BuildChart(state, 44, chart));
    EXPECT_EQ(chart.Legend, "Batt Volt");
    EXPECT_EQ(chart.Values.size(), 60u);
}

}  // namespace
}  // namespace velkar
