// limits.ini: reading with counted warnings, classification, violations.
#include <gtest/gtest.h>

#include <cmath>

#include "support/test_support.h"
#include "view/limits.h"

using namespace velkar;

TEST(LimitsFile, ReadsSectionsAndAnySubsetOfKeys)
{
    Limits limits;
    // Mixed CRLF, LF and bare CR line ends, key case, spaces inside brackets, section case, a
    // leading plus and exponent form are all accepted, and lines starting with # or ; are skipped.
    ReadLimitsText("# battery\r\n[Batt Volt]\r\nred_low = 6.5\r\nYELLOW_LOW=7\r\n\r\n"
                   "[ batt temp ]\nred_high = +45\n; only one side\n[EPS Temp]\ryellow_high = -1e1\r",
                   "limits.ini", limits);
    EXPECT_TRUE(limits.Warnings.empty()) << LimitWarningText(limits.Warnings);
    // Section names map to channel indexes, Batt Volt to 44, Batt Temp to 47 and EPS Temp to 43;
    // keys not given stay empty.
    EXPECT_EQ(limits.Channels[44].RedLow, 6.5);
    EXPECT_EQ(limits.Channels[44].YellowLow, 7.0);
    EXPECT_FALSE(limits.Channels[44].YellowHigh);
    EXPECT_FALSE(limits.Channels[44].RedHigh);
    EXPECT_EQ(limits.Channels[47].RedHigh, 45.0);
    EXPECT_EQ(limits.Channels[43].YellowHigh, -10.0);
    // Any() is false for a channel with no limit set.
    EXPECT_FALSE(limits.Channels[0].Any());
}

TEST(LimitsFile, MalformedLinesAreCountedAndIgnoredTheRestCounts)
{
    Limits limits;
    ReadLimitsText("red_low = 1\n"            // 1: outside a section
                   "[Batt Volt]\n"
                   "red_low = 6,5\n"          // 3: decimal comma
                   "red_low = 6.0\n"
                   "orange_low = 3\n"         // 5: unknown key
                   "yellow_high 9\n"          // 6: no '='
                   "[No Such Channel]\n"      // 7: reported once for its section
                   "red_low = 1\n"
                   "red_high = 2\n"
                   "[Batt Temp\n"             // 10: unclosed
                   "[Batt Temp]\n"
                   "red_high = nan\n"         // 12: not finite
                   "red_high = 50 C\n"        // 13: trailing text
                   "yellow_high = 40\n",
                   "/etc/limits.ini", limits);
    std::vector<int> lines;
    for (const LimitWarning& w : limits.Warnings) lines.push_back(w.Line);
    EXPECT_EQ(lines, (std::vector<int>{1, 3, 5, 6, 7, 10, 12, 13}));
    // Valid lines around the bad ones still apply: the later red_low of 6.0 counts, and Batt Temp
    // keeps yellow_high while both bad red_high lines leave RedHigh unset.
    EXPECT_EQ(limits.Channels[44].RedLow, 6.0);
    EXPECT_EQ(limits.Channels[47].YellowHigh, 40.0);
    EXPECT_FALSE(limits.Channels[47].RedHigh);
    // The text names the file and the first warning and counts the rest: 8 warnings give "7 more
    // lines", 2 give the singular "1 more line".
    EXPECT_EQ(LimitWarningText(limits.Warnings),
              "/etc/limits.ini line 1 ignored: outside a [channel] section (7 more lines ignored)");
    limits.Warnings.resize(2);
    EXPECT_EQ(LimitWarningText(limits.Warnings),
              "/etc/limits.ini line 1 ignored: outside a [channel] section (1 more line ignored)");
    // No warnings give an empty text.
    EXPECT_EQ(LimitWarningText({}), "");
}

