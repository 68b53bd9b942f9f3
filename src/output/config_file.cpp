/*
 * Reads and edits conf.ini texts. LinesOf splits a text at its line ends, EntryKey turns one line
 * into a key in capitals and a trimmed value, and ForEachConfigEntry hands every entry to a
 * callback, which ConfigValue and ReadConfigText build on. WithConfigValue walks the same lines
 * but copies the text around them, so every byte outside the rewritten entries stays as it was.
 * ReadConfigFile only fetches the bytes, and ReadConfig joins it with ReadConfigText.
 */
#include "output/config_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>


namespace velkar {

namespace {

// No configuration is this long; a larger file is something else.
constexpr std::uintmax_t MaxConfigSize = 1 << 20;

std::string Upper(std::string text)
{
    // Only ASCII letters change; every other byte, UTF-8 included, stays as it is.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Blanks only; tabs stay.
std::string TrimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    // The text runs from the first non-blank to the last: "  a b " gives first 2 and last 4, so
    // substr(2, 3) is "a b".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string ConfigPath(const std::string& programDir)
{
    return programDir + "/conf.ini";
}

std::string DefaultImageDir(const std::string& programDir)
{
    return programDir + "/";
}

const char* const MergeKey = "MERGE";
const char* const ServerUrlKey = "SERVER_URL";

namespace {

struct Line {
    std::size_t Start, End;  // the line without its ending
};

// CR LF, LF or a CR alone ends a line; CR LF leaves an empty line between.
std::vector<Line> LinesOf(const std::string& text)
{
    std::vector<Line> lines;
    // A UTF-8 byte order mark is skipped so that it never joins the first key. A final line end
    // adds no empty line, because start then equals the size.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back({start, end});
        start = end + 1;
    }
    return lines;
}

// The key of an entry line in capitals; nothing for a comment, a line
// without "=" or a line holding a NUL byte.
std::optional<std::string> EntryKey(const std::string& line, std::string* value = nullptr)
{
    if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    if (value != nullptr) {
        *value = TrimBlanks(line.substr(equals + 1));
    }
    return Upper(TrimBlanks(line.substr(0, equals)));
}

}  // namespace

void ForEachConfigEntry(const std::string& text,
                        const std::function<void(const std::string& key, const std::string& value)>& entry)
{
    for (const Line& at : LinesOf(text)) {
        std::string value;
        if (const auto key = EntryKey(text.substr(at.Start, at.End - at.Start), &value)) {
            entry(*key, value);
        }
    }
}

std::optional<std::string> ConfigValue(const std::string& text, const std::string& key)
{
    std::optional<std::string> found;
    const std::string wanted = Upper(key);
    ForEachConfigEntry(text, [&](const std::string& k, const std::string& v) {
        // There is no early stop: each later match overwrites found, so the last entry wins.
        if (k == wanted) {
            found = v;
        }
    });
    return found;
}

std::string WithConfigValue(const std::string& text, const std::string& key, const std::string& value)
{
    const std::string wanted = Upper(key);
    // The key is written as the caller spelled it, not in capitals.
    const std::string entry = key + " = " + value;
    std::string out;
    bool written = false;
    std::size_t copied = 0;
    for (const Line& at : LinesOf(text)) {
        if (EntryKey(text.substr(at.Start, at.End - at.Start)) != wanted) {
            continue;
        }
        // Everything since the last match, including line ends and other lines, is copied
        // untouched.
        out += text.substr(copied, at.Start - copied);
        std::size_t next = at.End;
        // The first match keeps its own line end, which the next copy brings along:
        // "A=1\nB=2\na=3\n" with key "a" and value "9" becomes "a = 9\nB=2\n", and a=3 is dropped
        // together with its LF.
        if (written) {
            // A later entry of the key goes with its line end.
            next += text.compare(at.End, 2, "\r\n") == 0 ? 2 : (at.End < text.size() ? 1 : 0);
        } else {
            out += entry;
            written = true;
        }
        copied = next;
    }
    out += text.substr(copied);
    if (!written) {
        // The added line follows the text's own ending: CR LF when any appears, LF otherwise.
        const std::string end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        // A last line without its ending gets one first, so the entry starts a line of its own.
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
            out += end;
        }
        out += entry + end;
    }
    return out;
}

ButtonSetting ReadConfigText(const std::string& text, std::string& imageDir)
{
    ButtonSetting button = ButtonSetting::Unchanged;
    ForEachConfigEntry(text, [&](const std::string& key, const std::string& value) {
        if (key == "IMAGE_PATH") {
            imageDir = value;
        } else if (key == "SCREENSHOT") {
            // Any value other than YES, in any case, hides the button, and so does an empty one.
            // The last SCREENSHOT entry decides.
            button = Upper(value) == "YES" ? ButtonSetting::Shown : ButtonSetting::Hidden;
        }
    });
    return button;
}

std::optional<std::string> ReadConfigFile(const std::string& path)
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code ec;
    // The error_code forms never throw. A missing path, a folder or a device returns nothing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // A file above 1 MiB is not read at all.
    if (ec || size > MaxConfigSize) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a hard read error fails; an empty file gives an empty text.
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

ButtonSetting ReadConfig(const std::string& path, std::string& imageDir)
{
    const std::optional<std::string> text = ReadConfigFile(path);
    return text ? ReadConfigText(*text, imageDir) : ButtonSetting::Unchanged;
}

}  // namespace velkar
