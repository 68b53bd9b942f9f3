#include "view/trend_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "decode/utc_time.h"
#include "intake/station_merge.h"

namespace velkar {

double MedianStep(std::span<const double> x)
{
    std::vector<double> steps;
    steps.reserve(x.size());
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i] > x[i - 1]) {
            steps.push_back(x[i] - x[i - 1]);
        }
    }
    if (steps.empty()) {
        return 0;
    }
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
    const double limit = factor > 0 ? factor * MedianStep(x) : 0;
    const bool breaks = limit > 0;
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
        const std::int64_t ms = ReceptionInstant(record.TimeText, record.ReceptionMs);
        if (ms < 0) {
            ++timeline.Untimed;
            continue;
        }
        utc = utc && record.ReceptionMs >= 0;
        timed.push_back({ms, n});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.Ms < b.Ms; });
    timeline.X.reserve(timed.size());
    timeline.Records.reserve(timed.size());
    for (const Timed& t : timed) {
        timeline.X.push_back(static_cast<double>(t.Ms) / 1000.0);
        timeline.Records.push_back(t.Record);
    }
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
        values.push_back(records[static_cast<std::size_t>(record - 1)].Values[static_cast<std::size_t>(channel)]);
    }
    return values;
}

std::string PassLabel(const TrendTimeline& timeline, const TrendPass& pass)
{
    const int beacons = pass.Beacons();
    const std::string count = std::to_string(beacons) + (beacons == 1 ? " beacon" : " beacons");
    if (timeline.Axis == TrendAxis::RecordNumber) {
        return "#" + std::to_string(timeline.Records[pass.First]) + " to #" +
               std::to_string(timeline.Records[pass.Last]) + ", " + count;
    }
    const auto ms = static_cast<std::int64_t>(std::floor(pass.Start * 1000.0 + 0.5));
    return UtcText(ms).substr(0, 10) + ", " + count;
}

std::size_t NearestPoint(const TrendTimeline& timeline, double x)
{
    const std::vector<double>& xs = timeline.X;
    const auto at = std::lower_bound(xs.begin(), xs.end(), x);
    if (at == xs.begin()) {
        return 0;
    }
    if (at == xs.end()) {
        return xs.size() - 1;
    }
    const auto before = at - 1;
    return static_cast<std::size_t>((x - *before <= *at - x ? before : at) - xs.begin());
}

std::string ReadoutText(std::span<const TlmRecord> records, const TrendTimeline& timeline, std::size_t index,
                        std::span<const int> channels, const LocaleFormat& locale)
{
    if (index >= timeline.Records.size()) {
        return {};
    }
    const int number = timeline.Records[index];
    if (number < 1 || number > static_cast<int>(records.size())) {
        return {};
    }
    const TlmRecord& record = records[static_cast<std::size_t>(number - 1)];
    std::string text = "#" + std::to_string(number) + "  " + ShownTime(record);
    for (int channel : channels) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        text += "\n" + std::string(info.Caption) + "  " + NumberText(record.Values[static_cast<std::size_t>(channel)], locale);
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
            panes.push_back(TrendPane{{PaneAxis{unit, {channel}}}});
        }
    }
    return panes;
}

// --- Decimation --------------------------------------------------------------

int DecimationColumn(double x, double low, double high, int columns)
{
    if (!(high > low) || columns <= 1) {
        return 0;
    }
    const double at = std::floor((x - low) * (columns / (high - low)));
    if (!(at > 0)) {
        return 0;
    }
    return at >= columns ? columns - 1 : static_cast<int>(at);
}

namespace {

void Append(Decimated& out, double x, double y)
{
    out.X.push_back(x);
    out.Y.push_back(y);
}

}  // namespace

namespace {

std::size_t VisibleCount(std::span<const double> x, double low, double high)
{
    const auto lo = std::lower_bound(x.begin(), x.end(), low);
    return static_cast<std::size_t>(std::upper_bound(lo, x.end(), high) - lo);
}

// The first lowest and first highest value in [begin, end): a NaN gives way
// to any number.
struct Extremes {
    const double* Y;
    std::size_t Lowest;
    std::size_t Highest;

