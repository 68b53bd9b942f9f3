#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/read_state.h"
#include "intake/byte_framer.h"
#include "intake/intake_batch.h"

namespace velkar::live {

// The reading side of a followed log, on a thread of its own: reads the file
// whole, then what is appended, looking every PollMs; cuts the bytes with
// the framer and hands the beacons to the queue in batches. Every step is
// bounded (a read of ReadBufferSize, a tenth of a second's wait for room in
// the queue), so Stop returns at once whatever the file does. A file that
// shrinks, is rewritten or is replaced is read again from its start, after
// what was appended to the old one before it went. The path is opened
// without waiting: a FIFO, device or folder put in its place is refused.
class FollowedFile {
public:
    static constexpr int PollMs = 200;
    // Progress is told during a read longer than this.
    static constexpr std::uint64_t LongRead = 4 * 1024 * 1024;

    FollowedFile(std::string path, BatchQueue& queue, FramerFactory framer);
    // Stops and waits for the thread.
    ~FollowedFile();
    FollowedFile(const FollowedFile&) = delete;
    FollowedFile& operator=(const FollowedFile&) = delete;

    void Start();
    // Returns once the thread has ended; what it queued stays queued.
    void Stop();
    // Looks at the file now rather than at the next poll.
    void Wake();

private:
    void Run();
    // Reads at most one step; true when more is there to read at once.
    bool Step();
    bool Open();
    void Close();
    void Restart(const std::string& note);
    bool HeadUnchanged();
    // Reads to the end of what the file holds now; false on a read error.
    bool ReadToEnd();
    void Waiting(const std::string& why);
    void Failed(int error);

    std::string path_;
    BatchQueue& queue_;
    FramerFactory makeFramer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::thread thread_;

    // The thread's own from Start to Stop.
    ReadState reading_;
    BatchBuilder builder_;
    std::unique_ptr<ByteFramer> framer_;
    int fd_ = -1;
    std::uint64_t device_ = 0, inode_ = 0;
    std::uint64_t offset_ = 0;
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> buffer_;
    std::string waiting_;   // why the file cannot be read, told once
    bool caughtUpTold_ = false;
    std::string rotationNote_;  // told with the next count
};

}  // namespace velkar::live
