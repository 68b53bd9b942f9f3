// The record store: ids that stay with their records while a live store
// rolls, a file store that skips what does not fit, fresh ids after Clear
// and TakeFrom, and what observers are told per published batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "decode/record_store.h"

using namespace velkar;

namespace {

// Records are numbered in the order appended (serial 1 first), in OnboardTime.
TlmRecord Numbered(int serial)
{
    TlmRecord record;
    record.OnboardTime = static_cast<std::uint32_t>(serial);
    record.Values[0] = serial;
    return record;
}

// Appends one record, through the slot form for odd serials and the copy
// form for even ones; the id it got goes into ids[serial].
void AppendNumbered(RecordStore& store, int serial, std::vector<std::uint64_t>& ids)
{
    if (serial % 2 == 1) {
        TlmRecord* slot = store.Append();
        ASSERT_NE(slot, nullptr);
        *slot = Numbered(serial);
    } else {
        ASSERT_TRUE(store.Append(Numbered(serial)));
    }
    ids[static_cast<std::size_t>(serial)] = store.IdAt(store.RecordCount());
}

std::vector<std::uint32_t> Serials(const RecordStore& store)
{
    std::vector<std::uint32_t> serials;
    for (const TlmRecord& record : store.Records()) {
        serials.push_back(record.OnboardTime);
    }
    return serials;
}

// The store holds the newest MaxRecords of serials 1..newest in order, each
// under the id it got when appended; the older ones are gone with their ids.
testing::AssertionResult HoldsNewest(const RecordStore& store, int newest, const std::vector<std::uint64_t>& ids)
{
    const int count = std::min(newest, MaxRecords);
    const int oldest = newest - count + 1;
    if (store.RecordCount() != count || store.Records().size() != static_cast<std::size_t>(count)) {
        return testing::AssertionFailure() << "after " << newest << ": " << store.RecordCount() << " records";
    }
    const auto records = store.Records();
    for (int p = 1; p <= count; ++p) {
        const int serial = oldest + p - 1;
        const std::uint64_t id = ids[static_cast<std::size_t>(serial)];
        if (records[static_cast<std::size_t>(p - 1)].OnboardTime != static_cast<std::uint32_t>(serial) ||
            &store.At(p) != &records[static_cast<std::size_t>(p - 1)] || store.IdAt(p) != id ||
            store.PositionOf(id) != p) {
            return testing::AssertionFailure()
                   << "after " << newest << ", position " << p << ": serial "
                   << records[static_cast<std::size_t>(p - 1)].OnboardTime << " (want " << serial << "), id "
                   << store.IdAt(p) << " (want " << id << "), PositionOf " << store.PositionOf(id);
        }
    }
    if (oldest > 1 && (store.PositionOf(ids[static_cast<std::size_t>(oldest - 1)]) != 0 || store.PositionOf(ids[1]) != 0)) {
        return testing::AssertionFailure() << "after " << newest << ": a rolled-out id still has a position";
    }
    if (store.PositionOf(ids[static_cast<std::size_t>(newest)] + 1) != 0) {
        return testing::AssertionFailure() << "after " << newest << ": an id not given yet has a position";
    }
    if (store.RolledOut() != static_cast<std::uint64_t>(oldest - 1)) {
        return testing::AssertionFailure() << "after " << newest << ": RolledOut " << store.RolledOut();
    }
    return testing::AssertionSuccess();
}

// Knows the store's serials only from what it is told, and logs each telling.
class Mirror : public StoreObserver {
public:
    explicit Mirror(const RecordStore& store) : store_(store) {}

    void StoreReplaced() override
    {
        Events.push_back("replaced");
        Known = Serials(store_);
    }
    void RecordsRolledOut(int count) override
    {
        Events.push_back("out " + std::to_string(count));
        ASSERT_LE(count, static_cast<int>(Known.size()));
        Known.erase(Known.begin(), Known.begin() + count);
    }
    void RecordsAppended(int count) override
    {
        Events.push_back("in " + std::to_string(count));
        ASSERT_LE(count, store_.RecordCount());
        const auto records = store_.Records();
        for (std::size_t i = records.size() - static_cast<std::size_t>(count); i < records.size(); ++i) {
            Known.push_back(records[i].OnboardTime);
        }
    }

    std::vector<std::string> Events;
    std::vector<std::uint32_t> Known;

private:
    const RecordStore& store_;
};

}  // namespace

