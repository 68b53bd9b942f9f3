/*
 * Runs the log exporter from its arguments and returns the process exit code. Help and output
 * clashes are settled first, and a server's answer can be downloaded into a temporary log. Without
 * --all, the logs are read by one Open command into a RecordStore and a ViewLink record view, then
 * each requested output is rendered from the whole store and a summary follows. With --all, the
 * StreamOutput files are opened first and every record goes into them as it is read, with
 * StreamLink feeding the progress line and Interruptions letting a signal cancel the read. Results
 * of 0 or 1 are OR-ed together; 2 is a usage error and 128 plus the signal number an interruption.
 */
#include "app/export_cli.h"

#include <csignal>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>

#include "app/export_options.h"
#include "app/export_stream.h"
#include "app/export_summary.h"
#include "decode/read_state.h"
#include "intake/window_link.h"
#include "intake/open_command.h"
#include "output/analysis_export.h"
#include "output/csv_export.h"
#include "output/export_file.h"
#include "output/jsonl_writer.h"
#include "output/output_clash.h"
#include "output/tlm_export.h"
#include "view/record_view.h"

namespace velkar {

namespace {

// The record view as the window keeps it while the logs are read.
class ViewLink : public WindowLink {
public:
    // Keeps references, so the store and locale must outlive the link; RunLogExport declares both
    // before it.
    ViewLink(const RecordStore& store, const LocaleFormat& locale) : store_(store), locale_(locale) {}
    RecordView View;

    // Sets every entry of View.Texts to an empty string.
    void ClearValueTexts() override { View.Texts.fill(std::string()); }
    // Rebuilds the view from the store in the locale's format once a file is read.
    void AfterFile() override { RefreshAfterFile(store_, View, locale_); }

private:
    const RecordStore& store_;
    const LocaleFormat& locale_;
};

// Help, and the outputs checked against the logs before any log is read; an
// exit code when the run ends here.
std::optional<int> TakeOptions(const ExportOptions& options, std::ostream& out, std::ostream& err)
{
    // Help wins over every other option: the usage goes to standard output and the run ends with 0
    // before any check.
    if (options.Help) {
        out << ExportUsage;
        return 0;
    }
    std::vector<std::string> outputs;
    for (const std::string* path : options.Outputs()) {
        outputs.push_back(*path);
    }
    // A non-empty text names a clash between an output and a log or another output; the run stops
    // with 2 before any log is opened.
    if (const std::string clash = OutputClash(options.Logs, outputs, StandardOutputUse::Always); !clash.empty()) {
        err << "velkar-export: " << clash << "\n";
        return 2;
    }
    return std::nullopt;
}

// The logs, read as one Open command into the store and the record view; an
// exit code when one cannot be read or the TLM record is not among them.
std::optional<int> ReadLogs(const ExportOptions& options, RecordStore& store, ReadState& reading, ViewLink& window,
                            OpenResult& read, std::ostream& err)
{
    FileList list;
    OpenOptions open;
    open.Merge = options.Merge;
    std::string inputPath;  // outputs are named by the options
    // The dialog lambda answers the file choice with the command line's logs, so the Open command
    // reads exactly options.Logs in their order.
    read = RunOpenCommand(store, reading, inputPath, list, window, [&] {
        return DialogOutcome{DialogResult::FilesChosen, options.Logs};
    }, open);
    if (read.Failed) {
        err << "velkar-export: " << options.LogName(read.FailedPath) << " could not be read: " << read.Reason << "\n";
        return 1;
    }
    // The record number can only be checked once the store is filled. It is 1-based, so with 5
    // records, 0 or 6 fail with 2 and the usage text.
    if (!options.TlmPath.empty() && (options.TlmRecord < 1 || options.TlmRecord > store.RecordCount())) {
        err << "velkar-export: record " << options.TlmRecord << " is not among the records 1 to "
            << store.RecordCount() << "\n"
            << ExportUsage;
        return 2;
    }
    return std::nullopt;
}

// One output to a file or to standard output; 1 when it could not be written.
int Emit(const std::string& path, const std::string& text, std::ostream& out, std::ostream& err)
{
    // "-" means standard output; the flush is checked so that a closed or full stream gives 1
    // instead of passing silently.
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
        err << "velkar-export: " << written.Status().Text() << "\n";
        return 1;
    }
    return 0;
}

// The requested outputs in turn; 1 when any could not be written.
int WriteOutputs(const ExportOptions& options, const RecordStore& store, ViewLink& window, const LocaleFormat& locale,
                 std::ostream& out, std::ostream& err)
{
    // Each Emit gives 0 or 1, so OR-ing keeps the status at 0 or 1, and one failed output does not
    // stop the later ones.
    int status = 0;
    if (!options.JsonlPath.empty()) {
        status |= Emit(options.JsonlPath, RecordsAsJsonLines(store), out, err);
    }
    if (!options.CsvPath.empty()) {
        status |= Emit(options.CsvPath, CsvText(store, locale), out, err);
    }
    if (!options.AnalysisCsvPath.empty()) {
        status |= Emit(options.AnalysisCsvPath, AnalysisCsvText(store), out, err);
    }
    if (!options.FramesPath.empty()) {
        status |= Emit(options.FramesPath, FrameLinesText(store), out, err);
    }
    if (!options.TlmPath.empty()) {
        // The user moves the scrollbar to the record.
        window.View.Position = static_cast<int>(options.TlmRecord);
        ScrollbarChanged(store, window.View, locale);
        status |= Emit(options.TlmPath, TlmText(window.View.Texts), out, err);
    }
    return status;
}

// The outputs of an --all run, opened before any log is read.
std::vector<std::unique_ptr<StreamOutput>> OpenStreams(const ExportOptions& options, std::ostream& out,
                                                       std::ostream& err, bool& failed)
{
    std::vector<std::unique_ptr<StreamOutput>> outputs;
    // This table fixes the order in which the stream outputs are opened and get their headers.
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
        // Pushed before Open, so an output that fails to open is still in the vector and the
        // caller can abandon it with the others.
        outputs.push_back(std::make_unique<StreamOutput>(form, *path, out));
        std::string error;
        // A failed open does not end the loop, so every output's error is reported in one run.
        if (!outputs.back()->Open(error)) {
            err << "velkar-export: " << error << "\n";
            failed = true;
        } else if (outputs.back()->InPlace()) {
            err << "velkar-export: " << *path
                << " is written in place (its folder takes no new file): a failure leaves it partial\n";
        }
        outputs.back()->AddHeader(options.Merge);
    }
    return outputs;
}

