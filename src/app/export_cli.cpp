#include "app/export_cli.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "decode/shared_state.h"
#include "decode/window_link.h"
#include "intake/open_command.h"
#include "output/atomic_file.h"
#include "output/jsonl_writer.h"

namespace velkar {

const char* const ExportUsage =
    "Usage: velkar-export [OPTION]... LOG...\n"
    "Decode Velkar beacon KISS logs and print a summary of what was read.\n"
    "The logs are read in sorted order into one store of at most 5000 records.\n"
    "\n"
    "  --jsonl FILE   write one JSON object per record to FILE ('-' for standard output)\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when a log or an output cannot be read or written,\n"
    "2 on a usage error.\n";

namespace {

struct ExportOptions {
    std::vector<std::string> Logs;
    std::string JsonlPath;  // empty: none
    bool Help = false;
};

// Returns an error text, empty when the arguments are sound.
std::string ParseArguments(const std::vector<std::string>& args, ExportOptions& options)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            options.Logs.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            options.Help = true;
        } else if (a == "--jsonl") {
            if (i + 1 >= args.size()) {
                return "option --jsonl needs a file name";
            }
            options.JsonlPath = args[++i];
        } else {
            return "unknown option " + a;
        }
    }
    if (!options.Help && options.Logs.empty()) {
        return "no log given";
    }
    return {};
}

// Control characters shown as '.', so the summary stays one line each.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
    }
    return out;
}

std::string OrNone(const std::string& text)
{
    return text.empty() ? "(none)" : Printable(text);
}

bool IsOneOfLogs(const std::string& path, const std::vector<std::string>& logs)
{
    for (const std::string& log : logs) {
        std::error_code ec;
        if (std::filesystem::equivalent(std::filesystem::u8path(path), std::filesystem::u8path(log), ec)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ExportOptions options;
    const std::string usageError = ParseArguments(args, options);
    if (!usageError.empty()) {
        err << "velkar-export: " << usageError << "\n" << ExportUsage;
        return 2;
    }
    if (options.Help) {
        out << ExportUsage;
        return 0;
    }
    if (!options.JsonlPath.empty() && options.JsonlPath != "-" && IsOneOfLogs(options.JsonlPath, options.Logs)) {
        err << "velkar-export: " << options.JsonlPath << " is one of the logs; it is not written over\n";
        return 1;
    }

    SharedState state;
    WindowLink noWindow;
    FileList list;
    const OpenResult read = RunOpenCommand(state, list, noWindow, [&] {
        return DialogOutcome{DialogResult::FilesChosen, options.Logs};
    });
    if (read.Failed) {
        err << "velkar-export: " << read.FailedPath << " could not be read: " << read.Reason << "\n";
        return 1;
    }

    int status = 0;
    if (options.JsonlPath == "-") {
        out << RecordsAsJsonLines(state);
        out.flush();
    } else if (!options.JsonlPath.empty()) {
        AtomicFile file(options.JsonlPath);
        if (file.Open()) {
            file.Write(RecordsAsJsonLines(state));
        }
        if (!file.Commit()) {
            err << "velkar-export: " << WriteFailureText(options.JsonlPath, file.Error()) << "\n";
            status = 1;
        }
    }

    std::ostream& summary = options.JsonlPath == "-" ? err : out;
    const bool any = state.RecordCount > 0;
    summary << "files read: " << read.FilesRead << "\n"
            << "records stored: " << state.RecordCount << "\n"
            << "beacons skipped: " << state.SkippedBeacons << "\n"
            << "first reception time: " << (any ? OrNone(state.Records[1].TimeText) : "(none)") << "\n"
            << "last reception time: "
            << (any ? OrNone(state.Records[static_cast<std::size_t>(state.RecordCount)].TimeText) : "(none)") << "\n"
            << "last address line: " << OrNone(state.AddressLine) << "\n";
    return status;
}

}  // namespace velkar
