#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "intake/frame_lines.h"
#include "intake/kiss_framer.h"
#include "intake/log_reader.h"

namespace velkar {

class FrameIntake;

// The entries of a growing frame-lines or JSON-lines log, fed in chunks of
// any size: each line is taken once it has ended, a partial last line is
// kept until its rest comes, and no line is taken twice. The entries'
// stations are not kept apart: every beacon is the reading's source.
class FrameStream {
public:
    FrameStream(ReadState& reading, BeaconSink& sink, LogForm form);
    ~FrameStream();

    void Feed(const std::uint8_t* bytes, std::size_t size);
    // A log rotated or written anew: from its first line again, nothing kept.
    void Reset();

    const LoadStats& Stats() const;
    LogForm Form() const { return form_; }

private:
    void Start();

    ReadState& reading_;
    BeaconSink& sink_;
    LogForm form_;
    std::unique_ptr<FrameIntake> intake_;
    std::unique_ptr<FrameLineParser> parser_;
    LineSplitter lines_;
};

// A growing log of any form, fed in chunks: its first bytes decide between
// a KISS log (at once where a FEND comes first), frame lines and JSON
// lines (once a line that reads as either has ended, or 4 KiB are held).
// Until then the bytes are held; after it every chunk goes straight on.
class LogStream {
public:
    LogStream(ReadState& reading, BeaconSink& sink);
    ~LogStream();

    void Feed(const std::uint8_t* bytes, std::size_t size);
    // The form decided; none while the first bytes are held.
    std::optional<LogForm> Form() const { return form_; }

private:
    void Decide(bool now);

    ReadState& reading_;
    BeaconSink& sink_;
    std::string head_;
    std::optional<LogForm> form_;
    std::unique_ptr<KissFramer> kiss_;
    std::unique_ptr<FrameStream> frames_;
};

}  // namespace velkar
