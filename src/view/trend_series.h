#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "decode/record_store.h"
#include "view/locale_format.h"

namespace velkar {

// What the Trends window's x axis measures.
enum class TrendAxis { ReceptionTime, RecordNumber };

// Most channels the Trends window plots at once.
constexpr int MaxTrendChannels = 8;
// A line breaks where a step exceeds this many median steps.
constexpr double DefaultGapFactor = 3.0;

// A run of records without a break.
struct TrendPass {
    std::size_t First = 0;  // index into TrendTimeline::X
    std::size_t Last = 0;   // inclusive
    double Start = 0;
    double End = 0;
    int Beacons() const { return static_cast<int>(Last - First + 1); }
};

// The x value of each plotted record, ascending, and where the line breaks.
struct TrendTimeline {
    TrendAxis Axis = TrendAxis::ReceptionTime;
    std::vector<double> X;     // seconds since 1970, or record numbers
    std::vector<int> Records;  // the record number (from 1) at each X
    std::vector<TrendPass> Passes;
    double MedianStep = 0;
    // Every time came from a binary stamp and is therefore UTC.
    bool Utc = false;
    // Records left out because their reception time is unknown.
    int Untimed = 0;
};

// The median of the positive steps between neighbours of ascending x; 0
// when there is none.
double MedianStep(std::span<const double> x);

// Runs of ascending x: a new run starts where a step is more than factor ×
// the median step. A factor of 0 or less never breaks.
std::vector<TrendPass> FindPasses(std::span<const double> x, double factor);

// Reception time mode: the records whose reception time is known, ordered by
// it (records in order where equal), with their passes. Record number mode:
// every record at its number, one run.
TrendTimeline BuildTimeline(std::span<const TlmRecord> records, TrendAxis axis, double gapFactor);

// A channel's values at the timeline's points.
std::vector<double> ChannelValues(std::span<const TlmRecord> records, const TrendTimeline& timeline, int channel);

// "2018-05-12, 120 beacons" (the short date of its start); record number
// mode: "#1 to #120, 120 beacons".
std::string PassLabel(const TrendTimeline& timeline, const TrendPass& pass, const LocaleFormat& locale);

// Index of the point nearest to x; X must not be empty.
std::size_t NearestPoint(const TrendTimeline& timeline, double x);

// What the cursor shows at point index of the timeline: "#57  <time>" and,
// a line each, "<caption>  <value as the grid writes it> <unit>" for every channel.
std::string ReadoutText(std::span<const TlmRecord> records, const TrendTimeline& timeline, std::size_t index,
                        std::span<const int> channels, const LocaleFormat& locale);

// --- Panes -------------------------------------------------------------------

enum class PaneMode { Overlay, Stacked };

struct PaneAxis {
    std::string Unit;
    std::vector<int> Channels;
};

// One or two value axes (left, then right) sharing the time axis.
struct TrendPane {
    std::vector<PaneAxis> Axes;
};

// Overlay: one axis per unit in the order the units first appear, two axes
// a pane, a third unit opens the next pane. Stacked: one pane per channel.
std::vector<TrendPane> AssignPanes(std::span<const int> channels, PaneMode mode);

// --- Decimation --------------------------------------------------------------

// The pixel column of x when [low, high] spans the columns; clamped.
int DecimationColumn(double x, double low, double high, int columns);

struct Decimated {
    std::vector<double> X;
    std::vector<double> Y;
    // Extent of the values that lie within [low, high]; Low > High when none.
    double Low = 0;
    double High = -1;
};

// The points of ascending x drawn over [low, high] in that many pixel
// columns, appended to out: the nearest point outside each edge, and where
// more points lie inside than four a column, each column's first, lowest,
// highest and last point in x order; otherwise every point inside.
void DecimateInto(std::span<const double> x, std::span<const double> y, double low, double high, int columns,
                  Decimated& out);

// The index of the lowest and the highest value of every block of Block
// points, so that a long series is reduced without reading each point.
struct ExtremaIndex {
    static constexpr std::size_t Block = 64;
    std::vector<std::size_t> Lowest;
    std::vector<std::size_t> Highest;
    // Their values, read in a row instead of all over the series.
    std::vector<double> LowValue;
    std::vector<double> HighValue;
};
ExtremaIndex IndexExtrema(std::span<const double> y);

// The same over every pass that reaches into [low, high], a point with a NaN
// value between passes to break the line where at least one pixel column
// lies between them (a narrower break cannot be seen); passes between which
// no break is seen are reduced as one line. Whether to reduce is decided once
// for all visible points, so many short passes are reduced too. With the
// index of y, the same points come out faster.
Decimated DecimatePasses(std::span<const double> x, std::span<const double> y, std::span<const TrendPass> passes,
                         double low, double high, int columns, const ExtremaIndex* index = nullptr);

// --- Statistics --------------------------------------------------------------

struct TrendStatistics {
    int Count = 0;
    double Min = 0;
    double Max = 0;
    double Mean = 0;
    double StdDev = 0;  // sample (n - 1); NaN for fewer than two values
    int FirstRecord = 0;
    int LastRecord = 0;
};

// Over the points whose x lies in [low, high]; NaN values are not counted.
TrendStatistics StatisticsOver(const TrendTimeline& timeline, std::span<const double> values, double low, double high);

// A record's reception time as shown: the user's short date and long time,
// with " UTC" where a binary stamp gave it; the log's text where it cannot
// be read as a time.
std::string ShownTime(const TlmRecord& record, const LocaleFormat& locale);

// The statistics as a table: a header row (channel, unit, count, min, max,
// mean, std dev, first, last), then a row per channel; numbers as the grid
// writes them, the standard deviation to 3 significant digits, "-" where
// there is none.
struct StatisticsTable {
    std::vector<std::string> Header;
    std::vector<std::vector<std::string>> Rows;
};
StatisticsTable StatisticsCells(std::span<const TlmRecord> records, std::span<const int> channels,
                                std::span<const TrendStatistics> statistics, const LocaleFormat& locale);

// The table as tab-separated lines, header first.
std::string StatisticsText(std::span<const TlmRecord> records, std::span<const int> channels,
                           std::span<const TrendStatistics> statistics, const LocaleFormat& locale);

}  // namespace velkar
