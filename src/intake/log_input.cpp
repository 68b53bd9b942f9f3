/*
 * Serves the bytes of one open log. Head reads up to 4096 bytes ahead, and ReadBytes hands those
 * out again before reading on from the file. After ReadAsText on a log whose head starts with a
 * UTF-16 byte order mark, Read decodes raw 16 KiB chunks through pending_ into UTF-8. A read
 * error, the end and cancellation each stop ReadBytes until Rewind clears them; Rewind refuses
 * after an error or cancel.
 */
#include "intake/log_input.h"

#include <cerrno>
#include <algorithm>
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
        // errno is cleared so a stale value is not taken for this read's error. EIO is used when
        // fread fails without setting errno.
        errno = 0;
        const std::size_t got = std::fread(head_.data(), 1, head_.size(), file_);
        head_.resize(got);
        // A short head without a stream error is just a small file.
        if (got < 4096 && std::ferror(file_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    return head_;
}

int LogInput::Utf16()
{
    const std::string& head = Head();
    // FF FE is the little-endian mark (1); FE FF is the big-endian mark (2).
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') {
        return 1;
    }
    if (head.size() >= 2 && head[0] == '\xFE' && head[1] == '\xFF') {
        return 2;
    }
    return 0;
}

std::string LogInput::TextHead()
{
    const int form = Utf16();
    if (form == 0) {
        return Head();
    }
    // Decoded on the side: what Read gives is not touched.
    LogInput copy(*this);
    copy.text_ = form;
    copy.pending_.clear();
    copy.odd_.clear();
    copy.Decode(reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size(), false);
    return copy.pending_;
}

void LogInput::Decode(const std::uint8_t* bytes, std::size_t n, bool last)
{
    // Encodes one code point as UTF-8; for example, U+00E9 gives 0xC3 0xA9.
    const auto put = [this](std::uint32_t code) {
        if (code < 0x80) {
            pending_ += static_cast<char>(code);
        } else if (code < 0x800) {
            pending_ += static_cast<char>(0xC0 | code >> 6);
            pending_ += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            pending_ += static_cast<char>(0xE0 | code >> 12);
            pending_ += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            pending_ += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            pending_ += static_cast<char>(0xF0 | code >> 18);
            pending_ += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            pending_ += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            pending_ += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    // For little-endian input (1) the second byte is the high one, so 0x41 0x00 gives U+0041.
    const auto unit = [this](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint32_t>(text_ == 1 ? (b << 8 | a) : (a << 8 | b));
    };
    // odd_ carries bytes across calls; an odd count waits for the unit's second byte.
    for (std::size_t i = 0; i < n; ++i) {
        odd_ += static_cast<char>(bytes[i]);
        if (odd_.size() % 2 != 0) {
            continue;
        }
        const auto* held = reinterpret_cast<const std::uint8_t*>(odd_.data());
        const std::uint32_t first = unit(held[0], held[1]);
        if (odd_.size() == 2) {
            // A high surrogate stays in odd_ with its two bytes until the next unit arrives.
            if (first >= 0xD800 && first < 0xDC00) {
                continue;  // its low surrogate comes next
            }
            odd_.clear();
            // U+FEFF is dropped only while markSeen_ is unset, and the first unit decoded on its
            // own sets it; a later U+FEFF is kept as text.
            if (!markSeen_) {
                markSeen_ = true;
                if (first == 0xFEFF) {
                    continue;
                }
            }
            // A lone low surrogate becomes U+FFFD.
            put(first >= 0xDC00 && first < 0xE000 ? 0xFFFD : first);
            continue;
        }
        const std::uint32_t second = unit(held[2], held[3]);
        const std::string next(odd_, 2, 2);
        odd_.clear();
        if (second >= 0xDC00 && second < 0xE000) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            put(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        } else {
            // A high surrogate alone; the unit after it stands on its own.
            put(0xFFFD);
            // A second high surrogate is held in odd_ to pair with the unit after it.
            if (second >= 0xD800 && second < 0xDC00) {
                odd_ = next;
            } else {
                put(second >= 0xDC00 && second < 0xE000 ? 0xFFFD : second);
            }
        }
    }
    // At the end, a held odd byte or unpaired high surrogate becomes one U+FFFD.
    if (last && !odd_.empty()) {
        put(0xFFFD);
        odd_.clear();
    }
}

std::size_t LogInput::Read(std::uint8_t* out, std::size_t max)
{
    if (text_ == 0) {
        return ReadBytes(out, max);
    }
    std::size_t got = 0;
    // out is filled from pending_, and another raw chunk is decoded whenever pending_ runs dry.
    // The loop stops early only after a short raw read.
    while (got < max) {
        if (pendingUsed_ < pending_.size()) {
            const std::size_t n = std::min(max - got, pending_.size() - pendingUsed_);
            std::memcpy(out + got, pending_.data() + pendingUsed_, n);
            pendingUsed_ += n;
            got += n;
            continue;
        }
        if (bytesEnded_) {
            break;
        }
        pending_.clear();
        pendingUsed_ = 0;
        std::uint8_t raw[16 * 1024];
        const std::size_t n = ReadBytes(raw, sizeof raw);
        // ReadBytes returns fewer bytes than asked only at end, error or after cancellation, so
        // the chunk is decoded as the last one.
        bytesEnded_ = n < sizeof raw;
        Decode(raw, n, bytesEnded_);
    }
    return got;
}

std::size_t LogInput::ReadBytes(std::uint8_t* out, std::size_t max)
{
    if (cancelled_ || ended_) {
        return 0;
    }
    std::size_t got = 0;
    // Head bytes come first, so nothing read ahead is lost.
    if (headUsed_ < head_.size()) {
        got = std::min(max, head_.size() - headUsed_);
        std::memcpy(out, head_.data() + headUsed_, got);
        headUsed_ += got;
    }
    // After an error, for example one met by Head, the file is not read again and the input ends
    // with the bytes already held.
    if (got < max && error_ == 0) {
        errno = 0;
        const std::size_t more = std::fread(out + got, 1, max - got, file_);
        got += more;
        if (got < max && std::ferror(file_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    // done_ counts every byte handed out, head bytes included; Progress is called only when bytes
    // came.
    done_ += got;
    if (got > 0 && hooks_.Progress) {
        hooks_.Progress(done_, size_);
    }
    // Cancellation is asked only after a full read: these bytes are still returned, and every
    // later call gives 0.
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
    // head_ is emptied but headRead_ stays set, so Head does not read again and ReadBytes goes
    // straight to the file; text_ 0 returns Read to raw bytes.
    head_.clear();
    headUsed_ = 0;
    done_ = 0;
    ended_ = false;
    text_ = 0;
    pending_.clear();
    pendingUsed_ = 0;
    odd_.clear();
    markSeen_ = false;
    bytesEnded_ = false;
    return true;
}

}  // namespace velkar
