#pragma once

#include <string>
#include <vector>

namespace velkar {

// Why these outputs may not be written: an output that is one of the inputs
// (a log read or followed) or the same file as another output, by file
// identity, links included, and for files not made yet by name as the
// system compares names ("-", standard output, only once); or a name the
// system keeps for a device (Windows' AUX, COM1, ...). Empty when they may.
// Checked before anything is opened or truncated.
std::string OutputClash(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace velkar
