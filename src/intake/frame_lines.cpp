#include "intake/frame_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "decode/utc_time.h"
#include "intake/frame_intake.h"
#include "intake/log_input.h"

namespace velkar {

namespace {

constexpr std::size_t LineBufferSize = 256 * 1024;

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view WithoutBom(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

bool IsFrameLine(std::string_view line)
{
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    const std::string_view hex = Trim(line.substr(bar + 1));
    const std::string_view time = Trim(line.substr(0, bar));
    return (time.empty() || ParseReceptionTime(time).Ok) && !hex.empty() && !HexBytes(hex, nullptr);
}

// "timestamp|frame" and the like: names, no digits.
bool IsHeader(std::string_view line)
{
    if (line.find('|') == std::string_view::npos) {
        return false;
    }
    return std::all_of(line.begin(), line.end(), [](char c) {
        return c == '|' || c == '_' || c == ' ' || c == '\t' || c == '\r' || c == '"' || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
}

// The first lines that are not blank, as far as the head holds them whole.
std::vector<std::string_view> FirstLines(std::string_view head, std::size_t count)
{
    std::vector<std::string_view> lines;
    head = WithoutBom(head);
    while (lines.size() < count) {
        const std::size_t end = head.find('\n');
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view line = Trim(head.substr(0, end));
        if (!line.empty()) {
            lines.push_back(line);
        }
        head.remove_prefix(end + 1);
    }
    if (lines.size() < count && !Trim(head).empty()) {
        lines.push_back(Trim(head));  // a last line without its end
    }
    return lines;
}

}  // namespace

bool LooksLikeFrameLines(std::string_view head)
{
    const std::vector<std::string_view> lines = FirstLines(head, 2);
    if (lines.empty()) {
        return false;
    }
    return IsFrameLine(lines[0]) || (lines.size() == 2 && IsHeader(lines[0]) && IsFrameLine(lines[1]));
}

void ReadFrameLines(LogInput& input, FrameIntake& intake)
{
    std::vector<std::uint8_t> buffer(LineBufferSize);
    std::size_t held = 0;  // bytes of a line not yet ended, at the front
    std::uint64_t line = 0;
    bool first = true;
    bool skipping = false;  // the rest of a line longer than the buffer
    const auto take = [&](std::string_view text) {
        ++line;
        if (first) {
            text = WithoutBom(text);
        }
        text = Trim(text);
        if (text.empty()) {
            return;
        }
        if (std::exchange(first, false) && IsHeader(text)) {
            return;
        }
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos) {
            intake.Unreadable(line, "no \"|\"");
            return;
        }
        intake.Entry(Trim(text.substr(0, bar)), Trim(text.substr(bar + 1)), {}, line);
    };
    for (;;) {
        const std::size_t got = input.Read(buffer.data() + held, buffer.size() - held);
        const std::size_t end = held + got;
        const char* bytes = reinterpret_cast<const char*>(buffer.data());
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(bytes + start, '\n', end - start);
            if (found == nullptr) {
                break;
            }
            const std::size_t stop = static_cast<const char*>(found) - bytes;
            if (skipping) {
                skipping = false;
            } else {
                take(std::string_view(bytes + start, stop - start));
            }
            start = stop + 1;
        }
        const bool ended = got < buffer.size() - held;
        if (ended || input.Cancelled()) {
            if (!skipping && start < end && !input.Cancelled()) {
                take(std::string_view(bytes + start, end - start));  // the last line, without its end
            }
            return;
        }
        held = end - start;
        if (held == buffer.size()) {
            ++line;
            intake.Unreadable(line, "line too long");
            first = false;
            skipping = true;  // up to its end, counted here
            held = 0;
        } else {
            std::memmove(buffer.data(), buffer.data() + start, held);
        }
    }
}

}  // namespace velkar
