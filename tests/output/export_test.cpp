#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <iostream>

#include "output/analysis_export.h"
#include "output/atomic_file.h"
#include "output/csv_export.h"
#include "output/export_file.h"
#include "output/screenshot_names.h"
#include "output/tlm_export.h"
#include "support/log_state.h"
#include "support/test_support.h"
#include "view/record_view.h"

namespace velkar {
namespace {

namespace fs = std::filesystem;

// Record 1 sets the channels that show every display rule.
test::LogState SmallStore()
{
    test::LogState state;
    test::FillStore(state.Store, 2);
    auto& v = state.Store.Edit(1).Values;
    v[0] = 4660;
    v[1] = 1;
    v[2] = 4294967295.0;
    v[18] = -12.5;
    v[19] = 3.25;
    v[43] = -273.15;
    v[44] = 8.125;
    v[45] = 12345.67;
    v[46] = 512;
    v[53] = 512;
    v[58] = 1526135977;
    v[59] = 259200.5;
    state.Store.Edit(1).OnboardTime = 1526135977;
    state.Store.Edit(2).Values[0] = 5;
    state.Store.Edit(2).OnboardTime = 86400;
    return state;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(CsvExport, HeaderAndOneLinePerRecord)
{
    test::LogState state = SmallStore();
    const std::string header =
        "time;Packet ID;Mode;Exec Number;MCU Status;Beacon Status;Modem Status;SD Card 1 Status;SD Card 2 Status;"
        "EPS Status;Battery Status;Transponder Status;Control Card Speed;Accel Status;Magn Status;Gyro Status;"
        "Accel X;Accel Y;Accel Z;Magn X;Magn Y;Magn Z;Gyro X;Gyro Y;Gyro Z;BCR1 Volt;BCR1A Curr;BCR1B Curr;"
        "BCR2 Volt;BCR2A Curr;BCR2B Curr;BCR3 Volt;BCR3A Curr;BCR3B Curr;Diode Out Cur;Diode Out Volt;"
        "3V3 Curr Usage;5V Curr Usage;EPS Batt Curr;EPS Batt Volt;5V Curr;5V Volt;3V3 Curr;3V3 Volt;EPS Temp;"
        "Batt Volt;Batt Curr;Batt Curr Dir;Batt Temp;Batt 5V Curr;Batt 5V Volt;Batt 3V3 Curr;Batt 3V3 Volt;"
        "Batt 1 Temp;Batt 1 Heater;Batt2 Temp;Batt 2 Heater;Batt 3 Temp;Batt 3 Heater;Transp Act Time;OBC Uptime;"
        "\r\n";
    const std::string record1 = "2018-05-12 14:39:37;4660.00;1.00;4294967295.00;" + Repeat("0.00;", 15) +
                                "-12.50;3.25;" + Repeat("0.00;", 23) + "-273.15;8.13;12345.67;512.00;" +
                                Repeat("0.00;", 6) + "512.00;" + Repeat("0.00;", 4) + "1526135977.00;259200.50;\r\n";
    const std::string record2 = "1970-01-02;5.00;" + Repeat("0.00;", 59) + "\r\n";
    EXPECT_EQ(CsvText(state.Store, LocaleFormat::C()), header + record1 + record2);

    const std::string german = CsvText(state.Store, test::German());
    EXPECT_NE(german.find("\r\n12.05.2018 14:39:37;4660,00;1,00;4294967295,00;0,00;"), std::string::npos);
    EXPECT_NE(german.find("\r\n02.01.1970;5,00;0,00;"), std::string::npos);

    state.Store.Clear();
    EXPECT_EQ(CsvText(state.Store, LocaleFormat::C()), header);
}

// A text a spreadsheet would run is written as text; numbers stay numbers.
TEST(CsvExport, FormulaLikeTextsShowAsText)
{
    const struct {
        const char* Text;
        const char* Field;
        const char* Quoted;
    } cases[] = {
        {"=1+2", "\"'=1+2\"", "\"'=1+2\""},
        {"+SUM(A1)", "\"'+SUM(A1)\"", "\"'+SUM(A1)\""},
        {"-2+3", "\"'-2+3\"", "\"'-2+3\""},
        {"@cmd", "\"'@cmd\"", "\"'@cmd\""},
        {"\tx", "\"'\tx\"", "\"'\tx\""},
        {"\rx", "\"'\rx\"", "\"'\rx\""},
        {"=a,\"b\"", "\"'=a,\"\"b\"\"\"", "\"'=a,\"\"b\"\"\""},
        {"-12.5", "-12.5", "\"-12.5\""},
        {"+7", "+7", "\"+7\""},
        {"-1e3", "-1e3", "\"-1e3\""},
        {"N0CALL=1", "N0CALL=1", "\"N0CALL=1\""},
        {"", "", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(c.Text), c.Field) << c.Text;
        EXPECT_EQ(QuotedField(c.Text), c.Quoted) << c.Text;
    }
}

TEST(TlmExport, ThirtyPairLinesOfTheShownTexts)
{
    const test::LogState state = SmallStore();
    RecordView view;
    ShowRecord(state.Store, view, LocaleFormat::C());
    const std::string expected =
        "Velkar Telemetry Decoder  by the Velkar Telemetry Decoder contributors\r\n"
        "=====================================================\r\n"
        "\r\n"
        "Packet ID           0x1234             |  Mode                SAFE            \r\n"
        "Exec Number         4294967295           |  MCU Status          OFF             \r\n"
        "Beacon Status       OFF                |  Modem Status        OFF             \r\n"
        "SD Card 1 Status    OFF                |  SD Card 2 Status    OFF             \r\n"
        "EPS Status          OFF                |  Battery Status      OFF             \r\n"
        "Transponder Status  ERR                |  Control Card Speed  OFF             \r\n"
        "Accel Status        OFF                |  Magn Status         OFF             \r\n"
        "Gyro Status         OFF                |  Accel X             0.00    g       \r\n"
        "Accel Y             0.00    g          |  Accel Z             0.00    g       \r\n"
        "Magn X              -12.50  \u00B5" "T         |  Magn Y              3.25    \u00B5" "T      \r\n"
        "Magn Z              0.00    \u00B5" "T         |  Gyro X              0.00    deg/s   \r\n"
        "Gyro Y              0.00    deg/s      |  Gyro Z              0.00    deg/s   \r\n"
        "BCR1 Volt           0.00    V          |  BCR1A Curr          0.00    mA      \r\n"
        "BCR1B Curr          0.00    mA         |  BCR2 Volt           0.00    V       \r\n"
        "BCR2A Curr          0.00    mA         |  BCR2B Curr          0.00    mA      \r\n"
        "BCR3 Volt           0.00    V          |  BCR3A Curr          0.00    mA      \r\n"
        "BCR3B Curr          0.00    mA         |  Diode Out Cur       0.00    mA      \r\n"
        "Diode Out Volt      0.00    V          |  3V3 Curr Usage      0.00    mA      \r\n"
        "5V Curr Usage       0.00    mA         |  EPS Batt Curr       0.00    mA      \r\n"
        "EPS Batt Volt       0.00    V          |  5V Curr             0.00    mA      \r\n"
        "5V Volt             0.00    V          |  3V3 Curr            0.00    mA      \r\n"
        "3V3 Volt            0.00    V          |  EPS Temp            -273.15 C       \r\n"
        "Batt Volt           8.13    V          |  Batt Curr           12345.67mA      \r\n"
        "Batt Curr Dir       DISCHAR            |  Batt Temp           0.00    C       \r\n"
        "Batt 5V Curr        0.00    mA         |  Batt 5V Volt        0.00    V       \r\n"
        "Batt 3V3 Curr       0.00    mA         |  Batt 3V3 Volt       0.00    V       \r\n"
        "Batt 1 Temp         0.00    C          |  Batt 1 Heater       ON              \r\n"
        "Batt2 Temp          0.00    C          |  Batt 2 Heater       OFF             \r\n"
        "Batt 3 Temp         0.00    C          |  Batt 3 Heater       OFF             \r\n"
        "Transp Act Time     2018-05-12 14:39:37           |  OBC Uptime          259200.50sn      \r\n";
    EXPECT_EQ(TlmText(view.Texts), expected);

    // Channel 1 as the Open command leaves it: eight blanks, then nothing.
    view.Texts[1] = "";
    EXPECT_NE(TlmText(view.Texts).find("\r\nPacket ID           0x1234             |  Mode                " +
                                       std::string(16, ' ') + "\r\n"),
              std::string::npos);
}

TEST(TlmExport, PadRightCountsCharactersAndNeverCuts)
{
    EXPECT_EQ(PadRight("ab", 5), "ab   ");
    EXPECT_EQ(PadRight("abcdefgh", 8), "abcdefgh");
    EXPECT_EQ(PadRight("abcdefghij", 8), "abcdefghij");
    EXPECT_EQ(PadRight("\u00B5T", 8), "\u00B5T      ");
    EXPECT_EQ(PadRight("x", 0), "x");
    EXPECT_EQ(PadRight("x", -3), "x");
}

TEST(ExportNames, OnlyTheLogsOwnNameLosesItsExtension)
{
    const struct {
        const char* Log;
        const char* Csv;
    } cases[] = {
        {"/data/logs/pass1.kss", "/data/logs/pass1.csv"},
        {"/data/sat.data/pass1.kss", "/data/sat.data/pass1.csv"},
        {"/data/sat.data/pass1", "/data/sat.data/pass1.csv"},
        {"/data/pass.2018.05.12.kss", "/data/pass.2018.05.12.csv"},
        {"/data/pass1.", "/data/pass1.csv"},
        {"pass1.kss", "pass1.csv"},
        {"/data/.kss", "/data/.kss.csv"},
        // The log's own name is never taken.
        {"/data/pass1.csv", "/data/pass1.csv.csv"},
        {"/data/PASS1.CSV", "/data/PASS1.CSV.csv"},
        {"/data/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportPath(c.Log, ".csv"), c.Csv) << c.Log;
    }
    EXPECT_EQ(ExportPath("/data/pass1.tlm", ".tlm"), "/data/pass1.tlm.tlm");
}

TEST(ExportFiles, StatusTexts)
{
    test::TempDir dir;
    test::LogState state = SmallStore();
    EXPECT_EQ(WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C()).Status().Text(), "no input file");
    EXPECT_EQ(WriteTlmFile(state.InputPath, {}).Status().Text(), "no input file");
    EXPECT_TRUE(fs::is_empty(dir.Path()));

    state.InputPath = dir.Write("pass1.kss", std::string("log"));
    const std::string csv = dir.Path().string() + "/pass1.csv";  // beside the log, as dir.Write names it
    const std::string tlm = dir.Path().string() + "/pass1.tlm";
    const ExportResult written = WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C());
    EXPECT_TRUE(written.Written);
    EXPECT_EQ(written.Status().Text(), csv + " has been written");
    EXPECT_EQ(test::ReadText(csv), CsvText(state.Store, LocaleFormat::C()));
    // Twice: the same file again.
    EXPECT_TRUE(WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C()).Written);
    EXPECT_EQ(test::ReadText(csv), CsvText(state.Store, LocaleFormat::C()));

