#include "intake/frame_json.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "intake/frame_intake.h"
#include "intake/log_input.h"

namespace velkar {

namespace {

using Json = nlohmann::json;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The log's bytes through a fixed buffer, counting lines as they pass.
class Cursor {
public:
    explicit Cursor(LogInput& input) : input_(input), buffer_(64 * 1024) {}

    bool AtEnd()
    {
        if (pos_ < end_) {
            return false;
        }
        pos_ = 0;
        end_ = input_.Read(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size());
        return end_ == 0;
    }
    char Peek() const { return buffer_[pos_]; }
    void Next()
    {
        afterNewline_ = buffer_[pos_] == '\n';
        line_ += afterNewline_ ? 1 : 0;
        ++pos_;
    }
    // The line of the next byte, and of the byte read last.
    std::uint64_t Line() const { return line_; }
    std::uint64_t LastLine() const { return afterNewline_ ? line_ - 1 : line_; }
    bool AfterNewline() const { return afterNewline_; }

private:
    LogInput& input_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t line_ = 1;
    bool afterNewline_ = true;
};

// What the parser reads through: an input iterator over the cursor.
class CursorIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    CursorIterator() = default;
    explicit CursorIterator(Cursor& cursor) : cursor_(&cursor) {}

    char operator*() const { return cursor_->Peek(); }
    CursorIterator& operator++()
    {
        cursor_->Next();
        return *this;
    }
    // Only ever compared with the end.
    bool operator==(const CursorIterator& other) const { return Ended() == other.Ended(); }
    bool operator!=(const CursorIterator& other) const { return !(*this == other); }

private:
    bool Ended() const { return cursor_ == nullptr || cursor_->AtEnd(); }

    Cursor* cursor_ = nullptr;
};

struct Fields {
    std::optional<std::string> Frame;
    std::optional<std::string> Timestamp;
    std::string Observer;
    std::string StationId;
    bool Object = true;
    std::uint64_t Line = 0;
};

// Picks the objects that are entries out of the parser's events.
class EntryPicker : public nlohmann::json_sax<Json> {
public:
    EntryPicker(Cursor& cursor, FrameIntake& intake) : cursor_(cursor), intake_(intake) {}

    bool null() override { return Scalar(nullptr); }
    bool boolean(bool) override { return Scalar(nullptr); }
    bool number_integer(number_integer_t value) override
    {
        const std::string text = std::to_string(value);
        return Scalar(&text, true);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        const std::string text = std::to_string(value);
        return Scalar(&text, true);
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(nullptr); }
    bool string(string_t& value) override { return Scalar(&value); }
    bool binary(binary_t&) override { return Scalar(nullptr); }

