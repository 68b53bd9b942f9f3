#include <gtest/gtest.h>

#include <set>

#include "decode/channel_table.h"
#include "decode/shared_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

TEST(ChannelTable, TextsThatAreEasyToGetWrong)
{
    EXPECT_EQ(ChannelTable[0].Caption, "Packet ID");
    EXPECT_EQ(ChannelTable[18].Unit, "\xC2\xB5T");  // micro sign U+00B5
    EXPECT_EQ(ChannelTable[20].Unit, "\xC2\xB5T");
    EXPECT_EQ(ChannelTable[33].Caption, "Diode Out Cur");
    EXPECT_EQ(ChannelTable[34].Caption, "Diode Out Volt");
    EXPECT_EQ(ChannelTable[43].Unit, "C");
    EXPECT_EQ(ChannelTable[44].Caption, "Batt Volt");
    EXPECT_EQ(ChannelTable[52].Caption, "Batt 1 Temp");
    EXPECT_EQ(ChannelTable[54].Caption, "Batt2 Temp");
    EXPECT_EQ(ChannelTable[56].Caption, "Batt 3 Temp");
    EXPECT_EQ(ChannelTable[59].Caption, "OBC Uptime");
    EXPECT_EQ(ChannelTable[59].Unit, "sn");
}

TEST(ChannelTable, ExactlyTheListedChannelsHaveNoUnit)
{
    const std::set<int> without = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 46, 53, 55, 57, 58};
    std::set<std::string_view> captions;
    for (int i = 0; i < ChannelCount; ++i) {
        EXPECT_EQ(ChannelTable[i].Unit.empty(), without.count(i) == 1) << i;
        captions.insert(ChannelTable[i].Caption);
    }
    EXPECT_EQ(captions.size(), 60u);
}

TEST(SharedState, StartsEmptyAndInitChannelsOnlyResetsTheCount)
{
    SharedState s;
    ASSERT_EQ(s.Records.size(), 5001u);
    EXPECT_EQ(s.RecordCount, 0);
    EXPECT_EQ(s.FrameLength, 0u);
    EXPECT_TRUE(s.TimeText.empty());
    for (int p = 1; p <= 512; ++p) {
        ASSERT_EQ(s.FrameBuffer[p], 0);
    }

    s.RecordCount = 7;
    s.Records[3].OnboardTime = 99;
    s.TimeText = "2018-05-12 14:39:37";
    s.FrameLength = 141;
    test::RecordingLink link;
    InitChannels(s, link);
    EXPECT_EQ(s.RecordCount, 0);
    EXPECT_EQ(s.Records[3].OnboardTime, 99u);
    EXPECT_EQ(s.TimeText, "2018-05-12 14:39:37");
    EXPECT_EQ(s.FrameLength, 141u);
    EXPECT_EQ(link.Events, std::vector<std::string>{"label"});
}

}  // namespace
}  // namespace velkar
