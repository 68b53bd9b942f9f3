// Live recordings: names, escapes, and a recording read back as a log.
#include <gtest/gtest.h>

#include <csignal>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "intake/kiss_reader.h"
#include "output/kiss_recording.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

TEST(KissRecording, NamesFollowTheStartAndNeverReplaceAFile)
{
    EXPECT_EQ(LiveLogName(1526135977250), "live-20180512-143937.kss");
    test::TempDir dir;
    const std::string folder = (dir.Path() / "live" / "deeper").string();  // made when missing
    KissRecording first, second;
    ASSERT_TRUE(first.OpenNew(folder, 1526135977250)) << first.Error();
    ASSERT_TRUE(second.OpenNew(folder, 1526135977999)) << second.Error();
    EXPECT_EQ(std::filesystem::u8path(first.Path()), std::filesystem::u8path(folder) / "live-20180512-143937.kss");
    EXPECT_EQ(std::filesystem::u8path(second.Path()), std::filesystem::u8path(folder) / "live-20180512-143937-2.kss");

    KissRecording blocked;
    const std::string file = dir.Write("plain", std::string("x"));
    EXPECT_FALSE(blocked.OpenNew(file + "/live", 0));
    EXPECT_NE(blocked.Error().find(file), std::string::npos) << blocked.Error();
    EXPECT_FALSE(blocked.Append("2018-05-12 14:39:37", -1, reinterpret_cast<const std::uint8_t*>("\0"), 1));
}

// Each frame behind a 20-byte text stamp, FEND and FESC escaped: read back
// with the log rule it gives the same records and times.
TEST(KissRecording, ReadBackGivesTheSameRecords)
{
    test::TempDir dir;
    const std::string path = (dir.Path() / "rec.kss").string();
    std::vector<kiss::Bytes> frames;
    std::uint32_t random = 7;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(kiss::PlausibleBeacon(1526135977 + i, i, random));
    }
    frames[1][50] = 0xC0;
    frames[1][51] = 0xDB;
    frames[2][0] = 0x10;  // a TNC's second port
    const std::vector<std::string> times = {"2018-05-12 14:39:37", "2018-05-12 14:39:38", "2018-05-12 14:39:39"};
    // The second arrived at a known UTC instant: its stamp says so, to the millisecond.
    const std::vector<std::int64_t> instants = {-1, 1526135978250, -1};
    const std::vector<std::string> stamps = {times[0], times[1] + ".250Z", times[2]};
    {
        KissRecording recording;
        ASSERT_TRUE(recording.Open(path));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_TRUE(recording.Append(times[i], instants[i], frames[i].data(), frames[i].size()));
        }
        EXPECT_EQ(recording.Frames(), 3u);
    }
    kiss::Bytes expected;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        kiss::Bytes stamp{9};
        stamp.insert(stamp.end(), stamps[i].begin(), stamps[i].end());
        kiss::Append(expected, kiss::Framed(stamp));
        kiss::Append(expected, kiss::Framed(frames[i]));
    }
    EXPECT_EQ(test::ReadAll(path), expected);

    test::LogState state;
    WindowLink quiet;
    const LoadResult read = LoadKissFile(state.Store, state.Reading, path, quiet);
    ASSERT_TRUE(read.Ok);
    EXPECT_EQ(read.Stats.TextStamps, 3u);
    ASSERT_EQ(state.Store.RecordCount(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state.Store.Records()[i].TimeText, times[i]);
        EXPECT_EQ(state.Store.Records()[i].ReceptionMs, instants[i]);
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), state.Store.Records()[i].Frame.begin()));
    }
    // Appending to an existing recording keeps what it holds.
    KissRecording again;
    ASSERT_TRUE(again.Open(path));
    ASSERT_TRUE(again.Append(times[0], -1, frames[0].data(), frames[0].size()));
    EXPECT_EQ(test::ReadAll(path).size(), expected.size() + kiss::Framed(kiss::TimestampFrame(times[0])).size() +
                                              kiss::Framed(frames[0]).size());
}

#ifndef _WIN32  // a child with a file size limit: POSIX
// A recording that cannot take a whole frame (the disk is full, here the
// process's file size limit) is cut back to its last whole frame and
// closed: it stays a log whose every beacon has its time.
TEST(KissRecording, AFailedWriteLeavesWholeFrames)
{
    test::TempDir dir;
    const std::string path = (dir.Path() / "rec.kss").string();
    std::uint32_t random = 3;
    const kiss::Bytes frame = kiss::PlausibleBeacon(1526135977, 1, random);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        KissRecording recording;
        if (!recording.Open(path)) {
            std::_Exit(3);
        }
        int written = 0;
        while (recording.Append("2018-05-12 14:39:37", 1526135977250 + written, frame.data(), frame.size())) {
            ++written;
        }
        std::_Exit(recording.IsOpen() ? 4 : (recording.Error().find("File too large") != std::string::npos ? 0 : 5));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const kiss::Bytes bytes = test::ReadAll(path);
    kiss::Bytes stamp{9};
    const std::string text = "2018-05-12 14:39:37.250Z";
    stamp.insert(stamp.end(), text.begin(), text.end());
    const std::size_t whole = kiss::Framed(stamp).size() + kiss::Framed(frame).size();
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_LE(bytes.size(), 1000u);
    EXPECT_EQ(bytes.size() % whole, 0u) << bytes.size();
    test::LogState state;
    WindowLink quiet;
    const LoadResult read = LoadKissFile(state.Store, state.Reading, path, quiet);
    ASSERT_TRUE(read.Ok);
    EXPECT_EQ(static_cast<std::size_t>(state.Store.RecordCount()), bytes.size() / whole);
    EXPECT_EQ(read.Stats.OtherFrames + read.Stats.OtherStamps + read.Stats.BadEscapes, 0u);
}
#endif

}  // namespace
}  // namespace velkar
