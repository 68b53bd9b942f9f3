// Archives: velkar-export --all over a log of a million beacons (values that
// repeat, and noisy ones for the value forms), each output
// beside a plain read of the same file in the same run; and the capped
// reader against cat on a 256 MiB log; and following the million-beacon log. Every program runs as a child
// process, so time and peak memory are its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "pass_generator.h"

namespace {

using namespace velkar;

// noisy: every sensor channel's raw value random over its field, beacon
// after beacon, as noise makes values vary (few texts repeat).
const std::string& Log(int beacons, bool noisy = false)
{
    static std::string paths[3];
    std::string& path = paths[noisy ? 2 : beacons > 1000000 ? 1 : 0];
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() /
                ("velkar-bench-" + std::string(noisy ? "noisy-" : "") + std::to_string(beacons) + ".kss"))
                   .string();
        if (!std::filesystem::exists(path)) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::uint32_t random = 1;
            for (int i = 0; i < beacons; ++i) {
                const std::int64_t t = 1526135977 + static_cast<std::int64_t>(i) * 10;
                kiss::Bytes out = kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(t)));
                kiss::Append(out, kiss::Framed(noisy ? kiss::NoisyBeacon(t, i, random)
                                                     : kiss::PlausibleBeacon(t, i, random)));
                std::fwrite(out.data(), 1, out.size(), f);
            }
            std::fclose(f);
        }
    }
    return path;
}

void Report(benchmark::State& st, const std::string& program, const std::vector<std::string>& arguments,
            const std::string& log, double beacons)
{
    bench::ChildRun worst;
    for (auto _ : st) {
        const bench::ChildRun run = bench::RunChild(program, arguments);
        if (!run.Ok) {
            st.SkipWithError("the program failed");
            return;
        }
        st.SetIterationTime(run.Seconds);
        worst.PeakKiB = std::max(worst.PeakKiB, run.PeakKiB);
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(log));
    st.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    if (beacons > 0) {
        st.counters["beacons/s"] = benchmark::Counter(beacons, benchmark::Counter::kIsIterationInvariantRate);
    }
    st.counters["peak_MiB"] = static_cast<double>(worst.PeakKiB) / 1024.0;
}

constexpr int Million = 1000000;

void CatMillion(benchmark::State& st) { Report(st, "/bin/cat", {Log(Million)}, Log(Million), 0); }
void AllNoOutput(benchmark::State& st) { Report(st, VELKAR_EXPORT, {"--all", Log(Million)}, Log(Million), Million); }
void AllJsonLines(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--all", "--jsonl", "/dev/null", Log(Million)}, Log(Million), Million);
}
void AllAnalysisCsv(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--all", "--analysis-csv", "/dev/null", Log(Million)}, Log(Million), Million);
}
void AllJsonLinesNoisy(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--all", "--jsonl", "/dev/null", Log(Million, true)}, Log(Million, true), Million);
}
void AllAnalysisCsvNoisy(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--all", "--analysis-csv", "/dev/null", Log(Million, true)}, Log(Million, true), Million);
}
void AllFrames(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--all", "--frames", "/dev/null", Log(Million)}, Log(Million), Million);
}

// 256 MiB: the capped reader (5000 stored, the rest counted) against cat.
constexpr int Beacons256MiB = 1625000;
void Cat256MiB(benchmark::State& st) { Report(st, "/bin/cat", {Log(Beacons256MiB)}, Log(Beacons256MiB), 0); }
void Capped256MiB(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {Log(Beacons256MiB)}, Log(Beacons256MiB), Beacons256MiB);
}

// Following a log of a million beacons from its start: the live store rolls
// its oldest record out for each new one.
void FollowMillionFrames(benchmark::State& st)
{
    Report(st, VELKAR_EXPORT, {"--follow", Log(Million), "--count", std::to_string(Million), "--frames", "/dev/null"},
           Log(Million), Million);
}

}  // namespace

BENCHMARK(FollowMillionFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CatMillion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(AllNoOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllJsonLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllAnalysisCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllJsonLinesNoisy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllAnalysisCsvNoisy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Cat256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Capped256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
