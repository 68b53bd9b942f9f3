/*
 * Tests station merging: logs of the same pass from several receivers are opened together, and a
 * beacon heard more than once is folded into one record listing every station that heard it.
 * Stations writes three KISS logs in which a timestamp frame precedes each beacon. Open drives
 * RunOpenCommand with merge on or off, and Export runs the exporter command line into a string.
 * The tests cover the merge summary, record order, sources and conflicts, identical exports for
 * every order of the input files, the store limit on merged records, how an unknown station is
 * named, and ReceptionInstant parsing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/export_cli.h"
#include "decode/utc_time.h"
#include "intake/open_command.h"
#include "intake/station_merge.h"
#include "output/analysis_export.h"
#include "output/record_lines.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"
#include "view/record_view.h"

namespace velkar {
namespace {

using kiss::Bytes;

// Seconds since the epoch. ReceptionInstants below maps "2018-05-12 14:39:37" to this value times
// 1000.
constexpr std::int64_t Start = 1526135977;

// Three stations' logs of one pass: A hears beacons 0 to 9; B hears 2 to 6
// a second earlier than A, then 10 to 12; C hears beacon 7 with one bit of
// its battery voltage flipped.
struct Stations {
    test::TempDir Dir;
    std::vector<Bytes> Frames;
    std::string A, B, C;

    Stations()
    {
        std::uint32_t random = 7;
        for (int i = 0; i < 13; ++i) {
            // Beacons are spaced 10 s apart. The generator advances random through the reference,
            // so the frames depend on generation order.
            Frames.push_back(kiss::PlausibleBeacon(Start + i * 10, i, random));
        }
        // Each hearing appends a timestamp frame followed by the beacon's frame.
        const auto heard = [&](Bytes& log, int i, std::int64_t at) {
            kiss::Append(log, kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(at))));
            kiss::Append(log, kiss::Framed(Frames[static_cast<std::size_t>(i)]));
        };
        Bytes a, b, c;
        for (int i = 0; i < 10; ++i) {
            heard(a, i, Start + i * 10);
        }
        for (int i = 2; i <= 6; ++i) {
            heard(b, i, Start + i * 10 - 1);
        }
        for (int i = 10; i <= 12; ++i) {
            heard(b, i, Start + i * 10);
        }
        Bytes flipped = Frames[7];
        // Subtracting 1 turns byte position 105, counted from one, into a zero-based index.
        flipped[105 - 1] ^= 0x01;
        // The stamp Start + 75 lies between beacon 7 (at 70) and beacon 8 (at 80).
        kiss::Append(c, kiss::Framed(kiss::TimestampFrame(kiss::TimeTextOf(Start + 75))));
        kiss::Append(c, kiss::Framed(flipped));
        A = Dir.Write("A.kss", a);
        B = Dir.Write("B.kss", b);
        C = Dir.Write("C.kss", c);
    }
};

OpenResult Open(test::LogState& state, const std::vector<std::string>& logs, bool merge, test::RecordingLink& link)
{
    FileList list;
    OpenOptions options;
    options.Merge = merge;
    return RunOpenCommand(
        state.Store, state.Reading, state.InputPath, list, link,
        [&] { return DialogOutcome{DialogResult::FilesChosen, logs}; }, options);
}

std::string Export(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    EXPECT_EQ(RunExporter(args, out, err, LocaleFormat::C()), 0) << err.str();
    return out.str();
}

TEST(StationMerge, FoldsDuplicatesKeepsSourcesAndMarksConflicts)
{
    Stations s;
    test::LogState state;
    test::RecordingLink link;
    const OpenResult result = Open(state, {s.C, s.A, s.B}, true, link);
    // The counts work out as 10 + 8 + 1 = 19 beacons. B's copies of beacons 2 to 6 fold into A's,
    // giving 5 duplicates and 14 records. C's altered copy of beacon 7 stays a separate record and
    // counts as 1 conflict.
    EXPECT_EQ(MergeSummaryText(result.Merge), "14 records from 19 beacons in 3 files: 5 duplicates folded, 1 conflict");
    EXPECT_EQ(link.Statuses.back(), "14 records from 19 beacons in 3 files: 5 duplicates folded, 1 conflict");
    EXPECT_EQ(link.Events.back(), "after");
    ASSERT_EQ(state.Store.RecordCount(), 14);
    EXPECT_TRUE(state.Store.Merged());

    // On-board time order, which here is the beacons' own order; the
    // flipped copy of beacon 7 sits beside it.
    const auto records = state.Store.Records();
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_LE(records[i - 1].OnboardTime, records[i].OnboardTime);
    }
    int conflicts = 0;
    for (const TlmRecord& r : records) {
        conflicts += r.Conflict ? 1 : 0;
    }
    // The conflict is marked on both sides: the original beacon 7 and the altered copy.
    EXPECT_EQ(conflicts, 2);
    // Records 0 to 6 are beacons 0 to 6, record 7 is beacon 7, and record 8 is its altered copy.
    // Beacons 8 to 12 follow at indices 9 to 13.
    EXPECT_TRUE(records[7].Conflict && records[8].Conflict);
    EXPECT_EQ(records[7].OnboardTime, records[8].OnboardTime);

    // Beacon 3: heard by A and then B, in reading order; B heard it first.
    const TlmRecord& third = records[3];
    ASSERT_EQ(third.HeardBy.size(), 2u);
    EXPECT_EQ(state.Store.Sources()[third.HeardBy[0].Source], "A.kss");
    EXPECT_EQ(state.Store.Sources()[third.HeardBy[1].Source], "B.kss");
    EXPECT_EQ(third.HeardBy[0].TimeText, kiss::TimeTextOf(Start + 30));
    EXPECT_EQ(third.TimeText, kiss::TimeTextOf(Start + 29));
    EXPECT_EQ(state.Store.SourceOf(third), "B.kss");
    EXPECT_EQ(records[0].HeardBy.size(), 1u);
    EXPECT_EQ(records[13].HeardBy.size(), 1u);
    // Record 13 is beacon 12, heard only by B.
    EXPECT_EQ(state.Store.SourceOf(records[13]), "B.kss");
}

TEST(StationMerge, AnyOrderOfTheLogsGivesTheSameExports)
{
    Stations s;
    std::vector<std::string> logs = {s.A, s.B, s.C};
    // Starting sorted lets next_permutation visit all six file orders before it returns false.
    std::sort(logs.begin(), logs.end());
    std::string csv, json;
    do {
        const std::string thisCsv = Export({"--merge", "--analysis-csv", "-", logs[0], logs[1], logs[2]});
        const std::string thisJson = Export({"--merge", "--jsonl", "-", logs[0], logs[1], logs[2]});
        if (csv.empty()) {
            csv = thisCsv;
            json = thisJson;
        }
        EXPECT_EQ(thisCsv, csv);
        EXPECT_EQ(thisJson, json);
    } while (std::next_permutation(logs.begin(), logs.end()));
    EXPECT_NE(csv.find(",heard_by,sources\r\n"), std::string::npos);
    // This is beacon 3's CSV row: a heard_by count of 2, then the quoted file@time sources
    // separated by ';', ending in CRLF.
    EXPECT_NE(csv.find(",2,\"A.kss@" + kiss::TimeTextOf(Start + 30) + ";B.kss@" + kiss::TimeTextOf(Start + 29) + "\"\r\n"),
              std::string::npos);
    // This is beacon 2's JSON object: both stations with their reception times, and no conflict.
    EXPECT_NE(json.find("\"heard_by\": 2, \"sources\": [{\"file\": \"A.kss\", \"reception_time\": \"" +
                        kiss::TimeTextOf(Start + 20) + "\"}, {\"file\": \"B.kss\", \"reception_time\": \"" +
                        kiss::TimeTextOf(Start + 19) + "\"}], \"conflict\": false}"),
              std::string::npos);
    // One line per merged record.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 14);
    std::size_t conflicts = 0;
    // The ++at resumes the search one character past each match, so no match is counted twice.
    for (std::size_t at = 0; (at = json.find("\"conflict\": true", at)) != std::string::npos; ++at) {
        ++conflicts;
    }
    EXPECT_EQ(conflicts, 2u);
}

TEST(StationMerge, OffReadsAsBefore)
{
    Stations s;
    test::LogState state;
    test::RecordingLink link;
    const OpenResult result = Open(state, {s.C, s.A, s.B}, false, link);
    EXPECT_FALSE(result.Merged);
    // Without merging, all 19 beacons are kept, in file order A, B, C, with no HeardBy and no
    // heard_by columns in the exports.
    ASSERT_EQ(state.Store.RecordCount(), 19);
    EXPECT_EQ(state.Store.SourceOf(state.Store.Records()[0]), "A.kss");
    EXPECT_EQ(state.Store.SourceOf(state.Store.Records()[18]), "C.kss");
    EXPECT_TRUE(state.Store.Records()[0].HeardBy.empty());
    const std::string plain = Export({"--analysis-csv", "-", s.A, s.B, s.C});
    EXPECT_EQ(plain.find("heard_by"), std::string::npos);
    EXPECT_EQ(Export({"--jsonl", "-", s.A}).find("heard_by"), std::string::npos);
}

// The store's limit counts merged records; the frame buffer and the time
// text stay as the reader left them.
TEST(StationMerge, StoreLimitAppliesToMergedRecords)
{
    test::TempDir dir;
    // 5003 + 10 = 5013 beacons. The 10 in b fold into a's records, leaving 5003 merged records, of
    // which 5000 are stored and 3 skipped.
    const std::string big = dir.Write("a.kss", test::Pass(5003));
    const std::string small = dir.Write("b.kss", test::Pass(10));
    test::LogState state;
    test::RecordingLink link;
    const OpenResult result = Open(state, {big, small}, true, link);
    EXPECT_EQ(state.Store.RecordCount(), 5000);
    EXPECT_EQ(state.Store.Skipped(), 3u);
    EXPECT_EQ(result.Merge.Duplicates, 10u);
    EXPECT_EQ(state.Reading.TimeText, kiss::TimeTextOf(Start + 90));  // the last stamp of b.kss
    // The frame length is left at 141 by the last frame read.
    EXPECT_EQ(state.Reading.FrameLength, 141u);
    EXPECT_EQ(link.Statuses.back(), "5000 records from 5013 beacons in 2 files: 10 duplicates folded, 0 conflicts"
                                    " (3 beacons not stored: the store holds at most 5000 records)");
}

// A station the store does not know is named by nothing, in every text.
TEST(StationMerge, UnknownStationIsNamedByNothing)
{
    test::LogState state;
    state.Store.AddSource("A.kss");
    state.Store.SetMerged(true);
    TlmRecord* record = state.Store.Append();
    ASSERT_NE(record, nullptr);
    // Only source index 0 exists in the store, so the entry with index 7 names no station.
    record->HeardBy = {{0, "t1", -1}, {7, "t2", -1}};
    EXPECT_EQ(HeardSource(state.Store, record->HeardBy[1]), "");
    EXPECT_EQ(StationsText(state.Store, *record), "A.kss");
    EXPECT_EQ(HeardByText(state.Store, *record), "A.kss@t1;@t2");
    std::string line;
    AppendJsonLine(line, state.Store, *record, 1);
    EXPECT_NE(line.find(R"("sources": [{"file": "A.kss", "reception_time": "t1"}, {"file": "", "reception_time": "t2"}])"),
              std::string::npos)
        << line;
}

TEST(StationMerge, ReceptionInstants)
{
    // A negative millisecond argument means the text is parsed. A non-negative one is returned
    // unchanged, whatever the text. Empty text or an impossible date such as February 30 gives -1.
    EXPECT_EQ(ReceptionInstant("2018-05-12 14:39:37", -1), 1526135977000);
    EXPECT_EQ(ReceptionInstant("anything", 1526135977250), 1526135977250);
    EXPECT_EQ(ReceptionInstant("", -1), -1);
    EXPECT_EQ(ReceptionInstant("2018-02-30 14:39:37", -1), -1);
}

}  // namespace
}  // namespace velkar