TEST(LimitsFile, ALaterFileCountsLastPerKey)
{
    Limits limits;
    // Reading into the same Limits merges per key: the second text overrides only red_high, and
    // red_low from the first read stays.
    ReadLimitsText("[Batt Volt]\nred_low = 6\nred_high = 9\n", "program", limits);
    ReadLimitsText("[Batt Volt]\nred_high = 8.8\n", "user", limits);
    EXPECT_EQ(limits.Channels[44].RedLow, 6.0);
    EXPECT_EQ(limits.Channels[44].RedHigh, 8.8);
}

TEST(LimitsClassify, Table)
{
    const std::optional<double> none;
    // Each case is a value, four optional limits and the expected level. A value on a limit stays
    // on the milder side, yellow equal to red gives red, NaN is Normal, infinities reach red, and
    // a missing side never triggers.
    struct Case {
        double value;
        std::optional<double> redLow, yellowLow, yellowHigh, redHigh;
        LimitLevel expected;
    } cases[] = {
        {5.0, 2, 4, 6, 8, LimitLevel::Normal},
        {4.0, 2, 4, 6, 8, LimitLevel::Normal},        // on the yellow limit
        {3.99, 2, 4, 6, 8, LimitLevel::YellowLow},
        {2.0, 2, 4, 6, 8, LimitLevel::YellowLow},     // on the red limit
        {1.99, 2, 4, 6, 8, LimitLevel::RedLow},
        {6.0, 2, 4, 6, 8, LimitLevel::Normal},
        {6.01, 2, 4, 6, 8, LimitLevel::YellowHigh},
        {8.0, 2, 4, 6, 8, LimitLevel::YellowHigh},
        {8.01, 2, 4, 6, 8, LimitLevel::RedHigh},
        {3.0, 4, 4, 6, 6, LimitLevel::RedLow},        // yellow equal to red: red
        {4.0, 4, 4, 6, 6, LimitLevel::Normal},
        {7.0, 4, 4, 6, 6, LimitLevel::RedHigh},
        {-100, none, none, 6, 8, LimitLevel::Normal}, // no low side
        {100, 2, 4, none, none, LimitLevel::Normal},  // no high side
        {100, none, none, 6, none, LimitLevel::YellowHigh},
        {100, none, none, none, none, LimitLevel::Normal},
        {NAN, 2, 4, 6, 8, LimitLevel::Normal},
        {-NAN, 2, 4, 6, 8, LimitLevel::Normal},
        {-20.5, -20, -10, 10, 20, LimitLevel::RedLow},  // negative values
        {-20.0, -20, -10, 10, 20, LimitLevel::YellowLow},
        {-10.0, -20, -10, 10, 20, LimitLevel::Normal},
        {-0.0, -20, -10, 0, 20, LimitLevel::Normal},
        {-15, none, -10, none, none, LimitLevel::YellowLow},
        {INFINITY, 2, 4, 6, 8, LimitLevel::RedHigh},
        {-INFINITY, 2, 4, 6, 8, LimitLevel::RedLow},
    };
    for (const Case& c : cases) {
        // Brace order of ChannelLimits is RedLow, YellowLow, YellowHigh, RedHigh.
        const ChannelLimits limits{c.redLow, c.yellowLow, c.yellowHigh, c.redHigh};
        EXPECT_EQ(Classify(c.value, limits), c.expected) << "value " << c.value;
    }
    // LevelText gives a lowercase phrase for a level.
    EXPECT_STREQ(LevelText(LimitLevel::RedHigh), "red high");
}

TEST(LimitsViolations, ValueAndLimitShowWhyTheValueViolates)
{
    const ChannelLimits l{6.5, 7.0, 8.0, 8.6};
    // Value and violated limit share one count of decimals, two at least, raised until they read
    // apart: 8.004 against 8 needs three, 8.0000004 seven, and 6.9951 three because at two it
    // reads 7.00.
    const struct {
        double Value;
        const char* Shown;
        const char* Limit;
    } cases[] = {
        {8.004, "8.004", "8.000"},   // two decimals would read 8.00 against 8.00
        {8.0000004, "8.0000004", "8.0000000"},
        {8.27, "8.27", "8.00"},
        {6.4999, "6.4999", "6.5000"},  // red low
        {6.9951, "6.995", "7.000"},    // yellow low: rounds to 7.00 at two
        {9.0, "9.00", "8.60"},
    };
    for (const auto& c : cases) {
        const ViolationNumbers texts = ViolationTexts(c.Value, Classify(c.Value, l), l, LocaleFormat::C());
        EXPECT_EQ(texts.Value, c.Shown) << c.Value;
        EXPECT_EQ(texts.Limit, c.Limit) << c.Value;
    }
    // A Normal value names no limit.
    EXPECT_EQ(ViolationTexts(7.5, LimitLevel::Normal, l, LocaleFormat::C()).Limit, "");
}

