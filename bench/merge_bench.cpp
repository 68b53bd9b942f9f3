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

void MergeMillionBeacons(benchmark::State& st)
{
    const std::string a = WriteLog("velkar-bench-merge-a.kss", 0, 600000, 0);
    const std::string b = WriteLog("velkar-bench-merge-b.kss", 400000, 600000, 1);
    long peakKiB = 0;
    for (auto _ : st) {
        const pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            execl(VELKAR_EXPORT, VELKAR_EXPORT, "--merge", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            st.SkipWithError("velkar-export --merge failed");
            return;
        }
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    st.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    st.counters["beacons"] = 1200000;
}
BENCHMARK(MergeMillionBeacons)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same logs without --merge: the store keeps 5000, the rest is counted.
void PlainReadOfTheSameLogs(benchmark::State& st)
{
    const std::string a = WriteLog("velkar-bench-merge-a.kss", 0, 600000, 0);
    const std::string b = WriteLog("velkar-bench-merge-b.kss", 400000, 600000, 1);
    long peakKiB = 0;
    for (auto _ : st) {
        const pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            execl(VELKAR_EXPORT, VELKAR_EXPORT, a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    st.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(PlainReadOfTheSameLogs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
