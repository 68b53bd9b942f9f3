#include <gtest/gtest.h>

#include <filesystem>

#include "output/atomic_file.h"
#include "support/test_support.h"

namespace velkar {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.Write("out.txt", std::string("old contents"));
    AtomicFile f(path);
    ASSERT_TRUE(f.Open());
    f.Write("new");
    f.Write(" text");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(test::ReadText(path), "new text");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailuresKeepTheEarlierFile)
{
    test::TempDir dir;
    fs::create_directory(dir.Path() / "folder");
    struct Case {
        std::string Path;
        std::string Reason;
    } cases[] = {
        {(dir.Path() / "folder").string(), "Is a directory"},
        {(dir.Path() / "missing" / "x.csv").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        AtomicFile f(c.Path);
        if (f.Open()) {
            f.Write("x");
        }
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(f.Error(), c.Reason);
        EXPECT_EQ(WriteFailureText(c.Path, f.Error()), c.Path + " could not be written: " + c.Reason);
    }
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AbandonedWriteRemovesItsTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.Write("keep.txt", std::string("keep"));
    {
        AtomicFile f(path);
        ASSERT_TRUE(f.Open());
        f.Write("half");
    }
    EXPECT_EQ(test::ReadText(path), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

#ifndef _WIN32  // /dev: POSIX
TEST(AtomicFile, DevicesAreWrittenDirectlyOrRefused)
{
    AtomicFile null("/dev/null");
    ASSERT_TRUE(null.Open());
    null.Write("x");
    EXPECT_TRUE(null.Commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    AtomicFile full("/dev/full");
    ASSERT_TRUE(full.Open());
    full.Write("x");
    EXPECT_FALSE(full.Commit());
    EXPECT_EQ(full.Error(), "No space left on device");

    // A disk is never written over, not even by root.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev", ec)) {
        if (entry.is_block_file(ec)) {
            AtomicFile disk(entry.path().string());
            EXPECT_FALSE(disk.Open());
            EXPECT_EQ(disk.Error(), "not a regular file");
            return;
        }
    }
    GTEST_SKIP() << "no block device to try";
}
#endif

}  // namespace
}  // namespace velkar
