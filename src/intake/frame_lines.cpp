/*
 * Reads a frame-lines log into the intake. ReadFrameLines pulls fixed-size chunks from the input,
 * and a LineSplitter cuts them into numbered lines. FrameLineParser drops a leading byte-order
 * mark, blank and comment lines, and one column-name line. It splits every other line into time,
 * hex and observer and hands it to the intake as an entry or as an unreadable line. A "|" anywhere
 * decides the split; otherwise comma, semicolon and tab are tried in that order.
 */
#include "intake/frame_lines.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "decode/utc_time.h"
#include "intake/frame_intake.h"
#include "intake/log_input.h"

namespace velkar {

namespace {

// A line longer than this is never parsed: the splitter reports it as too long and TooLong records
// it.
constexpr std::size_t MaxLine = 256 * 1024;
constexpr std::size_t ChunkSize = 64 * 1024;

// Strips one pair of double quotes only when both ends carry one, then trims again inside; a lone
// quote stays part of the field.
std::string_view Unquoted(std::string_view field)
{
    field = TrimLine(field);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = TrimLine(field.substr(1, field.size() - 2));
    }
    return field;
}

// Field index (0 time, 1 hex, 3 observer) of each part between separators.
bool SplitOn(std::string_view line, char separator, FrameFields& fields)
{
    // Cleared first because SplitFrameLine reuses one FrameFields across separators, so parts from
    // an earlier try must not linger.
    fields = {};
    std::size_t index = 0;
    for (;;) {
        const std::size_t end = line.find(separator);
        const std::string_view part = Unquoted(line.substr(0, end));
        if (index == 0) {
            fields.Time = part;
        } else if (index == 1) {
            fields.Hex = part;
        } else if (index == 3) {
            fields.Observer = part;
            // Stops at the observer: in "t|ab||obs|x" the parts are t, ab, empty, obs, and "x" is
            // never looked at.
            return true;
        }
        if (end == std::string_view::npos) {
            // The line ran out before an observer: "t|ab" succeeds with Observer empty, while "t"
            // alone fails.
            return index >= 1;
        }
        line.remove_prefix(end + 1);
        ++index;
    }
}

bool Readable(const FrameFields& fields)
{
    // An empty time still counts as readable; only a time that is present has to parse.
    return (fields.Time.empty() || ParseReceptionTime(fields.Time).Ok) && !fields.Hex.empty() &&
           !HexBytes(fields.Hex, nullptr);
}

// "timestamp|frame" and the like: names, no digits.
bool IsHeader(std::string_view line)
{
    // Needs at least one separator, so a bare word is not a header; any digit in the line makes it
    // data.
    if (line.find_first_of("|,;\t") == std::string_view::npos) {
        return false;
    }
    return std::all_of(line.begin(), line.end(), [](char c) {
        return c == '|' || c == ',' || c == ';' || c == '_' || c == '-' || c == ' ' || c == '\t' || c == '"' ||
               (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

std::string_view TrimLine(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SplitFrameLine(std::string_view line, FrameFields& fields)
{
    if (line.find('|') != std::string_view::npos) {
        return SplitOn(line, '|', fields);
    }
    // The first other separator that gives a frame line; else the first
    // present, so that the entry's own fault is named.
    char present = 0;
    for (const char separator : {',', ';', '\t'}) {
        if (line.find(separator) == std::string_view::npos) {
            continue;
        }
        // Keeps the first separator found, in the order comma, semicolon, tab.
        present = present == 0 ? separator : present;
        if (SplitOn(line, separator, fields) && Readable(fields)) {
            return true;
        }
    }
    // No separator gave a readable split: splits again on the first one present so the intake gets
    // the entry's own parts and names its fault; false only when none of the three occurs.
    return present != 0 && SplitOn(line, present, fields);
}

bool IsFrameLine(std::string_view line)
{
    FrameFields fields;
    return SplitFrameLine(TrimLine(line), fields) && Readable(fields);
}

bool IsCommentLine(std::string_view line)
{
    return line.substr(0, 1) == "#" || line.substr(0, 2) == "//";
}

void FrameLineParser::Line(std::string_view text, std::uint64_t number)
{
    // The mark is stripped only while first_ is set, which is before any content line.
    if (first_ && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    text = TrimLine(text);
    if (text.empty() || IsCommentLine(text)) {
        return;
    }
    // Blank and comment lines return before this, so they leave first_ set; the first content line
    // clears it and only that line can be a header.
    if (std::exchange(first_, false) && IsHeader(text)) {
        return;
    }
    FrameFields fields;
    if (!SplitFrameLine(text, fields)) {
        intake_.Unreadable({number}, "no \"|\"");
        return;
    }
    intake_.Entry(fields.Time, fields.Hex, fields.Observer, {number});
}

void FrameLineParser::TooLong(std::uint64_t number)
{
    // A too-long first line uses up the header chance, so a later column-name line is treated as
    // data.
    first_ = false;
    intake_.Unreadable({number}, "line too long");
}

void ReadFrameLines(LogInput& input, FrameIntake& intake)
{
    std::vector<std::uint8_t> buffer(ChunkSize);
    LineSplitter lines(MaxLine);
    FrameLineParser parser(intake);
    const auto take = [&](std::string_view line, std::uint64_t number, bool tooLong) {
        if (tooLong) {
            parser.TooLong(number);
        } else {
            parser.Line(line, number);
        }
    };
    for (;;) {
        const std::size_t got = input.Read(buffer.data(), buffer.size());
        lines.Feed(reinterpret_cast<const char*>(buffer.data()), got, take);
        if (input.Cancelled()) {
            return;  // a line cut off here is not used
        }
        // A short read is taken as the end, and Finish gives the last line that has no line end.
        if (got < buffer.size()) {
            lines.Finish(take);
            return;
        }
    }
}

}  // namespace velkar
