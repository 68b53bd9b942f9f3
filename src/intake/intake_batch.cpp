/*
 * BatchQueue holds batches in a mutex-guarded deque with a running frame count. Push blocks a
 * producer while that count is at MaxFrames or more, and Take removes whole batches oldest first
 * and notifies the waiters. BatchBuilder fills one IntakeBatch in parallel vectors and hands it to
 * send_. It sends when the batch is full, when an event is added, and before a restart.
 */
#include "intake/intake_batch.h"

#include <algorithm>
#include <chrono>

namespace velkar {

bool BatchQueue::Push(IntakeBatch batch, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    // Waits a tenth of a second at a time: a stop set without Wake is seen too.
    while (frames_ >= MaxFrames && !stop) {
        room_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (stop) {
        return false;
    }
    // The wait checks only before adding, so the count can pass MaxFrames: 15999 queued plus a
    // batch of 1000 gives 16999.
    frames_ += batch.Frames.size();
    batches_.push_back(std::move(batch));
    if (onPush_) {
        onPush_();
    }
    return true;
}

// Ignores MaxFrames entirely.
void BatchQueue::PushNow(IntakeBatch batch)
{
    const std::lock_guard lock(mutex_);
    frames_ += batch.Frames.size();
    batches_.push_back(std::move(batch));
    if (onPush_) {
        onPush_();
    }
}

void BatchQueue::SetOnPush(std::function<void()> told)
{
    const std::lock_guard lock(mutex_);
    onPush_ = std::move(told);
}

std::vector<IntakeBatch> BatchQueue::Take(std::size_t maxFrames)
{
    std::vector<IntakeBatch> taken;
    {
        const std::lock_guard lock(mutex_);
        std::size_t frames = 0;
        // Whole batches only, so more than maxFrames can come out: with maxFrames 1500 and batches
        // of 1000, two are taken (2000); maxFrames 0 takes none.
        while (!batches_.empty() && frames < maxFrames) {
            frames += batches_.front().Frames.size();
            taken.push_back(std::move(batches_.front()));
            batches_.pop_front();
        }
        frames_ -= std::min(frames_, frames);
    }
    room_.notify_all();
    return taken;
}

void BatchQueue::Clear()
{
    {
        const std::lock_guard lock(mutex_);
        batches_.clear();
        frames_ = 0;
    }
    room_.notify_all();
}

void BatchQueue::Wake()
{
    room_.notify_all();
}

bool BatchQueue::Pending() const
{
    const std::lock_guard lock(mutex_);
    return !batches_.empty();
}

void BatchBuilder::Take(const std::uint8_t* frame, const Reception& reception)
{
    auto& stored = batch_.Frames.emplace_back();
    std::copy(frame, frame + FrameBytes, stored.begin());
    batch_.TimeTexts.emplace_back(reception.TimeText);
    batch_.ReceptionMs.push_back(reception.ReceptionMs);
    batch_.SourceOf.push_back(reception.Source);
    ++beacons_;
    if (batch_.Frames.size() >= BatchFrames) {
        Send();
    }
}

void BatchBuilder::TakeMerged(const TlmRecord& record)
{
    // Pads with defaults for frames added by plain Take, so index i of HeardBy and Conflicts stays
    // frame i: after 3 plain frames, this record's entries land at index 3.
    batch_.HeardBy.resize(batch_.Frames.size());
    batch_.Conflicts.resize(batch_.Frames.size());
    batch_.HeardBy.push_back(record.HeardBy);
    batch_.Conflicts.push_back(record.Conflict ? 1 : 0);
    Take(record.Frame.data(), Reception{record.TimeText, record.ReceptionMs, record.Source});
}

void BatchBuilder::Restart(const std::string& note)
{
    // Beacons collected so far leave first, without the Restart flag; the flag goes on the batch
    // that follows.
    Send();
    batch_.Restart = true;
    batch_.RestartNote = note;
    beacons_ = 0;
}

void BatchBuilder::Event(IntakeEvent event)
{
    batch_.Events.push_back(std::move(event));
    // The event travels in the same batch as the beacons before it, so order is kept.
    Send();
}

bool BatchBuilder::Send()
{
    // Nothing to send counts as a successful send.
    if (batch_.Empty()) {
        return true;
    }
    IntakeBatch full = std::move(batch_);
    batch_ = IntakeBatch();
    return send_(std::move(full));
}

}  // namespace velkar
