/*
 * Implements AtomicFile's three modes, chosen by Open. Replace writes a temporary file beside the
 * resolved target, and Commit moves it over the target; Direct writes a device or pipe as it is;
 * InPlace rewrites the open earlier file at Commit when the folder takes no new file. Calls go
 * Open, then Write any number of times, then Commit. The first failure is kept in error_, and
 * later writes are skipped. Discard runs on any failure and from the destructor: it closes the
 * stream, removes the temporary file and closes the earlier file.
 */
#include "output/atomic_file.h"

#include "intake/open_file.h"

#include <cerrno>
#include <random>
#include <system_error>

namespace velkar {

namespace fs = std::filesystem;

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::Fail(int error)
{
    // An error number of 0 becomes EIO, so a failure that set no errno still has a reason.
    Fail(platform::ErrorText(error != 0 ? error : EIO));
}

void AtomicFile::Fail(const std::string& reason)
{
    // Only the first reason is kept, since later failures usually follow from it.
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
    earlier_.Close();
    inPlace_.clear();
}

bool AtomicFile::Open()
{
    target_ = fs::u8path(path_);
    // Links are resolved first, so a symbolic link stays a link and the file it points to gets the
    // new contents.
    if (const int error = platform::ResolveLinks(target_); error != 0) {
        Fail(error);
        return false;
    }
    std::error_code ec;
    // The error_code form gives not_found for a missing target instead of throwing, and exists
    // then reads false.
    const fs::file_status target = fs::status(target_, ec);
    if (fs::is_directory(target)) {
        Fail(EISDIR);
        return false;
    }
    if (platform::IsDeviceOrPipe(target_)) {
        // Nothing to replace and no folder of ours to put a temporary file in.
        errno = 0;
        // errno is cleared so Fail sees only this open's error; if none was set, Fail turns 0 into
        // EIO.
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
    if (exists) {
        // The system's own answer holds for every user, ACLs and read-only
        // mounts included; root's is yes.
        const int error = earlier_.Open(target_, platform::Opening::Existing);
        if (error == platform::NotRegularFile) {
            Fail("not a regular file");
            return false;
        }
        if (error != 0) {
            Fail(error);
            return false;
        }
    }
    return OpenTemporary(exists);
}

bool AtomicFile::OpenTemporary(bool targetExists)
{
    std::random_device seed;
    std::mt19937 gen(seed());
    int error = 0;
    // Up to 16 random names "<target>.tmp<0..999999>" are tried. Opening as New fails with EEXIST
    // on a taken name, and only then is another name tried; any other error stops the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = target_;
        candidate += ".tmp" + std::to_string(gen() % 1000000u);
        platform::SystemFile temporary;
        // Private until it has the earlier file's rights.
        error = temporary.Open(candidate, platform::Opening::New, targetExists ? 0600 : 0666);
        if (error == 0) {
            tempPath_ = candidate;
            if (targetExists) {
                temporary.TakeRightsOf(earlier_);
            }
            errno = 0;
            file_ = temporary.ToStream();
            if (file_ == nullptr) {
                Fail(errno);
                Discard();
                return false;
            }
            return true;
        }
        if (error != EEXIST) {
            break;
        }
    }
    // The in-place fallback needs an earlier file already open for writing and a folder that
    // refused for lack of permission; other errors fail.
    if (targetExists && (error == EACCES || error == EPERM)) {
        // The folder takes no new file, but the file itself may be written.
        mode_ = Mode::InPlace;
        return true;
    }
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
        if (streaming_) {
            // A streamed in-place write truncates once, on its first text, then appends. Writing
            // "ab" then "cd" truncates, writes "ab" and then writes "cd".
            if (!truncated_) {
                if (const int error = earlier_.Truncate(0); error != 0) {
                    Fail(error);
                    return;
                }
            }
            truncated_ = true;
            if (const int error = earlier_.WriteAll(inPlace_); error != 0) {
                Fail(error);
            }
            inPlace_.clear();
        }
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
    // A held-back write truncates only now, so the earlier file stays whole until Commit.
    if (error_.empty() && !truncated_) {
        if (const int error = earlier_.Truncate(0); error != 0) {
            Fail(error);
        }
    }
    if (error_.empty()) {
        if (const int error = earlier_.WriteAll(inPlace_); error != 0) {
            Fail(error);
        }
    }
    if (error_.empty()) {
        if (const int error = earlier_.Sync(); error != 0) {
            Fail(error);
        }
    }
    // The earlier file is closed even after a failure, so its handle is never left open.
    if (const int error = earlier_.Close(); error != 0) {
        Fail(error);
    }
    const bool written = error_.empty();
    Discard();
    return written;
}

bool AtomicFile::Commit()
{
    if (mode_ == Mode::InPlace) {
        return CommitInPlace();
    }
    // Reached when Open failed or the stream was already discarded; EBADF gives the reason.
    if (file_ == nullptr) {
        Fail(EBADF);
        Discard();
        return false;
    }
    errno = 0;
    if (error_.empty() && std::fflush(file_) != 0) {
        Fail(errno);
    }
    // A device or pipe is flushed but not synced.
    if (error_.empty() && mode_ != Mode::Direct) {
        if (const int error = platform::SyncStream(file_); error != 0) {
            Fail(error);
        }
    }
    errno = 0;
    // The stream is closed even after a failure; the close's own error is kept only if nothing
    // failed before.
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
    // Some systems cannot replace a file another handle holds open.
    earlier_.Close();
    if (const int error = platform::MoveOver(tempPath_, target_); error != 0) {
        Fail(error);
        Discard();
        return false;
    }
    // After the move the temporary name no longer exists, so it is cleared before Discard.
    tempPath_.clear();
    Discard();
    return true;
}

std::string WriteFailureText(const std::string& path, const std::string& reason)
{
    return path + " could not be written: " + reason;
}

}  // namespace velkar
