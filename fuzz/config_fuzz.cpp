// Any bytes as conf.ini, checked against a plain model of the line rules.
// One input in eight goes through a real file and ReadConfig.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "output/config_file.h"

namespace {

using namespace velkar;

// Uppercases only the ASCII letters a to z by subtracting 32, leaving every other byte (UTF-8
// bytes included) as it is, so "yes" and "YeS" both become "YES".
std::string Upper(std::string s)
{
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return s;
}

// Strips only space characters, not tabs, from both ends; "  a b  " gives "a b", and an all-space
// string gives an empty one because a meets b.
std::string Trim(const std::string& s)
{
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && s[a] == ' ') {
        ++a;
    }
    while (b > a && s[b - 1] == ' ') {
        --b;
    }
    return s.substr(a, b - a);
}

// Lines end at CR, LF or CR LF; a line with a NUL byte is no entry.
ButtonSetting Model(const std::string& text, std::string& imageDir)
{
    ButtonSetting button = ButtonSetting::Unchanged;
    // The UTF-8 byte-order mark is dropped only at the very start of the text, so one later in the
    // text stays part of a line.
    std::string rest = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    std::string line;
    auto take = [&] {
        // Empty lines, lines whose first byte is '#', and lines holding a NUL are dropped; the '#'
        // test runs before trimming, so " #x=1" is still read as an entry.
        if (!line.empty() && line[0] != '#' && line.find('\0') == std::string::npos) {
            // The split is at the first '=', so a value may itself hold '='; "image_path = a=b"
            // gives key IMAGE_PATH and value "a=b".
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                const std::string key = Upper(Trim(line.substr(0, eq)));
                const std::string value = Trim(line.substr(eq + 1));
                if (key == "IMAGE_PATH") {
                    imageDir = value;
                } else if (key == "SCREENSHOT") {
                    // Any value but YES, in any case, hides the button, and a later SCREENSHOT
                    // line overrules an earlier one.
                    button = Upper(value) == "YES" ? ButtonSetting::Shown : ButtonSetting::Hidden;
                }
            }
        }
        line.clear();
    };
    for (char c : rest) {
        // CR LF ends a line at the CR and then yields an empty line at the LF, which take drops.
        if (c == '\r' || c == '\n') {
            take();
        } else {
            line += c;
        }
    }
    // A last line with no line end still counts.
    take();
    return button;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = "/opt/velkar/";

    std::string expected = before;
    const ButtonSetting model = Model(text, expected);

    std::string imageDir = before;
    const ButtonSetting button = ReadConfigText(text, imageDir);
    CHECK(button == model);
    CHECK(imageDir == expected);
    // A changed directory must be a single trimmed line.
    if (imageDir != before) {
        CHECK(imageDir.find_first_of("\r\n") == std::string::npos);
        CHECK(imageDir.empty() || (imageDir.front() != ' ' && imageDir.back() != ' '));
    }

    // The first byte picks the file path, so the same input always takes the same route.
    if (size > 0 && data[0] % 8 == 0) {
        // Built once per process; the process id keeps parallel fuzzer processes from sharing a
        // folder.
        static const std::string folder =
            (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
            "/velkar-fuzz-conf-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        const std::string path = ConfigPath(folder);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        CHECK(f != nullptr);
        CHECK(std::fwrite(data, 1, size, f) == size);
        CHECK(std::fclose(f) == 0);
        static std::string imageDir;
        imageDir = before;
        CHECK(ReadConfig(path, imageDir) == model);
        CHECK(imageDir == expected);
        std::remove(path.c_str());
        std::error_code ec;
        // The folder goes after each run and is made again by create_directories on the next.
        std::filesystem::remove(folder, ec);  // leave nothing behind
    }
    return 0;
}
