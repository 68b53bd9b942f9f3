#include <gtest/gtest.h>

#include <cstring>

#include "decode/beacon_decoder.h"
#include "decode/shared_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

using kiss::BeaconBuilder;
using kiss::Bytes;

void Load(SharedState& s, const Bytes& frame)
{
    ASSERT_EQ(frame.size(), 141u);
    std::memcpy(s.FrameBuffer.data() + 1, frame.data(), frame.size());
    s.FrameLength = 141;
}

TEST(ByteReaders, TwoAndFourByteFields)
{
    struct Case {
        std::uint8_t hi, lo;
        int s16, u16;
    } cases[] = {
        {0xFF, 0xFE, -2, 65534},   {0x80, 0x00, -32768, 32768}, {0x7F, 0xFF, 32767, 32767},
        {0xFF, 0xFF, -1, 65535},   {0x00, 0x00, 0, 0},          {0x01, 0x00, 256, 256},
    };
    SharedState s;
    for (const Case& c : cases) {
        s.FrameBuffer[24] = c.hi;
        s.FrameBuffer[25] = c.lo;
        EXPECT_EQ(ReadS16BE(s, 24), c.s16) << int(c.hi) << " " << int(c.lo);
        EXPECT_EQ(ReadU16BE(s, 24), c.u16) << int(c.hi) << " " << int(c.lo);
    }
    const std::uint8_t u32[][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}};
    const std::uint32_t expected[] = {4294967295u, 2147483648u, 0x12345678u};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(s.FrameBuffer.data() + 26, u32[i], 4);
        EXPECT_EQ(ReadU32BE(s, 26), expected[i]);
    }
}

