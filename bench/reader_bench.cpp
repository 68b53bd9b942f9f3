// Reader and decoder speed. The log is generated once into the temporary
// folder; the plain read goes through the same buffer size for comparison.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/beacon_decoder.h"
#include "decode/read_state.h"
#include "intake/window_link.h"
#include "intake/kiss_reader.h"
#include "pass_generator.h"

namespace {

using namespace velkar;

const std::string& LogPath()
{
    // The initializer runs once per process, so the log is written, over any earlier file, on the
    // first call, and later calls only return the path.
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

// The file read through the reader's buffer size, bytes untouched.
void ReadPlainly(benchmark::State& st, const std::string& path)
{
    // One buffer serves every iteration, so only the reads themselves are timed.
    std::vector<char> buffer(ReadBufferSize);
    for (auto _ : st) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // Unbuffered, so each fread reads straight into buffer and stdio adds no copy of its own.
        std::setvbuf(f, nullptr, _IONBF, 0);
        std::size_t total = 0;
        // fread returns 0 at end of file, which ends the loop; total goes to DoNotOptimize so the
        // reads are not discarded.
        while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f)) {
            total += got;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    // Bytes processed are the file's size times the iteration count, giving the MB/s to set beside
    // ReadAndDecode's.
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void PlainRead(benchmark::State& st)
{
    ReadPlainly(st, LogPath());
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

void ReadAndDecode(benchmark::State& st)
{
    RecordStore store;
    ReadState reading;
    WindowLink link;
    for (auto _ : st) {
        // The store, read state and link live across iterations; clearing the store first makes
        // every load start empty.
        store.Clear();
        LoadKissFile(store, reading, LogPath(), link);
        benchmark::DoNotOptimize(store.RecordCount());
    }
    st.SetBytesProcessed(st.iterations() * FileSize());
    // Both counters show the store as the last load left it.
    st.counters["records"] = store.RecordCount();
    st.counters["skipped"] = static_cast<double>(store.Skipped());
}
BENCHMARK(ReadAndDecode)->Unit(benchmark::kMillisecond);

// Pathological logs of 1 GiB, made on first use and removed at exit: all
// FEND (empty frames), no FEND at all, and 600-byte frames. Each is read
// beside a plain read of the same file; peak memory must not grow.
enum Hostile { AllFend, NoFend, LongFrames, HostileCount };

std::string HostilePath(int which)
{
    // Indexed in the Hostile order: 0 AllFend, 1 NoFend, 2 LongFrames.
    static const char* const names[] = {"all-fend", "no-fend", "600-byte-frames"};
    return (std::filesystem::temp_directory_path() / (std::string("velkar-bench-1gib-") + names[which] + ".kss")).string();
}

const std::string& HostileLog(int which)
{
    // One path per kind, empty until that file has been written in this process; fopen with "wb"
    // overwrites any file left from an earlier run.
    static std::string made[HostileCount];
    if (made[which].empty()) {
        constexpr std::size_t size = std::size_t{1} << 30;
        // 602 * 1742 = 1,048,684 bytes.
        std::vector<std::uint8_t> block(602 * 1742);  // whole frames, about 1 MiB
        std::uint32_t random = 12345;
        // A linear congruential generator; the top byte of the state is returned, as the low bits
        // of such a generator repeat with short periods.
        auto next = [&random] {
            random = random * 1664525u + 1013904223u;
            return static_cast<std::uint8_t>(random >> 24);
        };
        if (which == AllFend) {
            std::fill(block.begin(), block.end(), FEND);
        } else if (which == NoFend) {
            for (auto& b : block) {
                // Redrawn until it is not FEND, so the file holds no frame delimiter at all.
                do {
                    b = next();
                } while (b == FEND);
            }
        } else {
            // 602 bytes a frame; the block holds whole frames up to its end.
            for (std::size_t i = 0; i < block.size(); ++i) {
                const std::size_t at = i % 602;
                std::uint8_t b;
                do {
                    b = next();
                } while (b == FEND || b == FESC);
                // Bytes 0 and 601 of every 602 are FEND, leaving 600 bytes between delimiters;
                // FEND and FESC are kept out of those so none is read as a delimiter or escape.
                block[i] = (at == 0 || at == 601) ? FEND : b;
            }
        }
        std::FILE* f = std::fopen(HostilePath(which).c_str(), "wb");
        // The last block may pass the size: 1 GiB / 1,048,684 is about 1023.9, so 1024 blocks are
        // written, 1,073,852,416 bytes.
        for (std::size_t written = 0; written < size; written += block.size()) {
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
        // Set only after the file is closed, so an empty entry always means not yet written.
        made[which] = HostilePath(which);
    }
    return made[which];
}

// Peak resident size of this process so far, in kilobytes on Linux; it never falls, so a
// difference shows only growth beyond the earlier peak.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void HostilePlainRead(benchmark::State& st)
{
    // range(0) is the Hostile value, 0 to HostileCount - 1 from DenseRange.
    ReadPlainly(st, HostileLog(static_cast<int>(st.range(0))));
}
BENCHMARK(HostilePlainRead)->DenseRange(0, HostileCount - 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void HostileRead(benchmark::State& st)
{
    const std::string& path = HostileLog(static_cast<int>(st.range(0)));
    RecordStore store;
    ReadState reading;
    WindowLink link;
    // Taken before the loop and compared after, so peak_growth_KiB is only what the three loads
    // raised the peak by, over whatever earlier benchmarks in this process had reached.
    const long before = PeakKiB();
    for (auto _ : st) {
        store.Clear();
        LoadKissFile(store, reading, path, link);
        benchmark::DoNotOptimize(reading.FrameLength);
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    st.counters["peak_growth_KiB"] = static_cast<double>(PeakKiB() - before);
    // The read state's FrameLength as the last load left it.
    st.counters["frame_length"] = static_cast<double>(reading.FrameLength);
}
BENCHMARK(HostileRead)->DenseRange(0, HostileCount - 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void DecodeOneBeacon(benchmark::State& st)
{
    RecordStore store;
    ReadState reading;
    WindowLink link;
    std::uint32_t random = 7;
    const kiss::Bytes frame = kiss::PlausibleBeacon(1526135977, 1, random);
    // The frame goes in from offset 1 of FrameBuffer, and it and TimeText are set once, so every
    // iteration decodes the same bytes.
    std::memcpy(reading.FrameBuffer.data() + 1, frame.data(), frame.size());
    reading.TimeText = "2018-05-12 14:39:37";
    for (auto _ : st) {
        // Cleared only when full, so DecodeBeacon never runs against a full store and most
        // iterations add to a partly filled one.
        if (store.Full()) {
            store.Clear();
        }
        DecodeBeacon(store, reading, link);
    }
    benchmark::DoNotOptimize(store.Edit(1).Values[0]);
}
BENCHMARK(DecodeOneBeacon);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removed only after all benchmarks have run, so each later run writes them anew; LogPath's
    // file stays.
    for (int which = 0; which < HostileCount; ++which) {
        std::remove(HostilePath(which).c_str());
    }
    return 0;
}
