/*
 * Builds the plain-text summary of an export run and picks its exit status. CountsOf derives the
 * record count and the span of reception times from the store. Summarise writes these together
 * with the file count or server, skipped beacons, merge and unreadable-log notes and, with Stats,
 * indented reader statistics. It then notes each log where nothing was found. Printable and OrNone
 * keep names and times on one line each.
 */
#include "app/export_summary.h"

#include <ostream>

#include "app/export_stream.h"
#include "intake/load_stats.h"

namespace velkar {

std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Bytes below 0x20 and DEL become '.'. Bytes from 0x80 up pass unchanged, so UTF-8 names
        // stay readable.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
    }
    return out;
}

std::string OrNone(const std::string& text)
{
    return text.empty() ? "(none)" : Printable(text);
}

RecordCounts CountsOf(const RecordStore& store)
{
    const auto stored = store.Records();
    ReceptionSpan span;
    for (const TlmRecord& record : stored) {
        span.Add(record);
    }
    // An empty store gives "(none)" for both times. OrNone also gives it where records exist but
    // the span's text is empty.
    return {stored.size(), stored.empty() ? "(none)" : OrNone(span.Earliest),
            stored.empty() ? "(none)" : OrNone(span.Latest)};
}

int Summarise(const ExportOptions& options, const RecordStore& store, const ReadState& reading,
              const OpenResult& read, const RecordCounts& counts, std::ostream& out, std::ostream& err)
{
    bool toStandardOutput = false;
    for (const std::string* path : options.Outputs()) {
        toStandardOutput = toStandardOutput || *path == "-";
    }
    // When any output is standard output, the summary goes to standard error so it does not mix
    // into the data.
    std::ostream& summary = toStandardOutput ? err : out;
    if (options.ServerShown.empty()) {
        summary << "files read: " << read.FilesRead << "\n";
    } else {
        summary << "server: " << Printable(options.ServerShown) << "\n";
    }
    summary << "records stored: " << counts.Stored << "\n"
            << "beacons skipped: " << store.Skipped() << "\n"
            << "first reception time: " << counts.FirstTime << "\n"
            << "last reception time: " << counts.LastTime << "\n"
            << "last address line: " << OrNone(reading.AddressLine) << "\n";
    if (read.Merged) {
        summary << "merge: " << MergeSummaryText(read.Merge) << "\n";
    }
    for (const auto& [path, stats] : read.FileStats) {
        if (stats.Unreadable > 0) {
            summary << "unreadable: " << Printable(options.LogName(path)) << ": " << UnreadableNote(stats) << "\n";
        }
    }
    if (options.Stats) {
        const auto indented = [](const std::string& text) {
            std::string out;
            for (std::size_t start = 0; start < text.size();) {
                const std::size_t end = text.find('\n', start);
                // Each line of the statistics gets a two-space indent and ends with its own
                // newline.
                out += "  " + text.substr(start, end - start) + "\n";
                start = end + 1;
            }
            return out;
        };
        for (const auto& [path, stats] : read.FileStats) {
            summary << Printable(options.LogName(path)) << ":\n" << indented(LoadStatsText(stats));
        }
        summary << "all files:\n" << indented(LoadStatsText(read.TotalStats));
    }
    // A failed flush counts only when the summary went to standard output. A failing standard
    // error does not turn into status 1.
    if (!summary.flush() && &summary == &out) {
        err << "velkar-export: standard output could not be written\n";
        return 1;
    }
    for (const auto& [path, stats] : read.FileStats) {
        if (NothingFound(stats)) {
            err << "velkar-export: " << NotALogNote(Printable(options.LogName(path))) << "\n";
        }
    }
    // Nothing at all read from any input is no success.
    return read.NothingRead ? 1 : 0;
}

}  // namespace velkar
