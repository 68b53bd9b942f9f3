#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velkar {

class LogInput;
class FrameIntake;

// Lines of a byte stream fed in any chunks: LF, CR LF and CR each end one.
// A line not yet ended is kept until its end comes; a line longer than the
// limit is given once as too long and the rest of it skipped.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLine) : max_(maxLine) {}

    // take(line, number, tooLong) for each line ended in the chunk.
    template <class Take>
    void Feed(const char* data, std::size_t n, Take&& take);
    // The last line, without its end.
    template <class Take>
    void Finish(Take&& take);
    // From the first line again, nothing kept.
    void Reset() { *this = LineSplitter(max_); }

    std::uint64_t Lines() const { return line_; }
    // Bytes of a line not yet ended.
    std::size_t Held() const { return carry_.size(); }

private:
    template <class Take>
    void Ended(std::string_view piece, Take&& take);
    template <class Take>
    void Hold(std::string_view piece, Take&& take);

    std::size_t max_;
    std::string carry_;
    std::uint64_t line_ = 0;
    bool skipping_ = false;  // the rest of a line too long
    bool afterCr_ = false;   // a CR ended the last chunk: a LF next is its
};

// The fields of a frame line: "<time>|<hex>", or the database's four fields
// "<time>|<hex>||<observer>" with any more after them; where a line has no
// "|", a comma, semicolon or tab in its place. Fields are trimmed and lose
// the double quotes around them.
struct FrameFields {
    std::string_view Time;
    std::string_view Hex;
    std::string_view Observer;
};
bool SplitFrameLine(std::string_view line, FrameFields& fields);

// A line "<time>|<hex>" (or its variants above) with a time and hex digits
// that read.
bool IsFrameLine(std::string_view line);
// A line to pass over: "#" or "//" first.
bool IsCommentLine(std::string_view line);
std::string_view TrimLine(std::string_view text);

// The lines of a frame-lines log, one at a time, into the intake: blank and
// comment lines are passed over, and the first other line when it names the
// columns; every other line is an entry or an unreadable line.
class FrameLineParser {
public:
    explicit FrameLineParser(FrameIntake& intake) : intake_(intake) {}
    void Line(std::string_view text, std::uint64_t number);
    void TooLong(std::uint64_t number);

private:
    FrameIntake& intake_;
    bool first_ = true;
};

// Every line of the input into the intake, read through a fixed buffer.
void ReadFrameLines(LogInput& input, FrameIntake& intake);

template <class Take>
void LineSplitter::Ended(std::string_view piece, Take&& take)
{
    if (skipping_) {
        skipping_ = false;
        carry_.clear();
        return;
    }
    if (!carry_.empty()) {
        carry_.append(piece);
        ++line_;
        const bool tooLong = carry_.size() > max_;
        take(tooLong ? std::string_view() : std::string_view(carry_), line_, tooLong);
        carry_.clear();
        return;
    }
    ++line_;
    const bool tooLong = piece.size() > max_;
    take(tooLong ? std::string_view() : piece, line_, tooLong);
}

template <class Take>
void LineSplitter::Hold(std::string_view piece, Take&& take)
{
    if (skipping_) {
        return;
    }
    carry_.append(piece);
    if (carry_.size() > max_) {
        ++line_;
        take(std::string_view(), line_, true);
        carry_.clear();
        skipping_ = true;
    }
}

template <class Take>
void LineSplitter::Feed(const char* data, std::size_t n, Take&& take)
{
    std::size_t i = 0;
    if (afterCr_ && n > 0) {
        afterCr_ = false;
        i = data[0] == '\n' ? 1 : 0;
    }
    while (i < n) {
        const char* from = data + i;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', n - i));
        const std::size_t span = lf != nullptr ? static_cast<std::size_t>(lf - from) : n - i;
        const auto* cr = static_cast<const char*>(std::memchr(from, '\r', span));
        const char* stop = cr != nullptr ? cr : lf;
        if (stop == nullptr) {
            Hold(std::string_view(from, n - i), take);
            return;
        }
        Ended(std::string_view(from, static_cast<std::size_t>(stop - from)), take);
        i = static_cast<std::size_t>(stop - data) + 1;
        if (*stop == '\r') {
            if (i < n) {
                i += data[i] == '\n' ? 1 : 0;
            } else {
                afterCr_ = true;
            }
        }
    }
}

template <class Take>
void LineSplitter::Finish(Take&& take)
{
    if (!carry_.empty() && !skipping_) {
        ++line_;
        take(std::string_view(carry_), line_, false);
    }
    carry_.clear();
    skipping_ = false;
}

}  // namespace velkar