// A live store rolls its oldest records out; every record keeps its id and
// the records stay in order in one span, across the moves to the front.
TEST(RecordStore, RollingRecordsKeepTheirIdsAndOrder)
{
    const int total = 3 * MaxRecords + 7;
    // Where the store fills, first rolls, and moves its records to the front.
    const std::vector<int> edges = {MaxRecords,         MaxRecords + 1,     2 * MaxRecords, 2 * MaxRecords + 1,
                                    2 * MaxRecords + 2, 3 * MaxRecords + 1, 3 * MaxRecords + 2, total};
    for (const int batch : {1, 613, MaxRecords + 1, total}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        RecordStore store;
        store.SetPolicy(RecordStore::Policy::KeepNewest);
        std::vector<std::uint64_t> ids(static_cast<std::size_t>(total) + 1, 0);
        for (int serial = 1; serial <= total; ++serial) {
            AppendNumbered(store, serial, ids);
            ASSERT_GT(ids[static_cast<std::size_t>(serial)], ids[static_cast<std::size_t>(serial - 1)]);
            const bool batchEnd = serial % batch == 0 || serial == total;
            if (batchEnd) {
                store.Publish();
            }
            if ((batchEnd && batch > 1) || serial % 1009 == 0 ||
                std::find(edges.begin(), edges.end(), serial) != edges.end()) {
                ASSERT_TRUE(HoldsNewest(store, serial, ids));
            }
        }
        EXPECT_EQ(store.Skipped(), 0u);
    }
}

// A file store keeps its first records: the rest are counted, not stored.
TEST(RecordStore, KeepFirstCountsWhatDoesNotFit)
{
    RecordStore store;
    std::vector<std::uint64_t> ids(MaxRecords + 1, 0);
    for (int serial = 1; serial <= MaxRecords; ++serial) {
        AppendNumbered(store, serial, ids);
    }
    ASSERT_TRUE(store.Full());
    EXPECT_EQ(store.Append(), nullptr);
    EXPECT_FALSE(store.Append(Numbered(MaxRecords + 2)));
    EXPECT_EQ(store.Append(), nullptr);
    EXPECT_EQ(store.Skipped(), 3u);
    store.CountSkipped(10);
    EXPECT_EQ(store.Skipped(), 13u);
    EXPECT_EQ(store.RolledOut(), 0u);
    EXPECT_TRUE(HoldsNewest(store, MaxRecords, ids));
}

// Clear and TakeFrom put records in place that no id held before names.
TEST(RecordStore, ClearAndTakeFromGiveFreshIds)
{
    RecordStore store;
    Mirror mirror(store);
    store.Attach(&mirror);
    store.AddSource("first.kss");
    std::vector<std::uint64_t> before;
    for (int serial = 1; serial <= 10; ++serial) {
        store.Append(Numbered(serial));
        before.push_back(store.IdAt(serial));
    }
    store.Publish();
    mirror.Events.clear();

    store.SetPolicy(RecordStore::Policy::KeepNewest);
    store.CountSkipped(4);
    store.Clear();
    EXPECT_EQ(store.RecordCount(), 0);
    EXPECT_EQ(store.Skipped(), 0u);
    EXPECT_TRUE(store.Sources().empty());
    EXPECT_EQ(store.StorePolicy(), RecordStore::Policy::KeepFirst);
    for (int serial = 11; serial <= 13; ++serial) {
        store.Append(Numbered(serial));
    }
    store.Publish();
    EXPECT_EQ(mirror.Events, std::vector<std::string>{"replaced"});
    EXPECT_EQ(mirror.Known, (std::vector<std::uint32_t>{11, 12, 13}));
    for (std::uint64_t id : before) {
        EXPECT_EQ(store.PositionOf(id), 0) << id;
    }
    EXPECT_GT(store.IdAt(1), before.back());
    for (int p = 1; p <= 3; ++p) {
        before.push_back(store.IdAt(p));
    }
    mirror.Events.clear();

    // A live store that has rolled (its records not at the front of its slots).
    RecordStore other;
    other.SetPolicy(RecordStore::Policy::KeepNewest);
    other.AddSource("127.0.0.1:8001");
    other.SetMerged(true);
    for (int serial = 1; serial <= MaxRecords + 20; ++serial) {
        other.Append(Numbered(100 + serial));
    }
    const std::uint64_t otherLast = other.IdAt(MaxRecords);
    store.TakeFrom(other);
    store.Publish();
    EXPECT_EQ(mirror.Events, std::vector<std::string>{"replaced"});
    ASSERT_EQ(store.RecordCount(), MaxRecords);
    EXPECT_EQ(store.At(1).OnboardTime, 121u);
    EXPECT_EQ(store.At(MaxRecords).OnboardTime, static_cast<std::uint32_t>(MaxRecords + 120));
    EXPECT_EQ(mirror.Known, Serials(store));
    EXPECT_EQ(store.Sources(), std::vector<std::string>{"127.0.0.1:8001"});
    EXPECT_TRUE(store.Merged());
    EXPECT_EQ(store.RolledOut(), 20u);
    EXPECT_EQ(store.StorePolicy(), RecordStore::Policy::KeepNewest);
    for (std::uint64_t id : before) {
        EXPECT_EQ(store.PositionOf(id), 0) << id;
    }
    EXPECT_GT(store.IdAt(1), before.back());
    for (int p = 1; p <= MaxRecords; ++p) {
        ASSERT_EQ(store.PositionOf(store.IdAt(p)), p);
    }

    // The taken records go on rolling; the other store starts over empty.
    const std::uint64_t secondId = store.IdAt(2);
    mirror.Events.clear();
    store.Append(Numbered(1));
    store.Publish();
    EXPECT_EQ(mirror.Events, (std::vector<std::string>{"out 1", "in 1"}));
    EXPECT_EQ(store.At(1).OnboardTime, 122u);
    EXPECT_EQ(store.PositionOf(secondId), 1);
    EXPECT_EQ(mirror.Known, Serials(store));

    EXPECT_EQ(other.RecordCount(), 0);
    EXPECT_TRUE(other.Sources().empty());
    EXPECT_FALSE(other.Merged());
    ASSERT_TRUE(other.Append(Numbered(7)));
    EXPECT_GT(other.IdAt(1), otherLast);
    EXPECT_EQ(other.At(1).OnboardTime, 7u);
}

