// Any bytes as a log of any form: told apart, read as frame lines, JSON or
// KISS, and checked for what every reading must keep.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "decode/read_state.h"
#include "decode/utc_time.h"
#include "intake/window_link.h"
#include "fuzz_check.h"
#include "intake/log_reader.h"

namespace {

using namespace velkar;

std::string TempPath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("velkar-fuzz-frames-" + std::to_string(getpid()))).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = TempPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);

    // At most one line for each LF or CR byte, in UTF-16 too.
    std::uint64_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) {
        lines += data[i] == '\n' || data[i] == '\r' ? 1 : 0;
    }
    RecordStore store;
    ReadState reading;
    WindowLink link;
    const LoadResult result = LoadLogFile(store, reading, path, link);
    CHECK(result.Ok);
    const LoadStats& stats = result.Stats;
    const auto records = store.Records();
    CHECK(records.size() == stats.Beacons);
    CHECK(stats.FirstUnreadable.size() <= 3 && stats.FirstUnreadable.size() <= stats.Unreadable);
    for (const UnreadableEntry& entry : stats.FirstUnreadable) {
        CHECK(entry.Place.Line >= 1 && entry.Place.Line <= lines && !entry.Reason.empty());
    }
    if (stats.Entries > 0) {
        CHECK(stats.Entries == stats.Beacons + stats.OtherFrames);
    }
    for (const TlmRecord& record : records) {
        CHECK(record.ReceptionMs >= -1 && record.ReceptionMs <= LastUtcMilliseconds);
        CHECK(record.ReceptionMs < 0 || record.TimeText == UtcText(record.ReceptionMs));
        CHECK(record.Source < store.Sources().size());
    }
    return 0;
}
