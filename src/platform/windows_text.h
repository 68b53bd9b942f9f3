#pragma once

// Helpers of the Windows implementation of the platform functions.
#include <filesystem>
#include <string>
#include <system_error>

#include <windows.h>

namespace velkar::platform::windows {

// A UTF-16 text of the system in UTF-8.
inline std::string Utf8(const wchar_t* wide)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

// The whole path: the system's calls may not take relative ones.
inline std::filesystem::path Absolute(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole;
}

}  // namespace velkar::platform::windows
