/*
 * Turns decoded records into what the Trends window plots and reports. BuildTimeline orders the
 * records with a known reception time (or simply numbers them) into ascending X, with the record
 * number of each point, and splits X into passes at wide gaps. ChannelValues then reads one
 * channel at those points, so values share the indexes of X and Records. NearestPoint,
 * ReadoutText, PassLabel and StatisticsOver all work in these indexes. AssignPanes groups channels
 * by unit, and StatisticsCells and StatisticsText format the per-channel statistics as cells or as
 * tab-separated text.
 */
#include "view/trend_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "decode/utc_time.h"
#include "view/record_view.h"

namespace velkar {

double MedianStep(std::span<const double> x)
{
    std::vector<double> steps;
    steps.reserve(x.size());
    // Only strictly rising steps count, so equal instants cannot pull the median down to 0.
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i] > x[i - 1]) {
            steps.push_back(x[i] - x[i - 1]);
        }
    }
    if (steps.empty()) {
        return 0;
    }
    // For an even count, nth_element leaves the upper middle at half with every smaller step
    // before it, so the lower middle is the largest of the first half. Steps 4, 1, 3, 2 give upper
    // 3, lower 2 and a median of 2.5.
    const std::size_t half = steps.size() / 2;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(half), steps.end());
    if (steps.size() % 2 == 1) {
        return steps[half];
    }
    const double upper = steps[half];
    const double lower = *std::max_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(half));
    return (lower + upper) / 2;
}

std::vector<TrendPass> FindPasses(std::span<const double> x, double factor)
{
    std::vector<TrendPass> passes;
    if (x.empty()) {
        return passes;
    }
    // With factor 3 and a median step of 10 s, any step over 30 s starts a new pass. A zero median
    // (fewer than two distinct x) gives limit 0, and then there are no breaks.
    const double limit = factor > 0 ? factor * MedianStep(x) : 0;
    const bool breaks = limit > 0;
    // Every point lands in exactly one pass, and the open pass is pushed after the loop, so a
    // non-empty x always yields at least one pass.
    TrendPass pass{0, 0, x[0], x[0]};
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (breaks && x[i] - x[i - 1] > limit) {
            passes.push_back(pass);
            pass = TrendPass{i, i, x[i], x[i]};
        } else {
            pass.Last = i;
            pass.End = x[i];
        }
    }
    passes.push_back(pass);
    return passes;
}

TrendTimeline BuildTimeline(std::span<const TlmRecord> records, TrendAxis axis, double gapFactor)
{
    TrendTimeline timeline;
    timeline.Axis = axis;
    const int count = static_cast<int>(records.size());
    if (axis == TrendAxis::RecordNumber) {
        timeline.X.resize(records.size());
        timeline.Records.resize(records.size());
        // Point i is record i + 1, and its x is that number.
        std::iota(timeline.X.begin(), timeline.X.end(), 1.0);
        std::iota(timeline.Records.begin(), timeline.Records.end(), 1);
        timeline.MedianStep = count > 1 ? 1 : 0;
        if (count > 0) {
            timeline.Passes.push_back(TrendPass{0, records.size() - 1, 1.0, double(count)});
        }
        return timeline;
    }

    struct Timed {
        std::int64_t Ms;
        int Record;
    };
    std::vector<Timed> timed;
    timed.reserve(records.size());
    bool utc = true;
    for (int n = 1; n <= count; ++n) {
        const TlmRecord& record = records[static_cast<std::size_t>(n - 1)];
        // A negative instant means the reception time is unknown: the record is counted in Untimed
        // and left off the axis.
        const std::int64_t ms = ReceptionInstant(record.TimeText, record.ReceptionMs);
        if (ms < 0) {
            ++timeline.Untimed;
            continue;
        }
        // Stays true only while every timed record has a binary stamp (ReceptionMs >= 0).
        utc = utc && record.ReceptionMs >= 0;
        timed.push_back({ms, n});
    }
    // stable_sort keeps records with equal instants in record order.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.Ms < b.Ms; });
    timeline.X.reserve(timed.size());
    timeline.Records.reserve(timed.size());
    for (const Timed& t : timed) {
        timeline.X.push_back(static_cast<double>(t.Ms) / 1000.0);
        timeline.Records.push_back(t.Record);
    }
    // With no timed record, the axis is not marked UTC.
    timeline.Utc = utc && !timed.empty();
    timeline.MedianStep = MedianStep(timeline.X);
    timeline.Passes = FindPasses(timeline.X, gapFactor);
    return timeline;
}

