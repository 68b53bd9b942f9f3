#pragma once

#include <string>
#include <vector>

namespace velkar {

// Why these outputs may not be written: an output that is one of the inputs
// (a log read or followed) or the same file as another output, by file
// identity, links included ("-", standard output, only once). Empty when
// they may. Checked before anything is opened or truncated.
std::string OutputClash(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace velkar
