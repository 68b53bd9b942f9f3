// The window with 5000 records: a channel choice with its chart redraw, and
// a whole load up to the drawn chart. Run offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <filesystem>

#include "pass_generator.h"
#include "ui/main_window.h"

namespace {

using namespace velkar;

QString LogPath()
{
    static const QString path = [] {
        const auto p = std::filesystem::temp_directory_path() / "velkar-bench-5000.kss";
        kiss::PassOptions options;
        options.Beacons = 5000;
        const kiss::Bytes log = kiss::GeneratePass(options);
        std::FILE* f = std::fopen(p.string().c_str(), "wb");
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
        return QString::fromStdString(p.string());
    }();
    return path;
}

void SelectChannelWith5000(benchmark::State& st)
{
    ui::MainWindow window(QDir::tempPath(), LocaleFormat::C());
    window.show();
    window.OpenLogs({LogPath()});
    int channel = 0;
    for (auto _ : st) {
        window.SelectChannel(channel);
        QCoreApplication::processEvents();
        channel = (channel + 7) % ChannelCount;
    }
}
BENCHMARK(SelectChannelWith5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Load5000ToDrawnChart(benchmark::State& st)
{
    ui::MainWindow window(QDir::tempPath(), LocaleFormat::C());
    window.show();
    LogPath();
    for (auto _ : st) {
        window.OpenLogs({LogPath()});
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Load5000ToDrawnChart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
