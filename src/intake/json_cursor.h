#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "intake/log_input.h"

namespace velkar {

inline bool IsJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The log's bytes through a fixed buffer (or held whole), counting lines
// (LF, CR LF, CR) and bytes as they pass. One byte read can be stepped back
// over, for the parser to read again.
class JsonCursor {
public:
    explicit JsonCursor(LogInput& input) : input_(&input), buffer_(64 * 1024), data_(buffer_.data()) {}
    JsonCursor(std::string_view text, std::uint64_t line, std::uint64_t byte)
        : data_(text.data()), end_(text.size()), line_(line), offset_(byte)
    {
    }

    bool AtEnd()
    {
        if (back_ || pos_ < end_) {
            return false;
        }
        if (input_ == nullptr) {
            return true;
        }
        pos_ = 0;
        end_ = input_->Read(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size());
        return end_ == 0;
    }
    char Peek() const { return back_ ? last_ : data_[pos_]; }
    void Next()
    {
        if (back_) {
            back_ = false;
            ++offset_;
            return;
        }
        const char c = data_[pos_++];
        ++offset_;
        blankBefore_ = lineBlank_;
        if (c == '\n' || c == '\r') {
            line_ += c == '\r' || !afterCr_ ? 1 : 0;
            afterCr_ = c == '\r';
            lineBlank_ = true;
            lastMark_ = '\n';
        } else {
            afterCr_ = false;
            if (!IsJsonSpace(c)) {
                lineBlank_ = false;
                lastMark_ = c;
                contentLine_ = line_;
            }
        }
        last_ = c;
    }
    // The byte read last, to be read again; only "{" ever is.
    void StepBack()
    {
        back_ = true;
        --offset_;
    }
    char Last() const { return last_; }
    // The line of the next byte; bytes read before it.
    std::uint64_t Line() const { return line_; }
    std::uint64_t Offset() const { return offset_; }
    // Only white space on the line before the byte read last.
    bool BlankBefore() const { return blankBefore_; }
    // Only white space on the line so far; the last byte other than white
    // space ("\n" for a line's end).
    bool LineBlank() const { return lineBlank_; }
    char LastMark() const { return lastMark_; }
    // The line of the last byte other than white space.
    std::uint64_t ContentLine() const { return contentLine_; }

private:
    LogInput* input_ = nullptr;
    std::vector<char> buffer_;
    const char* data_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t offset_ = 0;
    std::uint64_t contentLine_ = 0;
    bool afterCr_ = false;
    bool lineBlank_ = true;
    bool blankBefore_ = true;
    bool back_ = false;
    char last_ = 0;
    char lastMark_ = '\n';
};

// What the parser reads through: an input iterator over the cursor.
class JsonCursorIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    JsonCursorIterator() = default;
    explicit JsonCursorIterator(JsonCursor& cursor) : cursor_(&cursor) {}

    char operator*() const { return cursor_->Peek(); }
    JsonCursorIterator& operator++()
    {
        cursor_->Next();
        return *this;
    }
    // Only ever compared with the end.
    bool operator==(const JsonCursorIterator& other) const { return Ended() == other.Ended(); }
    bool operator!=(const JsonCursorIterator& other) const { return !(*this == other); }

private:
    bool Ended() const { return cursor_ == nullptr || cursor_->AtEnd(); }

    JsonCursor* cursor_ = nullptr;
};

}  // namespace velkar