// Each Publish tells what its batch changed, rolled out before appended,
// counted as the observer knows the store; nothing when nothing changed.
TEST(RecordStore, PublishTellsWhatEachBatchChanged)
{
    using Events = std::vector<std::string>;
    const auto n = [](int count) { return std::to_string(count); };
    struct Case {
        const char* Name;
        RecordStore::Policy Policy;
        std::vector<int> Batches;
        std::vector<Events> Told;
    };
    const auto keepNewest = RecordStore::Policy::KeepNewest;
    const std::vector<Case> cases = {
        {"fills, then rolls by one and by more than it holds", keepNewest,
         {3, MaxRecords - 3, 0, 1, MaxRecords + 2},
         {{"in 3"}, {"in " + n(MaxRecords - 3)}, {}, {"out 1", "in 1"}, {"out " + n(MaxRecords), "in " + n(MaxRecords)}}},
        {"not yet full, then rolls", keepNewest,
         {MaxRecords - 10, 25},
         {{"in " + n(MaxRecords - 10)}, {"out 15", "in 25"}}},
        {"not yet full, then more than it holds", keepNewest,
         {100, MaxRecords + 50},
         {{"in 100"}, {"out 100", "in " + n(MaxRecords)}}},
        {"empty, then three times what it holds", keepNewest,
         {3 * MaxRecords + 7},
         {{"in " + n(MaxRecords)}}},
        {"keeps its first records", RecordStore::Policy::KeepFirst,
         {MaxRecords - 2, 5, 5},
         {{"in " + n(MaxRecords - 2)}, {"in 2"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordStore store;
        store.SetPolicy(c.Policy);
        Mirror mirror(store);
        store.Attach(&mirror);
        int serial = 0;
        for (std::size_t b = 0; b < c.Batches.size(); ++b) {
            for (int i = 0; i < c.Batches[b]; ++i) {
                store.Append(Numbered(++serial));
            }
            mirror.Events.clear();
            store.Publish();
            EXPECT_EQ(mirror.Events, c.Told[b]) << "batch " << b + 1;
            EXPECT_EQ(mirror.Known, Serials(store)) << "batch " << b + 1;
        }
        mirror.Events.clear();
        store.Publish();
        EXPECT_TRUE(mirror.Events.empty());
    }
}

// An observer may detach itself, or another, while being told: a detached
// observer is told nothing more, one attached meanwhile only what follows.
TEST(RecordStore, ObserversDetachingWhileTold)
{
    struct Logged : StoreObserver {
        Logged(std::vector<std::string>& log, std::string name) : Log(log), Name(std::move(name)) {}
        void StoreReplaced() override { Told("replaced"); }
        void RecordsAppended(int count) override { Told("in " + std::to_string(count)); }
        void Told(const std::string& what)
        {
            Log.push_back(Name + " " + what);
            if (OnTold) {
                OnTold();
            }
        }
        std::vector<std::string>& Log;
        std::string Name;
        std::function<void()> OnTold;
    };

    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "appended");
        RecordStore store;
        std::vector<std::string> log;
        Logged a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d");
        a.OnTold = [&] {
            store.Detach(&a);
            store.Detach(&b);
            store.Attach(&d);
        };
        store.Attach(&a);
        store.Attach(&b);
        store.Attach(&c);
        if (replaced) {
            store.Clear();
        }
        store.Append(Numbered(1));
        store.Publish();
        const std::string what = replaced ? " replaced" : " in 1";
        EXPECT_EQ(log, (std::vector<std::string>{"a" + what, "c" + what}));
        log.clear();
        store.Append(Numbered(2));
        store.Publish();
        EXPECT_EQ(log, (std::vector<std::string>{"c in 1", "d in 1"}));
    }
}
