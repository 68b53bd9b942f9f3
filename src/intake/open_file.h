#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace velkar {

// fopen for a UTF-8 path, also where the C library wants wide names.
inline std::FILE* OpenFile(const std::string& utf8Path, const char* mode)
{
#if defined(_WIN32)
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(std::filesystem::u8path(utf8Path).c_str(), wideMode.c_str());
#else
    return std::fopen(utf8Path.c_str(), mode);
#endif
}

}  // namespace velkar
