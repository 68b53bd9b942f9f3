#include "output/config_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "decode/shared_state.h"

namespace velkar {

namespace {

// No configuration is this long; a larger file is something else.
constexpr std::uintmax_t MaxConfigSize = 1 << 20;

std::string Upper(std::string text)
{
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

ButtonSetting ReadConfigText(const std::string& text, std::string& imageDir)
{
    ButtonSetting button = ButtonSetting::Unchanged;
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        // CR LF, LF or a CR alone ends a line; CR LF leaves an empty line between, which is skipped.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // A line with a NUL byte is no entry; the lines around it still are.
        if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = Upper(TrimBlanks(line.substr(0, equals)));
        const std::string value = TrimBlanks(line.substr(equals + 1));
        if (key == "IMAGE_PATH") {
            imageDir = value;
        } else if (key == "SCREENSHOT") {
            button = Upper(value) == "YES" ? ButtonSetting::Shown : ButtonSetting::Hidden;
        }
    }
    return button;
}

ButtonSetting ReadConfig(const std::string& path, SharedState& state)
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return ButtonSetting::Unchanged;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > MaxConfigSize) {
        return ButtonSetting::Unchanged;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return ButtonSetting::Unchanged;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return ButtonSetting::Unchanged;
    }
    return ReadConfigText(text, state.ImageDir);
}

}  // namespace velkar