std::vector<double> ChannelValues(std::span<const TlmRecord> records, const TrendTimeline& timeline, int channel)
{
    std::vector<double> values;
    values.reserve(timeline.Records.size());
    for (int record : timeline.Records) {
        // Record numbers count from 1, hence record - 1; channel is not checked here, so it must
        // lie in 0..ChannelCount - 1.
        values.push_back(records[static_cast<std::size_t>(record - 1)].Values[static_cast<std::size_t>(channel)]);
    }
    return values;
}

std::string PassLabel(const TrendTimeline& timeline, const TrendPass& pass, const LocaleFormat& locale)
{
    const int beacons = pass.Beacons();
    const std::string count = std::to_string(beacons) + (beacons == 1 ? " beacon" : " beacons");
    if (timeline.Axis == TrendAxis::RecordNumber) {
        // In record number mode, the first and last record numbers of the pass with its count, for
        // example "#3 to #7, 5 beacons".
        return "#" + std::to_string(timeline.Records[pass.First]) + " to #" +
               std::to_string(timeline.Records[pass.Last]) + ", " + count;
    }
    return DayText(pass.Start, locale) + ", " + count;
}

std::size_t NearestPoint(const TrendTimeline& timeline, double x)
{
    const std::vector<double>& xs = timeline.X;
    // X is ascending, so at is the first point not below x.
    const auto at = std::lower_bound(xs.begin(), xs.end(), x);
    if (at == xs.begin()) {
        return 0;
    }
    if (at == xs.end()) {
        return xs.size() - 1;
    }
    const auto before = at - 1;
    // A tie goes to the earlier point: for X of 10 and 20 and x = 15, the index of 10.
    return static_cast<std::size_t>((x - *before <= *at - x ? before : at) - xs.begin());
}

std::string ReadoutText(std::span<const TlmRecord> records, const TrendTimeline& timeline, std::size_t index,
                        std::span<const int> channels, const LocaleFormat& locale)
{
    // An index or record number out of range gives an empty text instead of a read outside the
    // arrays.
    if (index >= timeline.Records.size()) {
        return {};
    }
    const int number = timeline.Records[index];
    if (number < 1 || number > static_cast<int>(records.size())) {
        return {};
    }
    const TlmRecord& record = records[static_cast<std::size_t>(number - 1)];
    std::string text = "#" + std::to_string(number) + "  " + ShownTime(record, locale);
    for (int channel : channels) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        // The value is formatted as the grid writes it, and a space and the unit follow only when
        // the channel has a unit.
        text += "\n" + std::string(info.Caption) + "  " +
                GridValueText(record.Values[static_cast<std::size_t>(channel)], channel, locale);
        if (!info.Unit.empty()) {
            text += " " + std::string(info.Unit);
        }
    }
    return text;
}

// --- Panes -------------------------------------------------------------------

std::vector<TrendPane> AssignPanes(std::span<const int> channels, PaneMode mode)
{
    std::vector<TrendPane> panes;
    for (int channel : channels) {
        const std::string unit(ChannelTable[static_cast<std::size_t>(channel)].Unit);
        if (mode == PaneMode::Stacked) {
            panes.push_back(TrendPane{{PaneAxis{unit, {channel}}}});
            continue;
        }
        // In overlay mode a unit gets a new axis only when no axis has it yet, so there is at most
        // one match.
        PaneAxis* found = nullptr;
        for (TrendPane& pane : panes) {
            for (PaneAxis& axis : pane.Axes) {
                if (axis.Unit == unit) {
                    found = &axis;
                }
            }
        }
        if (found != nullptr) {
            found->Channels.push_back(channel);
        } else if (!panes.empty() && panes.back().Axes.size() < 2) {
            panes.back().Axes.push_back(PaneAxis{unit, {channel}});
        } else {
            // Otherwise a new pane opens. Units a, b, a, c give pane 1 {a: ch1, ch3 | b: ch2} and
            // pane 2 {c}.
            panes.push_back(TrendPane{{PaneAxis{unit, {channel}}}});
        }
    }
    return panes;
}

