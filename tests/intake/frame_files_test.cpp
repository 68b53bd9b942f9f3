/*
 * Tests opening frame files through RunOpenCommand: text lines that give a reception time and a
 * frame's hex, and JSON answers with frame and timestamp keys. Most tests first open a generated
 * 40-beacon KISS pass. They then write that log's records out in another form and expect the same
 * records, counts and source names back. Further tests cover how unreadable entries are counted
 * and named, how observers become stations that a merge folds, KISS logs whose first bytes look
 * like text or JSON, and the rules of ParseReceptionTime.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decode/utc_time.h"
#include "intake/log_reader.h"
#include "intake/open_command.h"
#include "output/record_lines.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

// Holds what one open leaves behind: the state the command filled, its result and the status lines
// the link recorded. The state sits behind a unique_ptr, so returning a Loaded by value moves the
// pointer and not the state.
struct Loaded {
    std::unique_ptr<test::LogState> State = std::make_unique<test::LogState>();
    OpenResult Result;
    std::vector<std::string> Statuses;
};

// Runs the open command with a fresh file list, a recording link and a dialog callback that always
// answers FilesChosen with the given paths, so no user input is needed. The merge argument sets
// OpenOptions::Merge.
Loaded Open(const std::vector<std::string>& paths, bool merge = false)
{
    Loaded loaded;
    test::RecordingLink link;
    FileList list;
    OpenOptions options;
    options.Merge = merge;
    loaded.Result = RunOpenCommand(loaded.State->Store, loaded.State->Reading, loaded.State->InputPath, list, link,
                                   [&] { return DialogOutcome{DialogResult::FilesChosen, paths}; }, options);
    // The statuses are copied out because the link is a local that ends when Open returns.
    loaded.Statuses = link.Statuses;
    return loaded;
}

// A pass with binary stamps: every reception a quarter second past its second.
const std::string& PassLog(const test::TempDir& dir)
{
    // The path lives in a static, so the returned reference outlives the call. Each call rewrites
    // pass.kss in the given directory and replaces the stored path.
    static std::string path;
    kiss::PassOptions options;
    options.Beacons = 40;
    options.BinaryStamps = true;
    path = dir.Write("pass.kss", kiss::GeneratePass(options));
    return path;
}

// Takes a record's hex from the line AppendFrameLine writes: everything after the first '|', minus
// the line's final character. It can lower-case the result for the form that tests lower-case
// digits.
std::string Hex(const TlmRecord& record, bool lower)
{
    std::string line;
    AppendFrameLine(line, record);
    std::string hex = line.substr(line.find('|') + 1);
    hex.pop_back();
    if (lower) {
        for (char& c : hex) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return hex;
}

// Compares two stores record by record. Frame, decoded values and onboard time are always
// compared; reception milliseconds and time text only when sameTimes is set, since some forms keep
// times only to the second.
void ExpectSameRecords(const test::LogState& expected, const test::LogState& got, bool sameTimes = true)
{
    const auto a = expected.Store.Records();
    const auto b = got.Store.Records();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Frame, b[i].Frame) << i;
        EXPECT_EQ(a[i].Values, b[i].Values) << i;
        EXPECT_EQ(a[i].OnboardTime, b[i].OnboardTime) << i;
        if (sameTimes) {
            EXPECT_EQ(a[i].ReceptionMs, b[i].ReceptionMs) << i;
            EXPECT_EQ(a[i].TimeText, b[i].TimeText) << i;
        }
    }
}

TEST(FrameFiles, FrameLinesInEveryFormGiveTheLogsRecords)
{
    test::TempDir dir;
    const Loaded log = Open({PassLog(dir)});
    ASSERT_EQ(log.State->Store.Records().size(), 40u);
    // One way of writing a frame file: how each record's time is written, the case of the hex, a
    // header line before the records, and the line end.
    struct Form {
        const char* Name;
        std::function<std::string(const TlmRecord&)> Time;
        bool Lower;
        const char* Header;
        const char* End;
        std::int64_t Shift;  // milliseconds the form loses
    };
    // The database export writes UtcText, which has whole seconds, so the pass's quarter second
    // past each second is lost and the shift is 250.
    const std::vector<Form> forms = {
        {"iso with fraction", [](const TlmRecord& r) { return IsoUtc(r.ReceptionMs, true); }, false, "", "\n", 0},
        {"database export, seconds, CRLF, lower-case hex", [](const TlmRecord& r) { return UtcText(r.ReceptionMs); },
         true, "", "\r\n", 250},
        {"offset and a header",
         [](const TlmRecord& r) {
             // Writes the same instant in a +02:00 zone. Two hours are added to the UTC time, its
             // Z is dropped and the offset appended, so 12:00:00.250Z becomes 14:00:00.250+02:00.
             // The reader must subtract the offset to match the log.
             std::string t = IsoUtc(r.ReceptionMs + 2 * 3600 * 1000, true);
             t.pop_back();
             return t + "+02:00";
         },
         false, "timestamp|frame\n", "\n", 0},
        {"six-digit fraction, negative offset without colon",
         [](const TlmRecord& r) {
             // The time is ninety minutes earlier, with "999" after the three fraction digits and
             // a -0130 offset. A shift of 0 means a fraction such as .250999 must read as 250 ms:
             // the extra digits are cut, not rounded up to 251.
             std::string t = IsoUtc(r.ReceptionMs - 90 * 60 * 1000, true);
             t.pop_back();
             return t + "999-0130";
         },
         false, "", "\n", 0},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.Name);
        std::string text = form.Header;
        for (const TlmRecord& r : log.State->Store.Records()) {
            // Every line starts with a space and has spaces around the '|', so leading blanks and
            // padding around the separator must be accepted.
            text += " " + form.Time(r) + " | " + Hex(r, form.Lower) + form.End;
        }
        const Loaded frames = Open({dir.Write("export.csv", text)});
        EXPECT_EQ(frames.Result.TotalStats.Unreadable, 0u);
        EXPECT_EQ(frames.Result.TotalStats.Entries, 40u);
        // Times are compared only for forms that keep milliseconds; frames and values must match
        // in every form.
        ExpectSameRecords(*log.State, *frames.State, form.Shift == 0);
        const auto records = frames.State->Store.Records();
        // The shift shows on the first record: in the seconds-only form its reception time is the
        // log's time minus 250.
        EXPECT_EQ(records.front().ReceptionMs, log.State->Store.Records().front().ReceptionMs - form.Shift);
        // A frame file with no observer names its records by the file's name.
        EXPECT_EQ(frames.State->Store.SourceOf(records.back()), "export.csv");
    }
}

// The objects of a telemetry database's API answers, in the three layouts.
std::string JsonObject(const TlmRecord& r, const std::string& observer)
{
    // Besides the fields the reader needs, each object holds other keys and a nested "decoded"
    // object. That object has its own numeric "frame" key and an array that holds an object, so
    // the reader must take the top-level frame.
    std::string object = "{\"sat_id\": \"XYZ\", \"norad_cat_id\": 99999, \"decoded\": {\"frame\": 1, \"x\": [1, {}]}, ";
    // The observer key is written only when one is given, so the same helper makes answers with
    // and without it.
    if (!observer.empty()) {
        object += "\"observer\": \"" + observer + "\", ";
    }
    // With no observer, station_id gives the source, which the layouts test below expects as
    // "station 42".
    return object + "\"station_id\": 42, \"frame\": \"" + Hex(r, false) + "\", \"timestamp\": \"" +
           IsoUtc(r.ReceptionMs, true) + "\", \"app_source\": \"network\"}";
}

TEST(FrameFiles, JsonAnswersInEveryLayoutGiveTheLogsRecords)
{
    test::TempDir dir;
    const Loaded log = Open({PassLog(dir)});
    const auto records = log.State->Store.Records();
    // Joins the JSON objects of records from through to-1 with the given separator, with no
    // separator before the first.
    const auto objects = [&](std::size_t from, std::size_t to, const char* separator) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) {
            text += (i > from ? separator : "") + JsonObject(records[i], "");
        }
        return text;
    };
    // Three layouts. First, one array spread over lines. Second, two page objects one after the
    // other, holding 25 and 15 results, each with other keys around "results". Third, one object
    // per line after a UTF-8 byte order mark, with CR LF line ends.
    const std::vector<std::pair<const char*, std::string>> layouts = {
        {"array", "[\n  " + objects(0, 40, ",\n  ") + "\n]\n"},
        {"two pages, one after the other",
         "{\"count\": 40, \"next\": \"x\", \"results\": [" + objects(0, 25, ", ") + "]}\n{\"count\": 40, \"results\": [" +
             objects(25, 40, ",\n") + "], \"previous\": null}"},
        {"one object a line", "\xEF\xBB\xBF" + objects(0, 40, "\r\n") + "\r\n"},
    };
    for (const auto& [name, text] : layouts) {
        SCOPED_TRACE(name);
        const Loaded json = Open({dir.Write("answer.json", text)});
        EXPECT_EQ(json.Result.TotalStats.Unreadable, 0u);
        ExpectSameRecords(*log.State, *json.State);
        // No object has an observer, so the record's source is made from station_id.
        EXPECT_EQ(json.State->Store.SourceOf(json.State->Store.Records()[0]), "station 42");
    }
}

TEST(FrameFiles, UnreadableEntriesAreCountedAndTheFirstThreeNamed)
{
    test::TempDir dir;
    const Loaded log = Open({PassLog(dir)});
    const auto r = log.State->Store.Records();
    // A well-formed line built from the first record: an ISO time with milliseconds, a '|', its
    // hex and a line end.
    const std::string good = IsoUtc(r[0].ReceptionMs, true) + "|" + Hex(r[0], false) + "\n";
    const std::string lines = good + "\n" +                                   // 1, 2 blank
                              "2018-13-01 00:00:00|" + Hex(r[1], false) + "\n" +  // 3
                              good +                                            // 4
                              "2018-05-12 14:39:37|" + Hex(r[1], false) + "A\n" +  // 5
                              "2018-05-12 14:39:37|" + std::string(120, 'a') + "\n" +  // 6: 60 bytes
                              "2018-05-12 14:39:37 " + Hex(r[2], false) + "\n" +  // 7
                              "2018-05-12 14:39:37|xyz\n" +                      // 8
                              good;                                             // 9
    const Loaded frames = Open({dir.Write("bad.txt", lines)});
    const LoadStats& stats = frames.Result.TotalStats;
    // Entries counts the four lines that gave a frame: three beacons and the 60-byte frame.
    EXPECT_EQ(stats.Entries, 4u);
    EXPECT_EQ(stats.Beacons, 3u);
    EXPECT_EQ(stats.OtherFrames, 1u);
    // The 60-byte frame is counted under length 61, one more than its hex holds.
    EXPECT_EQ(stats.OtherLengths.at(61), 1u);
    EXPECT_EQ(stats.Unreadable, 4u);
    EXPECT_EQ(frames.State->Store.Records().size(), 3u);
    EXPECT_EQ(frames.Statuses.back(),
              dir.Path().string() + "/bad.txt: 4 lines could not be read: line 3 (bad time), line 5 (odd number of hex digits), "
              "line 7 (no \"|\") and 1 more")
        << frames.Statuses.back();

    const std::string json = "{\"frame\": \"" + Hex(r[0], false) + "\", \"timestamp\": \"2018-05-12T14:39:37Z\"}\n" +
                             "{\"timestamp\": \"2018-05-12T14:39:37Z\"}\n" +     // 2
                             "{\"frame\": \"" + Hex(r[1], false) + "\", \"timestamp\": \"2018-05-12T14:39:37\n" +  // 3
                             "[1, {\"frame\": 7, \"timestamp\": \"2018-05-12T14:39:37Z\"}]\n" +               // 4
                             "{\"frame\": \"" + Hex(r[2], false) + "\", \"timestamp\": \"2018-05-12T14:39:37+01:00\"}\n";
    const Loaded answer = Open({dir.Write("bad.json", json)});
    EXPECT_EQ(answer.Result.TotalStats.Unreadable, 4u);
    EXPECT_EQ(answer.State->Store.Records().size(), 2u);
    EXPECT_EQ(answer.State->Store.Records()[1].TimeText, "2018-05-12 13:39:37");
    EXPECT_NE(answer.Statuses.back().find("line 2 (no \"frame\"), line 3 (JSON syntax error), line 4 (not an object)"),
              std::string::npos)
        << answer.Statuses.back();
}

TEST(FrameFiles, ObserversAreStationsThatTheMergeFolds)
{
    test::TempDir dir;
    const Loaded log = Open({PassLog(dir)});
    const auto r = log.State->Store.Records();
    // One JSON array from two observers: the first heard records 0 to 9, the second records 5 to
    // 11.
    std::string json = "[";
    for (std::size_t i = 0; i < 10; ++i) {
        json += JsonObject(r[i], "N0CALL-JN49") + ",\n";
    }
    for (std::size_t i = 5; i < 12; ++i) {
        json += JsonObject(r[i], "Q1ABC-JO70") + (i < 11 ? ",\n" : "]");
    }
    const std::string path = dir.Write("answer.json", json);

    const Loaded plain = Open({path});
    // Without merge every object becomes a record, 10 plus 7 is 17, and each is named by its
    // observer.
    ASSERT_EQ(plain.State->Store.Records().size(), 17u);
    EXPECT_EQ(plain.State->Store.SourceOf(plain.State->Store.Records()[0]), "N0CALL-JN49");
    EXPECT_EQ(plain.State->Store.SourceOf(plain.State->Store.Records()[16]), "Q1ABC-JO70");

    const Loaded merged = Open({path}, true);
    const auto folded = merged.State->Store.Records();
    // Merging folds the five records 5 to 9 that both observers heard, leaving 12 records and
    // counting 5 duplicates.
    ASSERT_EQ(folded.size(), 12u);
    // Record 7 was heard by both observers, listed in the order their objects appear. Record 11
    // was heard only by the second.
    ASSERT_EQ(folded[7].HeardBy.size(), 2u);
    EXPECT_EQ(HeardSource(merged.State->Store, folded[7].HeardBy[0]), "N0CALL-JN49");
    EXPECT_EQ(HeardSource(merged.State->Store, folded[7].HeardBy[1]), "Q1ABC-JO70");
    EXPECT_EQ(folded[11].HeardBy.size(), 1u);
    EXPECT_EQ(merged.Result.Merge.Duplicates, 5u);
}

TEST(FrameFiles, KissLogsThatOpenLikeFrameFilesKeepTheirBeacons)
{
    test::TempDir dir;
    const Loaded log = Open({PassLog(dir)});
    const test::Bytes pass = test::ReadAll(PassLog(dir));
    // Each prefix looks like the start of a JSON file or a frame-line file, yet the bytes after it
    // must still be read as KISS.
    for (const std::string prefix : {"[", "{\"a\": 1}\n", "  [\n", "2018-05-12 14:39:37|A49E\r\n"}) {
        SCOPED_TRACE(prefix);
        test::Bytes bytes(prefix.begin(), prefix.end());
        bytes.insert(bytes.end(), pass.begin(), pass.end());
        const Loaded loaded = Open({dir.Write("stray.kss", bytes)});
        // What stands before the first FEND costs that frame, as in any log.
        ExpectSameRecords(*log.State, *loaded.State, false);
        // All 40 beacons survive, so whatever the prefix costs is not a beacon; only the times are
        // left out of the comparison.
        EXPECT_EQ(loaded.Result.TotalStats.Beacons, 40u);
    }
}

TEST(FrameFiles, ReceptionTimes)
{
    // The text to parse, whether it is accepted, the UTC milliseconds expected (-1 where no UTC
    // instant is known) and the time text kept.
    struct Case {
        const char* Text;
        bool Ok;
        std::int64_t Ms;
        const char* Kept;
    };
    // A space-form time with no zone is taken as UTC, while a T form with no zone keeps its text
    // but gets no milliseconds. An offset, with or without minutes, is subtracted: 16:39:37+02:00
    // is kept as 14:39:37 and 00:30-01 as 01:30. Fraction digits past three are cut. Impossible
    // dates, hour 24, 24-hour offsets, a point with no digits, trailing text, times before the
    // epoch and missing seconds are refused.
    const Case cases[] = {
        {"2018-05-12 14:39:37", true, 1526135977000, "2018-05-12 14:39:37"},
        {"2018-05-12T14:39:37.25Z", true, 1526135977250, "2018-05-12 14:39:37"},
        {"2018-05-12T16:39:37.123456+02:00", true, 1526135977123, "2018-05-12 14:39:37"},
        {"2018-05-12T00:30:00-01", true, 1526088600000, "2018-05-12 01:30:00"},
        {"2018-05-12T14:39:37", true, -1, "2018-05-12 14:39:37"},
        {"2018-05-12T14:39:37.5", true, -1, "2018-05-12 14:39:37"},
        {"2018-02-30T14:39:37Z", false, -1, ""},
        {"2018-05-12T24:00:00Z", false, -1, ""},
        {"2018-05-12T14:39:37+24:00", false, -1, ""},
        {"2018-05-12T14:39:37.Z", false, -1, ""},
        {"2018-05-12T14:39:37Zx", false, -1, ""},
        {"1969-12-31T23:59:59Z", false, -1, ""},
        {"2018-05-12 14:39", false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const ParsedTime parsed = ParseReceptionTime(c.Text);
        EXPECT_EQ(parsed.Ok, c.Ok);
        EXPECT_EQ(parsed.Milliseconds, c.Ms);
        EXPECT_EQ(parsed.Text, c.Kept);
    }
}

}  // namespace
}  // namespace velkar
