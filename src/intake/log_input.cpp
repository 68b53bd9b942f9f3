#include "intake/log_input.h"

#include <cerrno>
#include <cstring>

#include "intake/kiss_reader.h"

namespace velkar {

LogInput::LogInput(std::FILE* file, std::uint64_t size, const ReadHooks& hooks)
    : file_(file), size_(size), hooks_(hooks)
{
}

const std::string& LogInput::Head()
{
    if (!headRead_) {
        headRead_ = true;
        head_.resize(4096);
        errno = 0;
        const std::size_t got = std::fread(head_.data(), 1, head_.size(), file_);
        head_.resize(got);
        if (got < 4096 && std::ferror(file_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    return head_;
}

std::size_t LogInput::Read(std::uint8_t* out, std::size_t max)
{
    if (cancelled_ || ended_) {
        return 0;
    }
    std::size_t got = 0;
    if (headUsed_ < head_.size()) {
        got = std::min(max, head_.size() - headUsed_);
        std::memcpy(out, head_.data() + headUsed_, got);
        headUsed_ += got;
    }
    if (got < max && error_ == 0) {
        errno = 0;
        const std::size_t more = std::fread(out + got, 1, max - got, file_);
        got += more;
        if (got < max && std::ferror(file_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    done_ += got;
    if (got > 0 && hooks_.Progress) {
        hooks_.Progress(done_, size_);
    }
    if (got < max) {
        ended_ = true;
    } else if (hooks_.Cancelled && hooks_.Cancelled()) {
        cancelled_ = true;  // the bytes of this read are the last
    }
    return got;
}

bool LogInput::Rewind()
{
    if (error_ != 0 || cancelled_ || std::fseek(file_, 0, SEEK_SET) != 0) {
        return false;
    }
    std::clearerr(file_);
    head_.clear();
    headUsed_ = 0;
    done_ = 0;
    ended_ = false;
    return true;
}

}  // namespace velkar
