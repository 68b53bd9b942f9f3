/*
 * Tests the beacon decoder on 141-byte frames: how fields are read by size and sign, how address
 * bytes become text, and what DecodeBeacon writes into the store and the reading. Frames are built
 * with BeaconBuilder or given as plain bytes. Load copies them into the reading's buffer, whose
 * positions count from 1. DecodeBeacon then turns the buffer into a record and tells the link the
 * address line. A fixture frame is checked against sixty values computed apart from the decoder,
 * and a full store is shown to count frames without writing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "decode/beacon_decoder.h"
#include "decode/beacon_layout.h"
#include "intake/window_link.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

using kiss::BeaconBuilder;
using kiss::Bytes;

// Copies the frame into FrameBuffer from index 1, so a buffer index equals a frame position; a
// failed ASSERT here only leaves Load, so the test is marked failed but its caller goes on.
void Load(test::LogState& s, const Bytes& frame)
{
    ASSERT_EQ(frame.size(), 141u);
    std::memcpy(s.Reading.FrameBuffer.data() + 1, frame.data(), frame.size());
    s.Reading.FrameLength = 141;
}

TEST(FieldReading, TwoAndFourByteFieldsAndTheirSign)
{
    // Each case gives the high byte first, then the low byte, and the value read signed and
    // unsigned: 0x80 0x00 gives -32768 signed but 32768 unsigned, since only the signed read takes
    // the top bit as a sign.
    struct Case {
        std::uint8_t hi, lo;
        int s16, u16;
    } cases[] = {
        {0xFF, 0xFE, -2, 65534},   {0x80, 0x00, -32768, 32768}, {0x7F, 0xFF, 32767, 32767},
        {0xFF, 0xFF, -1, 65535},   {0x00, 0x00, 0, 0},          {0x01, 0x00, 256, 256},
    };
    std::array<std::uint8_t, 141> frame{};
    // Position 24 counts from 1, so its two bytes are frame[23] and frame[24] of the 0-based array
    // that RawValue is given.
    const FieldLayout s16{24, 2, true, {}, DisplayKind::Number};
    const FieldLayout u16{24, 2, false, {}, DisplayKind::Number};
    for (const Case& c : cases) {
        frame[23] = c.hi;
        frame[24] = c.lo;
        EXPECT_EQ(RawValue(s16, frame.data()), c.s16) << int(c.hi) << " " << int(c.lo);
        EXPECT_EQ(RawValue(u16, frame.data()), c.u16) << int(c.hi) << " " << int(c.lo);
    }
    const std::uint8_t u32[][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}};
    const std::uint32_t expected[] = {4294967295u, 2147483648u, 0x12345678u};
    // A 4-byte field at position 26 covers frame[25] to frame[28]; 0x80 0 0 0 must read as
    // 2147483648, not as a negative number.
    const FieldLayout four{26, 4, false, {}, DisplayKind::Number};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(frame.data() + 25, u32[i], 4);
        EXPECT_EQ(RawValue(four, frame.data()), expected[i]);
    }
    // A single byte is never signed.
    frame[29] = 0xFF;
    // Channel 1's field is the single byte at position 30, which is frame[29].
    EXPECT_EQ(RawValue(BeaconLayout[1], frame.data()), 255);
}

TEST(AddressLine, RoundsHalvesToEven)
{
    // Each byte is halved and rounded half to even: 0x82 gives 65, 'A'; 65 gives 32.5, so 32, a
    // space; 67 gives 33.5, so 34, a quote; 255 gives 127.5, so 128, which is appended as three
    // bytes.
    const std::pair<int, std::string> cases[] = {
        {0x82, "A"}, {0x40, " "}, {65, " "}, {67, "\""}, {0, std::string(1, '\0')}, {254, "\x7F"},
        {255, "\xE2\x82\xAC"},  // code 128
    };
    for (const auto& [byte, text] : cases) {
        std::string out;
        AppendAddressCharacter(out, static_cast<std::uint8_t>(byte));
        EXPECT_EQ(out, text) << byte;
    }
}

TEST(DecodeBeacon, SourceThenDestinationWithPaddingKept)
{
    test::LogState s;
    test::RecordingLink link;
    Load(s, BeaconBuilder().Addresses("QX0ZZ", "CQ").Byte(1, 0x10).Frame());
    ASSERT_TRUE(DecodeBeacon(s.Store, s.Reading, link));
    // The source callsign comes first, padded to six with spaces, then " --> ", then the
    // destination padded the same way: 6 + 5 + 6 = 17 characters.
    EXPECT_EQ(s.Reading.AddressLine, "QX0ZZ  --> CQ    ");
    EXPECT_EQ(s.Reading.AddressLine.size(), 17u);
    // RecordingLink logs one event per call, so the decoder must send the address line exactly
    // once.
    EXPECT_EQ(link.Events, std::vector<std::string>{"address QX0ZZ  --> CQ    "});
}

TEST(DecodeBeacon, AllZeroFrame)
{
    test::LogState s;
    WindowLink link;
    Load(s, Bytes(141, 0));
    ASSERT_TRUE(DecodeBeacon(s.Store, s.Reading, link));
    ASSERT_EQ(s.Store.RecordCount(), 1);
    const TlmRecord& r = s.Store.Edit(1);
    EXPECT_EQ(r.OnboardTime, 0u);
    // Zero raw bytes give zero on every channel except those whose formula subtracts a constant:
    // 43 and 47 give -273.15, and 52, 54 and 56 give -238.57.
    for (int c = 0; c < 60; ++c) {
        double expected = 0;
        if (c == 43 || c == 47) {
            expected = -273.15;
        } else if (c == 52 || c == 54 || c == 56) {
            expected = -238.57;
        }
        EXPECT_EQ(r.Values[c], expected) << c;
    }
    // A zero address byte halves to zero, so each callsign is six NUL characters rather than
    // spaces.
    EXPECT_EQ(s.Reading.AddressLine, std::string(6, '\0') + " --> " + std::string(6, '\0'));
    EXPECT_TRUE(r.TimeText.empty());
}

// A logged beacon frame, positions 1 to 141: CQ from QX0VEL, signed and
// unsigned extremes, raw 65 for BCR1A Curr, the other bytes random, except
// that every two-step channel holds a raw value for which the two roundings
// differ from a folded constant, swapped steps or one fused rounding.
constexpr std::uint8_t GoldenFrame[141] = {
    0x00, 0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x60, 0xA2, 0xB0, 0x60, 0xAC,
    0x8A, 0x98, 0x61, 0x03, 0xF0, 0xA5, 0x81, 0xAB, 0x13, 0x7B, 0x68, 0x56,
    0x35, 0x80, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0x9D,
    0x90, 0x82, 0x40, 0xD1, 0x7C, 0x47, 0xE3, 0x3B, 0x43, 0x64, 0xFF, 0xFF,
    0x80, 0x00, 0x7F, 0xFF, 0x1E, 0x92, 0x94, 0x29, 0x5D, 0x3C, 0x6D, 0x1E,
    0xE2, 0xF7, 0x0A, 0x19, 0xCB, 0x90, 0x00, 0x41, 0xB3, 0xEB, 0x73, 0x9D,
    0xBD, 0x7D, 0x56, 0x05, 0xDB, 0x1D, 0xD1, 0xA2, 0x66, 0x9E, 0xA3, 0xF9,
    0xDD, 0xE7, 0x17, 0x7F, 0xCF, 0xE9, 0x59, 0xA1, 0xC3, 0xE1, 0xB7, 0x20,
    0x99, 0xFE, 0xB9, 0xA9, 0x5D, 0xA8, 0x94, 0x47, 0xED, 0x81, 0x0E, 0xDB,
    0xFF, 0xFF, 0xD5, 0x76, 0xF1, 0xC2, 0x30, 0x90, 0x0C, 0x4D, 0xF8, 0x25,
    0x92, 0xAE, 0x64, 0xA9, 0x64, 0x4B, 0x8F, 0x97, 0xDC, 0x1F, 0x3A, 0x89,
    0x6F, 0x44, 0x0C, 0xDA, 0xFF, 0xFF, 0xFF, 0xFF, 0x0E,
};

// Its 60 values, computed apart from the decoder from the bytes above and the
// beacon layout's order of operations, one double rounding per step, printed
// with %.17g.
constexpr double GoldenValues[ChannelCount] = {
    22069,  // 0
    1,  // 1
    4294967295,  // 2
    219,  // 3
    157,  // 4
    144,  // 5
    130,  // 6
    64,  // 7
    209,  // 8
    124,  // 9
    71,  // 10
    227,  // 11
    59,  // 12
    67,  // 13
    100,  // 14
    -0.0040000000000000001,  // 15
    -131.072,  // 16
    14417.48,  // 17
    711.45454545454538,  // 18
    -2509.727272727273,  // 19
    243.55102040816328,  // 20
    1943.2347826086957,  // 21
    -517.07826086956527,  // 22
    179.82608695652175,  // 23
    1297.5888,  // 24
    63.537500000000009,  // 25
    45022.672500000008,  // 26
    736.96529999999996,  // 27
    47417.547500000008,  // 28
    21525.527500000004,  // 29
    1396.7157,  // 30
    52458.515000000007,  // 31
    25678.925000000003,  // 32
    615498.55058899999,  // 33
    510.87426969899997,  // 34
    7985.1952050000009,  // 35
    70658.689075000017,  // 36
    120162.96500000001,  // 37
    450.20180999999997,  // 38
    245510.56000000003,  // 39
    231.21003000000002,  // 40
    248909.37300000002,  // 41
    103.360536,  // 42
    13864.072206000001,  // 43
    546.78339299999993,  // 44
    55762.464870999996,  // 45
    65535,  // 46
    20078.878363999997,  // 47
    82161.883830000006,  // 48
    72.913679999999999,  // 49
    4180.4455029999999,  // 50
    273.85627499999998,  // 51
    14691.310000000001,  // 52
    25769,  // 53
    9969.8100000000013,  // 54
    36759,  // 55
    22166.587600000003,  // 56
    14985,  // 57
    1866730714,  // 58
    4294967.2949999999,  // 59
};

TEST(DecodeBeacon, FixtureFrameMatchesTheGoldenTable)
{
    test::LogState s;
    // The reading's TimeText is copied into the record the decode creates.
    s.Reading.TimeText = "2018-05-12 14:39:37";
    test::RecordingLink link;
    Load(s, Bytes(std::begin(GoldenFrame), std::end(GoldenFrame)));
    ASSERT_TRUE(DecodeBeacon(s.Store, s.Reading, link));
    const TlmRecord& r = s.Store.Edit(1);
    for (int c = 0; c < ChannelCount; ++c) {
        EXPECT_EQ(r.Values[c], GoldenValues[c]) << "channel " << c;
    }
    // Frame bytes at positions 26 to 29 are 0x80 0 0 0, read unsigned as OnboardTime.
    EXPECT_EQ(r.OnboardTime, 2147483648u);
    EXPECT_EQ(r.TimeText, "2018-05-12 14:39:37");
    EXPECT_EQ(s.Reading.AddressLine, "QX0VEL --> CQ    ");

    // Two roundings, not one: 65 * 0.0009775 * 1000 differs from 65 * 0.9775.
    EXPECT_NE(r.Values[25], 65 * 0.9775);
}

TEST(DecodeBeacon, UnsignedFieldsNeverGoNegative)
{
    test::LogState s;
    WindowLink link;
    // Both fields are all ones; read signed they would be -1 and give negative values.
    Load(s, BeaconBuilder().U16(65, 0xFFFF).U16(109, 0xFFFF).Frame());
    DecodeBeacon(s.Store, s.Reading, link);
    EXPECT_EQ(s.Store.Edit(1).Values[24], 1631.8215);
    EXPECT_EQ(s.Store.Edit(1).Values[46], 65535.0);
}

TEST(DecodeBeacon, ReusedSlotIsOverwrittenWhole)
{
    test::LogState s;
    WindowLink link;
    s.Reading.TimeText = "old";
    // The first decode fills record slot 1 with nonzero values and the time text "old"; after
    // Clear, the all-zero frame must overwrite every part of that slot, not only the fields it
    // sets.
    Load(s, BeaconBuilder().U16(24, 7).U32(26, 5).Byte(30, 2).U16(105, 900).Frame());
    DecodeBeacon(s.Store, s.Reading, link);
    s.Store.Clear();
    s.Reading.TimeText.clear();
    Load(s, Bytes(141, 0));
    DecodeBeacon(s.Store, s.Reading, link);
    ASSERT_EQ(s.Store.RecordCount(), 1);
    const TlmRecord& r = s.Store.Edit(1);
    EXPECT_EQ(r.TimeText, "");
    EXPECT_EQ(r.OnboardTime, 0u);
    EXPECT_EQ(r.Values[0], 0.0);
    EXPECT_EQ(r.Values[1], 0.0);
    EXPECT_EQ(r.Values[44], 0.0);
}

TEST(DecodeBeacon, FullStoreCountsWithoutWriting)
{
    test::LogState s;
    WindowLink link;
    Load(s, BeaconBuilder().U16(24, 1).Frame());
    // Positions 24 and 25 hold channel 0, high byte first, so record i + 1 stores i in Values[0];
    // the store keeps its first records, so after MaxRecords decodes it is full.
    for (int i = 0; i < MaxRecords; ++i) {
        s.Reading.FrameBuffer[25] = static_cast<std::uint8_t>(i);
        s.Reading.FrameBuffer[24] = static_cast<std::uint8_t>(i >> 8);
        ASSERT_TRUE(DecodeBeacon(s.Store, s.Reading, link));
    }
    const std::string lastLine = s.Reading.AddressLine;
    // This change would alter the address line if a refused frame were still decoded, so an
    // unchanged AddressLine shows the decoder stops before writing anything.
    s.Reading.FrameBuffer[9] = 0x82;
    EXPECT_FALSE(DecodeBeacon(s.Store, s.Reading, link));
    EXPECT_FALSE(DecodeBeacon(s.Store, s.Reading, link));
    EXPECT_EQ(s.Store.RecordCount(), 5000);
    EXPECT_EQ(s.Store.Skipped(), 2u);
    EXPECT_EQ(s.Reading.AddressLine, lastLine);
    EXPECT_EQ(s.Store.Edit(1).Values[0], 0.0);
    EXPECT_EQ(s.Store.Edit(5000).Values[0], 4999.0);
}

}  // namespace
}  // namespace velkar