    void Scan(std::size_t begin, std::size_t end)
    {
        double low = Y[Lowest];
        double high = Y[Highest];
        for (std::size_t i = begin; i < end; ++i) {
            const double v = Y[i];
            if (v < low || low != low) {
                low = v;
                Lowest = i;
            }
            if (v > high || high != high) {
                high = v;
                Highest = i;
            }
        }
    }
};

Extremes FindExtremes(const double* y, std::size_t begin, std::size_t end, const ExtremaIndex* index)
{
    Extremes e{y, begin, begin};
    constexpr std::size_t block = ExtremaIndex::Block;
    if (index == nullptr || end - begin < 2 * block) {
        e.Scan(begin + 1, end);
        return e;
    }
    const std::size_t firstBlock = (begin + block - 1) / block;
    const std::size_t lastBlock = end / block;
    e.Scan(begin + 1, firstBlock * block);
    double low = y[e.Lowest];
    double high = y[e.Highest];
    for (std::size_t b = firstBlock; b < lastBlock; ++b) {
        const double blockLow = index->LowValue[b];
        const double blockHigh = index->HighValue[b];
        if (blockLow < low || low != low) {
            low = blockLow;
            e.Lowest = index->Lowest[b];
        }
        if (blockHigh > high || high != high) {
            high = blockHigh;
            e.Highest = index->Highest[b];
        }
    }
    e.Scan(std::max(begin + 1, lastBlock * block), end);
    return e;
}

// Points of x[first, last) for [low, high]; indexes are into the whole arrays.
void Reduce(const double* x, const double* y, std::size_t first, std::size_t last, double low, double high,
            int columns, bool reduce, const ExtremaIndex* index, Decimated& out)
{
    const std::size_t lo = static_cast<std::size_t>(std::lower_bound(x + first, x + last, low) - x);
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(x + lo, x + last, high) - x);
    if (lo > first) {
        Append(out, x[lo - 1], y[lo - 1]);
    }
    double least = out.Low;
    double most = out.High;
    const auto extend = [&](double v) {
        if (v != v) {
            return;
        }
        if (!(least <= most)) {
            least = most = v;
        } else {
            least = std::min(least, v);
            most = std::max(most, v);
        }
    };
    if (!reduce) {
        for (std::size_t i = lo; i < hi; ++i) {
            Append(out, x[i], y[i]);
            extend(y[i]);
        }
    } else {
        std::size_t start = lo;
        while (start < hi) {
            const int column = DecimationColumn(x[start], low, high, columns);
            const std::size_t end = static_cast<std::size_t>(
                std::partition_point(x + start, x + hi,
                                     [&](double v) { return DecimationColumn(v, low, high, columns) <= column; }) -
                x);
            const Extremes e = FindExtremes(y, start, end, index);
            const std::size_t picks[4] = {start, std::min(e.Lowest, e.Highest), std::max(e.Lowest, e.Highest),
                                          end - 1};
            std::size_t previous = last;
            for (std::size_t pick : picks) {
                if (pick != previous) {
                    Append(out, x[pick], y[pick]);
                    previous = pick;
                }
            }
            extend(y[e.Lowest]);
            extend(y[e.Highest]);
            start = end;
        }
    }
    out.Low = least;
    out.High = most;
    if (hi < last) {
        Append(out, x[hi], y[hi]);
    }
}

}  // namespace

ExtremaIndex IndexExtrema(std::span<const double> y)
{
    ExtremaIndex index;
    constexpr std::size_t block = ExtremaIndex::Block;
    const std::size_t blocks = (y.size() + block - 1) / block;
    index.Lowest.resize(blocks);
    index.Highest.resize(blocks);
    index.LowValue.resize(blocks);
    index.HighValue.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        Extremes e{y.data(), b * block, b * block};
        e.Scan(b * block + 1, std::min(y.size(), (b + 1) * block));
        index.Lowest[b] = e.Lowest;
        index.Highest[b] = e.Highest;
        index.LowValue[b] = y[e.Lowest];
        index.HighValue[b] = y[e.Highest];
    }
    return index;
}

void DecimateInto(std::span<const double> x, std::span<const double> y, double low, double high, int columns,
                  Decimated& out)
{
    columns = std::max(1, columns);
    const std::size_t n = std::min(x.size(), y.size());
    const bool reduce = VisibleCount(x.first(n), low, high) > 4 * static_cast<std::size_t>(columns);
    Reduce(x.data(), y.data(), 0, n, low, high, columns, reduce, nullptr, out);
}

