#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/read_state.h"
#include "intake/intake_batch.h"
#include "live/live_store.h"

namespace velkar::live {

// What one batch did to the store, told to the observers once it is stored.
struct BatchEvent {
    // The store was emptied before these records (the source started again);
    // Dropped records went with it, for the reason in RestartNote.
    bool Restarted = false;
    int Dropped = 0;
    std::string RestartNote;
    // The records this batch added, oldest first; valid during the event.
    std::vector<const TlmRecord*> Records;
    // What the source told after these records, in order.
    std::vector<IntakeEvent> Events;
};

// The owner's end of the intake: sources (on their own threads, or on this
// one) push batches to Queue(); this object, on the thread that owns the
// store, takes them on a 40 ms tick, decodes and appends them, tells the
// store's observers, and emits batchStored once per batch. Everything that
// follows the store (views, sharing, recording, outputs) hangs on that
// signal or on the store, on this thread.
class IntakePipeline : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 40;
    // At most this many beacons per turn of the event loop, so that a long
    // backlog never holds up signals, timers and input.
    static constexpr std::size_t FramesPerTurn = 4000;

    IntakePipeline(RecordStore& store, ReadState& reading, QObject* parent = nullptr);

    BatchQueue& Queue() { return queue_; }
    // A new session of one source: an empty store that keeps the newest
    // records, named source; what was queued before is dropped.
    void Start(const std::string& source);
    // An Open's session: the store (emptied by the command) keeps its first
    // records; the batches bring their sources, receptions, skipped counts
    // and merge marks, and nothing is emptied here. Nothing is redrawn per
    // batch while a load reads, so its batches are stored as soon as the
    // event loop is free, not on the tick: a small log shows at once.
    void StartLoad();
    // Ends the session: nothing queued from now on is stored.
    void Stop();
    // Stores what is queued now, however much, at once.
    void DrainAll();
    bool Running() const { return running_; }
    // Beacons stored since Start or the source's last restart.
    std::uint64_t Beacons() const { return store_.Beacons; }
    std::uint64_t RolledOut() const { return store_.RolledOut(); }
    std::string Kept() const { return store_.Kept(); }

signals:
    void batchStored(const velkar::live::BatchEvent& event);

private:
    void Tick();
    void Store(IntakeBatch& batch);
    void Load(IntakeBatch& batch);

    RecordStore& records_;
    LiveStore store_;
    BatchQueue queue_;
    QTimer timer_;
    std::string source_;
    std::uint32_t sourceIndex_ = 0;
    bool running_ = false;
    bool load_ = false;
    std::atomic<bool> woken_{false};  // a store of the load is posted
};

}  // namespace velkar::live
