/*
 * Follows one log path on a worker thread. Start builds a framer and launches Run, which repeats
 * Step until Stop and, whenever a step returns false, waits up to PollMs on the condition
 * variable; Wake cuts that wait short. Step checks by device and inode that the path still names
 * the open file, finishes the old file's tail on a rotation or replacement, reopens, restarts on
 * shrinking or on changed first bytes, then reads to the end through the framer into the batch
 * builder, whose batches go to the queue. Status reaches the builder as events: Waiting (once per
 * distinct reason), Failure, Progress on long reads, and CaughtUp.
 */
#include "live/followed_file.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "intake/followable.h"
#include "intake/kiss_reader.h"

namespace velkar::live {

namespace {

constexpr std::size_t HeadBytes = 64;

}  // namespace

FollowedFile::FollowedFile(std::string path, BatchQueue& queue, FramerFactory framer)
    : path_(std::move(path)), queue_(queue), makeFramer_(std::move(framer)),
      builder_([this](IntakeBatch&& batch) { return queue_.Push(std::move(batch), stop_); }),
      buffer_(ReadBufferSize)
{
}

FollowedFile::~FollowedFile()
{
    // Stop joins the thread before Close, so the descriptor is never closed under a running read.
    Stop();
    Close();
}

void FollowedFile::Start()
{
    // Cleared so that a Start after a Stop runs again.
    stop_ = false;
    framer_ = makeFramer_(reading_, builder_);
    thread_ = std::thread([this] {
        // Stop signals belong to the thread that owns the run.
        sigset_t mask;
        sigemptyset(&mask);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            sigaddset(&mask, s);
        }
        // Signal masks are per thread, so this blocks the signals in the worker only, and the
        // process's other threads stay the ones that receive them.
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        Run();
    });
}

