#include "app/export_cli.h"
#include "app/export_stream.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "decode/shared_state.h"
#include "decode/window_link.h"
#include "intake/open_command.h"
#include "output/analysis_export.h"
#include "output/csv_export.h"
#include "output/export_file.h"
#include "output/jsonl_writer.h"
#include "output/tlm_export.h"
#include "view/record_view.h"

namespace velkar {

const char* const ExportUsage =
    "Usage: velkar-export [OPTION]... LOG...\n"
    "Decode Velkar beacon KISS logs and print a summary of what was read.\n"
    "The logs are read in sorted order into one store of at most 5000 records.\n"
    "\n"
    "  --jsonl FILE   write one JSON object per record to FILE ('-' for standard output)\n"
    "  --csv FILE     write the CSV of all records to FILE ('-' for standard output)\n"
    "  --analysis-csv FILE\n"
    "                 write the analysis CSV (RFC 4180, UTF-8, the same in every locale\n"
    "                 and time zone) of all records to FILE ('-' for standard output)\n"
    "  --frames FILE  write one line per beacon, reception time|frame in hex, to FILE\n"
    "                 ('-' for standard output)\n"
    "  --tlm N FILE   write the TLM snapshot of record N to FILE ('-' for standard output)\n"
    "  --stats        print what the reader met in each log and in all: frames by\n"
    "                 kind, other frames' lengths, empty frames, bytes outside\n"
    "                 frames, bad escapes, beacons not stored\n"
    "  --all          every beacon of every log, no 5000-record store: the outputs\n"
    "                 are written as the logs are read, in memory that does not\n"
    "                 grow with them (with --merge, the merge's keys only); on a\n"
    "                 terminal the progress shows on standard error\n"
    "  --merge        fold the logs of several stations into one timeline: a beacon\n"
    "                 heard by several stations is one record that lists them all,\n"
    "                 records in on-board time order; memory grows with the distinct\n"
    "                 beacons read\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Live, one line per beacon as it arrives, flushed line by line:\n"
    "  velkar-export --connect HOST:PORT [--record FILE] [--count N] [--seconds S]\n"
    "                [--jsonl FILE] [--frames FILE]\n"
    "  velkar-export --follow LOG [--count N] [--seconds S] [--jsonl FILE] [--frames FILE]\n"
    "  --connect HOST:PORT  a TNC's KISS TCP port; each beacon is stamped with its\n"
    "                 arrival (UTC); a lost connection is retried after 1, 2, 5, 10, 30 s\n"
    "  --follow LOG   read LOG and then what is appended to it; read again from its\n"
    "                 start when it shrinks or is replaced\n"
    "  --record FILE  append every beacon frame received, behind a timestamp frame of\n"
    "                 its arrival, to the KISS log FILE\n"
    "  --count N      end after N beacons\n"
    "  --seconds S    end after S seconds\n"
    "A live run also ends at SIGINT or SIGTERM, with exit status 0.\n"
    "\n"
    "Numbers and dates follow the locale (LC_ALL, LC_NUMERIC, LC_TIME, LANG).\n"
    "When an output goes to standard output, the summary goes to standard error.\n"
    "\n"
    "Exit status: 0 on success, 1 when a log or an output cannot be read or written,\n"
    "2 on a usage error.\n";

namespace {

struct ExportOptions {
    std::vector<std::string> Logs;
    std::string JsonlPath;  // empty: none
    std::string CsvPath;    // empty: none
    std::string AnalysisCsvPath;
    std::string FramesPath;
    std::string TlmPath;    // empty: none
    long TlmRecord = 0;
    bool Help = false;
    bool Merge = false;
    bool Stats = false;
    bool All = false;

    // The output file named by an option of one file argument, or null.
    std::string* FileOption(const std::string& option)
    {
        if (option == "--jsonl") {
            return &JsonlPath;
        }
        if (option == "--csv") {
            return &CsvPath;
        }
        if (option == "--analysis-csv") {
            return &AnalysisCsvPath;
        }
        if (option == "--frames") {
            return &FramesPath;
        }
        return nullptr;
    }