    std::array<std::string, ChannelCount> texts;
    texts.fill("1.00");
    EXPECT_EQ(WriteTlmFile(state.InputPath, texts).Status().Text(), tlm + " has been written");
    EXPECT_EQ(test::ReadText(tlm), TlmText(texts));

    // A log named like its export is written beside, never over.
    state.InputPath = dir.Write("old.csv", std::string("log"));
    EXPECT_EQ(WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C()).Status().Text(),
              state.InputPath + ".csv has been written");
    EXPECT_EQ(test::ReadText(state.InputPath), "log");
#ifndef _WIN32  // links, modes, groups and devices: POSIX
    // Nor through a link under the export's name.
    state.InputPath = dir.Write("linked.kss", std::string("log"));
    fs::create_symlink(state.InputPath, dir.Path() / "linked.csv");
    const ExportResult refused = WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C());
    EXPECT_FALSE(refused.Written);
    EXPECT_EQ(refused.Status().Text(), (dir.Path() / "linked.csv").string() +
                                  " could not be written: it is the log the export is made from");
    EXPECT_EQ(test::ReadText(state.InputPath), "log");
#endif
}

#ifndef _WIN32  // file size limits, devices, modes, groups and links: POSIX
TEST(ExportFiles, FailedWritesKeepTheEarlierFile)
{
    test::TempDir dir;
    test::LogState state = SmallStore();
    state.InputPath = dir.Write("pass1.kss", std::string("log"));
    const std::string csv = dir.Write("pass1.csv", std::string("earlier"));

    // Writes stop at a file size limit: root cannot pass it.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ExportResult failed = WriteCsvFile(state.Store, state.InputPath, LocaleFormat::C());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(failed.Written);
    EXPECT_EQ(failed.Status().Text(), csv + " could not be written: File too large");
    EXPECT_EQ(test::ReadText(csv), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

    const ExportResult full = WriteTextFile("/dev/full", TlmText({}), {});
    EXPECT_FALSE(full.Written);
    EXPECT_EQ(full.Status().Text(), "/dev/full could not be written: No space left on device");
    EXPECT_TRUE(WriteTextFile("/dev/null", "x", {}).Written);
}

// A group the test may give a file besides its own; 0 where it has none.
gid_t OtherGroup()
{
    if (geteuid() == 0) {
        return 4242;
    }
    gid_t groups[64];
    const int count = getgroups(64, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] != getegid()) {
            return groups[i];
        }
    }
    return 0;
}

