/*
 * Writes decoded records to their outputs while the logs are read, and shows the run's progress on
 * a terminal. ExportStream decodes each beacon into one reused record, numbers it, folds its time
 * into a ReceptionSpan and hands it to every StreamOutput. A StreamOutput is opened, may take a
 * header, then takes records and ends with Finish or Abandon. CSV and frame lines gather in a
 * buffer that is written out in large pieces. The analysis CSV and JSONL forms go through a
 * LineWriterThread, which becomes the only writer after the first record.
 */
#include "app/export_stream.h"

#include <cstdio>
#include <ostream>

#include "decode/beacon_decoder.h"
#include "decode/record_store.h"
#include "decode/utc_time.h"
#include "output/record_lines.h"

namespace velkar {

namespace {

constexpr std::size_t FlushAt = 256 * 1024;

}  // namespace

StreamOutput::StreamOutput(Form form, std::string path, std::ostream& standardOutput)
    : form_(form), path_(std::move(path)), standardOutput_(standardOutput)
{
    // The extra 64 KiB lets the line that carries the buffer past FlushAt usually fit without a
    // reallocation, since Add flushes right after such a line.
    buffer_.reserve(FlushAt + 64 * 1024);
}

bool StreamOutput::Open(std::string& error)
{
    // A path of "-" makes no file, so Write sends everything to standardOutput_.
    if (path_ == "-") {
        return true;
    }
    file_ = std::make_unique<AtomicFile>(path_);
    file_->SetStreaming(true);
    if (!file_->Open()) {
        error = WriteFailureText(path_, file_->Error());
        return false;
    }
    return true;
}

bool StreamOutput::Write(std::string_view text)
{
    // For a file the answer is always true, and only Commit in Finish reports how the file fared.
    // For standard output the stream's state after the write is the answer, and the writer thread
    // stops on false.
    if (file_) {
        file_->Write(text);
        return true;
    }
    standardOutput_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(standardOutput_);
}

void StreamOutput::AddHeader(bool merged)
{
    if (form_ == Form::AnalysisCsv) {
        buffer_ += AnalysisCsvHeader(merged);
    } else if (form_ == Form::Csv) {
        buffer_ += CsvHeader();
    }
}

void StreamOutput::Add(const RecordStore& store, const TlmRecord& record, std::uint64_t number,
                       const LocaleFormat& locale)
{
    if (form_ == Form::AnalysisCsv || form_ == Form::Jsonl) {
        // The writer thread is made at the first record. The header that AddHeader put in buffer_
        // is flushed just before, because from then on only that thread writes.
        if (!lines_) {
            Flush();  // the header
            lines_ = std::make_unique<LineWriterThread>(form_ == Form::Jsonl,
                                                        [this](std::string_view text) { return Write(text); });
        }
        lines_->Chunk().Add(store, record, number);
        // Submit hands the chunk over only once it holds ChunkLines lines. The rest leave in
        // Finish.
        lines_->Submit();
        return;
    }
    switch (form_) {
    case Form::AnalysisCsv:
    case Form::Jsonl: break;
    case Form::Frames: AppendFrameLine(buffer_, record); break;
    case Form::Csv: AppendCsvLine(buffer_, record, locale); break;
    }
    if (buffer_.size() >= FlushAt) {
        Flush();
    }
}

void StreamOutput::Flush()
{
    Write(buffer_);
    buffer_.clear();
}

bool StreamOutput::Finish(std::string& error)
{
    // The writer thread's lines go out first, and Commit or the stream flush comes last, so every
    // line precedes the end of the output.
    if (lines_) {
        lines_->Finish();
    }
    Flush();
    if (file_) {
        if (!file_->Commit()) {
            error = WriteFailureText(path_, file_->Error());
            return false;
        }
        return true;
    }
    if (!standardOutput_.flush()) {
        error = "standard output could not be written";
        return false;
    }
    return true;
}

void StreamOutput::Abandon()
{
    // Stop drops the queued chunks and joins the thread, so no write reaches the file once it is
    // reset.
    if (lines_) {
        lines_->Stop();
    }
    buffer_.clear();
    file_.reset();  // the temporary file goes, the earlier file stays
}

void ExportStream::Take(const std::uint8_t* frame, const Reception& reception)
{
    // Every beacon overwrites the same record_ and is numbered one past the count so far.
    DecodeFrame(frame, reception, record_);
    Record(store_, record_, records_ + 1);
}

void ReceptionSpan::Add(const TlmRecord& record)
{
    // A negative instant means the time could not be read. Ties go to the later record: instants
    // 10, 5, 10 leave Earliest at the second record's text and Latest at the third's.
    const std::int64_t at = ReceptionInstant(record.TimeText, record.ReceptionMs);
    if (at >= 0) {
        if (EarliestMs < 0 || at < EarliestMs) {
            EarliestMs = at;
            Earliest = record.TimeText;
        }
        if (at >= LatestMs) {
            LatestMs = at;
            Latest = record.TimeText;
        }
    } else if (EarliestMs < 0) {
        Earliest = Any ? Earliest : record.TimeText;
        Latest = record.TimeText;
    }
    Any = true;
}

void ExportStream::Record(const RecordStore& store, const TlmRecord& record, std::uint64_t number)
{
    // records_ takes the caller's number, so after a merge Records() is the last number given
    // rather than a count of calls.
    records_ = number;
    span_.Add(record);
    for (StreamOutput* output : outputs_) {
        output->Add(store, record, number, locale_);
    }
}

ProgressLine::ProgressLine(std::ostream& terminal, std::uint64_t totalBytes)
    : terminal_(terminal), total_(totalBytes), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void ProgressLine::Update(std::uint64_t bytesRead, std::uint64_t beacons)
{
    const auto now = std::chrono::steady_clock::now();
    // The first call within 200 ms of construction draws nothing, since last_ starts at start_.
    if (now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesRead) / seconds : 0;
    // Example: 512 of 1024 MiB read in 2 s gives 268435456 bytes/s, shown as 268.4 MB/s. The
    // 536870912 bytes left take 2 s, shown as 0:02.
    const double left = rate > 0 && total_ > bytesRead ? static_cast<double>(total_ - bytesRead) / rate : 0;
    const long leftSeconds = static_cast<long>(left + 0.5);
    char line[160];
    // The carriage return redraws from the line's start, and the erase-to-end sequence removes
    // what a longer earlier line left.
    std::snprintf(line, sizeof line, "\r%.1f / %.1f MiB  %llu beacons  %.1f MB/s  %ld:%02ld left\033[K",
                  static_cast<double>(bytesRead) / 1048576.0, static_cast<double>(total_) / 1048576.0,
                  static_cast<unsigned long long>(beacons), rate / 1e6, leftSeconds / 60, leftSeconds % 60);
    terminal_ << line << std::flush;
    drawn_ = true;
}

void ProgressLine::Done()
{
    // Only a drawn line is cleared, so a run too short to draw one leaves the terminal untouched.
    if (drawn_) {
        terminal_ << "\r\033[K" << std::flush;
    }
}

}  // namespace velkar