TEST(ByteReaders, AssembleBytesSignsOnlyTheTopByteInSignedMode)
{
    std::array<std::uint8_t, 5> b{0, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(AssembleBytes(b, 1, 2, false), -1.0);
    EXPECT_EQ(AssembleBytes(b, 1, 2, true), 65535.0);
    EXPECT_EQ(AssembleBytes(b, 1, 1, false), 255.0);  // a single byte is never signed
}

TEST(AddressLine, RoundsHalvesToEven)
{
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
    SharedState s;
    test::RecordingLink link;
    Load(s, BeaconBuilder().Addresses("QX0ZZ", "CQ").Byte(1, 0x10).Frame());
    ASSERT_TRUE(DecodeBeacon(s, link));
    EXPECT_EQ(s.AddressLine, "QX0ZZ  --> CQ    ");
    EXPECT_EQ(s.AddressLine.size(), 17u);
    EXPECT_EQ(link.Events, std::vector<std::string>{"address QX0ZZ  --> CQ    "});
}

TEST(DecodeBeacon, AllZeroFrame)
{
    SharedState s;
    WindowLink link;
    Load(s, Bytes(141, 0));
    ASSERT_TRUE(DecodeBeacon(s, link));
    ASSERT_EQ(s.RecordCount, 1);
    const TlmRecord& r = s.Records[1];
    EXPECT_EQ(r.OnboardTime, 0u);
    for (int c = 0; c < 60; ++c) {
        double expected = 0;
        if (c == 43 || c == 47) {
            expected = -273.15;
        } else if (c == 52 || c == 54 || c == 56) {
            expected = -238.57;
        }
        EXPECT_EQ(r.Values[c], expected) << c;
    }
    EXPECT_EQ(s.AddressLine, std::string(6, '\0') + " --> " + std::string(6, '\0'));
    EXPECT_TRUE(r.TimeText.empty());
}

// Each channel's raw field and the stored double, computed one rounded
// operation at a time in the order the beacon layout gives.
TEST(DecodeBeacon, EveryChannelBitExact)
{
    BeaconBuilder b;
    b.U16(24, 4660).U32(26, 2147483648u).Byte(30, 1).U32(31, 4294967295u);
    for (int k = 3; k <= 14; ++k) {
        b.Byte(32 + k, static_cast<std::uint8_t>(200 + k));
    }
    const std::int16_t signedRaw[9] = {-1, -32768, 32767, 1234, -1234, 29, -7, 100, 32767};
    for (int k = 15; k <= 23; ++k) {
        b.S16(47 + 2 * (k - 15), signedRaw[k - 15]);
    }
    for (int k = 24; k <= 57; ++k) {
        b.U16(65 + 2 * (k - 24), static_cast<std::uint16_t>(k == 25 ? 65 : 1000 + 977 * k));
    }
    b.U32(133, 1526135977u).U32(137, 4294967295u);
    // Bytes no channel reads.
    b.Byte(8, 0x77).Byte(15, 0x55).Byte(141, 0xAA);
    for (int p = 16; p <= 23; ++p) {
        b.Byte(p, 0x99);
    }

    SharedState s;
    s.TimeText = "2018-05-12 14:39:37";
    WindowLink link;
    Load(s, b.Frame());
    ASSERT_TRUE(DecodeBeacon(s, link));
    const TlmRecord& r = s.Records[1];
    const auto& v = r.Values;
    auto u = [](int k) { return static_cast<double>(k == 25 ? 65 : 1000 + 977 * k); };
    auto sr = [&](int k) { return static_cast<double>(signedRaw[k - 15]); };

    EXPECT_EQ(r.OnboardTime, 2147483648u);
    EXPECT_EQ(r.TimeText, "2018-05-12 14:39:37");
    EXPECT_EQ(v[0], 4660.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 4294967295.0);
    for (int k = 3; k <= 14; ++k) {
        EXPECT_EQ(v[k], 200.0 + k) << k;
    }
    EXPECT_EQ(v[15], -0.004);
    EXPECT_EQ(v[16], -32768 * 0.004);
    EXPECT_EQ(v[17], 32767 * 0.44);
    EXPECT_EQ(v[18], 1234.0 / 1100 * 100);
    EXPECT_EQ(v[19], -1234.0 / 1100 * 100);
    EXPECT_EQ(v[20], 29.0 / 9800 * 100);
    EXPECT_EQ(v[21], sr(21) / 14.375);
    EXPECT_EQ(v[22], sr(22) / 14.375);
    EXPECT_EQ(v[23], sr(23) / 14.375);

    const double mul[] = {0.0249, 0, 0, 0.0249, 0, 0, 0.0249, 0, 0, 14.662757, 0.008993157, 0, 0, 0, 0.008978, 0,
                          0.005865, 0, 0.004311, 0, 0.008993, 14.662757, 1, 0, 1.327547, 0.005865, 1.327547,
                          0.004311, 0, 1, 0, 1, 0, 1};
    for (int k = 24; k <= 57; ++k) {
        double expected = 0;
        switch (k) {
        case 25: case 26: case 28: case 29: case 31: case 32:
            expected = (u(k) * 0.0009775) * 1000;
            break;
        case 35: case 36:
            expected = (u(k) * 0.001327547) * 1000;
            break;
        case 37: case 39: case 41:
            expected = (u(k) * 0.005237) * 1000;
            break;
        case 43: case 47:
            expected = u(k) * 0.372434 - 273.15;
            break;
        case 52: case 54: case 56:
            expected = u(k) * 0.3976 - 238.57;
            break;
        default:
            expected = u(k) * mul[k - 24];
        }
        EXPECT_EQ(v[k], expected) << k;
    }
    EXPECT_EQ(v[58], 1526135977.0);
    EXPECT_EQ(v[59], 4294967.295);

    // Two roundings, not one: 65 * 0.0009775 * 1000 differs from 65 * 0.9775.
    EXPECT_EQ(v[25], 63.53750000000001);
    EXPECT_NE(v[25], 65 * 0.9775);
}

TEST(DecodeBeacon, UnsignedFieldsNeverGoNegative)
{
    SharedState s;
    WindowLink link;
    Load(s, BeaconBuilder().U16(65, 0xFFFF).U16(109, 0xFFFF).Frame());
    DecodeBeacon(s, link);
    EXPECT_EQ(s.Records[1].Values[24], 1631.8215);
    EXPECT_EQ(s.Records[1].Values[46], 65535.0);
}

TEST(DecodeBeacon, ReusedSlotIsOverwrittenWhole)
{
    SharedState s;
    WindowLink link;
    s.TimeText = "old";
    Load(s, BeaconBuilder().U16(24, 7).U32(26, 5).Byte(30, 2).U16(105, 900).Frame());
    DecodeBeacon(s, link);
    s.EmptyStore();
    s.TimeText.clear();
    Load(s, Bytes(141, 0));
    DecodeBeacon(s, link);
    ASSERT_EQ(s.RecordCount, 1);
    const TlmRecord& r = s.Records[1];
    EXPECT_EQ(r.TimeText, "");
    EXPECT_EQ(r.OnboardTime, 0u);
    EXPECT_EQ(r.Values[0], 0.0);
    EXPECT_EQ(r.Values[1], 0.0);
    EXPECT_EQ(r.Values[44], 0.0);
}

TEST(DecodeBeacon, FullStoreCountsWithoutWriting)
{
    SharedState s;
    WindowLink link;
    Load(s, BeaconBuilder().U16(24, 1).Frame());
    for (int i = 0; i < MaxRecords; ++i) {
        s.FrameBuffer[25] = static_cast<std::uint8_t>(i);
        s.FrameBuffer[24] = static_cast<std::uint8_t>(i >> 8);
        ASSERT_TRUE(DecodeBeacon(s, link));
    }
    const std::string lastLine = s.AddressLine;
    s.FrameBuffer[9] = 0x82;
    EXPECT_FALSE(DecodeBeacon(s, link));
    EXPECT_FALSE(DecodeBeacon(s, link));
    EXPECT_EQ(s.RecordCount, 5000);
    EXPECT_EQ(s.SkippedBeacons, 2u);
    EXPECT_EQ(s.AddressLine, lastLine);
    EXPECT_EQ(s.Records[1].Values[0], 0.0);
    EXPECT_EQ(s.Records[5000].Values[0], 4999.0);
    EXPECT_EQ(s.Records[0].Values[0], 0.0);  // slot 0 never written
}

}  // namespace
}  // namespace velkar
