#include <gtest/gtest.h>

#include <fstream>

#include "output/share_outbox.h"
#include "support/test_support.h"

namespace velkar {
namespace {

TEST(Outbox, KeepsWhatWaitsAcrossRunsAndCrashes)
{
    test::TempDir dir;
    const auto file = OutboxFile(dir.Path() / "outbox", "https://db.example.org/api/telemetry/?x=1");
    EXPECT_EQ(file.filename().string().rfind("db.example.org_api_telemetry__x_1-", 0), 0u) << file;
    {
        Outbox box(file);
        ASSERT_TRUE(box.Error().empty()) << box.Error();
        ASSERT_TRUE(box.Add({{{"source", "A"}, {"frame", "00"}}, {{"source", "A"}, {"frame", "01"}}}));
        ASSERT_TRUE(box.Add({{{"source", "A"}, {"frame", "02"}}}));
        EXPECT_TRUE(box.Sent(1));
        EXPECT_TRUE(box.Dropped(3));
        EXPECT_EQ(box.Waiting().size(), 1u);
    }
    // A program killed in the middle of a line.
    std::ofstream(file, std::ios::app) << "{\"add\": 9, \"fields\": [[\"sou";
    {
        Outbox box(file);
        ASSERT_EQ(box.Waiting().size(), 1u);
        EXPECT_EQ(box.Waiting().begin()->first, 2u);
        EXPECT_EQ(box.Waiting().begin()->second, (SidsFields{{"source", "A"}, {"frame", "01"}}));
        ASSERT_TRUE(box.Add({{{"source", "B"}, {"frame", "03"}}}));
        EXPECT_EQ(box.Waiting().rbegin()->first, 4u);  // ids never reused
        EXPECT_TRUE(box.Sent(2));
        EXPECT_TRUE(box.Sent(4));
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0u);  // emptied once all went out
    EXPECT_TRUE(Outbox(file).Waiting().empty());
}

TEST(Outbox, SidsFieldsOfARecord)
{
    TlmRecord record;
    record.ReceptionMs = 1526135977123;
    record.Frame.fill(0xAB);
    const SidsFields fields = SidsFieldsOf(record, {"N0CALL", "", "48.5", "9.1", "99999"});
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"noradID", "99999"}));
    EXPECT_EQ(fields[2].second, "2018-05-12T14:39:37.123Z");
    EXPECT_EQ(fields[3].second.size(), 280u);
    EXPECT_EQ(fields[3].second.substr(0, 4), "ABAB");
    EXPECT_EQ(fields[4].first, "latitude");
}

}  // namespace
}  // namespace velkar
