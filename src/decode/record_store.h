#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/tlm_record.h"

namespace velkar {

// Told what changed in a store, once per published batch.
class StoreObserver {
public:
    virtual ~StoreObserver() = default;
    // Emptied and perhaps filled anew: nothing known before holds.
    virtual void StoreReplaced() {}
    // The oldest count records are gone; positions moved down by count.
    virtual void RecordsRolledOut(int /*count*/) {}
    // count records were added at the end.
    virtual void RecordsAppended(int /*count*/) {}
};

// At most MaxRecords decoded beacons, oldest first (position 1). Each record
// has an id that stays its own while it is stored; ids are never reused.
// A file load keeps the first records and counts the rest as skipped; a live
// session keeps the newest and rolls the oldest out. Changes are told to
// the observers when Publish is called.
class RecordStore {
public:
    enum class Policy { KeepFirst, KeepNewest };

    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    RecordStore(RecordStore&&) = default;
    RecordStore& operator=(RecordStore&&) = default;

    int RecordCount() const { return count_; }
    bool Full() const { return count_ >= MaxRecords; }
    // The records in order: Records()[0] is position 1. Valid until the
    // store changes.
    std::span<const TlmRecord> Records() const
    {
        return std::span<const TlmRecord>(slots_).subspan(first_, static_cast<std::size_t>(count_));
    }
    // 1-based: position 1 is the oldest record.
    const TlmRecord& At(int position) const { return slots_[first_ + static_cast<std::size_t>(position - 1)]; }

    // The id of the record at a position, and the position of an id (0 when
    // that record is not stored, or no longer).
    std::uint64_t IdAt(int position) const { return firstId_ + static_cast<std::uint64_t>(position - 1); }
    int PositionOf(std::uint64_t id) const;

    // Beacons not stored because the store was full (KeepFirst).
    std::uint64_t Skipped() const { return skipped_; }
    void CountSkipped(std::uint64_t beacons) { skipped_ += beacons; }
    // Records rolled out since the store was emptied (KeepNewest).
    std::uint64_t RolledOut() const { return rolledOutTotal_; }

    Policy StorePolicy() const { return policy_; }
    void SetPolicy(Policy policy) { policy_ = policy; }

    // File names of the logs (or names of the TNCs) the records came from.
    const std::vector<std::string>& Sources() const { return sources_; }
    std::uint32_t AddSource(const std::string& name);
    // The source name of a record; empty if none.
    const std::string& SourceOf(const TlmRecord& record) const;
    // The records are stations' logs merged into one timeline.
    bool Merged() const { return merged_; }
    void SetMerged(bool merged) { merged_ = merged; }

    // Empties the store: records, skipped count, sources, merge mark; it
    // keeps its first records again.
    void Clear();
    // The slot of a new record at the end, for the caller to fill wholly;
    // null when the store is full and keeps its first records (the beacon
    // is counted as skipped). A full store that keeps the newest rolls its
    // oldest record out.
    TlmRecord* Append();
    // A copy of record at the end (as Append).
    bool Append(const TlmRecord& record);
    // The record at a position, to change in place (test fixtures).
    TlmRecord& Edit(int position) { return slots_[first_ + static_cast<std::size_t>(position - 1)]; }
    // Takes every record, source and count of another store in place of its
    // own; the other is left empty. Observers stay and are told at Publish.
    void TakeFrom(RecordStore& other);

    // Observing changes no record: a const store can be observed.
    void Attach(StoreObserver* observer) const;
    void Detach(StoreObserver* observer) const;
    // Tells the observers what changed since the last Publish.
    void Publish();

private:
    // Records stay contiguous: a store that rolls grows to twice its
    // capacity, and once its newest record reaches the end, the records
    // move to the front (one move per record appended, on average).
    std::vector<TlmRecord> slots_;
    std::size_t first_ = 0;  // slot of position 1
    int count_ = 0;
    std::uint64_t firstId_ = 1;
    std::uint64_t nextId_ = 1;
    std::uint64_t skipped_ = 0;
    std::uint64_t rolledOutTotal_ = 0;
    Policy policy_ = Policy::KeepFirst;
    std::vector<std::string> sources_;
    bool merged_ = false;

    mutable std::vector<StoreObserver*> observers_;
    bool replaced_ = false;
    int appended_ = 0;
    int rolledOut_ = 0;
    int published_ = 0;  // records at the last Publish
};

// The source name of a station that heard a merged beacon; empty if none.
const std::string& HeardSource(const RecordStore& store, const Heard& heard);

}  // namespace velkar