    std::vector<const std::string*> Outputs() const
    {
        std::vector<const std::string*> outputs;
        for (const std::string* path : {&JsonlPath, &CsvPath, &AnalysisCsvPath, &FramesPath, &TlmPath}) {
            if (!path->empty()) {
                outputs.push_back(path);
            }
        }
        return outputs;
    }
};

// A record number: decimal digits only.
bool ParseRecordNumber(const std::string& text, long& number)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = std::stol(text);
    return true;
}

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
        } else if (a == "--merge") {
            options.Merge = true;
        } else if (a == "--stats") {
            options.Stats = true;
        } else if (a == "--all") {
            options.All = true;
        } else if (std::string* path = options.FileOption(a)) {
            if (i + 1 >= args.size()) {
                return "option " + a + " needs a file name";
            }
            *path = args[++i];
        } else if (a == "--tlm") {
            if (i + 2 >= args.size()) {
                return "option --tlm needs a record number and a file name";
            }
            if (!ParseRecordNumber(args[i + 1], options.TlmRecord)) {
                return "option --tlm needs a record number, not " + args[i + 1];
            }
            options.TlmPath = args[i + 2];
            i += 2;
        } else {
            return "unknown option " + a;
        }
    }
    if (options.All && !options.TlmPath.empty()) {
        return "option --tlm needs the store; it cannot go with --all";
    }
    if (!options.Help && options.Logs.empty()) {
        return "no log given";
    }
    const auto outputs = options.Outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (*outputs[i] == *outputs[j]) {
                return "two outputs go to " + (*outputs[i] == "-" ? std::string("standard output") : *outputs[i]);
            }
        }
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
        if (IsSameFile(path, log)) {
            return true;
        }
    }
    return false;
}

// The record view as the window keeps it while the logs are read.
class ViewLink : public WindowLink {
public:
    ViewLink(const SharedState& state, const LocaleFormat& locale) : state_(state), locale_(locale) {}
    RecordView View;

    void ClearValueTexts() override { View.Texts.fill(std::string()); }
    void AfterFile() override { RefreshAfterFile(state_, View, locale_); }

private:
    const SharedState& state_;
    const LocaleFormat& locale_;
};

// The options, checked before any log is read; an exit code when the run ends here.
std::optional<int> TakeOptions(const std::vector<std::string>& args, ExportOptions& options, std::ostream& out,
                               std::ostream& err)
{
    const std::string usageError = ParseArguments(args, options);
    if (!usageError.empty()) {
        err << "velkar-export: " << usageError << "\n" << ExportUsage;
        return 2;
    }
    if (options.Help) {
        out << ExportUsage;
        return 0;
    }
    for (const std::string* path : options.Outputs()) {
        if (*path != "-" && IsOneOfLogs(*path, options.Logs)) {
            err << "velkar-export: " << *path << " is one of the logs; it is not written over\n";
            return 1;
        }
    }
    return std::nullopt;
}

// The logs, read as one Open command into the store and the record view; an
// exit code when one cannot be read or the TLM record is not among them.
std::optional<int> ReadLogs(const ExportOptions& options, SharedState& state, ViewLink& window, OpenResult& read,
                            std::ostream& err)
{
    FileList list;
    read = RunOpenCommand(state, list, window, [&] {
        return DialogOutcome{DialogResult::FilesChosen, options.Logs};
    }, OpenOptions{options.Merge, nullptr, {}, {}});
    if (read.Failed) {
        err << "velkar-export: " << read.FailedPath << " could not be read: " << read.Reason << "\n";
        return 1;
    }
    if (!options.TlmPath.empty() && (options.TlmRecord < 1 || options.TlmRecord > state.Store.RecordCount())) {
        err << "velkar-export: record " << options.TlmRecord << " is not among the records 1 to "
            << state.Store.RecordCount() << "\n"
            << ExportUsage;
        return 2;
    }
    return std::nullopt;
}

