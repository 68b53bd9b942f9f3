/*
 * Runs the exporter end to end through RunExporter with in-memory streams, and checks its summary,
 * its JSON lines, CSV, TLM snapshot, frame-line and analysis-CSV outputs, its exit codes and its
 * error texts. Export wraps one run and returns the exit code with the captured standard output
 * and standard error, and Lines splits that text for per-line checks. Each test writes its logs
 * into a test::TempDir, either from test::Pass or from KISS frames built with the kiss helpers.
 * Several tests compare one run's output with another run's output on the same log, so they rely
 * on the exporter giving the same text each time.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <charconv>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "app/export_cli.h"
#include "app/export_stream.h"
#include "decode/shortest_double.h"
#include "output/jsonl_writer.h"

#include "kiss_writer.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

// Result of one run: the exit code, plus the full text written to standard output and to standard
// error.
struct ExportRun {
    int Code;
    std::string Out;
    std::string Err;
};

// The locale defaults to LocaleFormat::C(), so numbers and times use the C forms unless a test
// passes another, as the German CSV check does.
ExportRun Export(const std::vector<std::string>& args, const LocaleFormat& locale = LocaleFormat::C())
{
    std::ostringstream out, err;
    const int code = RunExporter(args, out, err, locale);
    return {code, out.str(), err.str()};
}

// getline drops each '\n' but keeps a '\r', so outputs that end lines with CRLF leave '\r' at the
// end of each element. A last line without a newline is still returned, and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The files are given b before a, yet a starts 100 seconds earlier. The expected summary counts
// the 4 records of both files and takes its first time from a and its last time from b.
TEST(Exporter, SummaryOfSortedLogs)
{
    test::TempDir dir;
    const std::string b = dir.Write("b.kss", test::Pass(2));
    const std::string a = dir.Write("a.kss", test::Pass(2, 1526135977 - 100));
    const ExportRun r = Export({b, a});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out,
              "files read: 2\n"
              "records stored: 4\n"
              "beacons skipped: 0\n"
              "first reception time: 2018-05-12 14:37:57\n"
              "last reception time: 2018-05-12 14:39:47\n"
              "last address line: QX0VEL --> CQ    \n");
}

// Logs read in name order whose times run the other way: the summary gives
// the earliest and the latest reception, also while streaming an output.
TEST(Exporter, SummaryGivesTheEarliestAndLatestReception)
{
    test::TempDir dir;
    const std::string a = dir.Write("a.kss", test::Pass(2, 1700002690));  // 2023-11-14 22:58:10
    const std::string b = dir.Write("b.kss", test::Pass(2));              // 2018-05-12 14:39:37
    // Each argument set runs once with the summary on standard output, and once with --jsonl -,
    // where standard output carries the lines and the summary is expected on standard error. The
    // next line picks whichever text starts with "files read".
    for (const auto& args : {std::vector<std::string>{a, b}, std::vector<std::string>{"--jsonl", "-", a, b}}) {
        const ExportRun r = Export(args);
        const std::string summary = r.Out.find("files read") == 0 ? r.Out : r.Err;
        EXPECT_NE(summary.find("first reception time: 2018-05-12 14:39:37\n"
                               "last reception time: 2023-11-14 22:58:20\n"),
                  std::string::npos)
            << summary;
    }
    // --merge on the single file a is expected to report its 2 records from 2 beacons, with
    // nothing folded and no conflicts.
    const ExportRun merged = Export({"--merge", a});
    EXPECT_NE(merged.Out.find("merge: 2 records from 2 beacons in 1 file: 0 duplicates folded, 0 conflicts\n"),
              std::string::npos)
        << merged.Out;
}

TEST(Exporter, JsonLinesOnePerRecord)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(3));
    // "-" as the path sends the JSON lines to standard output, so the summary is checked in r.Err
    // instead.
    const ExportRun r = Export({"--jsonl", "-", log});
    ASSERT_EQ(r.Code, 0);
    const auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 3u);
    // rfind(prefix, 0) only tries a match at position 0, so comparing its result to 0 is a
    // starts-with test on the line.
    EXPECT_EQ(lines[0].rfind("{\"record\": 1, \"reception_time\": \"2018-05-12 14:39:37\", \"onboard_time\": 1526135974, "
                             "\"channels\": {\"Packet ID\": 4608, \"Mode\": 2, ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[2].find("\"OBC Uptime\": 259220}, \"reception_utc\": null, \"source\": \"pass.kss\"}"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(r.Err.find("records stored: 3"), std::string::npos);

    // To a file: the same lines, and the summary on standard output.
    const std::string out = (dir.Path() / "out.jsonl").string();
    // The log is given before the option here, and the file is expected to hold the same bytes the
    // "-" run printed.
    const ExportRun toFile = Export({log, "--jsonl", out});
    EXPECT_EQ(toFile.Code, 0);
    EXPECT_EQ(test::ReadText(out), r.Out);
    EXPECT_NE(toFile.Out.find("records stored: 3"), std::string::npos);
}

TEST(Exporter, ShortestRoundTripNumbers)
{
    // values and texts are parallel arrays of 7, matching the loop bound. The boolean selects the
    // JSON form, and finite values must print the same in both forms.
    const double values[] = {-273.15, 4294967.295, 63.53750000000001, 0.1 + 0.2, 5, -0.004, 1631.8215};
    const char* texts[] = {"-273.15", "4294967.295", "63.53750000000001", "0.30000000000000004", "5", "-0.004",
                           "1631.8215"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ShortestDouble(values[i], true), texts[i]);
        EXPECT_EQ(ShortestDouble(values[i], false), texts[i]);
    }
    // Whole numbers take a quicker way; they read the same as the general one.
    for (const double whole : {0.0, -0.0, 1.0, -7.0, 10.0, 100000.0, 123456789.0, 4294967295.0, -4660.0, 1e14 + 1,
                               1e15, 65535.0, 2e20}) {
        char general[32];
        const auto end = std::to_chars(general, general + sizeof general, whole).ptr;
        EXPECT_EQ(ShortestDouble(whole, true), std::string(general, end)) << whole;
    }
    // Outside JSON the values JSON cannot hold keep their names.
    const double inf = std::numeric_limits<double>::infinity();
    // The sign of a NaN is dropped in the text, while the sign of infinity is kept.
    EXPECT_EQ(ShortestDouble(std::nan(""), false), "nan");
    EXPECT_EQ(ShortestDouble(-std::nan(""), false), "nan");
    EXPECT_EQ(ShortestDouble(inf, false), "inf");
    EXPECT_EQ(ShortestDouble(-inf, false), "-inf");
    EXPECT_EQ(JsonString(std::string("a\"\\\0\x01", 5)), "\"a\\\"\\\\\\u0000\\u0001\"");
}

// Found by fuzzing: JSON holds no NaN or infinity, and a count beyond the
// store's slots read past them.
TEST(Exporter, JsonLinesOfAnyStore)
{
    // In the JSON form, NaN and infinity of either sign become null.
    EXPECT_EQ(ShortestDouble(std::nan(""), true), "null");
    EXPECT_EQ(ShortestDouble(-std::numeric_limits<double>::infinity(), true), "null");
    auto state = std::make_unique<test::LogState>();
    test::FillStore(state->Store, 1);
    // Slot 7 of record 1 is set to infinity, and its line must then show "SD Card 2 Status" as
    // null.
    state->Store.Edit(1).Values[7] = std::numeric_limits<double>::infinity();
    EXPECT_NE(RecordsAsJsonLines(state->Store).find("\"SD Card 2 Status\": null, "), std::string::npos);
    // A negative count yields no lines, and any count above MaxRecords yields exactly MaxRecords
    // lines, so the store's count is clamped to its slots before reading.
    for (const std::int32_t count : {-1, MaxRecords + 1, std::numeric_limits<std::int32_t>::max()}) {
        test::FillStore(state->Store, count);
        const std::string lines = RecordsAsJsonLines(state->Store);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), count < 0 ? 0 : MaxRecords) << count;
    }
}

// A full disk behind standard output is a failure, not a success.
TEST(Exporter, StandardOutputThatCannotBeWritten)
{
    // overflow returns eof for every character, so each write through this buffer fails the way a
    // full disk does.
    struct Full : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
    } full;
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(120));
    const std::string big = dir.Write("big.kss", test::Pass(3000));
    // The cases cover CSV to standard output, the plain summary, and --all JSON lines from a
    // 120-record log and a 3000-record log. Every case must exit 1 and name standard output in its
    // error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{log, "--csv", "-"}, {log}, {"--all", "--jsonl", "-", log}, {"--all", "--jsonl", "-", big}}) {
        std::ostream out(&full);
        std::ostringstream err;
        EXPECT_EQ(RunExporter(args, out, err, LocaleFormat::C()), 1) << args.size();
        EXPECT_NE(err.str().find("velkar-export: standard output could not be written"), std::string::npos);
    }
}

TEST(Exporter, ExitCodes)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(120));
    const std::string out = (dir.Path() / "out.jsonl").string();

    // Usage errors exit 2: no arguments, an unknown option, and --jsonl without a file name.
    // --help exits 0 and prints usage on standard output.
    EXPECT_EQ(Export({}).Code, 2);
    EXPECT_EQ(Export({"--bogus", log}).Code, 2);
    EXPECT_EQ(Export({log, "--jsonl"}).Code, 2);
    const ExportRun help = Export({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("Usage: velkar-export"), std::string::npos);

    const std::string missing = (dir.Path() / "gone.kss").string();
    // One missing input fails the whole run with code 1, and the message carries the system's
    // error text. The requested output file must not exist afterwards.
    const ExportRun unreadable = Export({log, missing, "--jsonl", out});
    EXPECT_EQ(unreadable.Code, 1);
    EXPECT_EQ(unreadable.Err, "velkar-export: " + missing + " could not be read: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // A directory given as the output path fails with code 1 and the system's "Is a directory"
    // text.
    const ExportRun intoFolder = Export({log, "--jsonl", dir.Path().string()});
    EXPECT_EQ(intoFolder.Code, 1);
    EXPECT_NE(intoFolder.Err.find("could not be written: Is a directory"), std::string::npos);

    const auto before = test::ReadAll(log);
    // When the output names the input log, the run must stop with code 2 and leave the log's bytes
    // unchanged.
    EXPECT_EQ(Export({log, "--jsonl", log}).Code, 2);  // a usage error, before anything is opened
    EXPECT_EQ(test::ReadAll(log), before);
}

// One timestamp frame and one beacon of the given mode per entry.
kiss::Bytes LogWithModes(const std::vector<int>& modes)
{
    kiss::Bytes log;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        kiss::Append(log, kiss::Framed(kiss::TimestampFrame("2018-05-12 14:39:3" + std::to_string(i))));
        kiss::BeaconBuilder b;
        b.U16(24, static_cast<std::uint16_t>(i + 1)).Byte(30, static_cast<std::uint8_t>(modes[i]));
        b.U32(26, 1526135977u + static_cast<std::uint32_t>(i));
        kiss::Append(log, kiss::Framed(b.Frame()));
    }
    return log;
}

TEST(Exporter, CsvAndTlmAsTheWindowWritesThem)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", LogWithModes({1, 3, 3}));
    const std::string tlm = (dir.Path() / "snap.tlm").string();

    // --tlm takes a record number and a path, so this writes the snapshot of record 3 to tlm while
    // the CSV goes to standard output.
    const ExportRun r = Export({"--csv", "-", "--tlm", "3", tlm, log});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const auto lines = Lines(r.Out);
    // The CSV has a header row and then one row per record: 1 + 3 = 4.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("time;Packet ID;Mode;", 0), 0u);
    // Record 3 is stamped 14:39:39, and its packet ID 3 and mode 3 print with two decimals. Rows
    // end in CRLF, which leaves '\r' after Lines.
    EXPECT_EQ(lines[3].rfind("2018-05-12 14:39:39;3.00;3.00;0.00;", 0), 0u) << lines[3];
    EXPECT_EQ(lines[3].back(), '\r');
    EXPECT_NE(r.Err.find("records stored: 3"), std::string::npos);

    // Record 1 was shown after the file: record 3's mode 3 keeps its word.
    const std::string snapshot = test::ReadText(tlm);
    // The snapshot has 33 CRLF-terminated lines, and its Mode field shows the word SAFE for mode
    // 3.
    EXPECT_NE(snapshot.find("\r\nPacket ID           0x3                |  Mode                SAFE    "),
              std::string::npos)
        << snapshot;
    EXPECT_EQ(Lines(snapshot).size(), 33u);
    EXPECT_EQ(snapshot.substr(snapshot.size() - 2), "\r\n");

    // No record with a word for its mode: the field stays blank.
    const std::string plain = dir.Write("plain.kss", LogWithModes({3, 3}));
    // The first run checks the exit code, and a second run of the same command supplies the text.
    // With only mode 3 in this log, the Mode field is expected to be 8 blanks.
    ASSERT_EQ(Export({"--tlm", "2", "-", plain}).Code, 0);
    EXPECT_NE(Export({"--tlm", "2", "-", plain}).Out.find("|  Mode                        " + std::string(8, ' ') +
                                                           "\r\n"),
              std::string::npos);

    // A comma decimal separator and day.month.year dates turn record 1's row into "12.05.2018 ...
    // 1,00".
    const LocaleFormat german{",", "%d.%m.%Y", "%H:%M:%S", "de_DE.UTF-8"};
    const ExportRun de = Export({"--csv", "-", log}, german);
    EXPECT_EQ(Lines(de.Out)[1].rfind("12.05.2018 14:39:37;1,00;1,00;0,00;", 0), 0u) << de.Out;
}

TEST(Exporter, CsvAndTlmUsageErrors)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", LogWithModes({1, 2}));
    const std::string out = (dir.Path() / "out.txt").string();
    // Each set must exit 2 with usage text and must create no output file. The sets are: record 3
    // of a 2-record log, records 0, -1 and x, --tlm or --csv without a path, two outputs both on
    // standard output, and one file used for two outputs.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--tlm", "3", out, log},
             {"--tlm", "0", out, log},
             {"--tlm", "-1", out, log},
             {"--tlm", "x", out, log},
             {"--tlm", "1", log},
             {log, "--csv"},
             {"--csv", "-", "--jsonl", "-", log},
             {"--csv", out, "--tlm", "1", out, log},
         }) {
        const ExportRun r = Export(args);
        EXPECT_EQ(r.Code, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.Err.find("Usage:"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    const auto before = test::ReadAll(log);
    // The log named as both the --tlm output and the input is a usage error, and the log stays
    // byte for byte the same.
    EXPECT_EQ(Export({"--tlm", "1", log, log}).Code, 2);
    EXPECT_EQ(test::ReadAll(log), before);
#ifndef _WIN32
    // /dev/full opens without error but fails every write with ENOSPC, which the run must report
    // with code 1.
    const ExportRun full = Export({"--csv", "/dev/full", log});
    EXPECT_EQ(full.Code, 1);
    EXPECT_NE(full.Err.find("/dev/full could not be written: No space left on device"), std::string::npos);
#endif
}

// Both stamp forms through the three machine-readable outputs; a source
// name with a comma is quoted in the CSV.
TEST(Exporter, AnalysisCsvFramesAndJsonCarryTheReceptionInstant)
{
    test::TempDir dir;
    // Packet ID 0x1234 shows as 4660 in CSV. The same beacon is logged three times: after a binary
    // millisecond stamp, after a text stamp, and after text that is not a time.
    const kiss::Bytes beacon = kiss::BeaconBuilder().U16(24, 0x1234).U32(26, 1526135974).S16(53, -274).Frame();
    const std::string log = dir.Write("a,b.kss", test::Concat({kiss::Framed(kiss::BinaryTimestampFrame(1526135977250)),
                                                               kiss::Framed(beacon),
                                                               kiss::Framed(kiss::TimestampFrame("2018-05-12 14:39:47")),
                                                               kiss::Framed(beacon),
                                                               kiss::Framed(kiss::TimestampFrame("not a time")),
                                                               kiss::Framed(beacon)}));
    const ExportRun csv = Export({"--analysis-csv", "-", log});
    ASSERT_EQ(csv.Code, 0) << csv.Err;
    const auto rows = Lines(csv.Out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("record,source,reception_time,reception_utc,onboard_time_utc,Packet ID,Mode,", 0), 0u);
    EXPECT_NE(rows[0].find(",Accel Z [g],Magn X [\u00B5T],"), std::string::npos);
    EXPECT_NE(rows[0].find(",Batt Curr Dir,Batt Temp [C],"), std::string::npos);
    // "a,b.kss" contains the separator, so it is quoted. Only the binary stamp fills
    // reception_utc, as 14:39:37.250Z from 1526135977250 ms, and the text stamps leave it empty.
    EXPECT_EQ(rows[1].rfind("1,\"a,b.kss\",2018-05-12 14:39:37,2018-05-12T14:39:37.250Z,2018-05-12T14:39:34Z,4660,", 0),
              0u)
        << rows[1];
    EXPECT_NE(rows[1].find(",-24.90909090909091,"), std::string::npos) << rows[1];  // -274 / 1100 * 100
    EXPECT_EQ(rows[2].rfind("2,\"a,b.kss\",2018-05-12 14:39:47,,2018-05-12T14:39:34Z,", 0), 0u) << rows[2];
    // Text that is not a time is kept as given in reception_time, padded with spaces.
    EXPECT_EQ(rows[3].rfind("3,\"a,b.kss\",not a time         ,,", 0), 0u) << rows[3];
    EXPECT_EQ(csv.Out.substr(csv.Out.size() - 2), "\r\n");

    const ExportRun frames = Export({"--frames", "-", log});
    const auto lines = Lines(frames.Out);
    ASSERT_EQ(lines.size(), 3u);
    // A frame line is "stamp|hex"; 280 hex digits make 140 bytes. BeaconBuilder position 24 shows
    // at hex offset 44, which is byte 22, so frame bytes sit two places before the builder
    // positions.
    const std::string hex = lines[0].substr(lines[0].find('|') + 1);
    EXPECT_EQ(lines[0].substr(0, lines[0].find('|')), "2018-05-12T14:39:37.250Z");
    EXPECT_EQ(lines[1].substr(0, lines[1].find('|')), "2018-05-12T14:39:47");
    EXPECT_EQ(lines[2].substr(0, lines[2].find('|')), "");
    ASSERT_EQ(hex.size(), 280u);
    EXPECT_EQ(hex.substr(28, 4), "03F0");      // control and PID at positions 16 and 17
    EXPECT_EQ(hex.substr(44, 4), "1234");      // packet ID at 24
    // -274 as a big-endian 16-bit two's complement is 65536 - 274 = 65262, which is FEEE.
    EXPECT_EQ(hex.substr(102, 4), "FEEE");     // -274 at 53

    const ExportRun json = Export({"--jsonl", "-", log});
    const auto objects = Lines(json.Out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_NE(objects[0].find("}, \"reception_utc\": \"2018-05-12T14:39:37.250Z\", \"source\": \"a,b.kss\"}"),
              std::string::npos);
    // A text stamp gives a null reception_utc in JSON.
    EXPECT_NE(objects[1].find("\"reception_utc\": null"), std::string::npos);
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

// --all: every beacon, the first 5000 as the store gives them and the rest
// after them; files through a temporary file; no progress off a terminal.
TEST(Exporter, AllWritesEveryBeacon)
{
    // 12000 beacons exceed the store, so the capped run keeps 5000 while --all must write all
    // 12000, with the first 5000 identical. Standard error is not a terminal here, so no '\r'
    // progress line may appear.
    test::TempDir dir;
    const std::string log = dir.Write("big.kss", test::Pass(12000));
    const ExportRun capped = Export({"--jsonl", "-", log});
    const ExportRun all = Export({"--all", "--jsonl", "-", log});
    ASSERT_EQ(all.Code, 0) << all.Err;
    const auto cappedLines = Lines(capped.Out);
    const auto allLines = Lines(all.Out);
    ASSERT_EQ(cappedLines.size(), 5000u);
    ASSERT_EQ(allLines.size(), 12000u);
    EXPECT_TRUE(std::equal(cappedLines.begin(), cappedLines.end(), allLines.begin()));
    EXPECT_EQ(allLines[11999].rfind("{\"record\": 12000, ", 0), 0u);
    EXPECT_NE(all.Err.find("records stored: 12000\nbeacons skipped: 0\n"), std::string::npos) << all.Err;
    EXPECT_EQ(all.Err.find('\r'), std::string::npos);

    // Each output as the capped run writes it, for a log within the store.
    const std::string small = dir.Write("small.kss", test::Pass(30));
    const std::string csv = (dir.Path() / "out.csv").string();
    const std::string analysis = (dir.Path() / "out.analysis.csv").string();
    const std::string frames = (dir.Path() / "out.frames").string();
    // One --all run writes three outputs to files, and each must equal what a capped run prints to
    // standard output for a 30-record log.
    ASSERT_EQ(Export({"--all", "--csv", csv, "--analysis-csv", analysis, "--frames", frames, small}).Code, 0);
    EXPECT_EQ(test::ReadText(csv), Export({"--csv", "-", small}).Out);
    EXPECT_EQ(test::ReadText(analysis), Export({"--analysis-csv", "-", small}).Out);
    EXPECT_EQ(test::ReadText(frames), Export({"--frames", "-", small}).Out);

    // A log that cannot be read leaves an earlier output as it was.
    test::TempDir other;
    const std::string kept = other.Write("kept.jsonl", std::string("earlier\n"));
    // The second log is missing, so the run exits 1 and the existing output file keeps its earlier
    // content.
    EXPECT_EQ(Export({"--all", "--jsonl", kept, small, (dir.Path() / "missing.kss").string()}).Code, 1);
    EXPECT_EQ(test::ReadText(kept), "earlier\n");

    // --tlm needs the store, so combining it with --all is a usage error.
    EXPECT_EQ(Export({"--all", "--tlm", "1", "-", small}).Code, 2);
}

// The progress line: redrawn in place, at most five times a second.
TEST(Exporter, ProgressLineRedrawsInPlace)
{
    std::ostringstream terminal;
    // The total is 100 MiB. The first Update comes too soon after construction and prints nothing.
    // After 220 ms the next Update redraws with '\r': 50.0 of 100.0 MiB, the beacon count, a rate
    // and a time starting "0:0".
    ProgressLine line(terminal, 100 * 1048576);
    line.Update(1048576, 10);
    EXPECT_EQ(terminal.str(), "");  // too soon
    std::this_thread::sleep_for(std::chrono::milliseconds(220));
    line.Update(50 * 1048576, 327680);
    const std::string shown = terminal.str();
    EXPECT_EQ(shown.rfind("\r50.0 / 100.0 MiB  327680 beacons  ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" MB/s  0:0"), std::string::npos) << shown;
    line.Done();
    // Done returns to the line start and erases to the end of the line with the ANSI sequence ESC
    // [K.
    EXPECT_EQ(terminal.str().substr(shown.size()), "\r\033[K");
}

#ifndef _WIN32  // folder modes: POSIX
// --all into a file whose folder takes no new file: written in place as it
// comes, and the run says that a failure would leave it partial.
TEST(Exporter, AllWritesInPlaceWhereTheFolderTakesNoNewFile)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", test::Pass(50));
    const std::filesystem::path folder = dir.Path() / "closed";
    std::filesystem::create_directory(folder);
    const std::string out = (folder / "out.csv").string();
    {
        std::ofstream earlier(out);
        earlier << "earlier\n";
    }
    std::filesystem::permissions(out, std::filesystem::perms::all);
    // The folder keeps read and execute but loses write, so no new file can be created in it,
    // while out itself stays writable.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(log, std::filesystem::perms::all);
    // WithoutRootRights runs the export without root rights, so the folder's permission bits
    // apply.
    const std::string said = test::WithoutRootRights([&] {
        const ExportRun run = Export({"--all", "--analysis-csv", out, log});
        return std::to_string(run.Code) + "|" + run.Err;
    });
    // Write access is restored before any expectation, so a failed check still leaves the folder
    // removable.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    EXPECT_EQ(said.substr(0, 2), "0|") << said;
    EXPECT_NE(said.find(out + " is written in place (its folder takes no new file): a failure leaves it partial"),
              std::string::npos)
        << said;
    // 50 records plus the header make 51 lines, and the earlier "earlier" line is gone.
    EXPECT_EQ(Lines(test::ReadText(out)).size(), 51u);  // the header and every record, nothing of the earlier file
}
#endif

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

// Cuts the line at its source field, because lines read back from a frame file name that file as
// their source. A line without the field is returned unchanged.
std::string WithoutSource(const std::string& line)
{
    const std::size_t at = line.find(", \"source\": ");
    return at == std::string::npos ? line : line.substr(0, at);
}

// Frame lines written by --frames read back as the log they came from, in
// the capped run and with --all; the database's JSON answers too.
TEST(Exporter, FrameLinesReadBackAsTheirLog)
{
    test::TempDir dir;
    const std::string textStamps = dir.Write("text.kss", test::Pass(30));
    const kiss::Bytes binary = kiss::Framed(kiss::BinaryTimestampFrame(1526135977250));
    const kiss::Bytes beacon = kiss::BeaconBuilder().U32(26, 1526135974).Frame();
    const std::string binaryStamps = dir.Write("binary.kss", test::Concat({binary, kiss::Framed(beacon)}));
    // Both stamp forms are written as frame lines and read back, capped and with --all, and each
    // line must match the direct JSON export except for its source.
    for (const std::string& log : {textStamps, binaryStamps}) {
        SCOPED_TRACE(log);
        const std::string frames = (dir.Path() / "frames.txt").string();
        ASSERT_EQ(Export({"--frames", frames, log}).Code, 0);
        const auto expected = Lines(Export({"--jsonl", "-", log}).Out);
        for (const bool all : {false, true}) {
            std::vector<std::string> args = {"--jsonl", "-", frames};
            if (all) {
                args.insert(args.begin(), "--all");
            }
            const ExportRun back = Export(args);
            ASSERT_EQ(back.Code, 0) << back.Err;
            const auto got = Lines(back.Out);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(WithoutSource(got[i]), WithoutSource(expected[i]));
            }
            EXPECT_NE(got[0].find("\"source\": \"frames.txt\""), std::string::npos);
        }
    }
    EXPECT_NE(Lines(Export({"--jsonl", "-", binaryStamps}).Out)[0].find("\"2018-05-12T14:39:37.250Z\""),
              std::string::npos);

    const std::string bad = dir.Write(
        "bad.json", "[{\"frame\": \"00\"}, 3,\n {\"frame\": \"0102\", \"timestamp\": \"2018-05-12T14:39:37Z\"}]\n");
    const ExportRun summary = Export({"--jsonl", (dir.Path() / "out.jsonl").string(), "--stats", bad});
    EXPECT_EQ(summary.Code, 0);
    EXPECT_NE(summary.Out.find("unreadable: " + bad +
                               ": 2 lines could not be read: line 1 (no \"timestamp\"), line 1 (not an object)\n"),
              std::string::npos)
        << summary.Out;
    EXPECT_NE(summary.Out.find("  other frame lengths: 3 x1\n"), std::string::npos) << summary.Out;
    EXPECT_NE(summary.Out.find("  frame file entries: 1\n  unreadable entries: 2\n"), std::string::npos) << summary.Out;
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

TEST(Exporter, JsonStringsAreValidUtf8)
{
    // The tab is escaped as \t, while the UTF-8 ß and byte 0x7F pass through unescaped.
    EXPECT_EQ(JsonString("Stra\u00DFe\t\x7F"), "\"Stra\u00DFe\\t\x7F\"");
    // The invalid byte 0xFF becomes U+FFFD, so the output stays valid UTF-8.
    EXPECT_EQ(JsonString(std::string("a\xFF" "b")), "\"a\uFFFDb\"");  // a file name that is not UTF-8
}

}  // namespace
}  // namespace velkar
