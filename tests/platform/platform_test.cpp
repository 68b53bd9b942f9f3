// The platform layer, through the core's file writing, on the system built for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decode/read_state.h"
#include "intake/open_file.h"
#include "output/atomic_file.h"
#include "output/kiss_recording.h"
#include "platform/platform.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velkar {
namespace {

namespace fs = std::filesystem;

// A folder and a file with a blank and letters beyond ASCII, as UTF-8.
const std::string Folder = "Bodenstation Zürich";
// Used both as the file's last path component and as the exact result expected from FileNameOf, so
// it must hold no path separator.
const std::string Name = "Ωmega pass ä.csv";

// Copies the path's UTF-8 form byte for byte into a std::string. The core takes such strings on
// every system, and path::string need not give UTF-8.
std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Counts the folder's direct entries, without recursion, as the distance from its first entry to
// the end iterator. The tests use it to catch a file left over beside the one they wrote.
std::size_t Entries(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(Platform, Utf8PathsAreWrittenReplacedAndReadAsGiven)
{
    test::TempDir dir;
    const fs::path folder = dir.Path() / fs::u8path(Folder);
    fs::create_directory(folder);
    // This is the string the core receives: UTF-8, with '/' before the name whatever separator the
    // system's own path form uses. The checks below rebuild the same file through std::filesystem,
    // so both spellings must reach one file.
    const std::string path = Utf8(folder) + "/" + Name;
    // The second pass finds the file from the first already there and writes a longer text, so
    // Commit must replace an existing file as well as create a new one.
    for (const std::string text : {"first\r\n", "second, longer\r\n"}) {
        AtomicFile file(path);
        ASSERT_TRUE(file.Open()) << file.Error();
        file.Write(text);
        ASSERT_TRUE(file.Commit()) << file.Error();
        EXPECT_EQ(test::ReadText(Utf8(folder / fs::u8path(Name))), text);
        // After each Commit only the target may remain. Anything written beside it and not removed
        // makes the count 2.
        EXPECT_EQ(Entries(folder), 1u) << "a temporary file was left";
    }
    // The intake side must open the same UTF-8 string for reading.
    std::FILE* read = OpenFile(path, "rb");
    ASSERT_NE(read, nullptr);
    std::fclose(read);
    EXPECT_EQ(FileNameOf(path), Name);
}

// The folder "live" sits under a folder that does not exist yet, so OpenNew has to create both
// before it can succeed.
TEST(Platform, RecordingsInAUtf8FolderNameTheirFileInUtf8)
{
    test::TempDir dir;
    const std::string folder = Utf8(dir.Path() / fs::u8path(Folder) / "live");
    KissRecording recording;
    // 1526135977250 ms is 2018-05-12 14:39:37.250. The expected name below is the folder's last
    // component, "live", plus that date and time to the second, "-20180512-143937.kss".
    ASSERT_TRUE(recording.OpenNew(folder, 1526135977250)) << recording.Error();
    // C0 and DB are the KISS FEND and FESC bytes. Escaping turns them into DB DC and DB DD, so
    // these 3 bytes take 5 in the file.
    const std::uint8_t frame[] = {0x00, 0xC0, 0xDB};
    ASSERT_TRUE(recording.Append("2018-05-12 14:39:37", 1526135977250, frame, sizeof frame));
    recording.Close();
    // Compared as paths, not strings, so a difference in separator spelling does not count.
    EXPECT_EQ(fs::u8path(recording.Path()), fs::u8path(folder) / "live-20180512-143937.kss");
    // Appending to it again adds after what is there.
    ASSERT_TRUE(recording.Open(recording.Path())) << recording.Error();
    // The -1 in place of milliseconds gives the shorter stamp counted in the size check below.
    ASSERT_TRUE(recording.Append("2018-05-12 14:39:38", -1, frame, sizeof frame));
    recording.Close();
    // The expected size is 2+25+2+5 = 34 plus 2+20+2+5 = 29, 63 bytes in all. If Open truncated
    // the file instead of appending, only 29 would remain.
    const test::Bytes bytes = test::ReadAll(recording.Path());
    // FEND, stamp, FEND, then FEND, 00 DB DC DB DD, FEND: with ".250Z", then without.
    EXPECT_EQ(bytes.size(), (2u + 25 + 2 + 5) + (2u + 20 + 2 + 5));
}

// '/' separates on every system, '\\' only on Windows. FileNameOf follows the same rule.
TEST(Platform, PathSeparators)
{
    EXPECT_TRUE(platform::IsPathSeparator('/'));
    EXPECT_FALSE(platform::IsPathSeparator(':'));
#ifdef _WIN32
    EXPECT_TRUE(platform::IsPathSeparator('\\'));
    EXPECT_EQ(FileNameOf("C:\\Stationen\\pass 1.kss"), "pass 1.kss");
#else
    EXPECT_FALSE(platform::IsPathSeparator('\\'));
    // On POSIX a backslash is an ordinary character of a name, so the name keeps it whole.
    EXPECT_EQ(FileNameOf("/srv/odd\\name.kss"), "odd\\name.kss");
#endif
}

// Open returns 0 on success and otherwise an errno value. A failed Open leaves the object with no
// file.
TEST(Platform, SystemFileOpensOnlyWhatItIsAskedFor)
{
    test::TempDir dir;
    const std::string taken = dir.Write("taken.kss", std::string("abc"));
    platform::SystemFile file;
    // New refuses a file that is already there, with EEXIST, rather than overwriting it.
    EXPECT_EQ(file.Open(fs::u8path(taken), platform::Opening::New), EEXIST);
    EXPECT_EQ(file.Open(dir.Path() / "missing", platform::Opening::Existing), ENOENT);
    // Only a nonzero code is required for a folder opened as a file.
    EXPECT_NE(file.Open(dir.Path(), platform::Opening::Existing), 0);
    EXPECT_FALSE(file.IsOpen());

    // Append keeps the existing three bytes, so Size reports 3.
    ASSERT_EQ(file.Open(fs::u8path(taken), platform::Opening::Append), 0);
    EXPECT_EQ(file.Size(), 3);
    EXPECT_EQ(file.WriteAll("defg"), 0);
    // "abc" plus "defg" makes seven bytes, and Truncate(5) leaves "abcde". The next write must
    // land at offset 5, not at 7 where the last write ended, which would leave a gap.
    EXPECT_EQ(file.Truncate(5), 0);
    EXPECT_EQ(file.WriteAll("!"), 0);  // appended at the end, wherever the last write was
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(test::ReadText(taken), "abcde!");
}

#ifdef _WIN32
// On Windows path::c_str is a wide string, which is what the W form of the call takes.
DWORD Attributes(const fs::path& path)
{
    return ::GetFileAttributesW(path.c_str());
}

// What editors keep on Windows: the earlier file's attributes; a read-only
// file is refused and left whole.
TEST(Platform, ReplacingKeepsTheEarlierFilesAttributes)
{
    test::TempDir dir;
    const fs::path path = dir.Path() / fs::u8path(Name);
    {
        AtomicFile first(Utf8(path));
        ASSERT_TRUE(first.Open());
        first.Write("old");
        ASSERT_TRUE(first.Commit());
    }
    // Hidden is set on the earlier file. It must still be set after the replacement, not lost with
    // a freshly created file.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    AtomicFile again(Utf8(path));
    ASSERT_TRUE(again.Open()) << again.Error();
    again.Write("new");
    ASSERT_TRUE(again.Commit()) << again.Error();
    EXPECT_EQ(test::ReadText(Utf8(path)), "new");
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // A read-only earlier file must make Open fail before anything is written, so its text "new"
    // stays.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    AtomicFile refused(Utf8(path));
    EXPECT_FALSE(refused.Open());
    EXPECT_EQ(refused.Error(), "Permission denied");
    EXPECT_EQ(test::ReadText(Utf8(path)), "new");
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // One entry: the refused attempt left nothing behind.
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

// Both spellings of the device name must pass straight through Open, Write and Commit.
TEST(Platform, TheNullDeviceIsWrittenAsItIsAndIsNoTerminal)
{
    for (const char* name : {"NUL", "nul"}) {
        AtomicFile null(name);
        ASSERT_TRUE(null.Open()) << null.Error();
        null.Write("x");
        EXPECT_TRUE(null.Commit()) << null.Error();
    }

    std::FILE* null = std::fopen("NUL", "wb");
    ASSERT_NE(null, nullptr);
    // The null device, opened through the C library, must not count as a terminal.
    EXPECT_FALSE(platform::IsTerminal(null));
    std::fclose(null);
}
#endif

}  // namespace
}  // namespace velkar
