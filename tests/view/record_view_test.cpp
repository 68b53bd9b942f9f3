/*
 * Checks how the record view writes a record's channels as text and how its state follows the
 * store. ChannelText applies each channel's rule: hex, mode words, on/off, dates or numbers. For
 * the mode channel the result depends on the text shown before. StoreWithModes builds a small
 * store, and the tests move RecordView::Position by hand before calling ShowRecord,
 * ScrollbarChanged or RefreshAfterFile. These fill Texts, Counter and OnboardTime for that record.
 * Because mode text carries over from the previous record, the order of scrolling changes what is
 * shown.
 */
#include <gtest/gtest.h>

#include "support/log_state.h"
#include "support/test_support.h"
#include "view/record_view.h"

namespace velkar {
namespace {

// Sets a single channel of a default record; the channel number is used as an index with no range
// check here.
TlmRecord RecordWith(int channel, double value)
{
    TlmRecord r;
    r.Values[static_cast<std::size_t>(channel)] = value;
    return r;
}

TEST(ChannelText, DisplayRules)
{
    // Rows by channel. Channel 0 is upper-case hex without padding. In channel 1, 1 is SAFE, 2 is
    // NORM, 3 repeats the word shown before, and 0 is empty. In channel 10, 0 and 1 are ERR, 21 is
    // ON and 22 is OFF. Channels 46 and 53 switch at 512. Channel 58 is a date through UnixToDate.
    // The float channels take two decimals.
    const struct {
        int Channel;
        double Value;
        const char* Shown;
        const char* Text;
    } cases[] = {
        {0, 0, "", "0x0"},
        {0, 171, "", "0xAB"},
        {0, 4660, "", "0x1234"},
        {0, 65535, "", "0xFFFF"},
        {1, 1, "", "SAFE"},
        {1, 2, "SAFE", "NORM"},
        {1, 3, "SAFE", "SAFE"},
        {1, 0, "", ""},
        {2, 0, "", "0"},
        {2, 4294967295.0, "", "4294967295"},
        {3, 0, "", "OFF"},
        {3, 255, "", "ON"},
        {9, 1, "", "ON"},
        {10, 0, "", "ERR"},
        {10, 1, "", "ERR"},
        {10, 21, "", "ON"},
        {10, 22, "", "OFF"},
        {11, 0, "x", "OFF"},
        {14, 7, "", "ON"},
        {46, 511, "", "CHAR"},
        {46, 512, "", "DISCHAR"},
        {53, 511, "", "OFF"},
        {53, 512, "", "ON"},
        {55, 0, "", "OFF"},
        {57, 65535, "", "ON"},
        {58, 0, "", "1970-01-01"},
        {58, 1526135977, "", "2018-05-12 14:39:37"},
        {58, 4294967295.0, "", "2106-02-07 06:28:15"},
        {15, -0.004, "", "0.00"},
        {43, 0 * 0.372434 - 273.15, "", "-273.15"},
        {44, 8.125, "", "8.13"},
        {59, 259200.5, "", "259200.50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelText(RecordWith(c.Channel, c.Value), c.Channel, c.Shown, LocaleFormat::C()), c.Text)
            << "channel " << c.Channel << " value " << c.Value;
    }
    // A German-style format built directly, so these checks need no installed system locale.
    const LocaleFormat german{",", "%d.%m.%Y", "%H:%M:%S", "de_DE.UTF-8"};
    EXPECT_EQ(ChannelText(RecordWith(43, -273.15), 43, "", german), "-273,15");
    EXPECT_EQ(ChannelText(RecordWith(58, 1526135977), 58, "", german), "12.05.2018 14:39:37");
    // CounterText joins a 1-based position and the record count.
    EXPECT_EQ(CounterText(1, 250), "#1 / 250");
}

// A store whose record i has packet ID i, mode modes[i - 1] and on-board time i * 86400.
test::LogState StoreWithModes(const std::vector<int>& modes)
{
    test::LogState state;
    test::FillStore(state.Store, static_cast<std::int64_t>(modes.size()));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // Edit takes 1-based record numbers, the same numbers the counter shows.
        TlmRecord& r = state.Store.Edit(i + 1);
        r.Values[0] = static_cast<double>(i + 1);
        r.Values[1] = modes[i];
        // Record 4 gets 4 × 86400 = 345600 s, which is midnight of 1970-01-05 and so is written as
        // a bare date.
        r.OnboardTime = static_cast<std::uint32_t>((i + 1) * 86400);
    }
    return state;
}

// With modes {1,3,2,3}, record 2's mode 3 keeps the SAFE of record 1. Record 3 shows NORM, and
// record 4's mode 3 keeps that NORM.
TEST(RecordView, ModeKeepsTheWordShownBefore)
{
    const LocaleFormat c = LocaleFormat::C();
    const test::LogState state = StoreWithModes({1, 3, 2, 3});
    RecordView view;
    ShowRecord(state.Store, view, c);
    EXPECT_EQ(view.Texts[1], "SAFE");
    view.Position = 2;
    ScrollbarChanged(state.Store, view, c);
    EXPECT_EQ(view.Texts[0], "0x2");
    EXPECT_EQ(view.Texts[1], "SAFE");
    view.Position = 3;
    ScrollbarChanged(state.Store, view, c);
    view.Position = 4;
    ScrollbarChanged(state.Store, view, c);
    EXPECT_EQ(view.Texts[1], "NORM");
    EXPECT_EQ(view.Counter, "#4 / 4");
    EXPECT_EQ(view.OnboardTime, "1970-01-05");

    // After the Open command emptied the texts, mode 3 shows nothing.
    view.Texts.fill("");
    // With the texts emptied, mode 3 has no word to keep. Channel 3 still reads OFF from its
    // default value of 0.
    view.Position = 2;
    ScrollbarChanged(state.Store, view, c);
    EXPECT_EQ(view.Texts[1], "");
    EXPECT_EQ(view.Texts[3], "OFF");
}

TEST(RecordView, ScrollbarRangeAndEmptyStore)
{
    const LocaleFormat c = LocaleFormat::C();
    test::LogState state = StoreWithModes(std::vector<int>(250, 2));
    RecordView view;
    // RefreshAfterFile after a load shows the record at the current position, here the first.
    RefreshAfterFile(state.Store, view, c);
    EXPECT_EQ(view.Counter, "#1 / 250");
    view.Position = 250;
    ScrollbarChanged(state.Store, view, c);
    EXPECT_EQ(view.Counter, "#250 / 250");
    // Record 250 has packet ID 250, written as 0xFA.
    EXPECT_EQ(view.Texts[0], "0xFA");

    // A new load with fewer records pulls the position down to the last one.
    test::FillStore(state.Store, 10);
    RefreshAfterFile(state.Store, view, c);
    // The position is clamped to the new record count.
    EXPECT_EQ(view.Position, 10);
    EXPECT_EQ(view.Counter, "#10 / 10");
    EXPECT_EQ(view.Texts[0], "0xA");

    // An empty store: the scrollbar's change leaves every text as it was ...
    state.Store.Clear();
    const RecordView before = view;
    ScrollbarChanged(state.Store, view, c);
    // Even with no records, the position is pulled to 1, while the texts stay untouched.
    EXPECT_EQ(view.Position, 1);
    EXPECT_EQ(view.Texts, before.Texts);
    EXPECT_EQ(view.Counter, before.Counter);
    EXPECT_EQ(view.OnboardTime, before.OnboardTime);

    // ... and ShowRecord shows no record from an earlier load.
    ShowRecord(state.Store, view, c);
    // ShowRecord on an empty store writes the counter as #1 / 0 and blanks the fields.
    EXPECT_EQ(view.Counter, "#1 / 0");
    EXPECT_EQ(view.Texts[0], "");
    EXPECT_EQ(view.OnboardTime, "");
}

}  // namespace
}  // namespace velkar
