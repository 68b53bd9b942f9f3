#pragma once

#include <string>

namespace velkar {

// Why a path cannot be followed: only a regular file grows as a log does.
// Empty for a regular file, and for a path that names nothing yet (it is
// waited for). "<path> cannot be followed: it is a folder", "... a FIFO",
// "... a device", "... not a regular file".
std::string NotFollowable(const std::string& path);

}  // namespace velkar
