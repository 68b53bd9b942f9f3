/*
 * Checks the channel table's captions and units, the starting state of the store and the reading,
 * and that the beacon layout agrees with the decoder. The layout tests decode plain 0-based frames
 * through DecodeFrame. They change the bytes of one field at a time to show that each channel
 * reads only its own bytes and that no two fields overlap. Then they work each field's FormulaText
 * by hand on random frames and require the decoder's value bit for bit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "decode/beacon_decoder.h"
#include "decode/beacon_layout.h"
#include "decode/channel_table.h"
#include "intake/window_link.h"
#include "support/log_state.h"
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
    // Channels 0 to 14 and five others carry no unit; the set of captions also checks that all 60
    // captions are distinct.
    const std::set<int> without = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 46, 53, 55, 57, 58};
    std::set<std::string_view> captions;
    for (int i = 0; i < ChannelCount; ++i) {
        EXPECT_EQ(ChannelTable[i].Unit.empty(), without.count(i) == 1) << i;
        captions.insert(ChannelTable[i].Caption);
    }
    EXPECT_EQ(captions.size(), 60u);
}

TEST(StoreAndReading, StartsEmptyAndInitChannelsOnlyEmptiesTheStore)
{
    test::LogState s;
    EXPECT_EQ(s.Store.RecordCount(), 0);
    EXPECT_EQ(s.Reading.FrameLength, 0u);
    EXPECT_TRUE(s.Reading.TimeText.empty());
    // FrameBuffer is indexed by frame position from 1, so index 0 is not checked.
    for (int p = 1; p <= 512; ++p) {
        ASSERT_EQ(s.Reading.FrameBuffer[p], 0);
    }

    test::FillStore(s.Store, 7);
    s.Reading.TimeText = "2018-05-12 14:39:37";
    s.Reading.FrameLength = 141;
    test::RecordingLink link;
    // InitChannels empties the store and tells the link once, but leaves the reading's time text
    // and frame length as they were.
    InitChannels(s.Store, link);
    EXPECT_EQ(s.Store.RecordCount(), 0);
    EXPECT_EQ(s.Reading.TimeText, "2018-05-12 14:39:37");
    EXPECT_EQ(s.Reading.FrameLength, 141u);
    EXPECT_EQ(link.Events, std::vector<std::string>{"label"});
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

std::array<double, ChannelCount> Decoded(const std::array<std::uint8_t, 141>& frame)
{
    TlmRecord record;
    // The frame is passed 0-based here, unlike the 1-based FrameBuffer that DecodeBeacon reads.
    DecodeFrame(frame.data(), {}, record);
    return record.Values;
}

// Each channel's field is where the decoder reads it: changing its bytes
// changes that channel alone, and a plain channel is its raw number.
TEST(BeaconLayout, FieldsAreWhereTheDecoderReads)
{
    std::array<std::uint8_t, 141> base{};
    for (std::size_t i = 0; i < base.size(); ++i) {
        // The pattern i * 7 + 3 wraps at 256 and gives neighbouring bytes different values.
        base[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const auto before = Decoded(base);
    // Maps each 1-based position, hence 142 entries, to the channel whose field holds it, or -1.
    std::array<int, 142> owner{};
    owner.fill(-1);
    for (int c = 0; c < ChannelCount; ++c) {
        const FieldLayout& field = BeaconLayout[static_cast<std::size_t>(c)];
        auto changed = base;
        for (int k = 0; k < field.Size; ++k) {
            // XOR with 0x5A changes every byte of the field; the index is Position - 1 + k because
            // the frame is 0-based while owner uses the 1-based position.
            changed[static_cast<std::size_t>(field.Position - 1 + k)] ^= 0x5A;
            // A position that is already owned means two fields overlap.
            EXPECT_EQ(owner[static_cast<std::size_t>(field.Position + k)], -1) << c;
            owner[static_cast<std::size_t>(field.Position + k)] = c;
        }
        const auto after = Decoded(changed);
        for (int o = 0; o < ChannelCount; ++o) {
            EXPECT_EQ(after[static_cast<std::size_t>(o)] != before[static_cast<std::size_t>(o)], o == c)
                << "field of channel " << c << ", channel " << o;
        }
        // A field whose formula is just raw must decode to its raw number unchanged.
        if (FormulaText(field) == "raw") {
            EXPECT_EQ(before[static_cast<std::size_t>(c)], static_cast<double>(RawValue(field, base.data()))) << c;
        }
    }
    // Bytes of no field change no channel.
    for (int p = 1; p <= 141; ++p) {
        if (owner[static_cast<std::size_t>(p)] >= 0) {
            continue;
        }
        auto changed = base;
        changed[static_cast<std::size_t>(p - 1)] ^= 0x5A;
        EXPECT_EQ(Decoded(changed), before) << "position " << p;
    }
    std::array<std::uint8_t, 141> negative{};
    // Positions 47 and 48 hold 0xFF 0xFE, which channel 15 reads signed as -2 and then scales by
    // 0.004.
    negative[46] = 0xFF;
    negative[47] = 0xFE;
    EXPECT_EQ(RawValue(BeaconLayout[15], negative.data()), -2);  // signed, at 47
    EXPECT_EQ(Decoded(negative)[15], -2 * 0.004);
}

// The formula a user reads in Frame Bytes, worked step by step from its
// text, gives the decoder's value to the bit.
double WorkFormula(const std::string& formula, double raw)
{
    // Reads the word raw, then operator and operand pairs, applying each at once in double so
    // every step rounds on its own; a "(seconds" word starts a note and ends the work. The
    // operators are the Unicode multiplication and minus signs, so an ASCII x or hyphen fails as
    // an unknown step.
    std::istringstream words(formula);
    std::string word;
    words >> word;  // "raw"
    double value = raw;
    while (words >> word) {
        std::string operand;
        if (word == "(seconds") {
            break;
        }
        words >> operand;
        const double x = std::strtod(operand.c_str(), nullptr);
        if (word == "\u00D7") {
            value = value * x;
        } else if (word == "/") {
            value = value / x;
        } else if (word == "\u2212") {
            value = value - x;
        } else {
            ADD_FAILURE() << "unknown step " << word << " in " << formula;
        }
    }
    return value;
}

TEST(BeaconLayout, FormulaTextsAgreeWithTheDecoderOnRandomFrames)
{
    // These texts fix the operator signs and their order: 0.0009775 then 1000 is two steps, not
    // one factor of 0.9775.
    EXPECT_EQ(FormulaText(BeaconLayout[25]), "raw \u00D7 0.0009775 \u00D7 1000");
    EXPECT_EQ(FormulaText(BeaconLayout[43]), "raw \u00D7 0.372434 \u2212 273.15");
    EXPECT_EQ(FormulaText(BeaconLayout[18]), "raw / 1100 \u00D7 100");
    EXPECT_EQ(FormulaText(BeaconLayout[58]), "raw (seconds since 1970)");
    // A fixed seed makes the 500 frames the same on every run.
    std::mt19937 random(20261213);
    std::array<std::uint8_t, 141> frame{};
    for (int round = 0; round < 500; ++round) {
        for (auto& byte : frame) {
            byte = static_cast<std::uint8_t>(random());
        }
        const auto values = Decoded(frame);
        for (int c = 0; c < ChannelCount; ++c) {
            const FieldLayout& field = BeaconLayout[static_cast<std::size_t>(c)];
            const double worked = WorkFormula(FormulaText(field), static_cast<double>(RawValue(field, frame.data())));
            // memcmp compares bit patterns, so even -0.0 against 0.0, which == treats as equal,
            // fails.
            ASSERT_EQ(std::memcmp(&worked, &values[static_cast<std::size_t>(c)], sizeof worked), 0)
                << "channel " << c << ": " << FormulaText(field);
        }
    }
}

}  // namespace
}  // namespace velkar