void FollowedFile::Stop()
{
    // stop_ is set before both wakes, so the wait predicate in Run and a push waiting for room
    // both see it.
    stop_ = true;
    Wake();
    queue_.Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FollowedFile::Wake()
{
    {
        const std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void FollowedFile::Run()
{
    while (!stop_) {
        if (Step()) {
            continue;
        }
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups, and clearing woken_ afterwards makes each
        // Wake count for one wait only.
        wake_.wait_for(lock, std::chrono::milliseconds(PollMs), [this] { return woken_ || stop_.load(); });
        woken_ = false;
    }
}

void FollowedFile::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FollowedFile::Waiting(const std::string& why)
{
    // A reason repeated at every poll is told once; Open clears waiting_, so the same reason is
    // told again after a successful open.
    if (why != waiting_) {
        waiting_ = why;
        builder_.Event({IntakeEvent::Kind::Waiting, why});
    }
}

void FollowedFile::Failed(int error)
{
    builder_.Event({IntakeEvent::Kind::Failure, path_ + " could not be read: " + std::strerror(error)});
}

// Opens what the path names now, never waiting: a FIFO opened for reading
// without O_NONBLOCK would wait for a writer.
bool FollowedFile::Open()
{
    Close();
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        const int error = errno;
        Close();
        Waiting(path_ + " could not be read: " + std::strerror(error) + "; waiting for it");
        return false;
    }
    // A directory, FIFO or device opened in the log's place is refused here, after the open.
    if (!S_ISREG(info.st_mode)) {
        Close();
        Waiting(NotFollowable(path_) + "; waiting for a log");
        return false;
    }
    waiting_.clear();
    // Kept for Step, which compares them with what the path names now.
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

// A fresh framer from the first byte; the store empties before what follows.
void FollowedFile::Restart(const std::string& note)
{
    // The builder gets the note, so the emptying comes before the records that follow.
    builder_.Restart(note);
    reading_ = ReadState();
    framer_ = makeFramer_(reading_, builder_);
    offset_ = 0;
    head_.clear();
    caughtUpTold_ = false;
}

bool FollowedFile::HeadUnchanged()
{
    std::array<std::uint8_t, HeadBytes> now{};
    // Exactly head_.size() bytes are read from the start; a short read, as when the file is now
    // shorter than the saved head, counts as a change.
    const ssize_t n = ::pread(fd_, now.data(), head_.size(), 0);
    return n == static_cast<ssize_t>(head_.size()) && std::equal(head_.begin(), head_.end(), now.begin());
}

bool FollowedFile::ReadToEnd()
{
    struct stat info {};
    // The size is taken once and is 0 if fstat fails; it only decides whether progress is told and
    // gives the total shown.
    const std::uint64_t size = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // For example, at offset 0 with 10 MiB in the file, 10 MiB exceeds LongRead, so Progress is
    // told at most every 200 ms.
    const bool tell = size > offset_ + LongRead;
    auto last = std::chrono::steady_clock::now();
    while (!stop_) {
        const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
        // A read cut short by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // End of what the file holds now; the framer keeps any partial frame for the next step.
        if (n == 0) {
            break;
        }
        if (offset_ == 0) {
            // Only the first read from offset 0 sets the head, up to HeadBytes bytes.
            head_.assign(buffer_.begin(), buffer_.begin() + std::min<ssize_t>(n, HeadBytes));
        }
        // No Finish: a frame cut off at the end waits for its rest.
        framer_->Feed(buffer_.data(), static_cast<std::size_t>(n));
        offset_ += static_cast<std::uint64_t>(n);
        if (tell && std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(200)) {
            last = std::chrono::steady_clock::now();
            // The total is never below Done, since the file may have grown past the size sampled
            // at the start.
            builder_.Event({IntakeEvent::Kind::Progress, {}, offset_, std::max(size, offset_)});
        }
    }
    return true;
}

bool FollowedFile::Step()
{
    struct stat named {};
    const bool exists = ::stat(path_.c_str(), &named) == 0;
    // If the path is gone but the file is still open, nothing is done here and the open file goes
    // on being read.
    if (fd_ >= 0 && exists && (named.st_dev != device_ || named.st_ino != inode_)) {
        // Renamed away (rotated) or replaced: what was appended to the old
        // file before it went is read to its end first. The new file of a
        // rotation adds its beacons to the records read; a file renamed over
        // the old one (which is gone) is read again from its start.
        const std::uint64_t before = builder_.Beacons();
        ReadToEnd();
        if (stop_) {
            return false;
        }
        // A CaughtUp with no text is told only if the old file's tail brought beacons.
        if (builder_.Beacons() != before) {
            builder_.Event({IntakeEvent::Kind::CaughtUp, {}});
        }
        struct stat old {};
        // A link count above zero means the old file still exists under another name.
        const bool rotated = ::fstat(fd_, &old) == 0 && old.st_nlink > 0;  // still linked under another name
        if (rotated) {
            reading_ = ReadState();
            // The framer and offset start over without builder_.Restart, so the store keeps its
            // records and the new file's beacons add to them.
            framer_ = makeFramer_(reading_, builder_);
            offset_ = 0;
            head_.clear();
            caughtUpTold_ = false;
            rotationNote_ = "the file was rotated: the new file's beacons follow";
        } else {
            Restart("the file was replaced: read again from its start");
        }
        Close();
    }
    // When the path cannot be opened, Send hands on the Waiting event, and the thread waits for
    // the next poll.
    if (fd_ < 0 && !Open()) {
        builder_.Send();
        return false;
    }
    struct stat open {};
    const bool sized = ::fstat(fd_, &open) == 0;
    // For example, an offset of 1000 with a size of 400 means the file was truncated.
    if (sized && static_cast<std::uint64_t>(open.st_size) < offset_) {
        Restart("the file shrank: read again from its start");
    } else if (offset_ > 0 && !HeadUnchanged()) {
        Restart("the file was rewritten: read again from its start");
    }
    const std::uint64_t before = builder_.Beacons();
    if (!ReadToEnd()) {
        // errno still holds the failing read's error, since ReadToEnd returns at once on it.
        Failed(errno);
        return false;
    }
    if (stop_) {
        return false;
    }
    // CaughtUp is told once after each open or restart, then only when beacons arrive; a pending
    // rotation note goes with it once and is cleared.
    if (builder_.Beacons() != before || !caughtUpTold_) {
        caughtUpTold_ = true;
        builder_.Event({IntakeEvent::Kind::CaughtUp, std::exchange(rotationNote_, {})});
    }
    return false;
}

}  // namespace velkar::live
