#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intake/load_stats.h"
#include "intake/station_merge.h"

namespace velkar {

class WindowLink;

extern const char* const TooManyFilesMessage;

enum class DialogResult { FilesChosen, Cancelled, NamesTooLong };

// What the file-open dialog returned.
struct DialogOutcome {
    DialogResult Result = DialogResult::Cancelled;
    std::vector<std::string> Paths;  // full paths, when files were chosen
};

// Ascending, letters compared without regard to case; exact bytes break ties.
bool PathLess(const std::string& a, const std::string& b);

// The sorted list of the paths chosen last; kept from one Open command to the next.
class FileList {
public:
    void Fill(const std::vector<std::string>& paths);
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
};

struct OpenResult {
    int FilesRead = 0;
    bool Failed = false;  // a listed file could not be read; the command ended there
    bool Cancelled = false;  // ended by OpenOptions::Cancelled
    std::string FailedPath;
    std::string Reason;
    // With merge on: what the merge made of the files read.
    bool Merged = false;
    MergeSummary Merge;
    // What the reader met, file by file (those read) and in all.
    std::vector<std::pair<std::string, LoadStats>> FileStats;
    LoadStats TotalStats;
    // Not one beacon, frame, time stamp or entry in any file read, though
    // some file held bytes.
    bool NothingRead = false;
};

struct OpenOptions {
    // Fold the logs of several stations into one timeline.
    bool Merge = false;
    // Every beacon to this sink in place of the store; with Merge, every
    // merged record to MergedRecord once the files are read.
    BeaconSink* Stream = nullptr;
    std::function<void(const TlmRecord& record, std::uint64_t number)> MergedRecord;
    // Bytes read of the file being read, and its size.
    std::function<void(std::uint64_t read, std::uint64_t size)> Progress;
    // Asked between reads: true ends the command where the reading stands;
    // what was read stays.
    std::function<bool()> Cancelled;
};

// The Open command: empties the store and the value boxes, asks the dialog,
// refills the list when files were chosen, and reads every listed file in
// order until one cannot be read. With merge on, the beacons of all files
// read are folded into one timeline once the files are read (StationMerge),
// the status line says what the merge made of them, and the after-file step
// runs once more. A file with bytes of which nothing could be read is named
// on the status line as not a log this program reads. inputPath becomes
// each file in turn as it is read, so exports are named after the last.
OpenResult RunOpenCommand(RecordStore& store, ReadState& reading, std::string& inputPath, FileList& list,
                          WindowLink& link, const std::function<DialogOutcome()>& showDialog,
                          const OpenOptions& options = {});

// " (N beacons not stored: ...)" for the status line, empty for none.
std::string SkippedBeaconsNote(std::uint64_t skipped);

}  // namespace velkar
