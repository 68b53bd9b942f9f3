/*
 * Turns chunks of a log into beacons without knowing its form in advance. LogStream holds the
 * first bytes until Decide picks a form, then builds a KissFramer or a FrameStream and gives it
 * the held bytes and every later chunk. FrameStream splits ended lines and sends each to the JSON
 * reader or the frame-line parser, both feeding one FrameIntake that keeps the statistics.
 */
#include "intake/log_stream.h"

#include "intake/frame_intake.h"
#include "intake/frame_json.h"
#include "intake/frame_lines.h"

namespace velkar {

namespace {

constexpr std::size_t MaxLine = 256 * 1024;
constexpr std::size_t DecideBytes = 4096;
constexpr char Fend = '\xC0';

// A FEND tells a KISS log at once, unless it stands in a line that reads
// as a comment so far (a Latin-1 text may write 0xC0 there).
bool FendOutsideComments(std::string_view head)
{
    // Each FEND is judged by the line around it. When that line reads as a comment, the search
    // resumes past the line's end, so later FENDs in the same line are not judged again.
    for (std::size_t at = head.find(Fend); at != std::string_view::npos; at = head.find(Fend, at + 1)) {
        const std::size_t start = head.find_last_of("\r\n", at);
        const std::size_t end = head.find_first_of("\r\n", at);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        // A count of npos runs to the end of what is held, so an unfinished last line is judged as
        // far as it goes.
        if (!IsCommentLine(TrimLine(head.substr(from, end == std::string_view::npos ? end : end - from)))) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        at = end;
    }
    return false;
}

}  // namespace

FrameStream::FrameStream(ReadState& reading, BeaconSink& sink, LogForm form)
    : reading_(reading), sink_(sink), form_(form), lines_(MaxLine)
{
    Start();
}

FrameStream::~FrameStream() = default;

void FrameStream::Start()
{
    intake_ = std::make_unique<FrameIntake>(reading_, sink_);
    // The parser is built after the intake it feeds. A Reset replaces both and drops the
    // splitter's partial line, so Stats start again from zero.
    parser_ = std::make_unique<FrameLineParser>(*intake_);
    lines_.Reset();
}

void FrameStream::Reset()
{
    Start();
}

const LoadStats& FrameStream::Stats() const
{
    return intake_->Stats();
}

void FrameStream::Feed(const std::uint8_t* bytes, std::size_t size)
{
    lines_.Feed(reinterpret_cast<const char*>(bytes), size, [this](std::string_view line, std::uint64_t number, bool tooLong) {
        if (tooLong) {
            parser_->TooLong(number);
        } else if (form_ == LogForm::Json) {
            if (!TrimLine(line).empty()) {
                ReadFrameJsonText(line, number, 0, *intake_);
            }
        } else {
            parser_->Line(line, number);
        }
    });
    intake_->LeaveReadingState();
}

LogStream::LogStream(ReadState& reading, BeaconSink& sink) : reading_(reading), sink_(sink)
{
}

LogStream::~LogStream() = default;

void LogStream::Feed(const std::uint8_t* bytes, std::size_t size)
{
    if (form_ == LogForm::Kiss) {
        kiss_->Feed(bytes, size);
        return;
    }
    if (form_) {
        frames_->Feed(bytes, size);
        return;
    }
    head_.append(reinterpret_cast<const char*>(bytes), size);
    // Once 4 KiB are held, Decide must choose, and Kiss is what it falls back to.
    Decide(head_.size() >= DecideBytes);
}

void LogStream::Decide(bool now)
{
    LogForm form = LogForm::Kiss;
    if (!FendOutsideComments(head_)) {
        // Only lines that have ended: a cut one could read as neither yet.
        const std::size_t end = head_.find_last_of("\r\n");
        form = end == std::string::npos ? LogForm::Kiss : SniffLogForm(std::string_view(head_).substr(0, end + 1));
        // For example, 100 bytes with no line end and no FEND outside comments give Kiss but not
        // now, so the bytes stay held for the next chunk.
        if (form == LogForm::Kiss && !now) {
            return;
        }
    }
    // form_ is set before the held bytes go back through Feed, so that call reaches the new reader
    // instead of appending to head_ again.
    form_ = form;
    const std::string held = std::move(head_);
    head_.clear();
    if (form == LogForm::Kiss) {
        kiss_ = std::make_unique<KissFramer>(reading_, sink_, FramingRule::Log);
    } else {
        frames_ = std::make_unique<FrameStream>(reading_, sink_, form);
    }
    Feed(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
}

}  // namespace velkar
