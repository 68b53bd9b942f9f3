/*
 * Carries batches from the intake queue into the record store on the owner's thread. A QTimer
 * drives Tick, which takes at most FramesPerTurn beacons and stores each batch: a live session
 * decodes through LiveStore, which keeps the newest records, and a load appends directly to
 * RecordStore with the batch's own sources. Each stored batch emits batchStored with pointers to
 * the records it added and the source's events.
 */
#include "live/intake_pipeline.h"

namespace velkar::live {

IntakePipeline::IntakePipeline(RecordStore& store, ReadState& reading, QObject* parent)
    : QObject(parent), records_(store), store_(store, reading)
{
    timer_.setInterval(TickMs);
    connect(&timer_, &QTimer::timeout, this, &IntakePipeline::Tick);
}

void IntakePipeline::Start(const std::string& source)
{
    // Removes a load's push hook, so a live session is driven only by the timer.
    queue_.SetOnPush({});
    queue_.Clear();
    source_ = source;
    // The store is cleared only if it holds records or sources.
    if (records_.RecordCount() > 0 || !records_.Sources().empty()) {
        records_.Clear();
    }
    sourceIndex_ = records_.AddSource(source);
    store_.Start();
    store_.Publish();
    load_ = false;
    running_ = true;
    timer_.setInterval(TickMs);
    timer_.start();
}

void IntakePipeline::StartLoad()
{
    queue_.Clear();
    source_.clear();
    load_ = true;
    running_ = true;
    woken_ = false;
    queue_.SetOnPush([this] {
        // Only one queued Tick is posted until it runs, however many pushes arrive before then.
        if (!woken_.exchange(true)) {
            // A queued connection runs Tick on this object's thread, whichever thread pushed.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before Tick, so a push during this Tick posts another one.
                    woken_ = false;
                    Tick();
                },
                Qt::QueuedConnection);
        }
    });
    timer_.setInterval(TickMs);
    timer_.start();
}

void IntakePipeline::Stop()
{
    queue_.SetOnPush({});
    running_ = false;
    timer_.stop();
    // Batches queued before Stop are dropped; the hook and running_ are already off, so nothing
    // re-arms storing.
    queue_.Clear();
}

void IntakePipeline::Tick()
{
    if (!running_) {
        return;
    }
    std::vector<IntakeBatch> batches = queue_.Take(FramesPerTurn);
    for (IntakeBatch& batch : batches) {
        if (!running_) {
            return;  // an observer ended the session
        }
        Store(batch);
    }
    // A backlog goes on at the next turn of the event loop, not the next tick.
    if (running_) {
        timer_.setInterval(queue_.Pending() ? 0 : TickMs);
    }
}

void IntakePipeline::DrainAll()
{
    // Loops until the queue is empty, FramesPerTurn beacons at a time, or until an observer stops
    // the session.
    while (running_ && queue_.Pending()) {
        for (IntakeBatch& batch : queue_.Take(FramesPerTurn)) {
            if (running_) {
                Store(batch);
            }
        }
    }
}

void IntakePipeline::Load(IntakeBatch& batch)
{
    RecordStore& store = records_;
    for (const std::string& name : batch.NewSources) {
        store.AddSource(name);
    }
    if (batch.Merged) {
        store.SetMerged(true);
    }
    store.CountSkipped(batch.Skipped);
    BatchEvent event;
    std::size_t added = 0;
    for (std::size_t i = 0; i < batch.Frames.size(); ++i) {
        TlmRecord* record = store.Append();
        if (record == nullptr) {
            continue;  // counted as skipped by the store
        }
        DecodeFrame(batch.Frames[i].data(), Reception{batch.TimeTexts[i], batch.ReceptionMs[i], batch.SourceOf[i]},
                    *record);
        // HeardBy and Conflicts apply only to the frames they cover.
        if (i < batch.HeardBy.size()) {
            record->HeardBy = std::move(batch.HeardBy[i]);
            record->Conflict = batch.Conflicts[i] != 0;
        }
        ++added;
    }
    const auto records = store.Records();
    event.Records.reserve(added);
    // Records the store refused are not counted in added, so the last added records are exactly
    // those appended here.
    for (std::size_t i = records.size() - added; i < records.size(); ++i) {
        event.Records.push_back(&records[i]);
    }
    event.Events = std::move(batch.Events);
    store.Publish();
    emit batchStored(event);
}

void IntakePipeline::Store(IntakeBatch& batch)
{
    if (load_) {
        Load(batch);
        return;
    }
    BatchEvent event;
    if (batch.Restart) {
        event.Restarted = true;
        // Counted before Clear, so observers learn how many records went.
        event.Dropped = records_.RecordCount();
        event.RestartNote = batch.RestartNote;
        records_.Clear();
        // The source is added again after the clear, so live records keep a valid source index.
        sourceIndex_ = records_.AddSource(source_);
        store_.Start();
        store_.Publish();  // told apart: the emptying, then what this batch appends
    }
    for (std::size_t i = 0; i < batch.Frames.size(); ++i) {
        store_.Take(batch.Frames[i].data(), Reception{batch.TimeTexts[i], batch.ReceptionMs[i], sourceIndex_});
    }
    // A batch is far smaller than the store: its records are the newest.
    const auto records = records_.Records();
    // Capped at the store's size, since a full store may hold fewer records than the batch
    // brought.
    const std::size_t added = std::min(batch.Frames.size(), records.size());
    event.Records.reserve(added);
    for (std::size_t i = records.size() - added; i < records.size(); ++i) {
        event.Records.push_back(&records[i]);
    }
    event.Events = std::move(batch.Events);
    store_.Publish();
    emit batchStored(event);
}

}  // namespace velkar::live
