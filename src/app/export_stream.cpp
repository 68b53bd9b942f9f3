#include "app/export_stream.h"

#include <cstdio>
#include <thread>
#include <ostream>

#include "decode/beacon_decoder.h"
#include "decode/shared_state.h"
#include "output/record_lines.h"

namespace velkar {

namespace {

constexpr std::size_t FlushAt = 256 * 1024;
// Records formatted together, and the fewest worth a second thread.
constexpr std::size_t BatchRecords = 2048;
constexpr std::size_t MinimumSplit = 64;

}  // namespace

StreamOutput::StreamOutput(Form form, std::string path, std::ostream& standardOutput)
    : form_(form), path_(std::move(path)), standardOutput_(standardOutput)
{
    buffer_.reserve(FlushAt + 64 * 1024);
}

bool StreamOutput::Open(std::string& error)
{
    if (path_ == "-") {
        return true;
    }
    file_ = std::make_unique<AtomicFile>(path_);
    if (!file_->Open()) {
        error = WriteFailureText(path_, file_->Error());
        return false;
    }
    return true;
}

void StreamOutput::AddHeader(bool merged)
{
    if (form_ == Form::AnalysisCsv) {
        buffer_ += AnalysisCsvHeader(merged);
    } else if (form_ == Form::Csv) {
        buffer_ += CsvHeader();
    }
}

void StreamOutput::Format(std::string& out, const SharedState& state, const TlmRecord& record, std::uint64_t number,
                          const LocaleFormat& locale) const
{
    switch (form_) {
    case Form::AnalysisCsv: AppendAnalysisCsvLine(out, state, record, number); break;
    case Form::Jsonl: AppendJsonLine(out, state, record, number); break;
    case Form::Frames: AppendFrameLine(out, record); break;
    case Form::Csv: AppendCsvLine(out, record, locale); break;
    }
}

void StreamOutput::Add(const SharedState& state, const TlmRecord& record, std::uint64_t number,
                       const LocaleFormat& locale)
{
    Format(buffer_, state, record, number, locale);
    if (buffer_.size() >= FlushAt) {
        Flush();
    }
}

void StreamOutput::AddText(const std::string& text)
{
    buffer_ += text;
    if (buffer_.size() >= FlushAt) {
        Flush();
    }
}

void StreamOutput::Flush()
{
    if (file_) {
        file_->Write(buffer_);
    } else {
        standardOutput_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    }
    buffer_.clear();
}

bool StreamOutput::Finish(std::string& error)
{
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
    buffer_.clear();
    file_.reset();  // the temporary file goes, the earlier file stays
}

TlmRecord& ExportStream::Next(std::uint64_t number)
{
    if (pending_ == BatchRecords) {
        Flush();
    }
    if (batch_.size() < BatchRecords) {
        batch_.resize(BatchRecords);
    }
    if (pending_ == 0) {
        firstNumber_ = number;
    }
    records_ = number;
    return batch_[pending_++];
}

void ExportStream::Take(const std::uint8_t* frame, const Reception& reception)
{
    TlmRecord& record = Next(records_ + 1);
    DecodeFrame(frame, reception, record);
    if (records_ == 1) {
        firstTime_ = record.TimeText;
    }
}

void ExportStream::Record(const SharedState&, const TlmRecord& record, std::uint64_t number)
{
    Next(number) = record;
    if (number == 1) {
        firstTime_ = record.TimeText;
    }
}

void ExportStream::Flush()
{
    if (pending_ == 0) {
        return;
    }
    lastTime_ = batch_[pending_ - 1].TimeText;
    // Each output's lines of the batch in two halves, the second formatted
    // by a thread of its own; the state's sources do not change meanwhile.
    const std::size_t half = pending_ / 2;
    std::vector<std::string> first(outputs_.size()), second(outputs_.size());
    const auto format = [&](std::vector<std::string>& texts, std::size_t from, std::size_t to) {
        for (std::size_t o = 0; o < outputs_.size(); ++o) {
            for (std::size_t i = from; i < to; ++i) {
                outputs_[o]->Format(texts[o], state_, batch_[i], firstNumber_ + i, locale_);
            }
        }
    };
    if (half >= MinimumSplit) {
        std::thread helper(format, std::ref(second), half, pending_);
        format(first, 0, half);
        helper.join();
    } else {
        format(first, 0, pending_);
    }
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        outputs_[o]->AddText(first[o]);
        outputs_[o]->AddText(second[o]);
    }
    pending_ = 0;
}

ProgressLine::ProgressLine(std::ostream& terminal, std::uint64_t totalBytes)
    : terminal_(terminal), total_(totalBytes), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void ProgressLine::Update(std::uint64_t bytesRead, std::uint64_t beacons)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesRead) / seconds : 0;
    const double left = rate > 0 && total_ > bytesRead ? static_cast<double>(total_ - bytesRead) / rate : 0;
    const long leftSeconds = static_cast<long>(left + 0.5);
    char line[160];
    std::snprintf(line, sizeof line, "\r%.1f / %.1f MiB  %llu beacons  %.1f MB/s  %ld:%02ld left\033[K",
                  static_cast<double>(bytesRead) / 1048576.0, static_cast<double>(total_) / 1048576.0,
                  static_cast<unsigned long long>(beacons), rate / 1e6, leftSeconds / 60, leftSeconds % 60);
    terminal_ << line << std::flush;
    drawn_ = true;
}

void ProgressLine::Done()
{
    if (drawn_) {
        terminal_ << "\r\033[K" << std::flush;
    }
}

}  // namespace velkar
