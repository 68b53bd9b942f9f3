/*
 * Opens the live run's line outputs and writes their collected lines without ever blocking past a
 * stop. Open chooses the descriptor, owning it and making it non-blocking where it can. Flush
 * writes buffer_ from done_ onward: a non-blocking descriptor writes until EAGAIN and then polls
 * for room or the stop, while a blocking non-regular one polls first and writes at most PIPE_BUF
 * bytes. LiveStop bounds every wait by the --seconds deadline.
 */
#include "app/export_live_output.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar {

int LiveStop::MillisecondsLeft(int cap) const
{
    // The maximum time point means no --seconds, so the cap is the wait.
    if (Deadline == std::chrono::steady_clock::time_point::max()) {
        return cap;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    // A past deadline gives 0. For example, 1500 ms left with a cap of 200 gives 200.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, cap));
}

bool LineOutput::Open(const std::string& path)
{
    Close();
    name_ = path == "-" ? "standard output" : path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && !S_ISREG(info.st_mode)) {
            // A pipe or terminal opened anew: a description of our own,
            // which may be non-blocking without touching the shell's.
            const int own = ::open("/proc/self/fd/1", O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            // If reopening fails, the blocking fd 1 is kept and Flush takes its poll-first path.
            if (own >= 0) {
                fd_ = own;
                own_ = true;
                nonBlocking_ = true;
            }
        }
    } else {
        // O_NONBLOCK makes opening a FIFO without a reader fail with ENXIO instead of waiting.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd_ < 0) {
            return false;
        }
        own_ = true;
        nonBlocking_ = true;
    }
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    return true;
}

void LineOutput::Close()
{
    // Standard output that was not reopened is borrowed and stays open.
    if (own_ && fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    own_ = false;
}

LineOutput::Flushed LineOutput::Flush(const LiveStop& stop)
{
    if (fd_ < 0) {
        buffer_.clear();
        return Flushed::Done;
    }
    // done_ survives a Stopped return, so a later Flush resumes after the bytes already written.
    while (done_ < buffer_.size()) {
        std::size_t piece = buffer_.size() - done_;
        if (!regular_ && !nonBlocking_) {
            // A pipe with room takes PIPE_BUF bytes without waiting.
            pollfd look[2] = {{fd_, POLLOUT, 0}, {stop.WakeFd, POLLIN, 0}};
            // Once a stop is asked, poll does not wait at all.
            const int ready = ::poll(look, stop.WakeFd >= 0 ? 2 : 1, stop.Asked() ? 0 : stop.MillisecondsLeft(200));
            if (ready < 0 && errno != EINTR) {
                error_ = errno;
                return Flushed::Failed;
            }
            if (ready <= 0 || (look[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
                if (stop.Asked()) {
                    return Flushed::Stopped;
                }
                continue;
            }
            piece = std::min<std::size_t>(piece, PIPE_BUF);
        }
        const ssize_t n = ::write(fd_, buffer_.data() + done_, piece);
        // Only a non-blocking descriptor reports a full pipe this way.
        if (n < 0 && errno == EAGAIN && nonBlocking_) {
            // Full: wait for room, or for the stop.
            pollfd look[2] = {{fd_, POLLOUT, 0}, {stop.WakeFd, POLLIN, 0}};
            if (stop.Asked()) {
                return Flushed::Stopped;
            }
            ::poll(look, stop.WakeFd >= 0 ? 2 : 1, stop.MillisecondsLeft(200));
            continue;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error_ = errno;
            return Flushed::Failed;
        }
        done_ += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    done_ = 0;
    return Flushed::Done;
}

}  // namespace velkar
