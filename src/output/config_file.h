#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkar {


// What conf.ini asks of the S button; the window applies it.
enum class ButtonSetting { Unchanged, Shown, Hidden };

// programDir + "/conf.ini"; programDir + "/"
std::string ConfigPath(const std::string& programDir);
std::string DefaultImageDir(const std::string& programDir);

// The entries of a configuration text; CR LF, LF or CR end a line, and a line
// holding a NUL byte is ignored. Keys and "YES" compare without regard to
// case; the IMAGE_PATH value keeps its case.
ButtonSetting ReadConfigText(const std::string& text, std::string& imageDir);

// Each entry of a configuration text, in order: its key in capitals and its
// value, blanks around both removed.
void ForEachConfigEntry(const std::string& text, const std::function<void(const std::string& key,
                                                                          const std::string& value)>& entry);

// The value of the last entry with the key, if any.
std::optional<std::string> ConfigValue(const std::string& text, const std::string& key);

// A configuration file's text; nothing for a missing, unreadable or
// oversized file.
std::optional<std::string> ReadConfigFile(const std::string& path);

// The text with the key set to value: the first entry of the key is
// rewritten in place, later ones are dropped; a key it lacks is added as a
// last line. Comments and other lines stay, with the text's own line ends.
std::string WithConfigValue(const std::string& text, const std::string& key, const std::string& value);

// MERGE = YES|NO
extern const char* const MergeKey;
// SERVER_URL = the address of the telemetry server opened last (never a token)
extern const char* const ServerUrlKey;

// Reads the file once. A missing, empty, unreadable or oversized file changes
// nothing; no error is ever reported.
ButtonSetting ReadConfig(const std::string& path, std::string& imageDir);

}  // namespace velkar