// Replacing an export keeps what editors keep. Rows "as user" run without
// root's rights (as "nobody" when the tests run as root), where the system
// checks the rights at all.
TEST(ExportFiles, ReplacingKeepsWhatEditorsKeep)
{
    enum class Earlier { None, File, Link, DanglingLink };
    enum class Group { Own, Other, NotOurs };
    const struct {
        const char* Name;
        Earlier Old;
        mode_t FileMode;    // of the earlier file (a link's target)
        mode_t FolderMode;  // of the folder it is in
        Group FileGroup;
        bool AsUser;
        const char* Reason;  // nullptr: written
        mode_t NewMode;      // 0: as the umask has it
        bool InPlace;        // the file keeps its inode
    } cases[] = {
        {"permission bits", Earlier::File, 0604, 0755, Group::Own, true, nullptr, 0604, false},
        {"group", Earlier::File, 0640, 0755, Group::Other, false, nullptr, 0640, false},
        {"group not ours to give", Earlier::File, 0660, 0755, Group::NotOurs, true, nullptr, 0600, false},
        {"link", Earlier::Link, 0640, 0755, Group::Own, true, nullptr, 0640, false},
        {"link to no file yet", Earlier::DanglingLink, 0, 0755, Group::Own, true, nullptr, 0, false},
        {"write-protected", Earlier::File, 0444, 0755, Group::Own, true, "Permission denied", 0444, true},
        {"read-only folder", Earlier::File, 0644, 0555, Group::Own, true, nullptr, 0644, true},
        {"read-only folder, link", Earlier::Link, 0600, 0555, Group::Own, true, nullptr, 0600, true},
        {"read-only folder, write-protected", Earlier::File, 0444, 0555, Group::Own, true, "Permission denied", 0444,
         true},
        {"read-only folder, no file", Earlier::None, 0, 0555, Group::Own, true, "Permission denied", 0, false},
    };
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    const gid_t other = OtherGroup();
    test::TempDir dir;
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if ((c.FileGroup == Group::Other && other == 0) || (c.FileGroup == Group::NotOurs && !root)) {
            std::cout << "[  SKIPPED ] row \"" << c.Name << "\" needs root or a second group\n";
            continue;
        }
        const bool asNobody = root && c.AsUser;
        const fs::path folder = dir.Path() / std::to_string(++row);
        const bool linked = c.Old == Earlier::Link || c.Old == Earlier::DanglingLink;
        const fs::path fileFolder = linked ? folder / "real" : folder;
        fs::create_directories(fileFolder);
        const fs::path path = folder / "out.csv";
        const fs::path file = linked ? fileFolder / "target.csv" : path;
        if (linked) {
            fs::create_symlink("real/target.csv", path);
        }
        if (c.Old == Earlier::File || c.Old == Earlier::Link) {
            dir.Write(fs::relative(file, dir.Path()).string(), std::string("earlier, longer contents"));
            ASSERT_EQ(chmod(file.c_str(), c.FileMode), 0);
            const gid_t group = c.FileGroup == Group::Other ? other : c.FileGroup == Group::NotOurs ? 0 : getegid();
            ASSERT_EQ(chown(file.c_str(), asNobody ? nobody : static_cast<uid_t>(-1),
                            asNobody && c.FileGroup == Group::Own ? nobody : group),
                      0);
        }
        if (asNobody) {
            ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
            ASSERT_EQ(chown(fileFolder.c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(chmod(fileFolder.c_str(), c.FolderMode), 0);
        struct stat before {};
        const bool existed = stat(file.c_str(), &before) == 0;

        const auto write = [&] { return WriteTextFile(path.string(), "new", {}).Status().Text(); };
        const std::string status = c.AsUser ? test::WithoutRootRights(write) : write();

        EXPECT_EQ(status, c.Reason == nullptr ? WrittenText(path.string()) : WriteFailureText(path.string(), c.Reason));
        if (linked) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(path, ec), "real/target.csv");
        }
        struct stat after {};
        const bool exists = stat(file.c_str(), &after) == 0;
        EXPECT_EQ(exists, existed || c.Reason == nullptr);
        if (exists) {
            EXPECT_EQ(test::ReadText(file.string()), c.Reason == nullptr ? "new" : "earlier, longer contents");
            if (c.NewMode != 0) {
                EXPECT_EQ(after.st_mode & 07777, c.NewMode) << std::oct << (after.st_mode & 07777);
            }
            const gid_t expectedGroup = c.FileGroup == Group::Other ? other : asNobody ? nobody : getegid();
            EXPECT_EQ(after.st_gid, expectedGroup);
            if (existed) {
                EXPECT_EQ(after.st_ino == before.st_ino, c.InPlace);
            }
        }
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(fileFolder), fs::directory_iterator()), exists ? 1 : 0);
        fs::permissions(fileFolder, fs::perms::owner_all, fs::perm_options::add);
    }
}
#endif

