#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "view/locale_format.h"

namespace velkar {

// velkar-export: reads the logs as one Open command, prints a summary and
// writes the requested files. Returns the process exit code: 0 done,
// 1 a log or an output could not be read or written, 2 a usage error.
// Numbers and dates in the user's locale.
int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// progress: standard error is a terminal, where --all shows its progress.
int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LocaleFormat& locale, bool progress = false);

}  // namespace velkar
