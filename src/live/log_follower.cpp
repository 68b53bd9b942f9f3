#include "live/log_follower.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace velkar::live {

LogFollower::LogFollower(SharedState& state, QObject* parent)
    : QObject(parent), state_(state), store_(state), buffer_(ReadBufferSize)
{
    timer_.setInterval(1000);  // where the watcher cannot see a change
    connect(&timer_, &QTimer::timeout, this, &LogFollower::Poll);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &LogFollower::Poll);
}

LogFollower::~LogFollower()
{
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
    framer_ = std::make_unique<KissFramer>(reading_, store_, FramingRule::Log);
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
    waiting_.clear();
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

void LogFollower::Poll()
{
    if (path_.isEmpty()) {
        return;
    }
    struct stat named {};
    const bool exists = ::stat(file_.c_str(), &named) == 0;
    if (fd_ >= 0 && exists && (named.st_dev != device_ || named.st_ino != inode_)) {
        Restart("the file was replaced: read again from its start");
        CloseFile();
    }
    if (fd_ < 0 && !Reopen()) {
        return;
    }
    struct stat open {};
    if (::fstat(fd_, &open) == 0 && static_cast<std::uint64_t>(open.st_size) < offset_) {
        Restart("the file shrank: read again from its start");
    }
    if (!watcher_.files().contains(path_)) {
        watcher_.addPath(path_);  // dropped by the watcher when the file was replaced
    }

    const std::uint64_t before = store_.Beacons;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            emit statusChanged(path_ + " could not be read: " + QString::fromLocal8Bit(std::strerror(errno)));
            store_.Publish();
            if (store_.Beacons != before) {
                emit recordsArrived();
            }
            return;
        }
        if (n == 0) {
            break;
        }
        // No Finish: a frame cut off at the end waits for its rest.
        framer_->Feed(buffer_.data(), static_cast<std::size_t>(n));
        offset_ += static_cast<std::uint64_t>(n);
    }
    store_.Publish();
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
