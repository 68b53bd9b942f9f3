#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "view/locale_format.h"

namespace velkar {

struct ExportOptions;

// A server's answer downloaded for a run: the file, how the summary names
// it, or the exit code (1, 2 for a usage error) once the reason is said.
struct FetchedLog {
    int Code = 0;
    std::string Path;   // removed at the end of the run
    std::string Shown;  // the address and range, never a token
};
// velkar-export --server: fetches the answer the options ask for.
using ServerFetch = std::function<FetchedLog(const ExportOptions& options, std::ostream& err)>;

// velkar-export: reads the logs as one Open command, prints a summary and
// writes the requested files. Returns the process exit code: 0 done,
// 1 a log or an output could not be read or written, 2 a usage error.
// Numbers and dates in the user's locale.
int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// progress: standard error is a terminal, where --all shows its progress;
// fetch: reads --server (a build with Qt Network).
int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LocaleFormat& locale, bool progress = false, const ServerFetch& fetch = {});
// The same with the options read: a run of whole logs or of a server.
int RunLogExport(ExportOptions options, std::ostream& out, std::ostream& err, const LocaleFormat& locale,
                 bool progress, const ServerFetch& fetch);

}  // namespace velkar