// One output to a file or to standard output; 1 when it could not be written.
int Emit(const std::string& path, const std::string& text, std::ostream& out, std::ostream& err)
{
    if (path == "-") {
        out << text;
        if (!out.flush()) {
            err << "velkar-export: standard output could not be written\n";
            return 1;
        }
        return 0;
    }
    const ExportResult written = WriteTextFile(path, text, {});
    if (!written.Written) {
        err << "velkar-export: " << written.Status << "\n";
        return 1;
    }
    return 0;
}

// The requested outputs in turn; 1 when any could not be written.
int WriteOutputs(const ExportOptions& options, const SharedState& state, ViewLink& window, const LocaleFormat& locale,
                 std::ostream& out, std::ostream& err)
{
    int status = 0;
    if (!options.JsonlPath.empty()) {
        status |= Emit(options.JsonlPath, RecordsAsJsonLines(state), out, err);
    }
    if (!options.CsvPath.empty()) {
        status |= Emit(options.CsvPath, CsvText(state, locale), out, err);
    }
    if (!options.AnalysisCsvPath.empty()) {
        status |= Emit(options.AnalysisCsvPath, AnalysisCsvText(state), out, err);
    }
    if (!options.FramesPath.empty()) {
        status |= Emit(options.FramesPath, FrameLinesText(state), out, err);
    }
    if (!options.TlmPath.empty()) {
        // The user moves the scrollbar to the record.
        window.View.Position = static_cast<int>(options.TlmRecord);
        ScrollbarChanged(state, window.View, locale);
        status |= Emit(options.TlmPath, TlmText(window.View.Texts), out, err);
    }
    return status;
}

// What was read, on standard output or, where an output took it, on standard
// error; 1 when standard output could not be written.
// What the summary says of the records.
struct RecordCounts {
    std::uint64_t Stored = 0;
    std::string FirstTime, LastTime;  // "(none)" where there is no record
};

RecordCounts CountsOf(const SharedState& state)
{
    const auto stored = state.Store.Records();
    return {stored.size(), stored.empty() ? "(none)" : OrNone(stored.front().TimeText),
            stored.empty() ? "(none)" : OrNone(stored.back().TimeText)};
}

int Summarise(const ExportOptions& options, const SharedState& state, const OpenResult& read,
              const RecordCounts& counts, std::ostream& out, std::ostream& err)
{
    bool toStandardOutput = false;
    for (const std::string* path : options.Outputs()) {
        toStandardOutput = toStandardOutput || *path == "-";
    }
    std::ostream& summary = toStandardOutput ? err : out;
    summary << "files read: " << read.FilesRead << "\n"
            << "records stored: " << counts.Stored << "\n"
            << "beacons skipped: " << state.Store.Skipped() << "\n"
            << "first reception time: " << counts.FirstTime << "\n"
            << "last reception time: " << counts.LastTime << "\n"
            << "last address line: " << OrNone(state.AddressLine) << "\n";
    if (read.Merged) {
        summary << "merge: " << MergeSummaryText(read.Merge) << "\n";
    }
    if (options.Stats) {
        const auto indented = [](const std::string& text) {
            std::string out;
            for (std::size_t start = 0; start < text.size();) {
                const std::size_t end = text.find('\n', start);
                out += "  " + text.substr(start, end - start) + "\n";
                start = end + 1;
            }
            return out;
        };
        for (const auto& [path, stats] : read.FileStats) {
            summary << Printable(path) << ":\n" << indented(LoadStatsText(stats));
        }
        summary << "all files:\n" << indented(LoadStatsText(read.TotalStats));
    }
    if (!summary.flush() && &summary == &out) {
        err << "velkar-export: standard output could not be written\n";
        return 1;
    }
    return 0;
}

