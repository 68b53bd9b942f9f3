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

}  // namespace
}  // namespace velkar
