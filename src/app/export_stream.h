#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decode/tlm_record.h"
#include "intake/beacon_sink.h"
#include "output/atomic_file.h"
#include "app/line_writer_thread.h"
#include "view/locale_format.h"

namespace velkar {

class RecordStore;

// The earliest and the latest reception time of the records added, as their
// texts; while no record's time can be read, the first and the last text.
struct ReceptionSpan {
    std::string Earliest, Latest;
    std::int64_t EarliestMs = -1, LatestMs = -1;
    bool Any = false;
    void Add(const TlmRecord& record);
};

// An output written while the logs are read: a file through a temporary
// file renamed over it at the end, or standard output ("-").
class StreamOutput {
public:
    enum class Form { AnalysisCsv, Jsonl, Frames, Csv };
    StreamOutput(Form form, std::string path, std::ostream& standardOutput);

    // False with a reason when the file cannot be started.
    bool Open(std::string& error);
    // Appends one record's line; written out in large pieces.
    void Add(const RecordStore& store, const TlmRecord& record, std::uint64_t number, const LocaleFormat& locale);
    void AddHeader(bool merged);
    // Writes what is left and closes; false with a reason on any failure.
    bool Finish(std::string& error);
    // Leaves an earlier file of the name as it was.
    void Abandon();
    const std::string& Path() const { return path_; }
    // Standard output could not be written (closed, or full disk).
    bool Failed() const { return !file_ && (lines_ ? lines_->Failed() : !standardOutput_); }
    // Its folder takes no temporary file: the file is written in place.
    bool InPlace() const { return file_ && file_->InPlace(); }

private:
    void Flush();
    bool Write(std::string_view text);

    Form form_;
    std::string path_;
    std::ostream& standardOutput_;
    std::unique_ptr<AtomicFile> file_;
    std::string buffer_;
    // The forms with values' texts: lines written on a thread of their own,
    // which is the only one to write to the file or standard output until
    // Finish or Abandon.
    std::unique_ptr<LineWriterThread> lines_;
};

// Every beacon, decoded one at a time and written to the outputs at once:
// memory does not grow with the logs.
class ExportStream : public BeaconSink {
public:
    // store: whose sources the records name.
    ExportStream(const RecordStore& store, std::vector<StreamOutput*> outputs, const LocaleFormat& locale)
        : store_(store), outputs_(std::move(outputs)), locale_(locale)
    {
    }
    void Take(const std::uint8_t* frame, const Reception& reception) override;
    // A record made elsewhere (a merge), numbered by the caller.
    void Record(const RecordStore& store, const TlmRecord& record, std::uint64_t number);

    std::uint64_t Records() const { return records_; }
    // The earliest and the latest reception time read, by instant; the
    // first and last text where no record's time can be read.
    const std::string& FirstTime() const { return span_.Earliest; }
    const std::string& LastTime() const { return span_.Latest; }

private:
    const RecordStore& store_;
    std::vector<StreamOutput*> outputs_;
    const LocaleFormat& locale_;
    TlmRecord record_;  // each beacon in turn
    std::uint64_t records_ = 0;
    ReceptionSpan span_;
};

// The progress of a long run on a terminal, redrawn in place at most five
// times a second: "512.0 / 1024.0 MiB  3276800 beacons  310.5 MB/s  0:02 left".
class ProgressLine {
public:
    ProgressLine(std::ostream& terminal, std::uint64_t totalBytes);
    void Update(std::uint64_t bytesRead, std::uint64_t beacons);
    // Clears the line.
    void Done();

private:
    std::ostream& terminal_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

}  // namespace velkar
