/*
 * Exercises an on-disk outbox that several programs can share through one folder. Each `Outbox`
 * maps a server address to an id with `Server`, queues beacons for ids with `Add`, hands out
 * waiting items with `Next`, and drops them with `Sent`. Items left by a program that is no longer
 * running, whether it closed or was killed, are claimed by another with `Adopt`. Refused items are
 * kept apart: `Rejected`/`RetryRejected` handle a single beacon, and `Refused`/`TakeOverRefused`
 * handle a whole address. Last come the field and URL helpers used for sending.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "output/share_outbox.h"
#include "support/test_support.h"

namespace velkar {
namespace {

// A shared station for tests where its fields make no difference.
const ShareStation Station{"N0CALL", "JN49", "", "", ""};

// Each beacon can be told apart: with first=1000 and i=0, ReceptionMs is 1526135978000, and the
// frame bytes are (1000+i) cut to a byte, so 232.
std::vector<ShareBeacon> Beacons(int count, int first = 0)
{
    std::vector<ShareBeacon> beacons(count);
    for (int i = 0; i < count; ++i) {
        beacons[i].ReceptionMs = 1526135977000 + first + i;
        beacons[i].Frame.fill(static_cast<std::uint8_t>(first + i));
    }
    return beacons;
}

// An empty filter and a limit of 2^30 make one `Next` call return everything waiting for that
// server.
std::vector<Outbox::Item> All(Outbox& box, std::int64_t server)
{
    return box.Next(server, {}, 1 << 30);
}

// Gathers the `At` keys of the items, in order, as `Sent` takes them.
std::vector<Outbox::Key> Keys(const std::vector<Outbox::Item>& items)
{
    std::vector<Outbox::Key> keys;
    for (const auto& item : items) {
        keys.push_back(item.At);
    }
    return keys;
}

// Both boxes use the same folder, and the same URL gives the same id in each. Even so, each `Next`
// returns only the 300 beacons that box added.
TEST(Outbox, ProgramsSideBySideEachPostWhatTheyAddedAndNothingIsLost)
{
    test::TempDir dir;
    const auto folder = dir.Path() / "outbox";
    const std::string url = "http://127.0.0.1:8480/api/telemetry/";
    auto first = std::make_unique<Outbox>(folder, Station);
    Outbox second(folder, ShareStation{"N0CALL-2", "", "48.5", "9.1", ""});
    ASSERT_TRUE(first->Open()) << first->Error();
    ASSERT_TRUE(second.Open()) << second.Error();
    const std::int64_t a = first->Server(url);
    ASSERT_EQ(second.Server(url), a);
    ASSERT_TRUE(first->Add({a}, Beacons(300)));
    ASSERT_TRUE(second.Add({a}, Beacons(300, 1000)));
    const auto mine = All(*first, a), theirs = All(second, a);
    ASSERT_EQ(mine.size(), 300u);
    ASSERT_EQ(theirs.size(), 300u);
    std::set<Outbox::Key> keys;
    for (const auto* items : {&mine, &theirs}) {
        for (const auto& item : *items) {
            keys.insert(item.At);
        }
    }
    EXPECT_EQ(keys.size(), 600u);  // no id twice
    EXPECT_EQ(theirs.front().Station.Callsign, "N0CALL-2");
    EXPECT_EQ(theirs.front().Beacon.ReceptionMs, 1526135978000);
    // `Adopt` takes nothing from a program that still has its box open.
    EXPECT_TRUE(second.Adopt().empty());  // the first lives: its beacons stay its own

    // Half sent, then the program ends: the other takes the rest at once.
    EXPECT_EQ(first->Sent(a, Keys({mine.begin(), mine.begin() + 150})), 150u);
    // Destroying the first box plays the part of that program ending, so its 150 unsent beacons
    // become adoptable.
    first.reset();
    EXPECT_EQ(second.Adopt()[a], 150u);
    const auto now = All(second, a);
    ASSERT_EQ(now.size(), 450u);
    EXPECT_EQ(now.front().Station.Callsign, "N0CALL");  // a beacon keeps its station
    // The oldest unsent item comes first: items 0 to 149 were sent, so frame byte 150 leads.
    EXPECT_EQ(now.front().Beacon.Frame[0], 150);
    EXPECT_EQ(second.Sent(a, Keys(now)), 450u);
    EXPECT_EQ(second.Sent(a, Keys(now)), 0u);  // already gone: not counted twice
    EXPECT_TRUE(All(second, a).empty());
}

// The child's box is leaked and `_exit` skips destructors, so nothing is closed cleanly, yet the
// parent adopts it at once.
TEST(Outbox, AProgramThatDiedIsTakenOverWithoutWaiting)
{
    test::TempDir dir;
    const auto folder = dir.Path() / "outbox";
    const pid_t child = fork();
    if (child == 0) {
        auto* box = new Outbox(folder, Station);  // never closed: as if killed
        const bool added = box->Add({box->Server("http://h/api/")}, Beacons(40));
        _exit(added ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 means the child's `Add` succeeded.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Outbox box(folder, Station);
    const std::int64_t server = box.Server("http://h/api/");
    EXPECT_EQ(box.Adopt()[server], 40u);
    EXPECT_EQ(All(box, server).size(), 40u);
}

TEST(Outbox, RefusedBeaconsWaitApartUntilAskedForAgain)
{
    test::TempDir dir;
    const auto folder = dir.Path() / "outbox";
    std::int64_t server = 0;
    {
        Outbox box(folder, ShareStation{"N0CALL", "", "95", "11", ""});
        server = box.Server("http://h/api/");
        ASSERT_TRUE(box.Add({server}, Beacons(3)));
        const auto items = All(box, server);
        // `Tried` records a failed try but keeps the item waiting. `Rejected` takes it out of what
        // `Next` returns, which leaves 2.
        box.Tried(server, items[0].At, "503 busy");
        EXPECT_EQ(All(box, server)[0].Tries, 1);
        ASSERT_TRUE(box.Rejected(server, items[1].At, "400 bad latitude"));
        EXPECT_EQ(All(box, server).size(), 2u);
    }
    Outbox box(folder, ShareStation{"N0CALL", "", "45", "11", ""});
    // Only the 2 waiting items are adopted; the rejected one stays apart. `RetryRejected` brings
    // it back once, so a second call returns 0.
    EXPECT_EQ(box.Adopt()[server], 2u);
    EXPECT_EQ(box.RetryRejected(server), 1u);
    EXPECT_EQ(box.RetryRejected(server), 0u);
    const auto items = All(box, server);
    ASSERT_EQ(items.size(), 3u);
    // The retried beacon comes last and carries the current station's latitude, 45 instead of 95.
    EXPECT_EQ(items.back().Station.Latitude, "45");  // sent again as the station is now
}

TEST(Outbox, AMendedAddressTakesWhatAMistypedOneRefused)
{
    test::TempDir dir;
    const auto folder = dir.Path() / "outbox";
    {
        Outbox box(folder, Station);
        const std::int64_t wrong = box.Server("http://Team.example:8480/api/telemetri/");
        const std::int64_t other = box.Server("http://other.example/api/telemetry/");
        ASSERT_TRUE(box.Add({wrong, other}, Beacons(5)));
        box.Refused(wrong, "404 Not Found");
        box.Refused(other, "401 Unauthorized");
    }
    Outbox box(folder, Station);
    const std::int64_t right = box.Server("https://team.example/api/telemetry/");
    box.Adopt();
    // Host comparison ignores case, scheme, port and path: "Team.example:8480" matches
    // "team.example". The result is the count moved and the old address.
    const auto moved = box.TakeOverRefused(right);
    EXPECT_EQ(moved.first, 5u);
    EXPECT_EQ(moved.second, "http://Team.example:8480/api/telemetri/");
    EXPECT_EQ(All(box, right).size(), 5u);
    EXPECT_EQ(All(box, box.Server("http://other.example/api/telemetry/")).size(), 5u);  // another host keeps its own
}

TEST(Outbox, SizeOnDiskFollowsWhatWaits)
{
    test::TempDir dir;
    const auto folder = dir.Path() / "outbox";
    const auto file = Outbox::File(folder);
    constexpr int Count = 20000;
    {
        Outbox box(folder, Station);
        const std::int64_t server = box.Server("http://h/api/");
        for (int i = 0; i < Count; i += 1000) {
            ASSERT_TRUE(box.Add({server}, Beacons(1000, i)));
        }
    }
    const auto full = std::filesystem::file_size(file);
    // 20000 beacons must take under 200 bytes each on disk.
    EXPECT_LT(full, Count * 200u) << full / Count << " bytes a beacon";
    {
        Outbox box(folder, Station);
        const std::int64_t server = box.Server("http://h/api/");
        box.Adopt();
        // The first batch is everything; later ones take at most 500, until nothing waits.
        for (auto items = All(box, server); !items.empty(); items = box.Next(server, {}, 500)) {
            box.Sent(server, Keys(items));
        }
    }
    EXPECT_LT(std::filesystem::file_size(file), full / 10);
}

TEST(Outbox, AFolderThatCannotBeMadeSaysWhy)
{
    test::TempDir dir;
    const std::string blocker = dir.Write("data", std::string("a file where a folder should be"));
    Outbox box(std::filesystem::path(blocker) / "outbox", Station);
    EXPECT_FALSE(box.Open());
    // Matching "ot a directory" accepts the message in either capitalisation.
    EXPECT_NE(box.Error().find("ot a directory"), std::string::npos) << box.Error();
    EXPECT_FALSE(box.Add({1}, Beacons(1)));
}

TEST(Outbox, SidsFieldsAndAddresses)
{
    TlmRecord record;
    record.ReceptionMs = 1526135977123;
    record.Frame.fill(0xAB);
    const SidsFields fields = SidsFieldsOf(record, {"N0CALL", "", "48.5", "9.1", "99999"});
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"noradID", "99999"}));
    // The time field is UTC with milliseconds: 1526135977123 gives 14:39:37.123Z.
    EXPECT_EQ(fields[2].second, "2018-05-12T14:39:37.123Z");
    // 280 hex characters means 140 frame bytes, written in uppercase ("AB").
    EXPECT_EQ(fields[3].second.size(), 280u);
    EXPECT_EQ(fields[3].second.substr(0, 4), "ABAB");
    EXPECT_EQ(fields[4].first, "latitude");

    // The host is lowercased with user info and port dropped, and an @ in the query is not taken
    // for user info. IPv6 keeps its brackets.
    EXPECT_EQ(UrlHost("https://user:pw@Team.Example:8480/api/?a=b@c"), "team.example");
    EXPECT_EQ(UrlHost("http://[::1]:8480/api/"), "[::1]");
    EXPECT_TRUE(UrlHasUserInfo("http://user:pw@h/api/"));
    EXPECT_TRUE(UrlHasUserInfo("http://user@h"));
    EXPECT_FALSE(UrlHasUserInfo("http://h/api/?mail=a@b"));
}

}  // namespace
}  // namespace velkar