// A list writes each channel's values alike: the decimals the closest one
// needs for all of them, a status word as the grid writes it.
TEST(LimitsViolations, AListWritesEachChannelAlike)
{
    // Channels 47, 2 and 3 get only high sides; the rest stay without limits.
    std::array<ChannelLimits, ChannelCount> limits{};
    limits[44] = {6.5, 7.0, 8.0, 8.6};
    limits[47] = {std::nullopt, std::nullopt, 40.0, 45.5};
    limits[2] = {std::nullopt, std::nullopt, 100.0, 1000.5};
    limits[3] = {std::nullopt, std::nullopt, 0.0, std::nullopt};
    // Violation fields are record, channel, value and level.
    const std::vector<Violation> rows = {
        {1, 44, 8.01, LimitLevel::YellowHigh}, {2, 44, 8.004, LimitLevel::YellowHigh}, {3, 47, 41.25, LimitLevel::YellowHigh},
        {3, 44, 9.0, LimitLevel::RedHigh},     {4, 2, 2000, LimitLevel::RedHigh},      {5, 2, 150, LimitLevel::YellowHigh},
        {6, 3, 1, LimitLevel::YellowHigh},
    };
    // Channel 44's closest pair, 8.004 against 8, needs three decimals, so all its rows use three;
    // channel 47 uses two. Channel 2's values show as whole numbers, its limits as 1000,50 and
    // 100, and channel 3 writes its value as ON.
    const std::pair<const char*, const char*> expected[] = {
        {"8,010", "8,000"}, {"8,004", "8,000"}, {"41,25", "40,00"}, {"9,000", "8,600"},
        {"2000", "1000,50"}, {"150", "100"},   {"ON", "0"},
    };
    const std::vector<ViolationNumbers> texts = ViolationColumn(rows, limits, test::German());
    ASSERT_EQ(texts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(texts[i].Value, expected[i].first) << i;
        EXPECT_EQ(texts[i].Limit, expected[i].second) << i;
    }
}

TEST(LimitsViolations, InTimelineOrderForThePlottedChannels)
{
    // The vector holds records from index 0, while Violation.Record and t.Records count from 1.
    std::vector<TlmRecord> records(3);
    records[0].Values[44] = 5;   // red low
    records[1].Values[44] = 7.5;
    records[2].Values[44] = 9.5; // yellow high
    records[2].Values[47] = 99;  // not plotted
    TrendTimeline t;
    t.X = {1, 2, 3};
    // The timeline visits record 3, then 1, then 2, and findings follow this order rather than
    // storage order.
    t.Records = {3, 1, 2};
    Limits limits;
    // Channel 47's 99 breaks its red_high but is skipped, being absent from the plotted channels.
    ReadLimitsText("[Batt Volt]\nred_low=6\nyellow_high=9\n[Batt Temp]\nred_high=50\n", "l", limits);
    const std::vector<int> channels = {44};
    const auto found = FindViolations(records, t, channels, limits);
    // Record 2's 7.5 lies between 6 and 9 and adds nothing, leaving two findings.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Record, 3);
    EXPECT_EQ(found[0].Level, LimitLevel::YellowHigh);
    EXPECT_EQ(found[1].Record, 1);
    EXPECT_EQ(found[1].Value, 5.0);
    EXPECT_EQ(found[1].Level, LimitLevel::RedLow);
}
