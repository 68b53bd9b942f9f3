// Memory and time of velkar-export --merge over a million beacons: two
// stations' logs of 600,000 beacons each, 200,000 of them heard by both
// (1,000,000 distinct). The exporter runs as a child process, so its peak
// resident memory is its own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "pass_generator.h"

namespace {

using namespace velkar;

// A log written beacon by beacon: beacons first to first + count - 1 of one
// long pass, each after its timestamp.
std::string WriteLog(const char* name, int first, int count, int offsetSeconds)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::exists(path)) {
        return path.string();
    }
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::uint32_t random = 1;
    for (int i = 0; i < first + count; ++i) {
        const std::int64_t t = 1526135977 + static_cast<std::int64_t>(i) * 10;
        const kiss::Bytes beacon = kiss::PlausibleBeacon(t, i, random);  // advances random for every i
        if (i < first) {
            continue;
        }
        kiss::Bytes out = kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(t + offsetSeconds)));
        kiss::Append(out, kiss::Framed(beacon));
        std::fwrite(out.data(), 1, out.size(), f);
    }
    std::fclose(f);
    return path.string();
}

void Export(benchmark::State& st, bool merge)
{
    const std::string a = WriteLog("velkar-bench-merge-a.kss", 0, 600000, 0);
    const std::string b = WriteLog("velkar-bench-merge-b.kss", 400000, 600000, 1);
    std::vector<std::string> arguments = {a, b};
    if (merge) {
        arguments.insert(arguments.begin(), "--merge");
    }
    long peakKiB = 0;
    for (auto _ : st) {
        const bench::ChildRun run = bench::RunChild(VELKAR_EXPORT, arguments);
        const long peak = run.Ok ? run.PeakKiB : -1;
        if (peak < 0) {
            st.SkipWithError("velkar-export failed");
            return;
        }
        peakKiB = std::max(peakKiB, peak);
    }
    st.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

void MergeMillionBeacons(benchmark::State& st) { Export(st, true); }
BENCHMARK(MergeMillionBeacons)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same logs without --merge: the store keeps 5000, the rest is counted.
void PlainReadOfTheSameLogs(benchmark::State& st) { Export(st, false); }
BENCHMARK(PlainReadOfTheSameLogs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