// A link that follows where the files begin, for the progress line.
class StreamLink : public WindowLink {
public:
    // Progress adds FilesDone to ThisFile: after a 1000-byte file and 300 bytes of the next, the
    // line shows 1300.
    std::uint64_t FilesDone = 0;  // bytes of the files read before this one
    std::uint64_t ThisFile = 0;
    // Each status line is taken as the end of a file: the bytes of that file move into FilesDone.
    void ShowStatus(const StatusLine&) override
    {
        FilesDone += ThisFile;
        ThisFile = 0;
    }
};

// The signal that asks an --all run to end, 0 while none did.
volatile std::sig_atomic_t interruption = 0;

extern "C" void OnInterruption(int signal)
{
    // The handler only stores into a volatile sig_atomic_t, which is all a signal handler may
    // safely do; reading polls the value through Cancelled.
    interruption = signal;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run between two reads of a log, so
// that its temporary files go and the earlier outputs stay; the handlers
// before are back when it ends.
class Interruptions {
public:
    Interruptions()
    {
        // Cleared first, so a signal from an earlier run in the same process does not cancel this
        // one.
        interruption = 0;
        for (std::size_t i = 0; i < std::size(Signals); ++i) {
            previous_[i] = std::signal(Signals[i], OnInterruption);
        }
    }
    // Restores each previous handler when StreamLogs returns, on every path.
    ~Interruptions()
    {
        for (std::size_t i = 0; i < std::size(Signals); ++i) {
            std::signal(Signals[i], previous_[i]);
        }
    }
    // Not copyable: a copy would restore the saved handlers a second time.
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

private:
#ifdef SIGHUP
    // SIGHUP and SIGQUIT are used only where SIGHUP is defined; elsewhere only SIGINT and SIGTERM
    // are caught.
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#else
    static constexpr int Signals[] = {SIGINT, SIGTERM};
#endif
    // One saved handler per entry of Signals, in the same order.
    void (*previous_[std::size(Signals)])(int) = {};
};

// --all: every beacon to the outputs as it is read.
int StreamLogs(const ExportOptions& options, const LocaleFormat& locale, bool progress, std::ostream& out,
               std::ostream& err)
{
    bool failed = false;
    auto outputs = OpenStreams(options, out, err, failed);
    // When any output fails to open, all of them are abandoned and no log is read.
    if (failed) {
        for (auto& output : outputs) {
            output->Abandon();
        }
        return 1;
    }
    // Non-owning pointers for the stream; outputs keeps ownership and outlives the stream.
    std::vector<StreamOutput*> targets;
    for (auto& output : outputs) {
        targets.push_back(output.get());
    }
    RecordStore store;
    ReadState reading;
    std::string inputPath;  // outputs are named by the options
    ExportStream stream(store, targets, locale);
    StreamLink link;

    std::uint64_t total = 0;
    for (const std::string& log : options.Logs) {
        std::error_code ec;
        // A log whose size cannot be read counts as 0, so the total only feeds the progress line
        // and never stops the run.
        const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(log), ec);
        total += ec ? 0 : size;
    }
    std::optional<ProgressLine> line;
    if (progress) {
        line.emplace(err, total);
    }
    // Installed only after the outputs are open, and it lives until the function returns.
    Interruptions interruptions;
    OpenOptions open;
    open.Merge = options.Merge;
    open.Stream = &stream;
    const auto standardOutputFailed = [&outputs] {
        for (const auto& output : outputs) {
            if (output->Failed()) {
                return true;
            }
        }
        return false;
    };
    // Polled by the read, so a signal or a failed output stops it between reads instead of at the
    // end.
    open.Cancelled = [&] { return interruption != 0 || standardOutputFailed(); };
    open.MergedRecord = [&](const TlmRecord& record, std::uint64_t number) { stream.Record(store, record, number); };
    open.Progress = [&](std::uint64_t read, std::uint64_t) {
        link.ThisFile = read;
        if (line) {
            line->Update(link.FilesDone + read, stream.Records());
        }
    };
    FileList list;
    const OpenResult read = RunOpenCommand(
        store, reading, inputPath, list, link,
        [&] { return DialogOutcome{DialogResult::FilesChosen, options.Logs}; }, open);
    if (line) {
        line->Done();
    }
    // An interruption takes precedence over a read failure in the message. An output failure alone
    // is reported only when the read itself succeeded.
    if (read.Failed || interruption != 0 || standardOutputFailed()) {
        if (interruption == 0 && !read.Failed) {
            err << "velkar-export: standard output could not be written; no other output was written, earlier "
                   "files of their names are kept\n";
        } else if (interruption != 0) {
            err << "velkar-export: interrupted; no output was written, earlier files of their names are kept\n";
            for (auto& output : outputs) {
                if (output->InPlace()) {
                    err << "velkar-export: " << output->Path() << " was written in place and is left partial\n";
                }
            }
        } else {
            err << "velkar-export: " << options.LogName(read.FailedPath) << " could not be read: " << read.Reason
                << "\n";
        }
        for (auto& output : outputs) {
            output->Abandon();
        }
        // 128 plus the signal number follows the shell convention: SIGINT (2) gives 130.
        return interruption != 0 ? 128 + static_cast<int>(interruption) : 1;
    }
    int status = 0;
    // Every output is finished even after one fails, and each error is reported.
    for (auto& output : outputs) {
        std::string error;
        if (!output->Finish(error)) {
            err << "velkar-export: " << error << "\n";
            status = 1;
        }
    }
    // With no records, both times read "(none)" instead of being asked of the stream.
    const RecordCounts counts{stream.Records(), stream.Records() == 0 ? "(none)" : OrNone(stream.FirstTime()),
                              stream.Records() == 0 ? "(none)" : OrNone(stream.LastTime())};
    return status | Summarise(options, store, reading, read, counts, out, err);
}

}  // namespace

