/*
 * Tests ParseExportCommand, which fills an ExportCommand from the arguments and returns an error
 * text, empty on success. Cases that need the live options are skipped when LiveBuild finds the
 * build lacks Qt Network. The checks cover raw option values, a repeated option keeping its last
 * value, "--" ending the options, the exact error wording and the choice of run mode.
 */
#include <gtest/gtest.h>

#include "app/export_options.h"

namespace velkar {
namespace {

std::string Parsed(const std::vector<std::string>& args, ExportCommand& command)
{
    return ParseExportCommand(args, command);
}

// --count without --connect or --follow is an error in any build. Only a build without Qt Network
// gives the "needs Qt Network" text, so any other text means the live options are parsed.
bool LiveBuild()
{
    ExportCommand command;
    return Parsed({"--count", "1"}, command).find("needs Qt Network") == std::string::npos;
}

// Values are taken as given, whatever they look like; a repeated option
// keeps its last value; "--" ends the options.
TEST(ExportOptions, ValuesAsGiven)
{
    // The same command object takes three parses, and each check reads only fields the parse just
    // before it sets.
    ExportCommand c;
    // "-1" is rejected as --tlm's record number before the file name is read.
    ASSERT_EQ(Parsed({"--jsonl", "--csv", "--tlm", "-1", "-", "a.kss", "--jsonl", "b", "--", "--merge", "-"}, c),
              "option --tlm needs a record number, not -1");
    // --jsonl takes "--csv" as its file name and the later --jsonl b replaces it, while --frames
    // takes "-x". After "--", both "--merge" and "-" are logs, so Merge stays false.
    ASSERT_EQ(Parsed({"--jsonl", "--csv", "--frames", "-x", "a.kss", "--jsonl", "b", "--", "--merge", "-"}, c), "");
    EXPECT_EQ(c.Mode, ExportMode::Logs);
    EXPECT_EQ(c.Options.JsonlPath, "b");
    EXPECT_EQ(c.Options.FramesPath, "-x");
    EXPECT_EQ(c.Options.Logs, (std::vector<std::string>{"a.kss", "--merge", "-"}));
    EXPECT_FALSE(c.Options.Merge);
    // "0012" reads as record 12, "-" is taken as the TLM path, and -h sets Help.
    ASSERT_EQ(Parsed({"--tlm", "0012", "-", "--merge", "-h", "a.kss"}, c), "");
    EXPECT_EQ(c.Options.TlmRecord, 12);
    EXPECT_EQ(c.Options.TlmPath, "-");
    EXPECT_TRUE(c.Options.Merge && c.Options.Help);
}

// Each usage error names the option at fault in our words, for every run.
TEST(ExportOptions, UsageErrors)
{
    // The same refusal is expected for --token in both a batch run and a live run.
    const std::string token = "a token is not given on the command line, where others can see it; use --token-file";
    const struct {
        std::vector<std::string> Args;
        std::string Error;
        bool Live;  // needs a build with Qt Network
    } cases[] = {
        {{"a.kss", "--jsonl"}, "option --jsonl needs a file name", false},
        {{"a.kss", "--tlm", "1"}, "option --tlm needs a record number and a file name", false},
        {{"--bogus", "a.kss", "--csv"}, "unknown option --bogus", false},
        {{"a.kss", "-x"}, "unknown option -x", false},
        {{"--token", "s3cret", "a.kss"}, token, false},
        {{"--all", "--tlm", "1", "-", "a.kss"}, "option --tlm needs the store; it cannot go with --all", false},
        {{"--count", "3", "a.kss"}, "option --count goes with --connect or --follow", true},
        {{"--seconds", "3", "a.kss"}, "option --seconds goes with --connect, --follow or --share", true},
        {{"--callsign", "QX0VEL", "a.kss"}, "option --callsign goes with --share", true},
        {{"--jsonl", "-", "--connect", "localhost:8001", "--csv", "x"}, "option --csv cannot go with --connect or --follow",
         true},
        {{"--follow", "f.kss", "--frames", "-", "a.kss"}, "unexpected a.kss", true},
        {{"--connect", "localhost:8001"}, "give --jsonl, --frames, --record or --share", true},
        {{"--connect", "localhost:8001", "--follow", "f.kss", "--jsonl", "-"}, "give either --connect or --follow",
         true},
        {{"--follow", "f.kss", "--record", "r.kss"}, "option --record goes with --connect", true},
        {{"--connect", "localhost", "--jsonl", "-"},
         "option --connect needs HOST:PORT (an IPv6 address in brackets: [::1]:8001), not localhost", true},
        {{"--connect", "localhost:8001", "--jsonl", "-", "--count", "0"},
         "option --count needs a number of beacons, not 0", true},
        {{"--follow", "f.kss", "--jsonl", "-", "--seconds"}, "option --seconds needs a value", true},
        {{"--follow", "f.kss", "--seconds", "31536001", "--jsonl", "-"},
         "option --seconds needs a number of seconds, not 31536001", true},
        {{"--share", "http://x/", "--callsign", "C", "--jsonl", "-", "a.kss"},
         "option --jsonl cannot go with --share and logs", true},
        {{"a.kss", "--share", "http://x/", "--callsign", "C", "--lat", "91", "--lon", "0"},
         "option --lat needs degrees north, not 91", true},
        {{"--share", "http://x/", "--norad", "x"}, "option --norad needs a catalogue number, not x", true},
        {{"--follow", "f.kss", "--jsonl", "-", "--token", "s3cret"}, token, true},
        {{"--server", "", "--jsonl", "-"}, "option --server needs a value", true},
    };
    const bool live = LiveBuild();
    for (const auto& c : cases) {
        if (c.Live && !live) {
            continue;
        }
        ExportCommand command;
        // On failure, the first and last arguments identify the case.
        EXPECT_EQ(Parsed(c.Args, command), c.Error) << c.Args.front() << " " << c.Args.back();
    }
}

// Live and batch options mix in any order; the run is chosen by
// --connect, --follow or --share wherever they stand.
TEST(ExportOptions, RunChosenByItsOptions)
{
    if (!LiveBuild()) {
        GTEST_SKIP() << "built without Qt Network";
    }
    ExportCommand c;
    // --share repeats and collects its URLs in order. --connect, even when it comes after --share,
    // selects Live, and "[::1]:8001" splits into host "::1" and port 8001.
    ASSERT_EQ(Parsed({"--jsonl", "-", "--share", "https://a/", "--count", "5", "--callsign", "C", "--connect",
                      "[::1]:8001", "--share", "https://b/", "--retry-rejected"},
                     c),
              "");
    EXPECT_EQ(c.Mode, ExportMode::Live);
    EXPECT_EQ(c.Live.Host, "::1");
    EXPECT_EQ(c.Live.Port, 8001);
    EXPECT_EQ(c.Live.Count, 5u);
    EXPECT_EQ(c.Options.JsonlPath, "-");
    EXPECT_EQ(c.Share.Urls, (std::vector<std::string>{"https://a/", "https://b/"}));
    EXPECT_TRUE(c.Share.RetryRejected);

    // --share with log files selects Share mode. Logs on either side of the options are collected,
    // and --seconds is stored in Live.Seconds here too.
    ASSERT_EQ(Parsed({"a.kss", "--seconds", "60", "--share", "http://x/", "--callsign", "C", "b.kss"}, c), "");
    EXPECT_EQ(c.Mode, ExportMode::Share);
    EXPECT_EQ(c.Options.Logs, (std::vector<std::string>{"a.kss", "b.kss"}));
    EXPECT_EQ(c.Live.Seconds, 60u);
}

}  // namespace
}  // namespace velkar
