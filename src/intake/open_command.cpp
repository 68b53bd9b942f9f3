/*
 * Runs the Open command. The chosen paths are sorted into a FileList, and each is read in turn by
 * LoadLogFile into the store or a StationMerge. The per-file statistics then decide what the
 * status line adds. The store and value boxes are emptied before the dialog appears, so even a
 * refused choice leaves them empty.
 */
#include "intake/open_command.h"

#include <algorithm>

#include "decode/read_state.h"
#include "intake/window_link.h"
#include "intake/log_reader.h"

namespace velkar {

const char* const TooManyFilesMessage = "Es wurden zu viele Dateien ausgew\u00E4hlt!";

namespace {

unsigned char Fold(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII capitals fold; bytes of 128 and above compare as they stand.
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

bool PathLess(const std::string& a, const std::string& b)
{
    const bool folded = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Fold(x) < Fold(y); });
    if (folded) {
        return true;
    }
    const bool foldedGreater = std::lexicographical_compare(
        b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) { return Fold(x) < Fold(y); });
    // This is reached only when the paths are equal once folded. Exact bytes then order them, so
    // "Log" comes before "log" because 'L' is below 'l'.
    return !foldedGreater && a < b;
}

void FileList::Fill(const std::vector<std::string>& paths)
{
    entries_ = paths;
    std::sort(entries_.begin(), entries_.end(), PathLess);
}

std::string SkippedBeaconsNote(std::uint64_t skipped)
{
    if (skipped == 0) {
        return {};
    }
    return " (" + std::to_string(skipped) + (skipped == 1 ? " beacon" : " beacons") +
           " not stored: the store holds at most " + std::to_string(MaxRecords) + " records)";
}

OpenResult RunOpenCommand(RecordStore& store, ReadState& reading, std::string& inputPath, FileList& list,
                          WindowLink& link, const std::function<DialogOutcome()>& showDialog,
                          const OpenOptions& options)
{
    InitChannels(store, link);  // empties the store
    store.Publish();
    link.ClearValueTexts();

    const DialogOutcome outcome = showDialog();
    switch (outcome.Result) {
    case DialogResult::FilesChosen:
        list.Fill(outcome.Paths);
        break;
    // A cancelled dialog keeps the list from the previous command, and that list is then read
    // again.
    case DialogResult::Cancelled:
        break;
    case DialogResult::NamesTooLong:
        link.ShowMessage(TooManyFilesMessage);
        // The store was already emptied above, so the command ends with nothing loaded.
        return {};
    }

    OpenResult result;
    StatusLine status;
    StationMerge merged;
    const bool merge = options.Merge;
    ReadHooks hooks;
    // With merge off, the sink is options.Stream, which is null by default.
    hooks.Sink = merge ? &merged : options.Stream;
    hooks.Progress = options.Progress;
    hooks.Cancelled = options.Cancelled;
    // A copy: the window may run another command while events are handled.
    const std::vector<std::string> entries = list.Entries();
    for (const std::string& path : entries) {
        inputPath = path;
        status = {path, {}};
        link.ShowStatus(status);
        link.ProcessEvents();
        const LoadResult load = LoadLogFile(store, reading, path, link, hooks);
        // Statistics are kept even for a file that failed or was cancelled, but FilesRead counts
        // only files read to the end.
        result.FileStats.emplace_back(path, load.Stats);
        result.TotalStats.Add(load.Stats);
        if (load.Cancelled) {
            result.Cancelled = true;
            status = {path, ": cancelled; what was read is kept"};
            link.ShowStatus(status);
            break;
        }
        if (!load.Ok) {
            result.Failed = true;
            result.FailedPath = path;
            result.Reason = load.Reason;
            status = {path, " could not be read: " + load.Reason};
            link.ShowStatus(status);
            break;
        }
        ++result.FilesRead;
    }
    if (merge) {
        result.Merged = true;
        store.SetMerged(true);
        result.Merge = merged.Finish(store, reading, result.FilesRead, options.MergedRecord);
        result.TotalStats.BeaconsNotStored = store.Skipped();
        store.Publish();
        if (merged.Beacons() > 0) {
            link.ShowAddressLine(reading.AddressLine);
        }
        // A failed or cancelled command keeps its own status text in place of the summary.
        if (!result.Failed && !result.Cancelled) {
            status = {{}, MergeSummaryText(result.Merge)};
            link.ShowStatus(status);
        }
        link.AfterFile();
    }
    std::string notes = SkippedBeaconsNote(store.Skipped());
    bool found = false;
    bool bytes = false;
    for (const auto& [path, stats] : result.FileStats) {
        found = found || stats.TextStamps + stats.BinaryStamps + stats.OtherStamps + stats.Beacons +
                                 stats.OtherFrames + stats.Entries > 0;
        bytes = bytes || stats.Bytes > 0;
        if (NothingFound(stats)) {
            // The note goes straight after the path only when it is the first note and the status
            // line names this file with no outcome. Otherwise a semicolon sets it off, with the
            // file's name.
            const bool named = notes.empty() && status.Outcome.empty() && status.Path == path;
            notes += named ? std::string(": ") + NotALogText : "; " + NotALogNote(FileNameOf(path));
        }
        if (stats.Unreadable > 0) {
            // Named unless the status line names that file and nothing more.
            const bool named = notes.empty() && status.Outcome.empty() && status.Path == path;
            notes += (named ? ": " : "; " + FileNameOf(path) + ": ") + UnreadableNote(stats);
        }
    }
    // True only when some file held bytes yet no file gave a beacon, frame, time stamp or entry.
    // Files with no bytes at all leave it false.
    result.NothingRead = bytes && !found;
    if (!notes.empty()) {
        link.ShowStatus({status.Path, status.Outcome + notes});
    }
    return result;
}

}  // namespace velkar
