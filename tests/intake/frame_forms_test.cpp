/*
 * Tests the published forms of frame files against one 40-beacon KISS pass. The forms include
 * exports with an observer field, comma, semicolon and tab separated lines, UTF-16 and byte order
 * marks, JSON under other keys, and JSON lines with cut objects. Every form is written to whole
 * seconds, so reception times are compared rounded down to the second. Other tests check where
 * unreadable entries are named, how a file of no form is reported, and how SniffLogForm keeps KISS
 * bytes from counting as text. They also check how one station's overlapping exports merge and how
 * beacons the full store turns away are counted.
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

// One observer name, used both as the fourth field of exported lines and as the "observer" key of
// JSON objects. Records read from either form are expected to carry it as their source.
constexpr const char* Observer = "N0CALL-JN49aa";

struct Loaded {
    std::unique_ptr<test::LogState> State = std::make_unique<test::LogState>();
    OpenResult Result;
    std::vector<std::string> Statuses;
};

Loaded Open(const std::vector<std::string>& paths, bool merge = false)
{
    Loaded loaded;
    test::RecordingLink link;
    FileList list;
    OpenOptions options;
    options.Merge = merge;
    loaded.Result = RunOpenCommand(loaded.State->Store, loaded.State->Reading, loaded.State->InputPath, list, link,
                                   [&] { return DialogOutcome{DialogResult::FilesChosen, paths}; }, options);
    loaded.Statuses = link.Statuses;
    return loaded;
}

// 40 beacons with binary stamps: each reception a quarter second past its second.
const Loaded& PassLog()
{
    // The directory and the loaded pass are statics made on the first call and kept for the whole
    // run, so every test compares against the same records. Callers get only a const reference and
    // must not change them.
    static test::TempDir dir;
    static const Loaded log = [] {
        kiss::PassOptions options;
        options.Beacons = 40;
        options.BinaryStamps = true;
        return Open({dir.Write("pass.kss", kiss::GeneratePass(options))});
    }();
    return log;
}

std::string Hex(const TlmRecord& record)
{
    std::string line;
    AppendFrameLine(line, record);
    // 280 hex digits are the 140 bytes of a frame; the cut leaves out whatever AppendFrameLine
    // writes after them.
    return line.substr(line.find('|') + 1, 280);
}

std::vector<TlmRecord> Records()
{
    // Copies the pass's records into a vector the caller owns and can index.
    const auto records = PassLog().State->Store.Records();
    return {records.begin(), records.end()};
}

// Each record as one line: a time and its hex given to line().
std::string Lines(const std::function<std::string(const std::string& time, const std::string& hex)>& line,
                  std::size_t from = 0, std::size_t to = 40)
{
    // UtcText writes whole seconds, so every time produced here drops the pass's quarter second.
    std::string text;
    const std::vector<TlmRecord> records = Records();
    for (std::size_t i = from; i < to; ++i) {
        text += line(UtcText(records[i].ReceptionMs), Hex(records[i]));
    }
    return text;
}

std::string FourFields(const std::string& time, const std::string& hex)
{
    // The database export layout: time, '|', hex, an empty field, the observer, then CR LF.
    return time + "|" + hex + "||" + Observer + "\r\n";
}

std::string Utf16(const std::string& ascii, bool little)
{
    // Writes a byte order mark, FF FE for little-endian and FE FF for big-endian, then widens each
    // character with a zero byte on the side that order needs. This is right only for ASCII input,
    // one 16-bit unit per character.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

std::string JsonObject(const std::string& time, const std::string& hex)
{
    std::string iso = time;
    // Index 10 is the space between date and time in UtcText's "YYYY-MM-DD hh:mm:ss" form, so the
    // T here and the appended Z make an ISO UTC time.
    iso[10] = 'T';
    return "{\"observer\": \"" + std::string(Observer) + "\", \"frame\": \"" + hex + "\", \"timestamp\": \"" + iso +
           "Z\", \"tags\": [\"x\"]}";
}

TEST(FrameForms, EveryPublishedFormGivesTheLogsBeacons)
{
    struct Form {
        const char* Name;
        std::string Text;
        std::uint64_t Unreadable;
        const char* Source;
    };
    // Returns a line maker for the given separator that quotes time and hex when asked.
    const auto csv = [](char separator, bool quoted) {
        return [=](const std::string& time, const std::string& hex) {
            const std::string q = quoted ? "\"" : "";
            return q + time + q + separator + q + hex + q + "\n";
        };
    };
    const std::string fourFields = Lines(FourFields);
    // Unreadable is each form's expected count: one for a bad time or bad hex line before the
    // export, and two for the cut JSON lines. Source is the observer where the form carries one
    // and the file name otherwise.
    const std::vector<Form> forms = {
        {"database export: time|hex||observer, CR LF", fourFields, 0, Observer},
        {"more fields after the observer",
         Lines([](const std::string& t, const std::string& h) { return t + "|" + h + "||" + Observer + "|x|7\n"; }),
         0, Observer},
        {"a comment line first", "# exported from db\n" + fourFields, 0, Observer},
        {"a bad time first", "2018-13-01 00:00:00|" + Hex(Records()[0]) + "\n" + fourFields, 1, Observer},
        {"bad hex first", "2018-05-12 14:39:37|NOTHEX\n" + fourFields, 1, Observer},
        {"comma with a header", "timestamp,frame\n" + Lines(csv(',', false)), 0, "form.txt"},
        {"semicolon, quoted", Lines(csv(';', true)), 0, "form.txt"},
        {"tab", Lines(csv('\t', false)), 0, "form.txt"},
        {"UTF-16 LE with its mark (PowerShell's >)", Utf16(fourFields, true), 0, Observer},
        {"UTF-16 BE with its mark", Utf16(fourFields, false), 0, Observer},
        {"UTF-8 with its mark, CR line ends",
         "\xEF\xBB\xBF" + Lines([](const std::string& t, const std::string& h) { return t + "|" + h + "\r"; }), 0,
         "form.txt"},
        {"JSON under another key",
         "{\"count\": 40, \"data\": [" +
             Lines([](const std::string& t, const std::string& h) { return JsonObject(t, h) + ","; }) +
             "{\"note\": \"end\"}], \"next\": null}",
         0, Observer},
        {"JSON lines, a cut object before a good one",
         Lines([](const std::string& t, const std::string& h) { return JsonObject(t, h) + "\n"; }, 0, 20) +
             "{\"frame\": \"" + Hex(Records()[20]).substr(0, 100) + "\n" +
             "{\"frame\": \"ABCD\", \"timestamp\": \"2018-05-12T14:39:37Z\"\n" +
             Lines([](const std::string& t, const std::string& h) { return JsonObject(t, h) + "\n"; }, 20, 40),
         2, Observer},
    };
    const Loaded& log = PassLog();
    test::TempDir dir;
    // In the form with JSON under "data", the closing {"note": "end"} object has neither key and
    // is expected not to count as unreadable.
    for (const Form& form : forms) {
        SCOPED_TRACE(form.Name);
        const Loaded got = Open({dir.Write("form.txt", form.Text)});
        // The status is printed on failure, since it names what could not be read.
        EXPECT_EQ(got.Result.TotalStats.Unreadable, form.Unreadable) << got.Statuses.back();
        EXPECT_FALSE(got.Result.NothingRead);
        const auto expected = log.State->Store.Records();
        const auto records = got.State->Store.Records();
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].Frame, expected[i].Frame) << i;
            // Every form writes whole seconds, so the expected time is the pass's time rounded
            // down: 1526135977250 would become 1526135977000.
            EXPECT_EQ(records[i].ReceptionMs, expected[i].ReceptionMs / 1000 * 1000) << i;
        }
        // The last record's source shows whether the observer field was read or the file name was
        // used.
        EXPECT_EQ(got.State->Store.SourceOf(records.back()), form.Source);
    }
}

TEST(FrameForms, UnreadableEntriesAreNamedWhereTheyAre)
{
    test::TempDir dir;
    const std::vector<TlmRecord> r = Records();
    const auto object = [&](std::size_t i) { return JsonObject(UtcText(r[i].ReceptionMs), Hex(r[i])); };
    // One line: the second object has no frame, the fourth a bad time.
    std::string bad = object(3);
    // "\"timestamp\": \"" is 14 characters and "2018-" is 5 more, so position + 19 is the first
    // month digit, and both month digits become 13.
    bad.replace(bad.find("\"timestamp\": \"") + 19, 2, "13");  // month 13
    // A minified array on one line, with objects numbered 1 to 5. The second has no frame and the
    // fourth has month 13, so objects 1, 3 and 5 are kept.
    const std::string minified = "[" + object(0) + "," + "{\"timestamp\": \"2018-05-12T14:39:37Z\"}," + object(1) +
                                 "," + bad + "," + object(2) + "]";
    const Loaded oneLine = Open({dir.Write("answer.json", minified)});
    EXPECT_EQ(oneLine.State->Store.Records().size(), 3u);
    // The status names each bad object by its number and by the byte offset where its brace
    // starts, which find gives here.
    const std::size_t second = minified.find("{\"timestamp\"");
    const std::size_t fourth = minified.find(bad);
    EXPECT_EQ(oneLine.Statuses.back(), dir.Path().string() + "/answer.json: 2 objects could not be read: object 2, byte " +
                                           std::to_string(second) + " (no \"frame\"), object 4, byte " +
                                           std::to_string(fourth) + " (bad time)");

    // JSON lines: a cut object costs only itself and is named by its own line.
    const std::string lines = object(0) + "\n" +                                   // 1
                              object(1).substr(0, 150) + "\n" +                    // 2: cut in a string
                              object(2) + "\n" +                                   // 3
                              object(3).substr(0, object(3).find(", \"tags\"")) + "\r\n" +  // 4: cut after a value
                              object(4) + "\r\n" +                                 // 5
                              object(5).substr(0, object(5).find("\"frame\"")) + "\n" +  // 6: cut after a comma
                              object(6) + "\n";                                    // 7
    const Loaded jsonLines = Open({dir.Write("lines.jsonl", lines)});
    const auto kept = jsonLines.State->Store.Records();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[3].Frame, r[6].Frame);
    EXPECT_NE(jsonLines.Statuses.back().find("3 lines could not be read: line 2 (JSON syntax error), line 4 (JSON "
                                             "syntax error), line 6 (JSON syntax error)"),
              std::string::npos)
        << jsonLines.Statuses.back();

    // An object cut off at its opening brace, at the end or before a line
    // that is no JSON: read once, never again and again.
    for (const std::string& tail : {std::string("{"), std::string("{\n2018-05-12 14:39:37|86A2\n")}) {
        // The first object is followed by a comma and then the cut tail; the load must end with
        // exactly that one record.
        const Loaded cut = Open({dir.Write("cut.jsonl", object(0) + ",\n" + tail)});
        EXPECT_EQ(cut.State->Store.Records().size(), 1u);
    }
}

TEST(FrameForms, AFileOfNoFormSaysSo)
{
    test::TempDir dir;
    const std::string text = dir.Write("notes.txt", "Pass of 12 May\nnothing here\n");
    const Loaded alone = Open({text});
    // A file with nothing of any form sets NothingRead, and the status names its full path.
    EXPECT_TRUE(alone.Result.NothingRead);
    EXPECT_EQ(alone.Statuses.back(),
              text + ": no beacon, no frame and no KISS frame found: not a log this program reads");

    const std::string log = dir.Write("pass.kss", kiss::GeneratePass({}));
    // Opened together with a readable log, NothingRead is false. The note about the text file
    // joins the status after "; " and names it by its base name only.
    const Loaded both = Open({log, text});
    EXPECT_FALSE(both.Result.NothingRead);
    EXPECT_NE(both.Statuses.back().find("; notes.txt: no beacon, no frame and no KISS frame found"), std::string::npos)
        << both.Statuses.back();

    // An empty log is a log with nothing in it yet.
    const Loaded empty = Open({dir.Write("empty.kss", "")});
    EXPECT_FALSE(empty.Result.NothingRead);
}

// A KISS log's bytes hold line ends and brackets by chance: its form is
// KISS without a second reading (which a pipe could not give).
TEST(FrameForms, KissBytesThatLookLikeLinesAreNoVote)
{
    const kiss::Bytes pass = kiss::GeneratePass({});
    // Takes the first 4096 bytes of a generated pass.
    std::string head(pass.begin(), pass.begin() + 4096);
    // From byte 100, every 150 bytes, a line end followed by a bracket is planted. The modulo
    // tests pick every pairing: "\n[" at 100, "\r{" at 250, "\n{" at 400 and "\r[" at 550.
    for (std::size_t at = 100; at + 1 < head.size(); at += 150) {
        head[at] = at % 300 == 100 ? '\n' : '\r';
        head[at + 1] = at % 450 == 100 ? '[' : '{';
    }
    EXPECT_EQ(SniffLogForm(head), LogForm::Kiss);
    // A comment line before a JSON array, and a "frame" key followed by 5000 spaces, are both
    // judged JSON.
    EXPECT_EQ(SniffLogForm("# a comment\n[\n  {\"frame\": \"00\"}\n]\n"), LogForm::Json);
    EXPECT_EQ(SniffLogForm("{\"frame\"" + std::string(5000, ' ')), LogForm::Json);
}

TEST(FrameForms, OneStationIsOneStationInTheMerge)
{
    test::TempDir dir;
    // A week and a month of one station's exports, overlapping; the month
    // has one line twice.
    const std::string week = dir.Write("week.csv", Lines(FourFields, 20, 30));
    const std::string month = dir.Write("month.csv", Lines(FourFields, 0, 40) + Lines(FourFields, 5, 6));
    // Another station heard beacon 7 earlier by its own clock (no zone),
    // later in UTC than the first station.
    const TlmRecord seventh = Records()[7];
    // One minute before beacon 7's UTC time, with its Z dropped, so the text stands in that
    // station's own clock and gives no UTC instant.
    std::string clock = IsoUtc(seventh.ReceptionMs - 60000, false);
    clock.pop_back();  // no "Z": the station's clock
    const std::string other =
        dir.Write("other.json", "{\"observer\": \"N0CALL-2\", \"frame\": \"" + Hex(seventh) + "\", \"timestamp\": \"" +
                                    clock + "\"}\n");
    // 10 plus 41 plus 1 is 52 beacons read and 40 remain, so there are 12 duplicates: the week's
    // 10, the month's repeat of record 5, and the other station's beacon 7.
    const Loaded merged = Open({week, month, other}, true);
    const auto records = merged.State->Store.Records();
    ASSERT_EQ(records.size(), 40u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // Repeats from the same observer add no HeardBy entry, so only record 7 has two, with the
        // export's observer first.
        ASSERT_EQ(records[i].HeardBy.size(), i == 7 ? 2u : 1u);
        EXPECT_EQ(HeardSource(merged.State->Store, records[i].HeardBy[0]), Observer);
        // Every merged record keeps a UTC time, record 7 included, although the other station's
        // copy had none.
        EXPECT_GE(records[i].ReceptionMs, 0);  // a UTC time known
    }
    EXPECT_EQ(HeardSource(merged.State->Store, records[7].HeardBy[1]), "N0CALL-2");
    // Record 7 keeps the export's time, to the second.
    EXPECT_EQ(records[7].ReceptionMs, seventh.ReceptionMs / 1000 * 1000);
    EXPECT_EQ(merged.Result.Merge.Beacons, 52u);
    EXPECT_EQ(merged.Result.Merge.Duplicates, 12u);
}

TEST(FrameForms, BeaconsNotStoredAreCountedInFrameFiles)
{
    test::TempDir dir;
    std::string text;
    for (int copy = 0; copy < 126; ++copy) {
        // 126 copies of 40 beacons is 5040, which is 40 more than the 5000 the store holds.
        text += Lines(FourFields);  // 5040 beacons
    }
    const Loaded loaded = Open({dir.Write("big.csv", text)});
    EXPECT_EQ(loaded.State->Store.RecordCount(), 5000);
    // FileStats pairs each file with its stats; the one file's count of beacons not stored is 40,
    // and the total agrees.
    EXPECT_EQ(loaded.Result.FileStats.at(0).second.BeaconsNotStored, 40u);
    EXPECT_EQ(loaded.Result.TotalStats.BeaconsNotStored, 40u);
}

}  // namespace
}  // namespace velkar
