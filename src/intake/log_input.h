#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velkar {

struct ReadHooks;

// The bytes of one open log, its first bytes read ahead to tell its form,
// with the reader's progress and cancel hooks. Reads fill the buffer whole
// unless the log ends, fails or is cancelled.
class LogInput {
public:
    LogInput(std::FILE* file, std::uint64_t size, const ReadHooks& hooks);

    // Reads up to 4 KiB ahead; they come again from Read.
    const std::string& Head();
    // The head as text: UTF-8, a UTF-16 head (with its byte order mark)
    // turned into UTF-8 without the mark.
    std::string TextHead();
    // From now on Read gives the text as UTF-8 where the log is UTF-16;
    // other logs as they are.
    void ReadAsText() { text_ = Utf16(); }
    std::size_t Read(std::uint8_t* out, std::size_t max);
    // Back to the first byte, where the file can seek; bytes as they are.
    bool Rewind();
    // Bytes read from the file since its start or the last rewind.
    std::uint64_t BytesRead() const { return done_; }

    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    bool Cancelled() const { return cancelled_; }

private:
    // 1: UTF-16 LE, 2: UTF-16 BE (by the head's byte order mark), else 0.
    int Utf16();
    std::size_t ReadBytes(std::uint8_t* out, std::size_t max);
    // UTF-16 bytes to UTF-8 into pending_; last: the end of the bytes.
    void Decode(const std::uint8_t* bytes, std::size_t n, bool last);

    int text_ = 0;
    std::string pending_;  // UTF-8 not yet read
    std::size_t pendingUsed_ = 0;
    std::string odd_;      // a unit's first byte, or a high surrogate's two bytes
    bool markSeen_ = false;
    bool bytesEnded_ = false;
    std::FILE* file_;
    std::uint64_t size_;
    const ReadHooks& hooks_;
    std::string head_;
    bool headRead_ = false;
    std::size_t headUsed_ = 0;
    std::uint64_t done_ = 0;
    int error_ = 0;
    bool cancelled_ = false;
    bool ended_ = false;
};

}  // namespace velkar