// The outputs of an --all run, opened before any log is read.
std::vector<std::unique_ptr<StreamOutput>> OpenStreams(const ExportOptions& options, std::ostream& out,
                                                       std::ostream& err, bool& failed)
{
    std::vector<std::unique_ptr<StreamOutput>> outputs;
    const std::pair<const std::string*, StreamOutput::Form> wanted[] = {
        {&options.AnalysisCsvPath, StreamOutput::Form::AnalysisCsv},
        {&options.JsonlPath, StreamOutput::Form::Jsonl},
        {&options.FramesPath, StreamOutput::Form::Frames},
        {&options.CsvPath, StreamOutput::Form::Csv},
    };
    failed = false;
    for (const auto& [path, form] : wanted) {
        if (path->empty()) {
            continue;
        }
        outputs.push_back(std::make_unique<StreamOutput>(form, *path, out));
        std::string error;
        if (!outputs.back()->Open(error)) {
            err << "velkar-export: " << error << "\n";
            failed = true;
        }
        outputs.back()->AddHeader(options.Merge);
    }
    return outputs;
}

// A link that follows where the files begin, for the progress line.
class StreamLink : public WindowLink {
public:
    std::uint64_t FilesDone = 0;  // bytes of the files read before this one
    std::uint64_t ThisFile = 0;
    void ShowStatus(const std::string&) override
    {
        FilesDone += ThisFile;
        ThisFile = 0;
    }
};

// --all: every beacon to the outputs as it is read.
int StreamLogs(const ExportOptions& options, const LocaleFormat& locale, bool progress, std::ostream& out,
               std::ostream& err)
{
    bool failed = false;
    auto outputs = OpenStreams(options, out, err, failed);
    if (failed) {
        for (auto& output : outputs) {
            output->Abandon();
        }
        return 1;
    }
    std::vector<StreamOutput*> targets;
    for (auto& output : outputs) {
        targets.push_back(output.get());
    }
    SharedState state;
    ExportStream stream(state, targets, locale);
    StreamLink link;

    std::uint64_t total = 0;
    for (const std::string& log : options.Logs) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(log), ec);
        total += ec ? 0 : size;
    }
    std::optional<ProgressLine> line;
    if (progress) {
        line.emplace(err, total);
    }
    OpenOptions open;
    open.Merge = options.Merge;
    open.Stream = &stream;
    open.MergedRecord = [&](const TlmRecord& record, std::uint64_t number) { stream.Record(state, record, number); };
    open.Progress = [&](std::uint64_t read, std::uint64_t) {
        link.ThisFile = read;
        if (line) {
            line->Update(link.FilesDone + read, stream.Records());
        }
    };
    FileList list;
    const OpenResult read = RunOpenCommand(
        state, list, link, [&] { return DialogOutcome{DialogResult::FilesChosen, options.Logs}; }, open);
    if (line) {
        line->Done();
    }
    if (read.Failed) {
        err << "velkar-export: " << read.FailedPath << " could not be read: " << read.Reason << "\n";
        for (auto& output : outputs) {
            output->Abandon();
        }
        return 1;
    }
    int status = 0;
    for (auto& output : outputs) {
        std::string error;
        if (!output->Finish(error)) {
            err << "velkar-export: " << error << "\n";
            status = 1;
        }
    }
    const RecordCounts counts{stream.Records(), stream.Records() == 0 ? "(none)" : OrNone(stream.FirstTime()),
                              stream.Records() == 0 ? "(none)" : OrNone(stream.LastTime())};
    return status | Summarise(options, state, read, counts, out, err);
}

}  // namespace

int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunExporter(args, out, err, LocaleFormat::FromEnvironment());
}

int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LocaleFormat& locale, bool progress)
{
    ExportOptions options;
    if (const std::optional<int> code = TakeOptions(args, options, out, err)) {
        return *code;
    }
    if (options.All) {
        return StreamLogs(options, locale, progress, out, err);
    }
    SharedState state;
    ViewLink window(state, locale);
    OpenResult read;
    if (const std::optional<int> code = ReadLogs(options, state, window, read, err)) {
        return *code;
    }
    const int written = WriteOutputs(options, state, window, locale, out, err);
    const int summarised = Summarise(options, state, read, CountsOf(state), out, err);
    return written | summarised;
}

}  // namespace velkar
