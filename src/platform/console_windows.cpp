// Messages to a Windows console in UTF-8, whatever its code page.
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>

#include <windows.h>

#include "platform/platform.h"

namespace velkar::platform {

namespace {

// UTF-8 written to a console, as UTF-16 through WriteConsoleW: whole
// characters only, whatever the console's code page and the C library's.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(held_, held_ + sizeof held_); }

protected:
    int_type overflow(int_type c) override
    {
        if (Write() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Write(); }

private:
    // What is held, up to a character cut off at its end.
    int Write()
    {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t tail = 0;  // continuation bytes at the end
        while (tail < 3 && tail < size && (static_cast<unsigned char>(held_[size - 1 - tail]) & 0xC0) == 0x80) {
            ++tail;
        }
        std::size_t whole = size;
        if (tail < size) {
            const auto lead = static_cast<unsigned char>(held_[size - 1 - tail]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            whole = length > tail + 1 ? size - 1 - tail : size;
        }
        if (whole > 0) {
            const int count = ::MultiByteToWideChar(CP_UTF8, 0, held_, static_cast<int>(whole), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(count), L'\0');
            ::MultiByteToWideChar(CP_UTF8, 0, held_, static_cast<int>(whole), wide.data(), count);
            DWORD written = 0;
            if (count > 0 && !::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(count), &written, nullptr)) {
                return -1;
            }
        }
        std::memmove(held_, held_ + whole, size - whole);
        setp(held_, held_ + sizeof held_);
        pbump(static_cast<int>(size - whole));
        return 0;
    }

    HANDLE console_;
    char held_[4096];
};

}  // namespace

void UseUtf8Console()
{
    const std::pair<std::ostream*, DWORD> streams[] = {{&std::cout, STD_OUTPUT_HANDLE}, {&std::cerr, STD_ERROR_HANDLE}};
    for (const auto& [stream, which] : streams) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
            stream->flush();
            // Kept to the end: the streams are flushed after every static object is gone.
            stream->rdbuf(new ConsoleBuffer(handle));
        }
    }
}

}  // namespace velkar::platform