int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Reads the locale from the environment, with no progress line and no server fetch.
    return RunExporter(args, out, err, LocaleFormat::FromEnvironment());
}

int RunExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LocaleFormat& locale, bool progress, const ServerFetch& fetch)
{
    ExportCommand command;
    std::string usage = ParseExportCommand(args, command);
    // Only a run of logs is made here; a parsed live or sharing command becomes a usage error with
    // 2.
    if (usage.empty() && command.Mode != ExportMode::Logs) {
        usage = "a live or sharing run is not made here";
    }
    if (!usage.empty()) {
        err << UsageFailure(usage);
        return 2;
    }
    return RunLogExport(command.Options, out, err, locale, progress, fetch);
}

int RunLogExport(ExportOptions options, std::ostream& out, std::ostream& err, const LocaleFormat& locale,
                 bool progress, const ServerFetch& fetch)
{
    // Help and output clashes end the run before any download.
    if (const std::optional<int> code = TakeOptions(options, out, err)) {
        return *code;
    }
    // A server's answer is read as a log with merge on, and removed after.
    struct Download {
        std::string Path;
        // The destructor removes the downloaded file on every return path once Path is set; a
        // failed removal is ignored.
        ~Download()
        {
            if (!Path.empty()) {
                std::error_code ec;
                std::filesystem::remove(std::filesystem::u8path(Path), ec);
            }
        }
    } download;
    if (!options.ServerUrl.empty()) {
        if (!fetch) {
            err << "velkar-export: option --server needs Qt Network, which this build is made without\n";
            return 2;
        }
        const FetchedLog fetched = fetch(options, err);
        // Set before the code is checked, so a file left by a failed fetch is removed too.
        download.Path = fetched.Path;
        if (fetched.Code != 0) {
            return fetched.Code;
        }
        // The download replaces the logs and is always read with merge on.
        options.Logs = {fetched.Path};
        options.Merge = true;
        options.ServerShown = fetched.Shown;
    }
    if (options.All) {
        return StreamLogs(options, locale, progress, out, err);
    }
    RecordStore store;
    ReadState reading;
    ViewLink window(store, locale);
    OpenResult read;
    if (const std::optional<int> code = ReadLogs(options, store, reading, window, read, err)) {
        return *code;
    }
    // Outputs are written before the summary, and both results are OR-ed into the exit code.
    const int written = WriteOutputs(options, store, window, locale, out, err);
    const int summarised = Summarise(options, store, reading, read, CountsOf(store), out, err);
    return written | summarised;
}

}  // namespace velkar
