/*
 * Tests RunOpenCommand against a scripted file dialog. Choose returns a fixed list of paths and
 * Answer returns a bare result. test::LogState supplies the store, read state and input path.
 * RecordingLink records the statuses, message boxes and UI events the command produces, and
 * FileList keeps the last chosen list between commands.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "intake/open_command.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

std::function<DialogOutcome()> Choose(std::vector<std::string> paths)
{
    // Paths are captured by value, so the returned function stays valid after the argument vector
    // is gone.
    return [paths] { return DialogOutcome{DialogResult::FilesChosen, paths}; };
}

std::function<DialogOutcome()> Answer(DialogResult result)
{
    return [result] { return DialogOutcome{result, {}}; };
}

TEST(OpenCommand, ReadsInSortedOrderIntoOneStore)
{
    test::TempDir dir;
    const std::string b = dir.Write("b.kss", test::Pass(2, 2000));
    const std::string a = dir.Write("A.kss", test::Pass(3, 1000));
    const std::string c = dir.Write("c.kss", test::Pass(1, 3000));
    test::LogState s;
    FileList list;
    test::RecordingLink link;
    // The dialog returns b, A, c, but the list and the store come out as A, b, c.
    const OpenResult r = RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({b, a, c}));
    EXPECT_FALSE(r.Failed);
    EXPECT_EQ(r.FilesRead, 3);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(s.Store.RecordCount(), 6);
    // The on-board times locate each file in the store: records 1 to 3 come from A, 4 and 5 from
    // b, and 6 from c.
    EXPECT_EQ(s.Store.Edit(1).OnboardTime, 1000u - 3);
    EXPECT_EQ(s.Store.Edit(4).OnboardTime, 2000u - 3);
    EXPECT_EQ(s.Store.Edit(6).OnboardTime, 3000u - 3);
    // InputPath is left at the last file read.
    EXPECT_EQ(s.InputPath, c);
    EXPECT_EQ(link.Statuses, (std::vector<std::string>{a, b, c}));
    // Store and value boxes are emptied before the dialog; events are handled before each file.
    const std::vector<std::string> start(link.Events.begin(), link.Events.begin() + 4);
    EXPECT_EQ(start, (std::vector<std::string>{"label", "clear", "status " + a, "events"}));
}

TEST(OpenCommand, CancelReadsThePreviousListAgain)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2));
    test::LogState s;
    FileList list;
    test::RecordingLink link;

    // First command of a run, cancelled: nothing read, InputPath and status untouched.
    test::FillStore(s.Store, 4);
    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Answer(DialogResult::Cancelled));
    EXPECT_EQ(s.Store.RecordCount(), 0);
    EXPECT_TRUE(s.InputPath.empty());
    EXPECT_TRUE(link.Statuses.empty());

    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({a}));
    ASSERT_EQ(s.Store.RecordCount(), 2);
    link.Statuses.clear();
    // Cancelling after a successful command rereads the remembered list: one file, the same two
    // records, and a's status again.
    const OpenResult again =
        RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Answer(DialogResult::Cancelled));
    EXPECT_EQ(again.FilesRead, 1);
    EXPECT_EQ(s.Store.RecordCount(), 2);
    EXPECT_EQ(link.Statuses, std::vector<std::string>{a});
}

TEST(OpenCommand, TooManyNames)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2));
    test::LogState s;
    FileList list;
    test::RecordingLink link;
    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({a}));
    link.Statuses.clear();

    // Here the store is emptied and nothing is reread, yet the file list and InputPath keep the
    // previous command's values and no status is posted.
    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Answer(DialogResult::NamesTooLong));
    EXPECT_EQ(link.Messages, std::vector<std::string>{"Es wurden zu viele Dateien ausgew\xC3\xA4hlt!"});
    EXPECT_EQ(s.Store.RecordCount(), 0);
    EXPECT_EQ(list.Entries(), std::vector<std::string>{a});
    EXPECT_EQ(s.InputPath, a);
    EXPECT_TRUE(link.Statuses.empty());
}

TEST(OpenCommand, StopsAtAFileThatCannotBeRead)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2));
    const std::string b = dir.Write("b.kss", test::Pass(3));
    const std::string c = dir.Write("c.kss", test::Pass(4));
    // Deleting the middle file makes reading stop there. Only a's 2 records are stored, c is never
    // tried, and InputPath points at the failed file.
    std::filesystem::remove(b);
    test::LogState s;
    FileList list;
    test::RecordingLink link;
    const OpenResult r = RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({a, b, c}));
    EXPECT_TRUE(r.Failed);
    EXPECT_EQ(r.FilesRead, 1);
    EXPECT_EQ(r.FailedPath, b);
    EXPECT_EQ(s.Store.RecordCount(), 2);
    EXPECT_EQ(s.InputPath, b);
    EXPECT_EQ(link.Statuses.back(), b + " could not be read: No such file or directory");
    EXPECT_EQ(link.Events.back(), "status " + link.Statuses.back());
}

TEST(OpenCommand, ReportsBeaconsTheFullStoreSkipped)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(4000));
    const std::string b = dir.Write("b.kss", test::Pass(1500));
    test::LogState s;
    FileList list;
    test::RecordingLink link;
    // 4000 + 1500 = 5500 beacons against a 5000-record cap leaves 500 skipped, and the note is
    // added to the status of b, the file where the cap was hit.
    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({a, b}));
    EXPECT_EQ(s.Store.RecordCount(), 5000);
    EXPECT_EQ(link.Statuses.back(), b + " (500 beacons not stored: the store holds at most 5000 records)");

    // A new command starts counting afresh.
    link.Statuses.clear();
    // Reading a alone gives 4000 records, under the cap, and a skip count of 0 shows the count was
    // reset.
    RunOpenCommand(s.Store, s.Reading, s.InputPath, list, link, Choose({a}));
    EXPECT_EQ(s.Store.Skipped(), 0u);
    EXPECT_EQ(link.Statuses, std::vector<std::string>{a});
}

}  // namespace
}  // namespace velkar
