// Faults from outside: files that vanish or cannot be read, full devices,
// folders in the way, hostile conf.ini files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "intake/open_command.h"
#include "output/config_file.h"
#include "output/csv_export.h"
#include "output/tlm_export.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

namespace fs = std::filesystem;

// Returns a dialog function that reports the given paths as chosen. The paths are copied into the
// lambda, so it outlives the caller's vector.
std::function<DialogOutcome()> Choose(std::vector<std::string> paths)
{
    return [paths] { return DialogOutcome{DialogResult::FilesChosen, paths}; };
}

#ifndef _WIN32  // modes: POSIX
// owner_write alone leaves b without any read right.
TEST(FailureInjection, LogWithoutReadPermission)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2));
    const std::string b = dir.Write("b.kss", test::Pass(3));
    fs::permissions(b, fs::perms::owner_write);
    // The status is returned only when the open failed after exactly one file with its 2 records.
    // Any other outcome returns a text that cannot match.
    const std::string status = test::WithoutRootRights([&] {
        test::LogState s;
        FileList list;
        test::RecordingLink link;
        // b is chosen before a, yet a's two records are stored, so a is read before b fails.
        const OpenResult r = RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({b, a}));
        return r.Failed && r.FilesRead == 1 && s.Store.RecordCount() == 2 ? link.Statuses.back() : "read on";
    });
    EXPECT_EQ(status, b + " could not be read: Permission denied");
}
#endif

// The window handles events between two files: the next one may be gone then.
TEST(FailureInjection, LogVanishesBetweenTwoFilesOfOneOpen)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2));
    const std::string b = dir.Write("b.kss", test::Pass(3));
    const std::string c = dir.Write("c.kss", test::Pass(4));
    // Removes the file named Next at the moment the latest status line equals that path, between
    // two files of one open.
    struct Vanishing : test::RecordingLink {
        std::string Next;
        void ProcessEvents() override
        {
            RecordingLink::ProcessEvents();
            if (!Statuses.empty() && Statuses.back() == Next) {
                fs::remove(Next);
            }
        }
    };
    // In the second round the dialog itself swaps b for a folder, and Next is cleared so nothing
    // is removed later.
    for (const bool folderInstead : {false, true}) {
        test::LogState s;
        FileList list;
        Vanishing link;
        link.Next = b;
        const OpenResult r = RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, [&] {
            if (folderInstead) {
                link.Next.clear();
                fs::remove(b);
                fs::create_directory(b);
            }
            // Chosen as c, b, a. The checks below show a read first, b failing, and c never
            // reached: its 4 records are absent.
            return DialogOutcome{DialogResult::FilesChosen, {c, b, a}};
        });
        EXPECT_TRUE(r.Failed);
        EXPECT_EQ(r.FilesRead, 1);
        EXPECT_EQ(s.Store.RecordCount(), 2);  // a's records, whole; c was never opened
        // The path left as input is the file that failed.
        EXPECT_EQ(s.InputPath, b);
        EXPECT_EQ(link.Statuses.back(),
                  b + " could not be read: " + (folderInstead ? "Is a directory" : "No such file or directory"));
        // b is restored so that the next round starts from the same three files.
        fs::remove(b);
        dir.Write("b.kss", test::Pass(3));
    }
}

#ifndef _WIN32  // modes: POSIX
TEST(FailureInjection, ExportsThatCannotBeWrittenKeepTheEarlierFile)
{
    test::TempDir dir;
    test::LogState state;
    test::FillStore(state.Store, 1);
    state.InputPath = dir.Write("pass1.kss", std::string("log"));
    const std::string csv = (dir.Path() / "pass1.csv").string();
    const std::string tlm = dir.Write("pass1.tlm", std::string("earlier"));

    // A folder where the export goes: refused, the folder and its contents stay.
    fs::create_directory(csv);
    dir.Write("pass1.csv/inside.txt", std::string("kept"));
    // The CSV name comes from the input path, so pass1.kss leads to pass1.csv in the same folder,
    // which is here a folder.
    const ExportResult onFolder = WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C());
    EXPECT_FALSE(onFolder.Written);
    EXPECT_EQ(onFolder.Status().Text(), csv + " could not be written: Is a directory");
    // The refused export did not touch the folder's contents.
    EXPECT_EQ(test::ReadText(csv + "/inside.txt"), "kept");

    // A folder without write rights, and an earlier file the user may not
    // write either (a writable one would be written in place).
    fs::permissions(tlm, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder keeps read and enter rights but loses write, so no new file can be created beside
    // pass1.tlm.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string status =
        test::WithoutRootRights([&] { return WriteTlmFile(state.InputPath, {}).Status().Text(); });
    EXPECT_EQ(status, tlm + " could not be written: Permission denied");
    EXPECT_EQ(test::ReadText(tlm), "earlier");
    // Three entries: pass1.kss, the pass1.csv folder and pass1.tlm. Nothing extra was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
}
#endif

TEST(FailureInjection, HostileConfigFiles)
{
    // A fixed seed gives the same 64 KiB of bytes on every run.
    std::mt19937 random(6);
    std::string binary(64 * 1024, '\0');
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    // With every NUL turned into 0x01, a reader that stops at NUL sees the whole text. No outcome
    // is predictable, so only that case is marked AnyOutcome.
    std::string noNul = binary;
    for (char& c : noNul) {
        c = c == '\0' ? '\x01' : c;
    }
    // In the case table, the 10 MiB line (10 << 20 bytes) must leave the default in place. The NUL
    // case gives its length, 30, explicitly, so the bytes after the NUL are kept; the line holding
    // the NUL changes nothing while the next one is taken. A lone CR ends a line, so "/a\rb/"
    // yields "/a". "NO" hides the button and "yes" shows it.
    const struct {
        const char* Name;
        std::string Text;
        const char* ImageDir;  // nullptr: the default stays
        ButtonSetting Button;
        bool AnyOutcome = false;  // only that nothing breaks
    } cases[] = {
        {"random binary", binary, nullptr, ButtonSetting::Unchanged},
        {"random binary, no NUL", noNul, nullptr, ButtonSetting::Unchanged, true},
        {"one 10 MiB line", "IMAGE_PATH=/" + std::string(10 << 20, 'a') + "/", nullptr, ButtonSetting::Unchanged},
        {"NUL bytes", std::string("SCREENSHOT=NO\0\nIMAGE_PATH=/x/\n", 30), "/x/", ButtonSetting::Unchanged},
        {"CR line ends", "SCREENSHOT=NO\rIMAGE_PATH=/shots/\r", "/shots/", ButtonSetting::Hidden},
        {"lone CR in a value", "IMAGE_PATH=/a\rb/\r\nSCREENSHOT=yes\r\n", "/a", ButtonSetting::Shown},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // ReadConfig changes imageDir in place only for what it accepts, so before holds the
        // default to compare against.
        std::string imageDir = DefaultImageDir(dir.Path().string());
        const std::string before = imageDir;
        dir.Write("conf.ini", c.Text);
        const ButtonSetting button = ReadConfig(ConfigPath(dir.Path().string()), imageDir);
        if (c.AnyOutcome) {
            // For random text the only requirement is that no line end reaches the image folder.
            EXPECT_EQ(imageDir.find_first_of("\r\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(button, c.Button) << c.Name;
        EXPECT_EQ(imageDir, c.ImageDir != nullptr ? std::string(c.ImageDir) : before) << c.Name;
    }
}

}  // namespace
}  // namespace velkar