Decimated DecimatePasses(std::span<const double> x, std::span<const double> y, std::span<const TrendPass> passes,
                         double low, double high, int columns, const ExtremaIndex* index)
{
    columns = std::max(1, columns);
    const std::size_t n = std::min(x.size(), y.size());
    const bool reduce = VisibleCount(x.first(n), low, high) > 4 * static_cast<std::size_t>(columns);
    if (index != nullptr && index->Lowest.size() != (n + ExtremaIndex::Block - 1) / ExtremaIndex::Block) {
        index = nullptr;  // not the index of these values
    }
    Decimated out;
    out.X.reserve(std::min(n, 4 * static_cast<std::size_t>(columns)) + 64);
    out.Y.reserve(out.X.capacity());
    // Passes without a visible break between them are one line: reduced together.
    const TrendPass* runFirst = nullptr;
    const TrendPass* runLast = nullptr;
    const auto flush = [&] {
        if (runFirst != nullptr) {
            Reduce(x.data(), y.data(), runFirst->First, runLast->Last + 1, low, high, columns, reduce, index, out);
        }
    };
    for (const TrendPass& pass : passes) {
        if (pass.End < low || pass.Start > high || pass.Last >= n) {
            continue;  // wholly outside: none of its line is seen
        }
        // A break is seen only where a whole pixel column lies between the passes.
        if (runLast != nullptr && DecimationColumn(pass.Start, low, high, columns) -
                                          DecimationColumn(runLast->End, low, high, columns) >= 2) {
            flush();
            out.X.push_back(pass.Start);
            out.Y.push_back(std::numeric_limits<double>::quiet_NaN());
            runFirst = nullptr;
        }
        if (runFirst == nullptr) {
            runFirst = &pass;
        }
        runLast = &pass;
    }
    flush();
    return out;
}

// --- Statistics --------------------------------------------------------------

TrendStatistics StatisticsOver(const TrendTimeline& timeline, std::span<const double> values, double low, double high)
{
    TrendStatistics stats;
    const std::vector<double>& xs = timeline.X;
    const std::size_t lo = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), low) - xs.begin());
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), high) - xs.begin());
    double mean = 0;
    double squares = 0;  // Welford's running sum of squared deviations
    for (std::size_t i = lo; i < hi && i < values.size(); ++i) {
        const double v = values[i];
        if (v != v) {
            continue;
        }
        if (stats.Count == 0) {
            stats.Min = stats.Max = v;
            stats.FirstRecord = timeline.Records[i];
        }
        stats.LastRecord = timeline.Records[i];
        stats.Min = std::min(stats.Min, v);
        stats.Max = std::max(stats.Max, v);
        ++stats.Count;
        const double delta = v - mean;
        mean += delta / stats.Count;
        squares += delta * (v - mean);
    }
    stats.Mean = stats.Count > 0 ? mean : std::numeric_limits<double>::quiet_NaN();
    stats.StdDev = stats.Count > 1 ? std::sqrt(squares / (stats.Count - 1)) : std::numeric_limits<double>::quiet_NaN();
    return stats;
}

std::string ShownTime(const TlmRecord& record)
{
    return record.ReceptionMs >= 0 ? record.TimeText + " UTC" : record.TimeText;
}

std::string StatisticsText(std::span<const TlmRecord> records, std::span<const int> channels,
                           std::span<const TrendStatistics> statistics, const LocaleFormat& locale)
{
    const auto number = [&](double v) { return v == v ? NumberText(v, locale) : std::string("-"); };
    const auto time = [&](int record) {
        return record >= 1 && record <= static_cast<int>(records.size())
                   ? ShownTime(records[static_cast<std::size_t>(record - 1)])
                   : std::string("-");
    };
    std::string text = "Channel\tUnit\tCount\tMin\tMax\tMean\tStd dev\tFirst\tLast\n";
    for (std::size_t i = 0; i < channels.size() && i < statistics.size(); ++i) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channels[i])];
        const TrendStatistics& s = statistics[i];
        const bool any = s.Count > 0;
        text += std::string(info.Caption) + '\t' + std::string(info.Unit) + '\t' + std::to_string(s.Count);
        text += '\t' + (any ? number(s.Min) : "-") + '\t' + (any ? number(s.Max) : "-");
        text += '\t' + (any ? number(s.Mean) : "-") + '\t' + (s.Count > 1 ? number(s.StdDev) : "-");
        text += '\t' + (any ? time(s.FirstRecord) : "-") + '\t' + (any ? time(s.LastRecord) : "-") + '\n';
    }
    return text;
}

}  // namespace velkar
