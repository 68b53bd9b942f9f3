// velkar-export --all over a 1 GiB log of real beacons, run as a program:
// every beacon is written, and its peak memory stays far below the log's size.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velkar {
namespace {

// Runs velkar-export with the arguments, its standard output to a file;
// the exit status (-1 when it did not end normally) and its peak memory in KiB.
struct ExportRun {
    // The exporter's exit code, or -1 when wait4 failed or the child ended by a signal.
    int Status;
    // Taken from ru_maxrss, which Linux reports in KiB.
    long PeakKiB;
};
// Builds the argv that execv needs: the program path first, then the arguments, then a null
// terminator.
ExportRun RunExporter(const std::vector<std::string>& args, const std::string& out)
{
    // execv takes non-const char pointers but does not write through them, so const_cast over the
    // strings is enough. The strings in args must outlive the call.
    std::vector<char*> argv{const_cast<char*>(VELKAR_EXPORT)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Redirected in the child before exec, so the exporter's standard output lands in out, not
        // in the test's output.
        std::freopen(out.c_str(), "w", stdout);
        execv(VELKAR_EXPORT, argv.data());
        // Reached only if execv failed. _exit skips the exit handlers of the forked copy of the
        // test process, and the parent sees status 127.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the status and the resource use of that one child, so the test's own memory is
    // not counted.
    if (wait4(child, &status, 0, &usage) != child) {
        return {-1, 0};
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST(AllBeacons, OneGiBLogInFlatMemory)
{
    test::TempDir dir;
    // Each block holds 10000 beacons, so beacons grows by 10000 per block written.
    const kiss::Bytes block = test::Pass(10000);  // about 1.6 MB
    const std::string log = (dir.Path() / "big.kss").string();
    std::uint64_t beacons = 0;
    {
        std::FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The flush before each size check makes file_size see every block written so far. The
        // loop stops at the first size of 1 GiB or more.
        while (std::filesystem::file_size(log) < (1ull << 30)) {
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
            std::fflush(f);
            beacons += 10000;
        }
        std::fclose(f);
    }
    const std::string frames = (dir.Path() / "frames.txt").string();
    const std::string summary = (dir.Path() / "summary.txt").string();
    const ExportRun run = RunExporter({"--all", "--frames", frames, log}, summary);
    ASSERT_EQ(run.Status, 0) << test::ReadText(summary);
    // 64 MiB against a log of at least 1 GiB: the exporter must stream the log, not hold it.
    EXPECT_LT(run.PeakKiB, 64 * 1024) << "KiB at the peak";
    std::cout << "peak memory: " << run.PeakKiB / 1024 << " MiB for " << beacons << " beacons\n";

    // The summary must name exactly the number of beacons written, followed by a newline.
    EXPECT_NE(test::ReadText(summary).find("records stored: " + std::to_string(beacons) + "\n"), std::string::npos)
        << test::ReadText(summary);
    std::ifstream in(frames);
    std::uint64_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    // One frame line per beacon.
    EXPECT_EQ(lines, beacons);
}

// Frame lines and one JSON array of about 100 MB each, read as streams.
TEST(AllBeacons, FrameFilesInFlatMemory)
{
    test::TempDir dir;
    const std::string pass = dir.Write("pass.kss", test::Pass(10000));
    const std::string block = (dir.Path() / "block.txt").string();
    // This first run only produces frame lines, to be multiplied below. Its summary is discarded.
    ASSERT_EQ(RunExporter({"--all", "--frames", block, pass}, "/dev/null").Status, 0);
    const std::string lines = test::ReadText(block);
    std::string objects;
    // Each line is split at its '|': the text before it becomes the timestamp (with "Z" added) and
    // the text after it the frame, in one JSON object per beacon.
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t bar = lines.find('|', at);
        const std::size_t end = lines.find('\n', bar);
        objects += (objects.empty() ? "" : ",\n") + std::string("{\"observer\": \"N0CALL-JN49\", \"frame\": \"") +
                   lines.substr(bar + 1, end - bar - 1) + "\", \"timestamp\": \"" + lines.substr(at, bar - at) +
                   "Z\", \"decoded\": {\"a\": [1, 2]}}";
        at = end + 1;
    }
    const std::string frames = (dir.Path() / "export.csv").string();
    const std::string json = (dir.Path() / "answer.json").string();
    std::uint64_t beacons = 0;
    {
        std::ofstream f(frames, std::ios::binary), j(json, std::ios::binary);
        j << "[";
        // Each round adds the same 10000 beacons to both files, the frame lines as they are and
        // the objects joined by ",\n" inside one array. The flush lets file_size see the growth,
        // and the loop ends at 100 MB of frame lines.
        for (int i = 0; std::filesystem::file_size(frames) < 100'000'000; ++i) {
            f << lines << std::flush;
            j << (i > 0 ? ",\n" : "") << objects;
            beacons += 10000;
        }
        j << "]\n";
    }
    const std::string summary = (dir.Path() / "summary.txt").string();
    // Both files are read in one run and their beacons are counted separately, hence twice the
    // beacons in the expected summary.
    const ExportRun run = RunExporter({"--all", "--jsonl", "/dev/null", frames, json}, summary);
    ASSERT_EQ(run.Status, 0) << test::ReadText(summary);
    EXPECT_LT(run.PeakKiB, 64 * 1024) << "KiB at the peak";
    EXPECT_NE(test::ReadText(summary).find("records stored: " + std::to_string(2 * beacons) + "\n"), std::string::npos)
        << test::ReadText(summary);
}

}  // namespace
}  // namespace velkar
