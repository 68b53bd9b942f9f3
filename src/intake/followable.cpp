/*
 * Tells from a path's file status why it cannot be followed as a growing log, naming its kind. A
 * regular file, a missing path and a status error all give an empty text.
 */
#include "intake/followable.h"

#include <filesystem>
#include <system_error>

namespace velkar {

std::string NotFollowable(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(path), ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) {
        return {};
    }
    const char* kind = "something else";
    // Kinds not listed here keep the wording "something else".
    switch (status.type()) {
    case fs::file_type::directory: kind = "a folder"; break;
    case fs::file_type::fifo: kind = "a FIFO"; break;
    case fs::file_type::character:
    case fs::file_type::block: kind = "a device"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    default: break;
    }
    return path + " cannot be followed: it is " + kind + "; only a regular file can";
}

}  // namespace velkar
