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

#include "support/test_support.h"

namespace velkar {
namespace {

TEST(AllBeacons, OneGiBLogInFlatMemory)
{
    test::TempDir dir;
    const kiss::Bytes block = test::Pass(10000);  // about 1.6 MB
    const std::string log = (dir.Path() / "big.kss").string();
    std::uint64_t beacons = 0;
    {
        std::FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        while (std::filesystem::file_size(log) < (1ull << 30)) {
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
            std::fflush(f);
            beacons += 10000;
        }
        std::fclose(f);
    }
    const std::string frames = (dir.Path() / "frames.txt").string();
    const std::string summary = (dir.Path() / "summary.txt").string();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen(summary.c_str(), "w", stdout);
        execl(VELKAR_EXPORT, VELKAR_EXPORT, "--all", "--frames", frames.c_str(), log.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadText(summary);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB at the peak";
    std::cout << "peak memory: " << usage.ru_maxrss / 1024 << " MiB for " << beacons << " beacons\n";

    EXPECT_NE(test::ReadText(summary).find("records stored: " + std::to_string(beacons) + "\n"), std::string::npos)
        << test::ReadText(summary);
    std::ifstream in(frames);
    std::uint64_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, beacons);
}

// Frame lines and one JSON array of about 100 MB each, read as streams.
TEST(AllBeacons, FrameFilesInFlatMemory)
{
    test::TempDir dir;
    const std::string pass = dir.Write("pass.kss", test::Pass(10000));
    const std::string block = (dir.Path() / "block.txt").string();
    {
        const pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            execl(VELKAR_EXPORT, VELKAR_EXPORT, "--all", "--frames", block.c_str(), pass.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string lines = test::ReadText(block);
    std::string objects;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t bar = lines.find('|', at);
        const std::size_t end = lines.find('\n', bar);
        objects += (objects.empty() ? "" : ",\n") + std::string("{\"observer\": \"DK3WN-JN49\", \"frame\": \"") +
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
        for (int i = 0; std::filesystem::file_size(frames) < 100'000'000; ++i) {
            f << lines << std::flush;
            j << (i > 0 ? ",\n" : "") << objects;
            beacons += 10000;
        }
        j << "]\n";
    }
    const std::string summary = (dir.Path() / "summary.txt").string();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen(summary.c_str(), "w", stdout);
        execl(VELKAR_EXPORT, VELKAR_EXPORT, "--all", "--jsonl", "/dev/null", frames.c_str(), json.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadText(summary);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB at the peak";
    EXPECT_NE(test::ReadText(summary).find("records stored: " + std::to_string(2 * beacons) + "\n"), std::string::npos)
        << test::ReadText(summary);
}

}  // namespace
}  // namespace velkar
