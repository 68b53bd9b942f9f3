#include "decode/record_store.h"

#include <algorithm>

namespace velkar {

int RecordStore::PositionOf(std::uint64_t id) const
{
    if (id < firstId_ || id >= firstId_ + static_cast<std::uint64_t>(count_)) {
        return 0;
    }
    return static_cast<int>(id - firstId_) + 1;
}

std::uint32_t RecordStore::AddSource(const std::string& name)
{
    sources_.push_back(name);
    return static_cast<std::uint32_t>(sources_.size() - 1);
}

const std::string& RecordStore::SourceOf(const TlmRecord& record) const
{
    static const std::string none;
    return record.Source < sources_.size() ? sources_[record.Source] : none;
}

void RecordStore::Clear()
{
    // The slots keep their memory for the next load.
    first_ = 0;
    count_ = 0;
    firstId_ = nextId_;
    skipped_ = 0;
    rolledOutTotal_ = 0;
    sources_.clear();
    merged_ = false;
    policy_ = Policy::KeepFirst;
    replaced_ = true;
    appended_ = 0;
    rolledOut_ = 0;
}

TlmRecord* RecordStore::Append()
{
    if (count_ >= MaxRecords) {
        if (policy_ == Policy::KeepFirst) {
            ++skipped_;
            return nullptr;
        }
        // The oldest record rolls out.
        ++first_;
        --count_;
        ++firstId_;
        ++rolledOutTotal_;
        ++rolledOut_;
        if (first_ + static_cast<std::size_t>(count_) == 2 * static_cast<std::size_t>(MaxRecords)) {
            std::move(slots_.begin() + static_cast<std::ptrdiff_t>(first_), slots_.end(), slots_.begin());
            first_ = 0;
        }
    }
    const std::size_t slot = first_ + static_cast<std::size_t>(count_);
    if (slot >= slots_.size()) {
        if (slots_.capacity() == slots_.size()) {
            // Grown once: a move of every record would cost more than the room.
            slots_.reserve(slot < MaxRecords ? MaxRecords : 2 * static_cast<std::size_t>(MaxRecords));
        }
        slots_.emplace_back();
    }
    ++count_;
    ++nextId_;
    ++appended_;
    return &slots_[slot];
}

bool RecordStore::Append(const TlmRecord& record)
{
    TlmRecord* slot = Append();
    if (slot != nullptr) {
        *slot = record;
    }
    return slot != nullptr;
}

void RecordStore::TakeFrom(RecordStore& other)
{
    if (&other == this) {
        return;
    }
    std::swap(slots_, other.slots_);
    first_ = other.first_;
    count_ = other.count_;
    skipped_ = other.skipped_;
    rolledOutTotal_ = other.rolledOutTotal_;
    sources_ = std::move(other.sources_);
    merged_ = other.merged_;
    policy_ = other.policy_;
    // New ids: nothing held before names one of these records.
    firstId_ = nextId_;
    nextId_ += static_cast<std::uint64_t>(count_);
    replaced_ = true;
    appended_ = 0;
    rolledOut_ = 0;
    other.Clear();
    other.replaced_ = false;
}

void RecordStore::Attach(StoreObserver* observer) const
{
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void RecordStore::Detach(StoreObserver* observer) const
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void RecordStore::Publish()
{
    const bool replaced = replaced_;
    const int rolledOut = rolledOut_;
    const int appended = appended_;
    replaced_ = false;
    rolledOut_ = 0;
    appended_ = 0;
    // Observers know the records of the last Publish: of those rolled out
    // since, only these were theirs, and records that came and went between
    // are not told at all.
    const int known = published_;
    published_ = count_;
    // A copy: an observer may detach itself or another while being told; one
    // detached is told nothing more.
    const std::vector<StoreObserver*> observers = observers_;
    for (StoreObserver* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
            continue;
        }
        if (replaced) {
            observer->StoreReplaced();
            continue;
        }
        if (rolledOut > 0 && known > 0) {
            observer->RecordsRolledOut(std::min(rolledOut, known));
        }
        if (appended > 0) {
            observer->RecordsAppended(std::min(appended, count_));
        }
    }
}

const std::string& HeardSource(const RecordStore& store, const Heard& heard)
{
    static const std::string none;
    return heard.Source < store.Sources().size() ? store.Sources()[heard.Source] : none;
}

}  // namespace velkar
