#pragma once

#include <string>

#include "options.h"

namespace nconvert {

// The input's path with the extension after the file name's last "." replaced
// by ".png"; a name with no extension (or only a leading ".") gets ".png" added.
std::string PngPathFor(const std::string& input);

// Writes the PNG beside the input: whole into a temporary file in the same
// folder, then renamed over the target. With DeleteInput the input goes only
// after that. Returns an error text, empty on success; on error the input is kept.
std::string ConvertFile(const std::string& input, const Options& opts);

}  // namespace nconvert
