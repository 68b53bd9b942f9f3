// Reader and decoder speed. The log is generated once into the temporary
// folder; the plain read goes through the same buffer size for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/beacon_decoder.h"
#include "decode/shared_state.h"
#include "decode/window_link.h"
#include "intake/kiss_reader.h"
#include "pass_generator.h"

namespace {

using namespace velkar;

const std::string& LogPath()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "velkar-bench-64mib.kss";
        kiss::PassOptions options;
        options.Beacons = 420000;  // about 67 MiB
        const kiss::Bytes log = kiss::GeneratePass(options);
        std::FILE* f = std::fopen(p.string().c_str(), "wb");
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
        return p.string();
    }();
    return path;
}

std::int64_t FileSize() { return static_cast<std::int64_t>(std::filesystem::file_size(LogPath())); }

void PlainRead(benchmark::State& st)
{
    std::vector<char> buffer(ReadBufferSize);
    for (auto _ : st) {
        std::FILE* f = std::fopen(LogPath().c_str(), "rb");
        std::setvbuf(f, nullptr, _IONBF, 0);
        std::size_t total = 0;
        while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f)) {
            total += got;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    st.SetBytesProcessed(st.iterations() * FileSize());
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

void ReadAndDecode(benchmark::State& st)
{
    SharedState state;
    WindowLink link;
    for (auto _ : st) {
        state.EmptyStore();
        LoadKissFile(state, LogPath(), link);
        benchmark::DoNotOptimize(state.RecordCount);
    }
    st.SetBytesProcessed(st.iterations() * FileSize());
    st.counters["records"] = state.RecordCount;
    st.counters["skipped"] = static_cast<double>(state.SkippedBeacons);
}
BENCHMARK(ReadAndDecode)->Unit(benchmark::kMillisecond);

void DecodeOneBeacon(benchmark::State& st)
{
    SharedState state;
    WindowLink link;
    std::uint32_t random = 7;
    const kiss::Bytes frame = kiss::PlausibleBeacon(1526135977, 1, random);
    std::memcpy(state.FrameBuffer.data() + 1, frame.data(), frame.size());
    state.TimeText = "2018-05-12 14:39:37";
    for (auto _ : st) {
        if (state.StoreFull()) {
            state.EmptyStore();
        }
        DecodeBeacon(state, link);
    }
    benchmark::DoNotOptimize(state.Records[1].Values[0]);
}
BENCHMARK(DecodeOneBeacon);

}  // namespace

BENCHMARK_MAIN();
