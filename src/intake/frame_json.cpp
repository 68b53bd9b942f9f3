#include "intake/frame_json.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "intake/frame_intake.h"
#include "intake/json_cursor.h"
#include "intake/log_input.h"

namespace velkar {

namespace {

using Json = nlohmann::json;

struct Fields {
    std::optional<std::string> Frame;
    std::optional<std::string> Timestamp;
    std::string Observer;
    std::string StationId;
    EntryPlace Place;
};

// Picks the objects that are entries out of the parser's events.
class EntryPicker : public nlohmann::json_sax<Json> {
public:
    EntryPicker(JsonCursor& cursor, FrameIntake& intake) : cursor_(cursor), intake_(intake) {}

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
            return true;
        }
        const EntryPlace place{cursor_.Line(), 0, cursor_.Offset() - 1};
        if (levels_.empty()) {
            levels_.push_back({Role::Top, {}, {}, false, false});
            levels_.back().Entry.Place = place;
            levels_.back().Entry.Place.Object = objects_ + 1;  // unless it is a page
        } else {
            const bool nested = levels_.back().Kind == Role::Results && levels_.back().Key != "results";
            if (levels_.size() >= 2) {
                levels_[levels_.size() - 2].Paged = true;
            }
            levels_.push_back({Role::Entry, {}, {}, false, nested});
            levels_.back().Entry.Place = place;
            levels_.back().Entry.Place.Object = ++objects_;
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
        Level level = std::move(levels_.back());
        levels_.pop_back();
        const bool fields = level.Entry.Frame || level.Entry.Timestamp;
        if (level.Kind == Role::Top && (fields || !level.Paged)) {
            level.Entry.Place.Object = ++objects_;
            Give(level.Entry);
        } else if (level.Kind == Role::Entry && (fields || !level.Nested)) {
            Give(level.Entry);
        }
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (ignored_ > 0) {
            ++ignored_;
        } else if (levels_.empty()) {
            levels_.push_back({Role::TopArray, {}, {}, false, false});
        } else if (levels_.back().Kind == Role::Top) {
            // The array under a key of the top object: a page's entries.
            levels_.push_back({Role::Results, levels_.back().Key, {}, false, false});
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
    // Where a syntax error leaves: the object it broke, else the byte.
    EntryPlace BrokenPlace() const
    {
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
            if (level->Kind == Role::Entry || level->Kind == Role::Top) {
                return {level->Entry.Place.Line, level->Entry.Place.Object, cursor_.Offset() - 1};
            }
        }
        return {cursor_.Line(), objects_ + 1, cursor_.Offset() - 1};
    }
    // A broken object is counted among the objects.
    void CountBroken()
    {
        if (levels_.empty() || levels_.back().Kind != Role::Entry) {
            ++objects_;
        }
    }

private:
    enum class Role { Top, TopArray, Results, Entry };
    struct Level {
        Role Kind;
        std::string Key;  // the key read last; the key of a page's array
        Fields Entry;
        bool Paged;   // a top object with entries in an array
        bool Nested;  // an entry of an array under a key other than "results"
    };

    bool InArrayOfEntries() const
    {
        return levels_.back().Kind == Role::TopArray || levels_.back().Kind == Role::Results;
    }

    // A value of a field of an entry, or an element of an array of entries.
    bool Scalar(const std::string* text, bool number = false)
    {
        if (ignored_ > 0) {
            return true;
        }
        const EntryPlace here{cursor_.Line(), objects_ + 1, cursor_.Offset()};
        if (levels_.empty()) {
            ++objects_;
            intake_.Unreadable(here, "not an object");  // a bare value at the top
            return true;
        }
        Level& level = levels_.back();
        if (level.Kind == Role::Results && level.Key != "results") {
            return true;  // some other list of the page
        }
        if (InArrayOfEntries()) {
            ++objects_;
            intake_.Unreadable(here, "not an object");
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
            intake_.Unreadable(entry.Place, "no \"frame\"");
        } else if (!entry.Timestamp) {
            intake_.Unreadable(entry.Place, "no \"timestamp\"");
        } else {
            const std::string station = !entry.Observer.empty()     ? entry.Observer
                                        : !entry.StationId.empty() ? "station " + entry.StationId
                                                                   : std::string();
            intake_.Entry(*entry.Timestamp, *entry.Frame, station, entry.Place);
        }
    }

    JsonCursor& cursor_;
    FrameIntake& intake_;
    std::vector<Level> levels_;
    int ignored_ = 0;  // depth inside a value no entry is read from
    bool failed_ = false;
    std::uint64_t objects_ = 0;  // entries met, broken ones included
};

// Up to the next object or array that opens a line, or object after a comma.
void SkipToNextValue(JsonCursor& cursor)
{
    while (!cursor.AtEnd()) {
        const char c = cursor.Peek();
        if ((cursor.LineBlank() && (c == '{' || c == '[')) || (c == '{' && cursor.LastMark() == ',')) {
            return;
        }
        cursor.Next();
    }
}

void ReadValues(JsonCursor& cursor, FrameIntake& intake, LogInput* input)
{
    EntryPicker picker(cursor, intake);
    bool first = true;
    const auto stopped = [&] { return input != nullptr && (input->Cancelled() || input->Failed()); };
    while (!cursor.AtEnd() && !(input != nullptr && input->Cancelled())) {
        const char c = cursor.Peek();
        if (IsJsonSpace(c) || c == ',' || c == ']') {
            cursor.Next();  // between values, or what a broken array left
            continue;
        }
        if (first && c == '\xEF') {
            // A byte order mark: the parser skips it at the start.
        } else if (c != '{' && c != '[') {
            intake.Unreadable({cursor.Line(), 0, cursor.Offset()}, "not JSON");
            cursor.Next();
            SkipToNextValue(cursor);
            continue;
        }
        first = false;
        picker.Reset();
        const std::uint64_t start = cursor.Offset();
        Json::sax_parse(JsonCursorIterator(cursor), JsonCursorIterator(), &picker, nlohmann::json::input_format_t::json, false);
        if (picker.Failed()) {
            if (stopped()) {
                return;
            }
            intake.Unreadable(picker.BrokenPlace(), "JSON syntax error");
            picker.CountBroken();
            // An object the broken one ran into is read again whole; "["
            // only where it opens its line; never the value that just broke.
            const bool ranInto = cursor.Offset() > start + 1;
            if (ranInto && (cursor.Last() == '{' || (cursor.Last() == '[' && cursor.BlankBefore()))) {
                cursor.StepBack();
            } else {
                SkipToNextValue(cursor);
            }
        }
    }
    if (input != nullptr) {
        intake.Stats().OneLine = cursor.ContentLine() <= 1 && intake.Stats().Unreadable > 0;
    }
}

}  // namespace

void ReadFrameJson(LogInput& input, FrameIntake& intake)
{
    JsonCursor cursor(input);
    ReadValues(cursor, intake, &input);
}

void ReadFrameJsonText(std::string_view text, std::uint64_t line, std::uint64_t byte, FrameIntake& intake)
{
    JsonCursor cursor(text, line, byte);
    ReadValues(cursor, intake, nullptr);
}

}  // namespace velkar
