#include "output/atomic_file.h"

#include "intake/open_file.h"

#include <cerrno>
#include <random>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#define VELKAR_POSIX_FILES 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkar {

namespace fs = std::filesystem;

namespace {

#ifdef VELKAR_POSIX_FILES
// As many links as the system follows in one path.
constexpr int MaxLinks = 40;

// The file a path names once its symbolic links are followed; the last link
// of a chain may name a file not made yet. 0 or the system's error.
int ResolveLinks(fs::path& path)
{
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            return 0;
        }
        if (hops == MaxLinks) {
            return ELOOP;
        }
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) {
            return ec.value();
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

// The new file gets the earlier one's permission bits and group. Where the
// group is not ours to give, its members get no more than everybody else.
void KeepModeAndGroup(int fd, int earlierFd)
{
    struct stat earlier {};
    if (::fstat(earlierFd, &earlier) != 0) {
        return;  // the new file stays readable by its owner alone
    }
    mode_t mode = earlier.st_mode & 0777;
    if (::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
        mode = (mode & 0707) | ((mode & 07) << 3);
    }
    (void)::fchmod(fd, mode);
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
#endif

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::Fail(int error)
{
    Fail(std::generic_category().message(error != 0 ? error : EIO));
}

void AtomicFile::Fail(const std::string& reason)
{
    if (error_.empty()) {
        error_ = reason;
    }
}

void AtomicFile::Discard()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::error_code ec;
        fs::remove(tempPath_, ec);
        tempPath_.clear();
    }
#ifdef VELKAR_POSIX_FILES
    if (targetFd_ >= 0) {
        ::close(targetFd_);
        targetFd_ = -1;
    }
#endif
    inPlace_.clear();
}

bool AtomicFile::Open()
{
    target_ = fs::u8path(path_);
#ifdef VELKAR_POSIX_FILES
    if (const int error = ResolveLinks(target_); error != 0) {
        Fail(error);
        return false;
    }
#endif
    std::error_code ec;
    const fs::file_status target = fs::status(target_, ec);
    if (fs::is_directory(target)) {
        Fail(EISDIR);
        return false;
    }
    if (fs::is_character_file(target) || fs::is_fifo(target)) {
        // Nothing to replace and no folder of ours to put a temporary file in.
        errno = 0;
        file_ = OpenFile(path_, "wb");
        if (file_ == nullptr) {
            Fail(errno);
            return false;
        }
        mode_ = Mode::Direct;
        return true;
    }
    const bool exists = fs::exists(target);
    if (exists && !fs::is_regular_file(target)) {
        Fail("not a regular file");
        return false;
    }
#ifdef VELKAR_POSIX_FILES
    if (exists) {
        // The system's own answer holds for every user, ACLs and read-only
        // mounts included; root's is yes. Non-blocking in case a pipe took
        // the file's place meanwhile.
        targetFd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (targetFd_ < 0) {
            Fail(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(targetFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            Fail("not a regular file");
            Discard();
            return false;
        }
        ::fcntl(targetFd_, F_SETFL, ::fcntl(targetFd_, F_GETFL) & ~O_NONBLOCK);
    }
#endif
    return OpenTemporary(exists);
}

bool AtomicFile::OpenTemporary(bool targetExists)
{
    std::random_device seed;
    std::mt19937 gen(seed());
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string suffix = ".tmp" + std::to_string(gen() % 1000000u);
        fs::path candidate = target_;
        candidate += suffix;
#ifdef VELKAR_POSIX_FILES
        // Private until it has the earlier file's rights.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              targetExists ? 0600 : 0666);
        error = errno;
        if (fd >= 0) {
            tempPath_ = candidate;
            if (targetExists) {
                KeepModeAndGroup(fd, targetFd_);
            }
            file_ = ::fdopen(fd, "wb");
            if (file_ == nullptr) {
                Fail(errno);
                ::close(fd);
                Discard();
                return false;
            }
            return true;
        }
#else
        errno = 0;
        file_ = OpenFile(path_ + suffix, "wbx");
        error = errno;
        if (file_ != nullptr) {
            tempPath_ = candidate;
            return true;
        }
#endif
        if (error != EEXIST) {
            break;
        }
    }
#ifdef VELKAR_POSIX_FILES
    if (targetExists && (error == EACCES || error == EPERM)) {
        // The folder takes no new file, but the file itself may be written.
        mode_ = Mode::InPlace;
        return true;
    }
#endif
    Fail(error);
    return false;
}

void AtomicFile::Write(std::string_view text)
{
    if (!error_.empty() || text.empty()) {
        return;
    }
    if (mode_ == Mode::InPlace) {
        // Held back so that an abandoned write leaves the earlier file whole,
        // unless it is a stream, which goes out as it comes.
        inPlace_.append(text);
#ifdef VELKAR_POSIX_FILES
        if (streaming_) {
            if (!truncated_ && ::ftruncate(targetFd_, 0) != 0) {
                Fail(errno);
                return;
            }
            truncated_ = true;
            if (!WriteAll(targetFd_, inPlace_)) {
                Fail(errno);
            }
            inPlace_.clear();
        }
#endif
        return;
    }
    if (file_ == nullptr) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        Fail(errno);
    }
}

bool AtomicFile::CommitInPlace()
{
#ifdef VELKAR_POSIX_FILES
    if (error_.empty() && !truncated_ && ::ftruncate(targetFd_, 0) != 0) {
        Fail(errno);
    }
    if (error_.empty() && !WriteAll(targetFd_, inPlace_)) {
        Fail(errno);
    }
    if (error_.empty() && ::fsync(targetFd_) != 0) {
        Fail(errno);
    }
    const int closed = ::close(targetFd_);
    targetFd_ = -1;
    if (error_.empty() && closed != 0) {
        Fail(errno);
    }
#endif
    const bool written = error_.empty();
    Discard();
    return written;
}

bool AtomicFile::Commit()
{
    if (mode_ == Mode::InPlace) {
        return CommitInPlace();
    }
    if (file_ == nullptr) {
        Fail(EBADF);
        Discard();
        return false;
    }
    errno = 0;
    if (error_.empty() && std::fflush(file_) != 0) {
        Fail(errno);
    }
#ifdef VELKAR_POSIX_FILES
    if (error_.empty() && mode_ != Mode::Direct && ::fsync(fileno(file_)) != 0) {
        Fail(errno);
    }
#endif
    errno = 0;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (error_.empty() && closed != 0) {
        Fail(errno);
    }
    if (!error_.empty()) {
        Discard();
        return false;
    }
    if (mode_ == Mode::Direct) {
        return true;
    }
    std::error_code ec;
    fs::rename(tempPath_, target_, ec);
    if (ec) {
        error_ = ec.message();
        Discard();
        return false;
    }
    tempPath_.clear();
    Discard();
    return true;
}

std::string WriteFailureText(const std::string& path, const std::string& reason)
{
    return path + " could not be written: " + reason;
}

}  // namespace velkar