// --- Statistics --------------------------------------------------------------

TrendStatistics StatisticsOver(const TrendTimeline& timeline, std::span<const double> values, double low, double high)
{
    TrendStatistics stats;
    const std::vector<double>& xs = timeline.X;
    // The points whose X lies in [low, high], both ends included.
    const std::size_t lo = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), low) - xs.begin());
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), high) - xs.begin());
    double mean = 0;
    double squares = 0;  // Welford's running sum of squared deviations
    // Points beyond the end of values are not read.
    for (std::size_t i = lo; i < hi && i < values.size(); ++i) {
        const double v = values[i];
        if (v != v) {
            continue;
        }
        // The first counted value seeds Min, Max and FirstRecord; LastRecord follows every counted
        // value.
        if (stats.Count == 0) {
            stats.Min = stats.Max = v;
            stats.FirstRecord = timeline.Records[i];
        }
        stats.LastRecord = timeline.Records[i];
        stats.Min = std::min(stats.Min, v);
        stats.Max = std::max(stats.Max, v);
        ++stats.Count;
        // Welford's update. Values 2 and 4: after 2, mean 2 and squares 0; after 4, delta 2, mean
        // 3 and squares 2 × 1 = 2; std dev sqrt(2 / 1) ≈ 1.414.
        const double delta = v - mean;
        mean += delta / stats.Count;
        squares += delta * (v - mean);
    }
    // The mean is NaN with no values, and the std dev is NaN with fewer than two.
    stats.Mean = stats.Count > 0 ? mean : std::numeric_limits<double>::quiet_NaN();
    stats.StdDev = stats.Count > 1 ? std::sqrt(squares / (stats.Count - 1)) : std::numeric_limits<double>::quiet_NaN();
    return stats;
}

std::string ShownTime(const TlmRecord& record, const LocaleFormat& locale)
{
    const std::int64_t ms = ReceptionInstant(record.TimeText, record.ReceptionMs);
    if (ms < 0) {
        // A time that cannot be read is shown as the log's text, unchanged.
        return record.TimeText;
    }
    return InstantText(ms, locale) + (record.ReceptionMs >= 0 ? " UTC" : "");
}

StatisticsTable StatisticsCells(std::span<const TlmRecord> records, std::span<const int> channels,
                                std::span<const TrendStatistics> statistics, const LocaleFormat& locale)
{
    // NaN is written as "-".
    const auto number = [&](double v) { return v == v ? NumberText(v, locale) : std::string("-"); };
    const auto time = [&](int record) {
        // Record numbers count from 1; one out of range shows "-".
        return record >= 1 && record <= static_cast<int>(records.size())
                   ? ShownTime(records[static_cast<std::size_t>(record - 1)], locale)
                   : std::string("-");
    };
    StatisticsTable table;
    table.Header = {"Channel", "Unit", "Count", "Min", "Max", "Mean", "Std dev", "First", "Last"};
    // Rows stop at the shorter of channels and statistics.
    for (std::size_t i = 0; i < channels.size() && i < statistics.size(); ++i) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channels[i])];
        const TrendStatistics& s = statistics[i];
        const bool any = s.Count > 0;
        table.Rows.push_back({std::string(info.Caption), std::string(info.Unit), std::to_string(s.Count),
                              any ? number(s.Min) : "-", any ? number(s.Max) : "-", any ? number(s.Mean) : "-",
                              s.Count > 1 ? SignificantText(s.StdDev, 3, locale) : "-", any ? time(s.FirstRecord) : "-",
                              any ? time(s.LastRecord) : "-"});
    }
    return table;
}

std::string StatisticsText(std::span<const TlmRecord> records, std::span<const int> channels,
                           std::span<const TrendStatistics> statistics, const LocaleFormat& locale)
{
    const StatisticsTable table = StatisticsCells(records, channels, statistics, locale);
    std::string text;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A tab separates cells and a newline ends each row, so the text pastes into a
            // spreadsheet as a grid.
            text += (c > 0 ? "\t" : "") + cells[c];
        }
        text += '\n';
    };
    line(table.Header);
    for (const auto& row : table.Rows) {
        line(row);
    }
    return text;
}

}  // namespace velkar
