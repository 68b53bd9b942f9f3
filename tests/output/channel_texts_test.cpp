#include "output/channel_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "decode/beacon_decoder.h"
#include "decode/beacon_layout.h"
#include "decode/record_store.h"
#include "decode/shortest_double.h"
#include "output/line_chunk.h"
#include "output/record_lines.h"

namespace velkar {
namespace {

std::string ToChars(double value)
{
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// A beacon with raw in every field of one or two bytes (its low byte in the
// one-byte fields) and wide in the four-byte ones.
std::array<std::uint8_t, FrameBytes> FrameWith(std::uint32_t raw, std::uint32_t wide)
{
    std::array<std::uint8_t, FrameBytes> frame{};
    for (const FieldLayout& field : BeaconLayout) {
        const std::uint32_t value = field.Size == 4 ? wide : raw;
        for (int k = 0; k < field.Size; ++k) {
            frame[static_cast<std::size_t>(field.Position - 1 + k)] =
                static_cast<std::uint8_t>(value >> (8 * (field.Size - 1 - k)));
        }
    }
    return frame;
}

// Lines with and without the kept texts, in both forms; counts the records
// whose lines differ, printing the first few.
class LineCompare {
public:
    LineCompare() { store_.AddSource("n0call.kss"); }

    void Check(const TlmRecord& record)
    {
        std::string plain, kept, plainCsv, keptCsv;
        AppendJsonLine(plain, store_, record, 7);
        AppendJsonLine(kept, store_, record, 7, &texts_);
        AppendAnalysisCsvLine(plainCsv, store_, record, 7);
        AppendAnalysisCsvLine(keptCsv, store_, record, 7, &texts_);
        if (plain != kept || plainCsv != keptCsv) {
            if (Differing++ < 5) {
                ADD_FAILURE() << plain << kept << plainCsv << keptCsv;
            }
        }
    }

    int Differing = 0;

private:
    RecordStore store_;
    ChannelTexts texts_;
};

TEST(ChannelTexts, EveryRawNumberOfEveryChannelAsBeforeAndAsToChars)
{
    LineCompare compare;
    TlmRecord record;
    int unlike = 0;
    // Twice: the texts are made on the first pass and taken on the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
            const auto frame = FrameWith(raw, raw * 65537u);
            DecodeFrame(frame.data(), {"2018-05-12 14:39:37", -1, 0}, record);
            compare.Check(record);
            if (pass == 0) {
                for (double value : record.Values) {
                    if (ShortestDouble(value, true) != ToChars(value) && unlike++ < 5) {
                        ADD_FAILURE() << ShortestDouble(value, true) << " != " << ToChars(value);
                    }
                }
            }
        }
    }
    EXPECT_EQ(compare.Differing, 0);
    EXPECT_EQ(unlike, 0);
}

TEST(ChannelTexts, FourByteFieldsAsBefore)
{
    LineCompare compare;
    TlmRecord record;
    std::mt19937 random(20261214);
    std::vector<std::uint32_t> wides = {0, 1, 9, 10, 999, 1000, 1001, 999999, 1000000, 4294967295u, 4294967000u};
    for (int i = 0; i < 20000; ++i) {
        wides.push_back(random());
    }
    for (std::uint32_t wide : wides) {
        const auto frame = FrameWith(wide & 0xFFFF, wide);
        DecodeFrame(frame.data(), {"2018-05-12 14:39:37", -1, 0}, record);
        compare.Check(record);
    }
    EXPECT_EQ(compare.Differing, 0);
}

// A kept text is its own value's only: records whose values were set apart
// from their frames, before and after the frame's texts were kept.
TEST(ChannelTexts, ValuesNotFromTheirFrameWrittenAsTheyAre)
{
    const double others[] = {0.0,
                             -0.0,
                             1.5,
                             -273.15,
                             1e300,
                             5e-324,
                             123456789012345678.0,
                             std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    LineCompare compare;
    TlmRecord record;
    const auto frame = FrameWith(0x8123, 0x80000001);
    for (double other : others) {
        for (int order = 0; order < 2; ++order) {
            DecodeFrame(frame.data(), {"2018-05-12 14:39:37", -1, 0}, record);
            TlmRecord changed = record;
            changed.Values.fill(other);
            compare.Check(order == 0 ? record : changed);
            compare.Check(order == 0 ? changed : record);
            compare.Check(changed);
        }
    }
    EXPECT_EQ(compare.Differing, 0);
}

// Where two texts part, with some of each around it.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    const std::size_t from = at < 80 ? 0 : at - 80;
    return "at " + std::to_string(at) + ":\n" + a.substr(from, 160) + "\n" + b.substr(from, 160);
}

// Chunks of lines come out as the lines written one by one, in both forms,
// merged or not: raw numbers that vary like noise (channels move to large
// pages on the way), values unlike their frame's, unknown reception times.
TEST(ChannelTexts, ChunksWriteTheLinesAsEachLineAlone)
{
    RecordStore store;
    const std::uint32_t sources[] = {store.AddSource("a,\"b\".kss"), store.AddSource("n0call.kss")};
    std::mt19937 random(29);
    TlmRecord record;
    for (const bool merged : {false, true}) {
        store.SetMerged(merged);
        for (const bool json : {true, false}) {
            ChannelTexts texts;
            LineChunk chunk(json);
            std::string expected, written, room;
            const auto writeChunk = [&] {
                room.resize(chunk.Room());
                written.append(room.data(), chunk.Write(room.data(), texts));
                chunk.Clear();
            };
            for (int i = 1; i <= 12000; ++i) {
                std::array<std::uint8_t, FrameBytes> frame;
                for (auto& byte : frame) {
                    byte = static_cast<std::uint8_t>(random());
                }
                DecodeFrame(frame.data(), {"2018-05-12 14:39:37", i % 3 == 0 ? -1 : 1526135977000 + i, sources[i % 2]},
                            record);
                if (i % 1000 == 0) {
                    record.Values[16] = i % 2000 == 0 ? std::nan("") : -0.0;
                }
                if (merged) {
                    record.HeardBy = {{sources[0], "2018-05-12 14:39:37"}, {sources[1], "x\"y"}};
                    record.Conflict = i % 2 == 0;
                }
                if (json) {
                    AppendJsonLine(expected, store, record, static_cast<std::uint64_t>(i));
                } else {
                    AppendAnalysisCsvLine(expected, store, record, static_cast<std::uint64_t>(i));
                }
                chunk.Add(store, record, static_cast<std::uint64_t>(i));
                if (chunk.Count() == 700) {
                    writeChunk();
                }
            }
            writeChunk();
            writeChunk();  // an empty one
            EXPECT_EQ(written.size(), expected.size()) << merged << json;
            EXPECT_TRUE(written == expected) << merged << json << " " << FirstDifference(written, expected);
        }
    }
}

}  // namespace
}  // namespace velkar
