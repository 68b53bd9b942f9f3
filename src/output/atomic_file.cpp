#include "output/atomic_file.h"

#include "intake/open_file.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace velkar {

namespace fs = std::filesystem;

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
        fs::remove(fs::u8path(tempPath_), ec);
        tempPath_.clear();
    }
}

bool AtomicFile::Open()
{
    std::error_code ec;
    const fs::file_status target = fs::status(fs::u8path(path_), ec);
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
        direct_ = true;
        return true;
    }
    if (fs::exists(target) && !fs::is_regular_file(target)) {
        Fail("not a regular file");
        return false;
    }
    std::random_device seed;
    std::mt19937 gen(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = path_ + ".tmp" + std::to_string(gen() % 1000000u);
        errno = 0;
        file_ = OpenFile(candidate, "wbx");
        if (file_ != nullptr) {
            tempPath_ = candidate;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    Fail(errno);
    return false;
}

void AtomicFile::Write(std::string_view text)
{
    if (file_ == nullptr || !error_.empty() || text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        Fail(errno);
    }
}

bool AtomicFile::Commit()
{
    if (file_ == nullptr) {
        Fail(EBADF);
        Discard();
        return false;
    }
    errno = 0;
    if (error_.empty() && std::fflush(file_) != 0) {
        Fail(errno);
    }
#if defined(__unix__) || defined(__APPLE__)
    if (error_.empty() && !direct_ && ::fsync(fileno(file_)) != 0) {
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
    if (direct_) {
        return true;
    }
    std::error_code ec;
    fs::rename(fs::u8path(tempPath_), fs::u8path(path_), ec);
    if (ec) {
        error_ = ec.message();
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

std::string WriteFailureText(const std::string& path, const std::string& reason)
{
    return path + " could not be written: " + reason;
}

}  // namespace velkar
