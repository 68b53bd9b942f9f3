#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/channel_table.h"
#include "decode/record_store.h"
#include "view/trend_series.h"

namespace velkar {

// A channel's limits; any of them may be missing.
struct ChannelLimits {
    std::optional<double> RedLow;
    std::optional<double> YellowLow;
    std::optional<double> YellowHigh;
    std::optional<double> RedHigh;

    bool Any() const { return RedLow || YellowLow || YellowHigh || RedHigh; }
};

struct LimitWarning {
    std::string File;
    int Line = 0;  // from 1
    std::string Reason;
};

// limits.ini of every folder read, later files counting last per key.
struct Limits {
    std::array<ChannelLimits, ChannelCount> Channels{};
    std::vector<LimitWarning> Warnings;
};

// Reads one limits.ini text into limits: "[<caption>]" sections (caption
// compared without regard to case) with red_low, yellow_low, yellow_high and
// red_high = <number> ('.' decimals), any subset; blank lines and lines
// starting with '#' or ';' are skipped; CR LF, LF or CR end a line. Every
// other line is counted as a warning and ignored; the rest still counts.
void ReadLimitsText(const std::string& text, const std::string& file, Limits& limits);

// "<file> line <n> ignored: <reason>", and " (<k> more lines ignored)"
// where there are more; empty without warnings.
std::string LimitWarningText(const std::vector<LimitWarning>& warnings);

enum class LimitLevel { Normal, YellowLow, YellowHigh, RedLow, RedHigh };

// Strictly beyond a limit is a violation; on it is not. Red is judged
// before yellow. NaN is Normal: it cannot be compared.
LimitLevel Classify(double value, const ChannelLimits& limits);

// "red low", "yellow high" ...; "normal".
const char* LevelText(LimitLevel level);

// The limit a level says was passed; none for Normal.
std::optional<double> LimitOf(LimitLevel level, const ChannelLimits& limits);

// The value and the limit it passed, with the same number of decimals (two
// at least, as the grid writes numbers, more where two would hide it): 8.004
// beyond yellow_high 8.0 gives "8.004" and "8.000", not "8.00" and "8.00".
struct ViolationNumbers {
    std::string Value;
    std::string Limit;  // empty for Normal
};
ViolationNumbers ViolationTexts(double value, LimitLevel level, const ChannelLimits& limits,
                                const LocaleFormat& locale);

struct Violation {
    int Record = 0;
    int Channel = 0;
    double Value = 0;
    LimitLevel Level = LimitLevel::Normal;
};

// The numbers of a list of violations, one per row, written alike for each
// channel: its values as the grid writes them, and where the grid writes a
// number, every value and limit of the channel with the same decimals (two
// as the grid, more where two would hide why one of them violates). The
// limit of a hex, count or date channel is written in the grid's form where
// it is whole; that of a channel the grid shows as words, as its number.
std::vector<ViolationNumbers> ViolationColumn(std::span<const Violation> rows,
                                              const std::array<ChannelLimits, ChannelCount>& limits,
                                              const LocaleFormat& locale);

// Every point of the timeline where a channel is beyond one of its limits,
// in timeline order, channels in the given order at each point.
std::vector<Violation> FindViolations(std::span<const TlmRecord> records, const TrendTimeline& timeline,
                                      std::span<const int> channels, const Limits& limits);

}  // namespace velkar
