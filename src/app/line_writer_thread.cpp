/*
 * Runs a writer thread behind a producer that fills LineChunk objects. Submit moves a full chunk
 * into the waiting queue, blocking while MostWaiting chunks wait, and reuses a spare chunk. Run
 * takes chunks in order, renders each into one reused text, passes that to the sink and returns
 * the cleared chunk to the spare list. Finish submits the last partial chunk and joins once the
 * queue drains, while Stop drops what waits.
 */
#include "app/line_writer_thread.h"

#include <utility>

namespace velkar {

LineWriterThread::LineWriterThread(bool json, Sink sink)
    : json_(json), sink_(std::move(sink)), filling_(std::make_unique<LineChunk>(json))
{
    thread_ = std::thread([this] { Run(); });
}

LineWriterThread::~LineWriterThread()
{
    Stop();
}

void LineWriterThread::Submit(bool evenIfShort)
{
    if (filling_->Count() == 0 || (!evenIfShort && filling_->Count() < ChunkLines)) {
        return;
    }
    std::unique_lock lock(mutex_);
    // A thread that is no longer joinable also ends the wait, so a Submit after End does not block
    // on a queue nobody empties.
    changed_.wait(lock, [this] { return waiting_.size() < MostWaiting || !thread_.joinable(); });
    waiting_.push_back(std::move(filling_));
    if (!spare_.empty()) {
        filling_ = std::move(spare_.front());
        spare_.pop_front();
    }
    lock.unlock();
    changed_.notify_all();
    if (!filling_) {
        filling_ = std::make_unique<LineChunk>(json_);
    }
}

void LineWriterThread::Finish()
{
    Submit(true);
    End(false);
}

void LineWriterThread::Stop()
{
    End(true);
}

void LineWriterThread::End(bool drop)
{
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (drop) {
            waiting_.clear();
        }
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LineWriterThread::Run()
{
    std::string text;  // grows to the largest chunk's lines, then stays
    for (;;) {
        std::unique_ptr<LineChunk> chunk;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
            // ending_ alone does not stop the loop: it returns only with an empty queue, so Finish
            // sees every chunk written.
            if (waiting_.empty()) {
                return;
            }
            chunk = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // After the sink fails, chunks are still taken and recycled, so the producer never blocks
        // on a full queue.
        if (!Failed()) {
            if (text.size() < chunk->Room()) {
                text.resize(chunk->Room());
            }
            char* end = chunk->Write(text.data(), texts_);
            if (!sink_(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())))) {
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        chunk->Clear();
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(chunk));
        }
        changed_.notify_all();
    }
}

}  // namespace velkar
