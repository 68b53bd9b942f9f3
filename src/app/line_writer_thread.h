#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "output/channel_texts.h"
#include "output/line_chunk.h"

namespace velkar {

// Writes the channels' texts of chunks of lines and hands the lines to a
// sink, in the order the chunks came, on a thread of its own. The thread
// that fills the chunks owns this object; the chunks cross through one
// queue of at most a few, so memory stays bounded.
class LineWriterThread {
public:
    // sink: takes each piece of text, false when it can take no more.
    using Sink = std::function<bool(std::string_view)>;
    LineWriterThread(bool json, Sink sink);
    ~LineWriterThread();
    LineWriterThread(const LineWriterThread&) = delete;
    LineWriterThread& operator=(const LineWriterThread&) = delete;

    // The chunk being filled.
    LineChunk& Chunk() { return *filling_; }
    // Hands the chunk over once it is full; waits while the queue is.
    void Submit(bool evenIfShort = false);
    // Hands over what is left and waits until every line went to the sink.
    void Finish();
    // Drops what waits and ends the thread.
    void Stop();
    // The sink refused a piece: nothing more goes to it.
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

    static constexpr std::size_t ChunkLines = 512;
    static constexpr std::size_t MostWaiting = 4;

private:
    void Run();
    void End(bool drop);

    bool json_;
    Sink sink_;
    ChannelTexts texts_;  // the thread's only
    std::unique_ptr<LineChunk> filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<LineChunk>> waiting_;  // guarded by mutex_
    std::deque<std::unique_ptr<LineChunk>> spare_;    // guarded by mutex_
    bool ending_ = false;                             // guarded by mutex_
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace velkar
