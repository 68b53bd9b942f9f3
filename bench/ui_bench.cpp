// The window with 5000 records: a channel choice with its chart redraw, a
// whole load up to the drawn chart, and live: from the last byte of a beacon
// on a TNC's socket to the grid and chart redrawn, and the CPU a silent
// connection takes. Run offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <sys/resource.h>

#include "pass_generator.h"
#include "ui/main_window.h"

namespace {

using namespace velkar;

QString LogPath()
{
    // Written once per process, over any earlier file; later calls only return the path.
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
    // The log is loaded once, before timing, so each iteration measures only the selection and its
    // redraw.
    window.OpenLogs({LogPath()});
    int channel = 0;
    for (auto _ : st) {
        window.SelectChannel(channel);
        // Runs the queued paint so the chart redraw falls inside the iteration.
        QCoreApplication::processEvents();
        channel = (channel + 7) % ChannelCount;
    }
}
BENCHMARK(SelectChannelWith5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Load5000ToDrawnChart(benchmark::State& st)
{
    ui::MainWindow window(QDir::tempPath(), LocaleFormat::C());
    window.show();
    // Called before the loop so writing the log file is never timed.
    LogPath();
    for (auto _ : st) {
        window.OpenLogs({LogPath()});
        QCoreApplication::processEvents();
    }
}
BENCHMARK(Load5000ToDrawnChart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

QByteArray Beacons(int first, int count)
{
    QByteArray bytes;
    // random restarts at 1 on every call, so a beacon's bytes depend on first as well as on i.
    std::uint32_t random = 1;
    for (int i = first; i < first + count; ++i) {
        const kiss::Bytes framed = kiss::Framed(kiss::PlausibleBeacon(1526135977 + i, i, random));
        bytes.append(reinterpret_cast<const char*>(framed.data()), static_cast<int>(framed.size()));
    }
    return bytes;
}

// A window connected to a loopback TNC of our own, its store full.
struct LiveWindow {
    QTcpServer server;
    // Set by the newConnection handler to the server-side socket of the window's connection; the
    // QTcpServer is its parent.
    QTcpSocket* peer = nullptr;
    ui::MainWindow window{QDir::tempPath(), LocaleFormat::C()};
    // Set by storeChanged and cleared before each write, so the wait in the benchmark ends on the
    // store update that write caused.
    bool updated = false;

    LiveWindow()
    {
        window.show();
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] { peer = server.nextPendingConnection(); });
        QObject::connect(&window, &ui::MainWindow::storeChanged, [this] { updated = true; });
        // Replaces the address dialog, so ConnectToTnc goes to this server's loopback port without
        // user input.
        window.TncDialog = [this] { return std::make_optional(std::make_pair(QString("127.0.0.1"), server.serverPort())); };
        window.ConnectToTnc();
        // WaitForMoreEvents blocks until an event arrives, so the wait does not spin.
        while (peer == nullptr) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Disables Nagle's algorithm so a single small beacon is sent at once, not held back.
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        peer->write(Beacons(0, 5000));
        // The constructor returns only once the store holds 5000 records, so every benchmark
        // starts with it full.
        while (window.Store().RecordCount() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
    }
};

void LiveBeaconToDrawnView(benchmark::State& st)
{
    LiveWindow live;
    int next = 5000;
    for (auto _ : st) {
        const QByteArray beacon = Beacons(next++, 1);
        live.updated = false;
        QElapsedTimer clock;
        live.peer->write(beacon);
        live.peer->flush();  // the last byte is on the socket
        // Started after the flush, so the time runs from the bytes being on the socket to the
        // redrawn view.
        clock.start();
        while (!live.updated) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();  // the redrawn grid and chart painted
        st.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    st.counters["records"] = live.window.Store().RecordCount();
}
// The custom statistic sorts the five repetitions' times and takes index 2 of 5, the middle one.
BENCHMARK(LiveBeaconToDrawnView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    })->ReportAggregatesOnly(true);

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time; the microsecond parts are added before dividing, so 0.6 s and 0.7 s
    // of them give 1.3 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Connected, nothing sent for three seconds: the CPU time the process takes.
void LiveIdleCpu(benchmark::State& st)
{
    LiveWindow live;
    double percent = 0;
    for (auto _ : st) {
        const double before = CpuSeconds();
        QEventLoop loop;
        // A local event loop for three seconds keeps the window and its socket handled as in
        // normal running while nothing arrives.
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        // Share of one core: 0.03 s of CPU over 3 s gives 1 %.
        percent = (CpuSeconds() - before) / 3.0 * 100.0;
    }
    st.counters["cpu_percent"] = percent;
}
BENCHMARK(LiveIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and live recordings of the benchmark go to a folder of its own.
    const auto home = std::filesystem::temp_directory_path() / "velkar-bench-home";
    // Set before the QApplication and any window exist, so settings and data paths resolve under
    // home.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
