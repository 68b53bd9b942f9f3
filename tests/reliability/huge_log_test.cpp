// A log larger than 4 GiB (sparse: a pass at its start, zeros, a pass at its
// end) is read whole through the fixed buffer, with memory that stays flat.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "decode/beacon_decoder.h"
#include "intake/kiss_reader.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

namespace fs = std::filesystem;

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(HugeLog, Over4GiBWithFlatMemory)
{
    test::TempDir dir;
    kiss::PassOptions first;
    first.Beacons = 3;
    kiss::PassOptions last;
    last.Beacons = 2;
    last.StartUnix = first.StartUnix + 86400;
    const kiss::Bytes head = kiss::GeneratePass(first);
    kiss::Bytes tail = {FEND};  // ends the zeros before it, which lie outside any frame
    kiss::Append(tail, kiss::GeneratePass(last));

    const std::string path = dir.Write("huge.kss", head);
    const std::uintmax_t size = (std::uintmax_t{4} << 30) + 12345;
    fs::resize_file(path, size);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_GT(fs::file_size(path), std::uintmax_t{1} << 32);

    test::LogState state;
    test::RecordingLink link;
    const long before = PeakKiB();
    const LoadResult result = LoadKissFile(state.Store, state.Reading, path, link);
    const long growth = PeakKiB() - before;

    EXPECT_TRUE(result.Ok) << result.Reason;
    EXPECT_LT(growth, 16 * 1024) << "KiB";
    ASSERT_EQ(state.Store.RecordCount(), 5);
    EXPECT_EQ(state.Store.Edit(3).TimeText, kiss::TimeTextOf(first.StartUnix + 2 * first.IntervalSeconds));
    EXPECT_EQ(state.Store.Edit(4).TimeText, kiss::TimeTextOf(last.StartUnix));
    EXPECT_EQ(state.Store.Edit(5).TimeText, kiss::TimeTextOf(last.StartUnix + last.IntervalSeconds));
    EXPECT_EQ(state.Reading.FrameLength, BeaconLength);
    EXPECT_EQ(link.Events.back(), "after");
}

}  // namespace
}  // namespace velkar
