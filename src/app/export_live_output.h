#pragma once

#include <chrono>
#include <csignal>
#include <string>

namespace velkar {

// When a live run is to end: a stop signal (the flag set and a byte written
// to WakeFd by its handler) or the end of --seconds.
struct LiveStop {
    const volatile std::sig_atomic_t* Signalled = nullptr;
    int WakeFd = -1;
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();

    bool Asked() const { return (Signalled != nullptr && *Signalled != 0) || std::chrono::steady_clock::now() >= Deadline; }
    // Milliseconds until the deadline, at most cap.
    int MillisecondsLeft(int cap) const;
};

// A live run's line output: a file, or standard output ("-"). Lines are
// collected and written out after each batch. A pipe, FIFO or terminal is
// written without waiting (standard output through a description of its
// own), and poll waits for room or for the stop; where it cannot be (a
// socket), pieces of PIPE_BUF bytes go once poll says there is room. So a
// stop is seen at once while nobody reads.
class LineOutput {
public:
    enum class Flushed { Done, Stopped, Failed };

    ~LineOutput() { Close(); }
    // False with errno set when the file cannot be opened; a FIFO nobody
    // reads is not waited for.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::string& Buffer() { return buffer_; }
    // Writes what is collected. Stopped: the stop came first (what could go
    // out at once went); Failed: Error() says why.
    Flushed Flush(const LiveStop& stop);
    const std::string& Name() const { return name_; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    bool own_ = false;
    bool regular_ = false;
    bool nonBlocking_ = false;  // writes never wait: a full pipe says EAGAIN
    std::string name_;
    std::string buffer_;
    std::size_t done_ = 0;  // bytes of buffer_ already written
    int error_ = 0;
};

}  // namespace velkar
