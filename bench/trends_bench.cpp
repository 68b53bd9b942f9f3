// The Trends plot's redraw: decimation to pixel columns, value ranges,
// bands and the drawing itself, for 8 channels of the store's 5000 records
// and of a million synthetic points each. Run offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <random>

#include "ui/trend_plot.h"
#include "view/trend_series.h"

namespace {

using namespace velkar;

// Eight channels over n points, ten seconds apart, in passes of 600 points
// (or one pass) with six hours between them.
ui::TrendPlotData Synthetic(std::size_t n, bool onePass = false)
{
    ui::TrendPlotData data;
    TrendTimeline& t = data.Timeline;
    t.X.resize(n);
    t.Records.resize(n);
    double at = 1526135977;
    for (std::size_t i = 0; i < n; ++i) {
        at += !onePass && i % 600 == 0 && i > 0 ? 6 * 3600 : 10;
        t.X[i] = at;
        t.Records[i] = static_cast<int>(i % MaxRecords) + 1;
    }
    t.MedianStep = MedianStep(t.X);
    t.Passes = FindPasses(t.X, DefaultGapFactor);
    data.Channels = {44, 47, 38, 45, 24, 25, 43, 52};
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 1);
    for (std::size_t c = 0; c < data.Channels.size(); ++c) {
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = 10 * std::sin(static_cast<double>(i) / 500.0 + static_cast<double>(c)) + noise(random);
        }
        data.Values.push_back(std::move(values));
    }
    data.Panes = AssignPanes(data.Channels, PaneMode::Overlay);
    data.Limits[44].RedHigh = 9;
    data.Limits[44].YellowHigh = 8;
    return data;
}

// One redraw per iteration: the whole range and 90 % of it in turn, so
// each one decimates afresh, then drawn at once.
void Redraw(benchmark::State& st, std::size_t points, bool draw = true, bool onePass = false)
{
    ui::TrendPlot plot;
    plot.resize(1000, 560);
    plot.show();
    plot.Show(Synthetic(points, onePass));
    QCoreApplication::processEvents();
    const QCPRange full = plot.FullRange();
    const QCPRange part(full.lower, full.lower + full.size() * 0.9);
    bool whole = false;
    for (auto _ : st) {
        whole = !whole;
        plot.SetVisibleRange(whole ? full : part);
        if (draw) {
            plot.replot(QCustomPlot::rpImmediateRefresh);
        }
    }
    st.counters["points drawn"] = static_cast<double>(plot.graph(0)->dataCount());
    st.counters["columns"] = plot.Pane(0)->width();
}

void Redraw8x5000(benchmark::State& st) { Redraw(st, 5000); }
BENCHMARK(Redraw8x5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One pass of 5000: the most points a pane draws from the store.
void Redraw8x5000OnePass(benchmark::State& st) { Redraw(st, 5000, true, true); }
BENCHMARK(Redraw8x5000OnePass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Redraw8x1000000(benchmark::State& st) { Redraw(st, 1000000); }
BENCHMARK(Redraw8x1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same without drawing: the points and ranges a redraw computes.
void Prepare8x1000000(benchmark::State& st) { Redraw(st, 1000000, false); }
BENCHMARK(Prepare8x1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The core's share: one channel of a million points to 1000 columns.
void Decimate1000000(benchmark::State& st)
{
    const ui::TrendPlotData data = Synthetic(1000000);
    const TrendTimeline& t = data.Timeline;
    for (auto _ : st) {
        Decimated out;
        DecimateInto(t.X, data.Values[0], t.X.front(), t.X.back(), 1000, out);
        benchmark::DoNotOptimize(out.X.data());
    }
}
BENCHMARK(Decimate1000000)->Unit(benchmark::kMillisecond);

// The core's share of a redraw: eight channels of a million points in
// passes, through the block index, to 888 columns.
void DecimatePasses8x1000000(benchmark::State& st)
{
    const ui::TrendPlotData data = Synthetic(1000000);
    const TrendTimeline& t = data.Timeline;
    std::vector<ExtremaIndex> indexes;
    for (const auto& values : data.Values) {
        indexes.push_back(IndexExtrema(values));
    }
    for (auto _ : st) {
        for (std::size_t c = 0; c < data.Values.size(); ++c) {
            const Decimated out = DecimatePasses(t.X, data.Values[c], t.Passes, t.X.front(), t.X.back(), 888, &indexes[c]);
            benchmark::DoNotOptimize(out.X.data());
        }
    }
}
BENCHMARK(DecimatePasses8x1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
