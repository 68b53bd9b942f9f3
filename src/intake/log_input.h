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
    std::size_t Read(std::uint8_t* out, std::size_t max);
    // Back to the first byte, where the file can seek.
    bool Rewind();

    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    bool Cancelled() const { return cancelled_; }

private:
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
