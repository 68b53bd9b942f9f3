#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/record_store.h"
#include "view/locale_format.h"

namespace velkar {

// Value box backgrounds, 0xBBGGRR.
constexpr std::uint32_t ChosenBackground = 0xC0FFFF;
constexpr std::uint32_t PlainBackground = 0xFFFFFF;

// The background of Text1(channel) while chosen is the chosen channel.
std::uint32_t ValueBoxBackground(int channel, int chosen);

// "Batt Volt (V)", "Packet ID ()"
std::string FrameCaption(int channel);
// "Batt Volt (V)", "Packet ID": a channel without a unit by its caption alone.
std::string ChannelName(int channel);

// One category label every N rows: rows / 40, a half to the even neighbour.
// Used above 40 rows; 1 otherwise.
int LabelSpacing(int rows);

// Characters 12 to 19 (from 1) of a reception time text: its time of day.
std::string RowLabel(const std::string& timeText);

struct ChartData {
    int Channel = -1;
    std::string Legend;
    std::string Unit;
    std::vector<double> Values;
    std::vector<std::string> Labels;
    // Whole reception time texts, for the hover.
    std::vector<std::string> ReceptionTimes;
    // Whether a binary stamp gave the time, which is then known to be UTC.
    std::vector<bool> ReceptionUtc;
    // Merged logs: the stations that heard each row, "A.kss, B.kss".
    std::vector<std::string> Stations;
    bool AutoScale = true;
    int LabelEvery = 1;
};

// The labels of the rows that carry a tick (every `every` rows from the
// first) where two neighbouring ticks would read alike: with tenths of a
// second, or hundredths or thousandths where tenths still read alike, for
// every row whose instant (ms, -1 where unknown) is known. Ticks of the same
// instant, or of unknown ones, stay as they are.
void AddSubSecondLabels(std::vector<std::string>& labels, const std::vector<std::int64_t>& ms, int every,
                        const LocaleFormat& locale);

// The chart of one channel over all records: the stored values, not their
// texts. An empty store sets the legend only and returns false; the rest of
// chart keeps what it held.
bool BuildChart(const RecordStore& store, int channel, ChartData& chart, const LocaleFormat& locale);

// What hovering over row (from 1) shows: "#12  2018-05-12 14:39:47" (with
// " UTC" where a binary stamp gave the time), a line
// break, then the value as the grid writes it (words and hex for status
// words) with the unit, and for merged logs the stations that heard it,
// each with its time. Empty outside the rows.
std::string HoverText(const ChartData& chart, int row, const LocaleFormat& locale);

}  // namespace velkar
