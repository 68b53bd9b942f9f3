#pragma once

#include <string>
#include <vector>

namespace velkar {

// Whether standard output is written though no output names it ("-"): a
// batch run's summary goes there.
enum class StandardOutputUse { IfNamed, Always };

// Why these outputs may not be written: an output that is one of the inputs
// (a log read or followed) or the same file as another output, by file
// identity, links included, a link to a file not made yet too, and for
// files not made yet by name as the system compares names ("-", standard
// output, only once); or a name the system keeps for a device (Windows'
// AUX, COM1, ...). Standard output, where it is written, is compared the
// same way by the file it is (`1<>log`, `>> log`, another output naming
// /dev/stdout). Empty when they may. Checked before anything is opened or
// truncated.
std::string OutputClash(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                        StandardOutputUse use = StandardOutputUse::IfNamed);

}  // namespace velkar
