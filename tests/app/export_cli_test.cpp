#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/export_cli.h"
#include "output/jsonl_writer.h"
#include "pass_generator.h"
#include "support/test_support.h"

namespace velkar {
namespace {

struct ExportRun {
    int Code;
    std::string Out;
    std::string Err;
};

ExportRun Export(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int code = RunExporter(args, out, err);
    return {code, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Exporter, SummaryOfSortedLogs)
{
    test::TempDir dir;
    kiss::PassOptions p;
    p.Beacons = 2;
    const std::string b = dir.Write("b.kss", kiss::GeneratePass(p));
    p.StartUnix -= 100;
    const std::string a = dir.Write("a.kss", kiss::GeneratePass(p));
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

TEST(Exporter, JsonLinesOnePerRecord)
{
    test::TempDir dir;
    kiss::PassOptions p;
    p.Beacons = 3;
    const std::string log = dir.Write("pass.kss", kiss::GeneratePass(p));
    const ExportRun r = Export({"--jsonl", "-", log});
    ASSERT_EQ(r.Code, 0);
    const auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("{\"record\": 1, \"reception_time\": \"2018-05-12 14:39:37\", \"onboard_time\": 1526135974, "
                             "\"channels\": {\"Packet ID\": 4608, \"Mode\": 2, ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[2].find("\"OBC Uptime\": 259220}}"), std::string::npos) << lines[2];
    EXPECT_NE(r.Err.find("records stored: 3"), std::string::npos);

    // To a file: the same lines, and the summary on standard output.
    const std::string out = (dir.Path() / "out.jsonl").string();
    const ExportRun toFile = Export({log, "--jsonl", out});
    EXPECT_EQ(toFile.Code, 0);
    EXPECT_EQ(test::ReadText(out), r.Out);
    EXPECT_NE(toFile.Out.find("records stored: 3"), std::string::npos);
}

TEST(Exporter, ShortestRoundTripNumbers)
{
    const double values[] = {-273.15, 4294967.295, 63.53750000000001, 0.1 + 0.2, 5, -0.004, 1631.8215};
    const char* texts[] = {"-273.15", "4294967.295", "63.53750000000001", "0.30000000000000004", "5", "-0.004",
                           "1631.8215"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ShortestDouble(values[i]), texts[i]);
    }
    EXPECT_EQ(JsonString(std::string("a\"\\\0\x01", 5)), "\"a\\\"\\\\\\u0000\\u0001\"");
}

TEST(Exporter, ExitCodes)
{
    test::TempDir dir;
    const std::string log = dir.Write("pass.kss", kiss::GeneratePass({}));
    const std::string out = (dir.Path() / "out.jsonl").string();

    EXPECT_EQ(Export({}).Code, 2);
    EXPECT_EQ(Export({"--bogus", log}).Code, 2);
    EXPECT_EQ(Export({log, "--jsonl"}).Code, 2);
    const ExportRun help = Export({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("Usage: velkar-export"), std::string::npos);

    const std::string missing = (dir.Path() / "gone.kss").string();
    const ExportRun unreadable = Export({log, missing, "--jsonl", out});
    EXPECT_EQ(unreadable.Code, 1);
    EXPECT_EQ(unreadable.Err, "velkar-export: " + missing + " could not be read: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    const ExportRun intoFolder = Export({log, "--jsonl", dir.Path().string()});
    EXPECT_EQ(intoFolder.Code, 1);
    EXPECT_NE(intoFolder.Err.find("could not be written: Is a directory"), std::string::npos);

    const auto before = test::ReadAll(log);
    EXPECT_EQ(Export({log, "--jsonl", log}).Code, 1);
    EXPECT_EQ(test::ReadAll(log), before);
}

}  // namespace
}  // namespace velkar
