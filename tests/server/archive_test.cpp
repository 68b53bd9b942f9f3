/*
 * Tests the server archive: batches of SIDS posts are stored and then read back, in full or page
 * by page, either as beacons or as JSONL records built by RecordOutput. The records must not
 * depend on the order in which posts arrived. Their order must match the merge's timeline order,
 * and they mark conflicts as the merge does. Post builds the frames: byte 50 tells beacons apart
 * and bytes 24 to 27 carry an on-board time. Further tests check the parsing of a post's form
 * fields and the refilling of the per-address rate limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "intake/merge_order.h"
#include "server/archive.h"
#include "server/rate_limit.h"
#include "server/record_output.h"
#include "server/sids_post.h"
#include "support/test_support.h"

namespace velkar::server {
namespace {

// The on-board time is written big-endian into bytes 24 to 27: 100 becomes 00 00 00 64. Every
// other byte is 0x11 except the tag at 50, so posts with equal tag and time carry the same frame.
SidsPost Post(const std::string& station, std::int64_t ms, std::uint8_t tag, std::uint32_t onboard)
{
    SidsPost post;
    post.Station = station;
    post.ReceptionMs = ms;
    post.Frame.fill(0x11);
    post.Frame[50] = tag;
    for (int k = 0; k < 4; ++k) {
        post.Frame[24 + k] = static_cast<std::uint8_t>(onboard >> (24 - 8 * k));
    }
    return post;
}

// Feeds every beacon through a RecordOutput that appends its text to one string. Finish is called
// once after the last beacon, and the sink's true keeps output going.
std::string Records(Archive& archive, ReadForm form = ReadForm::RecordsJsonl)
{
    std::string text;
    RecordOutput output(form, [&](const std::string& data) {
        text += data;
        return true;
    });
    archive.Read({}, [&](const StoredBeacon& beacon) { return output.Add(beacon); });
    output.Finish();
    return text;
}

// Whatever the order of arrival, one archive: each beacon once, every
// station with its earliest time, conflicts marked.
TEST(Archive, OrderOfArrivalNeverChangesARecord)
{
    // Three beacons: tag 1 with on-board time 100, heard by A at 3000 and 4000 and by B at 5000;
    // tag 2, also 100, heard by C at 1000; tag 3, on-board 90, heard by A at 9000 and B at 9500.
    std::vector<SidsPost> posts = {Post("B", 5000, 1, 100), Post("A", 4000, 1, 100), Post("A", 3000, 1, 100),
                                   Post("C", 1000, 2, 100), Post("A", 9000, 3, 90),  Post("B", 9500, 3, 90)};
    std::string first;
    // Seed 3 gives a different but repeatable shuffle in each round, and the posts are stored two
    // at a time, so the batch boundaries move too.
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round) {
        test::TempDir dir;
        // The folder "sub" does not exist, so OpenArchive must create it.
        auto archive = OpenArchive((dir.Path() / "sub" / "a.sqlite").string());
        std::shuffle(posts.begin(), posts.end(), random);
        std::vector<Stored> stored;
        for (std::size_t at = 0; at < posts.size(); at += 2) {
            const auto part = archive->Store({posts.begin() + at, posts.begin() + at + 2});
            stored.insert(stored.end(), part.begin(), part.end());
        }
        // Six posts give three new beacons and one duplicate, A hearing tag 1 twice. The other two
        // results are neither of these.
        EXPECT_EQ(std::count(stored.begin(), stored.end(), Stored::NewBeacon), 3);
        EXPECT_EQ(std::count(stored.begin(), stored.end(), Stored::Duplicate), 1);
        EXPECT_EQ(archive->BeaconCount(), 3u);
        const std::string records = Records(*archive);
        if (round == 0) {
            first = records;
            // On-board 90 first; then the two at 100, earliest reception first.
            EXPECT_NE(records.find("\"record\": 1, \"reception_time\": \"1970-01-01 00:00:09\""), std::string::npos);
            EXPECT_NE(records.find("\"source\": \"C\", \"heard_by\": 1"), std::string::npos) << records;
            // Tag 1 lists A at its earlier 3000 and B at 5000. It follows tag 2, whose 1000 is the
            // earlier reception of the two beacons at 100. Sharing that on-board time with tag 2
            // marks it as a conflict.
            EXPECT_NE(records.find("\"sources\": [{\"file\": \"A\", \"reception_time\": \"1970-01-01 00:00:03\"}, "
                                   "{\"file\": \"B\", \"reception_time\": \"1970-01-01 00:00:05\"}], \"conflict\": true"),
                      std::string::npos)
                << records;
        }
        // Every shuffled round must give exactly the text of the first.
        EXPECT_EQ(records, first);
        const auto stations = archive->Stations();
        ASSERT_EQ(stations.size(), 3u);
        // A comes first and heard two beacons, tags 1 and 3, with its first reception at 3000.
        EXPECT_EQ(stations[0].Station, "A");
        EXPECT_EQ(stations[0].Beacons, 2u);
        EXPECT_EQ(stations[0].FirstMs, 3000);
    }
}

// The archive reads in the merge's own timeline order, page by page as
// whole, and the records mark conflicts as the merge does: every beacon
// whose neighbour shares its on-board time, and no other.
TEST(Archive, ReadsInTheMergesOrderWithItsConflicts)
{
    test::TempDir dir;
    auto archive = OpenArchive((dir.Path() / "a.sqlite").string());
    std::mt19937 random(11);
    std::vector<SidsPost> posts;
    // 60 distinct frames with on-board times 0 to 24 and receptions 0 to 7000 ms, so groups of
    // equal times and equal receptions occur. Byte 90 varies the frames further. Tags 0, 7, …, 56
    // are posted again by N9CALL, adding 9 posts but no beacons.
    for (std::uint8_t tag = 0; tag < 60; ++tag) {
        // Few on-board times: groups of one, two and more; equal receptions too.
        SidsPost post = Post("N" + std::to_string(random() % 3) + "CALL", 1000 * (random() % 8), tag,
                             static_cast<std::uint32_t>(random() % 25));
        post.Frame[90] = static_cast<std::uint8_t>(random());
        posts.push_back(post);
        if (tag % 7 == 0) {
            post.Station = "N9CALL";
            post.ReceptionMs += 500;  // heard again, later
            posts.push_back(post);
        }
    }
    archive->Store(posts);

    std::vector<StoredBeacon> read;
    archive->Read({}, [&](const StoredBeacon& beacon) {
        read.push_back(beacon);
        return true;
    });
    std::vector<StoredBeacon> paged;
    std::optional<ReadKey> after;
    // Each page of up to 7 beacons returns the key to resume after, and nullopt once nothing is
    // left.
    while ((after = archive->ReadPage({}, after, 7, [&](const StoredBeacon& b) { paged.push_back(b); }))) {
    }
    ASSERT_EQ(read.size(), 60u);
    ASSERT_EQ(paged.size(), read.size());
    // Builds the same place the merge compares: on-board time, earliest reception, then the frame
    // bytes.
    const auto place = [](const StoredBeacon& b) {
        return TimelinePlace{b.OnboardTime, b.EarliestMs, b.Frame.data(), b.Frame.size()};
    };
    std::size_t conflicts = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(paged[i].Frame, read[i].Frame);
        if (i > 0) {
            // Each pair of neighbours must stand in the merge's order.
            EXPECT_TRUE(BeforeOnTimeline(place(read[i - 1]), place(read[i]))) << i;
        }
        // A beacon conflicts when either neighbour has the same on-board time.
        const bool conflict = (i > 0 && read[i - 1].OnboardTime == read[i].OnboardTime) ||
                              (i + 1 < read.size() && read[i + 1].OnboardTime == read[i].OnboardTime);
        conflicts += conflict ? 1 : 0;
    }
    // More than 10 conflicts, so the count comparison below checks a real spread of cases.
    ASSERT_GT(conflicts, 10u);
    const std::string records = Records(*archive);
    std::size_t marked = 0;
    for (std::size_t at = 0; (at = records.find("\"conflict\": true", at)) != std::string::npos; ++at) {
        ++marked;
    }
    EXPECT_EQ(marked, conflicts);
}

TEST(Archive, SidsPostFields)
{
    // 280 hex digits make a 140-byte frame. Each "aa" is 0xAA, up to index 139.
    const std::string frame(280, 'a');
    std::map<std::string, std::string> fields = {{"source", "N1CALL"}, {"timestamp", "2022-02-10T10:56:02.800"},
                                                 {"frame", frame},     {"latitude", "48.5N"},
                                                 {"longitude", "9.1W"}, {"noradID", "99999"}};
    const auto post = std::get<SidsPost>(ReadSidsPost(fields, 99999));
    // 2022-02-10T10:56:02.800, read as UTC, is 1644490562800 ms.
    EXPECT_EQ(post.ReceptionMs, 1644490562800);  // UTC without its Z
    EXPECT_EQ(*post.Latitude, 48.5);
    // A west longitude comes out negative: "9.1W" gives -9.1.
    EXPECT_EQ(*post.Longitude, -9.1);
    EXPECT_EQ(post.Frame[139], 0xAA);
    // A blank, a non-ASCII letter in valid UTF-8 and an invalid byte are each refused.
    for (const char* source : {"two words", "DL1\xC3\xA4" "BC", "DL1\xFF"}) {
        fields["source"] = source;
        EXPECT_EQ(std::get<Refusal>(ReadSidsPost(fields, std::nullopt)).Reason, "source is not a call sign");
    }
}

TEST(Archive, RateLimitRefillsAtItsRate)
{
    // Four takes at once use the whole burst of 4, and the fifth returns nonzero. At 2 per second,
    // 600 ms refills 1.2, enough for one more. A limit of 0 refuses nothing.
    RateLimit limit(2, 4);
    const auto start = RateLimit::Clock::now();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(limit.Take("a", start), 0);
    }
    EXPECT_EQ(limit.Take("a", start), 1);
    EXPECT_EQ(limit.Take("b", start), 0);  // each address its own
    EXPECT_EQ(limit.Take("a", start + std::chrono::milliseconds(600)), 0);
    EXPECT_EQ(RateLimit(0, 0).Take("a", start), 0);
}

}  // namespace
}  // namespace velkar::server