    bool start_object(std::size_t) override
    {
        if (ignored_ > 0 || (!levels_.empty() && !InArrayOfEntries())) {
            ++ignored_;
        } else {
            levels_.push_back({levels_.empty() ? Role::Top : Role::Entry, {}, {}, false});
            levels_.back().Entry.Line = cursor_.Line();
        }
        return true;
    }
    bool key(string_t& name) override
    {
        if (ignored_ == 0) {
            levels_.back().Key = name;
        }
        return true;
    }
    bool end_object() override
    {
        if (ignored_ > 0) {
            --ignored_;
            return true;
        }
        const Level level = std::move(levels_.back());
        levels_.pop_back();
        if (level.Kind == Role::Entry || !level.Paged) {
            Give(level.Entry);
        }
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (ignored_ > 0) {
            ++ignored_;
        } else if (levels_.empty()) {
            levels_.push_back({Role::TopArray, {}, {}, false});
        } else if (levels_.back().Kind == Role::Top && levels_.back().Key == "results") {
            levels_.back().Paged = true;
            levels_.push_back({Role::Results, {}, {}, false});
        } else {
            ++ignored_;
        }
        return true;
    }
    bool end_array() override
    {
        if (ignored_ > 0) {
            --ignored_;
        } else {
            levels_.pop_back();
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        failed_ = true;
        return false;
    }

    bool Failed() const { return failed_; }
    void Reset()
    {
        levels_.clear();
        ignored_ = 0;
        failed_ = false;
    }

private:
    enum class Role { Top, TopArray, Results, Entry };
    struct Level {
        Role Kind;
        std::string Key;
        Fields Entry;
        bool Paged;  // a top object with "results"
    };

    bool InArrayOfEntries() const { return levels_.back().Kind == Role::TopArray || levels_.back().Kind == Role::Results; }

    // A value of a field of an entry, or an element of an array of entries.
    bool Scalar(const std::string* text, bool number = false)
    {
        if (ignored_ > 0) {
            return true;
        }
        if (levels_.empty()) {
            intake_.Unreadable(cursor_.Line(), "not an object");  // a bare value at the top
            return true;
        }
        Level& level = levels_.back();
        if (InArrayOfEntries()) {
            intake_.Unreadable(cursor_.Line(), "not an object");
            return true;
        }
        const std::string& key = level.Key;
        if (text != nullptr && !number && key == "frame") {
            level.Entry.Frame = *text;
        } else if (text != nullptr && !number && key == "timestamp") {
            level.Entry.Timestamp = *text;
        } else if (text != nullptr && !number && key == "observer") {
            level.Entry.Observer = *text;
        } else if (text != nullptr && key == "station_id") {
            level.Entry.StationId = *text;
        }
        return true;
    }

    void Give(const Fields& entry)
    {
        if (!entry.Frame) {
            intake_.Unreadable(entry.Line, "no \"frame\"");
        } else if (!entry.Timestamp) {
            intake_.Unreadable(entry.Line, "no \"timestamp\"");
        } else {
            const std::string station = !entry.Observer.empty()     ? entry.Observer
                                        : !entry.StationId.empty() ? "station " + entry.StationId
                                                                   : std::string();
            intake_.Entry(*entry.Timestamp, *entry.Frame, station, entry.Line);
        }
    }

    Cursor& cursor_;
    FrameIntake& intake_;
    std::vector<Level> levels_;
    int ignored_ = 0;  // depth inside a value no entry is read from
    bool failed_ = false;
};

// Past the rest of the line and any further lines up to one whose first
// byte that is not white space opens an object or an array.
void SkipToNextValue(Cursor& cursor)
{
    bool lineStart = cursor.AfterNewline();
    while (!cursor.AtEnd()) {
        const char c = cursor.Peek();
        if (lineStart && (c == '{' || c == '[')) {
            return;
        }
        if (c == '\n') {
            lineStart = true;
        } else if (!IsSpace(c)) {
            lineStart = false;
        }
        cursor.Next();
    }
}

}  // namespace

bool LooksLikeJson(std::string_view head)
{
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        head.remove_prefix(3);
    }
    for (const char c : head) {
        if (!IsSpace(c)) {
            return c == '[' || c == '{';
        }
    }
    return false;
}

void ReadFrameJson(LogInput& input, FrameIntake& intake)
{
    Cursor cursor(input);
    EntryPicker picker(cursor, intake);
    bool first = true;
    while (!cursor.AtEnd() && !input.Cancelled()) {
        const char c = cursor.Peek();
        if (IsSpace(c) || c == ',' || c == ']') {
            cursor.Next();  // between values, or what a broken array left
            continue;
        }
        if (first && c == '\xEF') {
            // A byte order mark: the parser skips it at the start.
        } else if (c != '{' && c != '[') {
            intake.Unreadable(cursor.Line(), "not JSON");
            SkipToNextValue(cursor);
            continue;
        }
        first = false;
        picker.Reset();
        Json::sax_parse(CursorIterator(cursor), CursorIterator(), &picker, nlohmann::json::input_format_t::json, false);
        if (picker.Failed()) {
            if (input.Cancelled() || input.Failed()) {
                return;
            }
            intake.Unreadable(cursor.LastLine(), "JSON syntax error");
            SkipToNextValue(cursor);
        }
    }
}

}  // namespace velkar
