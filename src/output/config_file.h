#pragma once

#include <string>

namespace velkar {

struct SharedState;

// What conf.ini asks of the S button; the window applies it.
enum class ButtonSetting { Unchanged, Shown, Hidden };

// programDir + "/conf.ini"; programDir + "/"
std::string ConfigPath(const std::string& programDir);
std::string DefaultImageDir(const std::string& programDir);

// The entries of a configuration text; CR LF, LF or CR end a line, and a line
// holding a NUL byte is ignored. Keys and "YES" compare without regard to
// case; the IMAGE_PATH value keeps its case.
ButtonSetting ReadConfigText(const std::string& text, std::string& imageDir);

// Reads the file once. A missing, empty, unreadable or oversized file changes
// nothing; no error is ever reported.
ButtonSetting ReadConfig(const std::string& path, SharedState& state);

}  // namespace velkar
