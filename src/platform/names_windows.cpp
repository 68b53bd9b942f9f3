// Names of files as Windows compares them, and the names it keeps for
// devices.
#include <string>

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace velkar::platform {

namespace fs = std::filesystem;

namespace {

using windows::Absolute;
using windows::Utf8;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

void Upper(std::wstring& text)
{
    if (!text.empty()) {
        ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
}

// The long names of the longest part of the path that exists, the rest as
// it is.
std::wstring LongForm(const std::wstring& path)
{
    std::wstring head = path;
    std::wstring tail;
    for (;;) {
        // The first call asks for the needed size, including the terminating null; it fails while
        // head names nothing that exists.
        const DWORD size = ::GetLongPathNameW(head.c_str(), nullptr, 0);
        if (size > 0) {
            std::wstring out(size, L'\0');
            const DWORD length = ::GetLongPathNameW(head.c_str(), out.data(), size);
            // Any other result falls through, and a shorter head is tried.
            if (length > 0 && length < size) {
                out.resize(length);
                return out + tail;
            }
        }
        const std::size_t cut = head.find_last_of(L"\\/");
        // A cut below index 3 would leave only a drive such as "C:"; the path then comes back
        // unchanged.
        if (cut == std::wstring::npos || cut < 3) {
            return path;
        }
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
}

}  // namespace

std::string ComparableName(const fs::path& path)
{
    std::wstring name = path.native();
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        name = L"\\\\" + name.substr(8);
    } else if (name.rfind(L"\\\\?\\", 0) == 0) {
        name = name.substr(4);
    }
    name = Absolute(fs::path(name)).native();
    // Each name as Windows opens it: trailing dots and blanks dropped.
    std::wstring trimmed;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        std::wstring part = name.substr(start, end - start);
        // '.', '..' and a leading drive such as "C:" keep their text; every other name loses
        // trailing dots and blanks, so "a.txt. " becomes "a.txt".
        if (part != L"." && part != L".." && !(start == 0 && part.size() == 2 && part[1] == L':')) {
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) {
                part.pop_back();
            }
        }
        trimmed += part;
        if (end < name.size()) {
            trimmed += L'\\';
        }
        start = end + 1;
    }
    // Normalised before long names are looked up, then upper-cased, so names that differ only in
    // case compare equal.
    std::wstring normal = LongForm(fs::path(trimmed).lexically_normal().native());
    Upper(normal);
    return Utf8(normal.c_str());
}

bool IsReservedDeviceName(const fs::path& path)
{
    std::wstring name = path.filename().native();
    // Only the part before the first dot or colon counts, with trailing blanks dropped, so "aux
    // .log" is checked as "AUX".
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') {
        name.pop_back();
    }
    Upper(name);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"}) {
        if (name == device) {
            return true;
        }
    }
    const bool numbered = name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0);
    const wchar_t digit = numbered ? name[3] : L'0';
    // COM and LPT need a digit 1 to 9 or a superscript 1, 2 or 3; for any other name the digit
    // stays '0' and the result is false.
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace velkar::platform
