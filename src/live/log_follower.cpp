#include "live/log_follower.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "intake/followable.h"

namespace velkar::live {

// The first pass's own store, filled in the worker thread.
struct LogFollower::FirstPass {
    explicit FirstPass(const std::string& source) : Store(Work)
    {
        Work.Store.AddSource(source);
        Store.Start();
    }
    SharedState Work;
    LiveStore Store;
    std::atomic<bool> Stop{false};
    int Error = 0;  // errno of a read that failed
};

LogFollower::LogFollower(SharedState& state, QObject* parent)
    : QObject(parent), state_(state), store_(state), buffer_(ReadBufferSize)
{
    routed_.Target = &store_;
    timer_.setInterval(1000);  // where the watcher cannot see a change
    connect(&timer_, &QTimer::timeout, this, &LogFollower::Poll);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &LogFollower::Poll);
}

// The state may be gone already: a first pass still reading is dropped.
LogFollower::~LogFollower()
{
    if (worker_ != nullptr) {
        pass_->Stop = true;
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    CloseFile();
}

void LogFollower::CloseFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void LogFollower::Follow(const QString& path)
{
    Stop();
    path_ = path;
    file_ = path.toStdString();
    waiting_.clear();
    told_ = false;
    Restart({});
    timer_.start();
    Poll();
}

void LogFollower::Stop()
{
    timer_.stop();
    if (worker_ != nullptr) {
        pass_->Stop = true;
        worker_->wait();
        EndFirstPass();
    }
    if (!watcher_.files().isEmpty()) {
        watcher_.removePaths(watcher_.files());
    }
    CloseFile();
    path_.clear();
}

// An empty store and a fresh framer, ready to read from the first byte.
void LogFollower::Restart(const QString& note)
{
    const bool emptied = state_.Store.RecordCount() > 0;
    reading_ = ReadState();
    routed_.Target = &store_;
    framer_ = std::make_unique<KissFramer>(reading_, routed_, FramingRule::Log);
    offset_ = 0;
    state_.Store.Clear();
    reading_.Source = state_.Store.AddSource(FileNameOf(file_));
    store_.Start();
    store_.Publish();
    note_ = note;
    if (emptied) {
        emit restarted();
    }
}

// Opens the file the path names now; false when it cannot.
bool LogFollower::Reopen()
{
    CloseFile();
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        CloseFile();
        const QString note = path_ + " could not be read: " + reason + "; waiting for it";
        if (note != waiting_) {
            waiting_ = note;
            emit statusChanged(note);
        }
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder, FIFO or device has no end to read to.
        CloseFile();
        const QString note = QString::fromStdString(NotFollowable(file_)) + "; waiting for a log";
        if (note != waiting_) {
            waiting_ = note;
            emit statusChanged(note);
        }
        return false;
    }
    waiting_.clear();
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

bool LogFollower::ReadToEnd(const std::atomic<bool>* stop, const std::function<void()>& progress)
{
    for (;;) {
        if (stop != nullptr && *stop) {
            return true;
        }
        const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        // No Finish: a frame cut off at the end waits for its rest.
        if (offset_ == 0) {
            head_.assign(buffer_.begin(), buffer_.begin() + std::min<ssize_t>(n, HeadBytes));
        }
        framer_->Feed(buffer_.data(), static_cast<std::size_t>(n));
        offset_ += static_cast<std::uint64_t>(n);
        if (progress) {
            progress();
        }
    }
}

// The first pass of a large file: framer, reading state, file and buffer
// belong to the worker until it ends; the window's store stays as it is.
void LogFollower::StartFirstPass()
{
    pass_ = std::make_unique<FirstPass>(FileNameOf(file_));
    pass_->Store.Beacon = store_.Beacon;
    pass_->Store.Recording = store_.Recording;
    routed_.Target = &pass_->Store;
    const std::uint64_t size = [this] {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }();
    worker_ = QThread::create([this, size, pass = pass_.get()] {
        auto last = std::chrono::steady_clock::now();
        const auto progress = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::milliseconds(200)) {
                return;
            }
            last = now;
            const QString text = QString("%1: %2 beacons read, %3 of %4 MiB")
                                     .arg(path_)
                                     .arg(pass->Store.Beacons)
                                     .arg(double(offset_) / 1048576.0, 0, 'f', 1)
                                     .arg(double(size) / 1048576.0, 0, 'f', 1);
            emit statusChanged(text);
        };
        if (!ReadToEnd(&pass->Stop, progress)) {
            pass->Error = errno;
        }
    });
    connect(worker_, &QThread::finished, this, [this] {
        if (worker_ != nullptr) {
            worker_->wait();
            EndFirstPass();
            Poll();
        }
    });
    worker_->start();
}