TEST(ScreenshotNames, BitmapAndPngBesideEachOther)
{
    const struct {
        const char* ImageDir;
        const char* Log;
        const char* Bitmap;
        const char* Png;
    } cases[] = {
        {"/prog/", "/logs/pass1.kss", "/prog/pass1.bmp", "/prog/pass1.png"},
        {"/kssview/", "/logs/kss_0512.kss", "/kssview/kss_0512.bmp", "/kssview/kss_0512.png"},
        {"/Shots/bmp/", "/logs.d/pass1", "/Shots/bmp/pass1.bmp", "/Shots/bmp/pass1.png"},
        {"/prog/", "/logs/pass1.KSS", "/prog/pass1.bmp", "/prog/pass1.png"},
        {"/logs/", "/logs/pass1.bmp", "/logs/pass1.bmp.bmp", "/logs/pass1.bmp.png"},
        {"/logs/", "/logs/pass1.png", "/logs/pass1.png.bmp", "/logs/pass1.png.png"},
        {"/shots/x", "/logs/pass1.kss", "/shots/xpass1.bmp", "/shots/xpass1.png"},
        {"", "/logs/-pass.kss", "-pass.bmp", "-pass.png"},
        {"/prog/", "", "", ""},
    };
    for (const auto& c : cases) {
        const ScreenshotNames names = ScreenshotNamesFor(c.ImageDir, c.Log);
        EXPECT_EQ(names.Bitmap, c.Bitmap) << c.Log;
        EXPECT_EQ(names.Png, c.Png) << c.Log;
    }
}

TEST(ScreenshotNames, ConverterArgumentsAsAList)
{
    using List = std::vector<std::string>;
    const List options = {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D"};
    List expected = options;
    expected.push_back("/my shots/a;b $(x).bmp");
    EXPECT_EQ(ConverterArguments("/my shots/a;b $(x).bmp"), expected);
    expected.back() = "./-pass.bmp";
    EXPECT_EQ(ConverterArguments("-pass.bmp"), expected);
    EXPECT_STREQ(ConverterProgram, "nconvert");
}

}  // namespace
}  // namespace velkar
