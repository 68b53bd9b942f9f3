#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "intake/followable.h"
#include "output/output_clash.h"
#include "support/test_support.h"

namespace velkar {
namespace {

namespace fs = std::filesystem;

// No output may be a log read or another output, whatever the path's
// spelling: links, ./ and .. included; new files compared by where they go.
TEST(OutputClash, OutputsNeverNameAnInputOrEachOther)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(2));
    const std::string other = dir.Write("other.kss", test::Pass(1));
    const std::string folder = dir.Path().string();
#ifndef _WIN32
    fs::create_symlink(log, dir.Path() / "link.kss");
    fs::create_symlink(dir.Path() / "later.kss", dir.Path() / "dangling");  // a log followed before it is made
#endif
    fs::create_hard_link(log, dir.Path() / "hard.kss");
    fs::create_directory(dir.Path() / "sub");
    const std::string fresh = folder + "/new.jsonl";
    const struct {
        std::vector<std::string> Inputs, Outputs;
        bool Clash;
    } cases[] = {
        {{log}, {fresh}, false},
        {{log}, {log}, true},
#ifndef _WIN32
        {{log}, {folder + "/link.kss"}, true},
        {{folder + "/later.kss"}, {folder + "/dangling"}, true},
#endif
        {{log}, {folder + "/hard.kss"}, true},
        {{log}, {folder + "/sub/../pass.kss"}, true},
        {{log}, {other}, false},  // an existing file that is not read is replaced as asked
        {{}, {fresh, folder + "/./new.jsonl"}, true},
        {{}, {fresh, folder + "/sub/../new.jsonl"}, true},
        {{}, {"-", "-"}, true},
        {{}, {"-", fresh}, false},
        {{log}, {"-"}, false},
    };
    for (const auto& c : cases) {
        const std::string clash = OutputClash(c.Inputs, c.Outputs);
        EXPECT_EQ(!clash.empty(), c.Clash) << c.Outputs.front() << (c.Outputs.size() > 1 ? " + " + c.Outputs[1] : "")
                                           << ": " << clash;
    }
    EXPECT_EQ(OutputClash({log}, {log}), log + " is one of the logs read; it is not written over");
    EXPECT_EQ(OutputClash({}, {"-", "-"}), "two outputs go to standard output");
}

// Names one file takes on Windows, and its device names; on POSIX each is
// a name of its own.
TEST(OutputClash, NamesAsTheSystemComparesThem)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(1));
    const std::string folder = dir.Path().string();
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    const struct {
        std::vector<std::string> Outputs;
        bool WindowsClash;
    } cases[] = {
        {{folder + "/two.jsonl", folder + "/TWO.JSONL"}, true},
        {{folder + "/two.jsonl", folder + "/two.jsonl. . "}, true},
        {{folder + "/two.jsonl", "\\\\?\\" + std::filesystem::absolute(dir.Path() / "two.jsonl").string()}, true},
        {{folder + "/PASS.KSS"}, true},  // the log read
        {{folder + "/two.jsonl", folder + "/two.json"}, false},
        {{"aux.csv"}, true},
        {{folder + "/COM1"}, true},
        {{"lpt9.txt.csv"}, true},
        {{"CON"}, true},
        {{"NUL"}, false},
        {{"auxiliary.csv"}, false},
        {{"com10"}, false},
    };
    for (const auto& c : cases) {
        const std::string clash = OutputClash({log}, c.Outputs);
        EXPECT_EQ(!clash.empty(), windows && c.WindowsClash) << c.Outputs.back() << ": " << clash;
    }
}

#ifndef _WIN32
// Standard output is the file it is, whatever names it: a log opened as
// standard output (1<>LOG, >>LOG) or another output naming /dev/stdout.
TEST(OutputClash, StandardOutputIsComparedByIdentity)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(2));
    const std::string fresh = (dir.Path() / "out.jsonl").string();
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    const auto as = [&](const std::string& path, const std::function<void()>& check) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::dup2(fd, 1);
        ::close(fd);
        check();
        std::fflush(stdout);
        ::dup2(saved, 1);
    };
    std::string clash, named, summary, apart, other;
    as(log, [&] {
        clash = OutputClash({log}, {"-"});
        summary = OutputClash({log}, {fresh}, StandardOutputUse::Always);
        named = OutputClash({}, {"/dev/stdout", "-"});
        apart = OutputClash({log}, {fresh});  // nothing goes to standard output
    });
    as(fresh, [&] { other = OutputClash({log}, {"-"}); });
    ::close(saved);
    EXPECT_EQ(clash, "standard output is " + log + ", one of the logs read; it is not written over");
    EXPECT_EQ(summary, clash);
    EXPECT_EQ(named, "two outputs go to standard output: /dev/stdout is standard output");
    EXPECT_EQ(apart, "");
    EXPECT_EQ(other, "");
}
#endif

#ifndef _WIN32  // FIFOs and /dev: POSIX
// Only a regular file grows as a log does; a path that names nothing yet is
// waited for.
TEST(Followable, OnlyRegularFiles)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(1));
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string Path;
        std::string Kind;  // empty: may be followed
    } cases[] = {
        {log, ""},
        {(dir.Path() / "later.kss").string(), ""},
        {dir.Path().string(), "a folder"},
        {fifo, "a FIFO"},
        {"/dev/zero", "a device"},
    };
    for (const auto& c : cases) {
        const std::string why = NotFollowable(c.Path);
        EXPECT_EQ(why.empty(), c.Kind.empty()) << c.Path << ": " << why;
        if (!c.Kind.empty()) {
            EXPECT_EQ(why, c.Path + " cannot be followed: it is " + c.Kind + "; only a regular file can");
        }
    }
}
#endif

}  // namespace
}  // namespace velkar