// The first pass's records become the state's.
void LogFollower::EndFirstPass()
{
    delete worker_;
    worker_ = nullptr;
    routed_.Target = &store_;
    const std::uint64_t before = store_.Beacons;
    store_.Beacons += pass_->Store.Beacons;
    if (store_.RecordingFailure.empty()) {
        store_.RecordingFailure = pass_->Store.RecordingFailure;
    }
    pass_->Store.Publish();  // the address line of the newest beacon
    if (!pass_->Work.AddressLine.empty()) {
        state_.AddressLine = pass_->Work.AddressLine;
    }
    RecordStore& read = pass_->Work.Store;
    if (state_.Store.RecordCount() == 0 || read.RecordCount() >= MaxRecords) {
        state_.Store.TakeFrom(read);  // the newest records are all the pass's
    } else {
        for (const TlmRecord& record : read.Records()) {
            state_.Store.Append(record);
        }
    }
    state_.Store.Publish();
    const int error = pass_->Error;
    pass_.reset();
    if (error != 0) {
        emit statusChanged(path_ + " could not be read: " + QString::fromLocal8Bit(std::strerror(error)));
    }
    Report(before);
}

void LogFollower::Poll()
{
    if (path_.isEmpty() || worker_ != nullptr) {
        return;
    }
    struct stat named {};
    const bool exists = ::stat(file_.c_str(), &named) == 0;
    if (fd_ >= 0 && exists && (named.st_dev != device_ || named.st_ino != inode_)) {
        // Renamed away (rotated) or replaced: what was appended to the old
        // file before it went is read to its end first. The new file of a
        // rotation adds its beacons to the records read; a file renamed over
        // the old one (which is gone) is read again from its start.
        const std::uint64_t before = store_.Beacons;
        ReadToEnd(nullptr, {});
        store_.Publish();
        Report(before);
        struct stat old {};
        const bool rotated = ::fstat(fd_, &old) == 0 && old.st_nlink > 0;  // still linked under another name
        if (rotated) {
            const std::uint32_t source = reading_.Source;
            reading_ = ReadState();
            reading_.Source = source;
            framer_ = std::make_unique<KissFramer>(reading_, routed_, FramingRule::Log);
            offset_ = 0;
            head_.clear();
            note_ = "the file was rotated: the new file's beacons follow";
        } else {
            Restart("the file was replaced: read again from its start");
        }
        CloseFile();
    }
    if (fd_ < 0 && !Reopen()) {
        return;
    }
    struct stat open {};
    const bool sized = ::fstat(fd_, &open) == 0;
    if (sized && static_cast<std::uint64_t>(open.st_size) < offset_) {
        Restart("the file shrank: read again from its start");
    } else if (offset_ > 0 && !HeadUnchanged()) {
        Restart("the file was rewritten: read again from its start");
    }
    if (!watcher_.files().contains(path_)) {
        watcher_.addPath(path_);  // dropped by the watcher when the file was replaced
    }
    if (sized && static_cast<std::uint64_t>(open.st_size) > offset_ + FirstPassInWorker) {
        StartFirstPass();  // a large backlog: read while the event loop goes on
        return;
    }

    const std::uint64_t before = store_.Beacons;
    const bool read = ReadToEnd(nullptr, {});
    store_.Publish();
    if (!read) {
        emit statusChanged(path_ + " could not be read: " + QString::fromLocal8Bit(std::strerror(errno)));
        if (store_.Beacons != before) {
            emit recordsArrived();
        }
        return;
    }
    Report(before);
}

// The file still begins with the bytes read from its start: it was not
// rewritten (truncated and written anew, perhaps longer) meanwhile.
bool LogFollower::HeadUnchanged()
{
    std::array<std::uint8_t, HeadBytes> now{};
    const ssize_t n = ::pread(fd_, now.data(), head_.size(), 0);
    return n == static_cast<ssize_t>(head_.size()) && std::equal(head_.begin(), head_.end(), now.begin());
}

// The running count, with a note when the file was read again.
void LogFollower::Report(std::uint64_t before)
{
    if (store_.Beacons != before || !note_.isEmpty() || !told_) {
        QString text = path_ + ": " + QString::number(store_.Beacons) + " beacons read, following" +
                       QString::fromStdString(store_.Kept());
        const bool count = note_.isEmpty();
        if (!count) {
            text += " (" + note_ + ")";
        }
        note_.clear();
        told_ = true;
        emit statusChanged(text, count);
    }
    if (store_.Beacons != before) {
        emit recordsArrived();
    }
}

}  // namespace velkar::live
