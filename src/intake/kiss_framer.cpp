#include "intake/kiss_framer.h"

#include <algorithm>
#include <cstring>

#include "decode/utc_time.h"
#include "intake/beacon_sink.h"
#include "intake/kiss_scan.h"

namespace velkar {

using kiss_scan::CopyRun;
using kiss_scan::FendRun;
using kiss_scan::FindSpecial;

namespace {

void AppendLatin1(std::string& out, std::uint8_t byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
}

}  // namespace

// chars: the 19 text bytes after the command byte.
void KissFramer::TakeTimeText(const std::uint8_t* chars)
{
    std::string& text = state_.TimeText;
    std::uint64_t a = 0, b = 0, c = 0;  // bytes 0-7, 8-15, 11-18
    std::memcpy(&a, chars, 8);
    std::memcpy(&b, chars + 8, 8);
    std::memcpy(&c, chars + 11, 8);
    if (((a | b | c) & 0x8080808080808080ull) == 0) {
        text.assign(reinterpret_cast<const char*>(chars), TimeTextLength);
        return;
    }
    text.clear();
    for (std::size_t k = 0; k < TimeTextLength; ++k) {
        AppendLatin1(text, chars[k]);
    }
}

// bytes: the 8 bytes after the command byte.
void KissFramer::TakeBinaryTime(const std::uint8_t* bytes)
{
    std::uint64_t milliseconds = 0;
    for (int k = 0; k < 8; ++k) {
        milliseconds = (milliseconds << 8) | bytes[k];
    }
    if (milliseconds > static_cast<std::uint64_t>(LastUtcMilliseconds)) {
        state_.TimeText.clear();  // all 0xFF, or beyond year 9999: unknown
        state_.ReceptionMs = UnknownTime;
        return;
    }
    state_.ReceptionMs = static_cast<std::int64_t>(milliseconds);
    state_.TimeText = UtcText(state_.ReceptionMs);
}

// A text stamp of 20 bytes or more gives its first 19 characters; the
// binary form its instant. Any other stamp leaves the time unknown rather
// than mix in bytes an earlier frame left in the buffer. frame[0] is the
// command byte.
void KissFramer::TakeStamp(const std::uint8_t* frame, std::uint64_t length)
{
    if (length >= TextStampLength) {
        TakeTimeText(frame + 1);
        state_.ReceptionMs = UnknownTime;
        // Our recordings follow the 19 characters with ".mmm" and "Z": UTC
        // with milliseconds.
        const std::uint8_t* more = frame + 1 + TimeTextLength;
        if (length == UtcStampLength && more[0] == '.' && more[4] == 'Z' &&
            std::all_of(more + 1, more + 4, [](std::uint8_t c) { return c >= '0' && c <= '9'; })) {
            const std::int64_t seconds = TimeTextMilliseconds(state_.TimeText);
            if (seconds >= 0) {
                state_.ReceptionMs = seconds + (more[1] - '0') * 100 + (more[2] - '0') * 10 + (more[3] - '0');
            }
        }
    } else if (length == BinaryStampLength) {
        TakeBinaryTime(frame + 1);
    } else {
        state_.TimeText.clear();
        state_.ReceptionMs = UnknownTime;
    }
}

inline void KissFramer::CountStamp(std::uint64_t length)
{
    if (length >= TextStampLength) {
        ++stats_.TextStamps;
    } else if (length == BinaryStampLength) {
        ++stats_.BinaryStamps;
    } else {
        ++stats_.OtherStamps;
    }
}

// From a TNC only data frames (the command's low nibble 0, any port) are
// beacons, and no frame moves the arrival time: a TNC sends no stamps, and
// its other commands (TXDELAY, persistence ...) are other frames.
inline bool KissFramer::StreamBeacon(std::uint8_t first, std::uint64_t length) const
{
    return (first & 0x0F) == 0 && length == BeaconLength;
}

// Frames nobody will read: other frames always; once the store is full
// (and no sink takes beacons), beacons, and stamps, of which only the
// last one's time is kept.
inline bool KissFramer::CountOnly(std::uint8_t first, std::size_t length) const
{
    if (stream_) {
        return !StreamBeacon(first, length) || refuses_;
    }
    if (first == TimestampCommand || length == BeaconLength) {
        return refuses_;
    }
    return true;
}

void KissFramer::MeasureInPlace(const std::uint8_t* bytes, std::size_t length)
{
    state_.FrameLength = length;
    placed_.push_back({bytes, length});
    if (stream_ && !StreamBeacon(bytes[0], length)) {
        ++stats_.OtherFrames;
        ++stats_.OtherLengths[length];
    } else if (bytes[0] == TimestampCommand && !stream_) {
        CountStamp(length);
        lastStamp_ = {bytes, length};
    } else if (length == BeaconLength) {
        ++stats_.Beacons;
        ++stats_.BeaconsNotStored;
        ++refused_;
    } else {
        ++stats_.OtherFrames;
        ++stats_.OtherLengths[length];
    }
}

// Position k of FrameBuffer holds the byte of the latest frame that reaches
// k: the frames measured in place are copied, latest first, only where no
// later frame covers them.
void KissFramer::SettleInPlace()
{
    if (refused_ > 0) {
        sink_.Refused(refused_);
        refused_ = 0;
    }
    if (lastStamp_.Bytes != nullptr) {
        TakeStamp(lastStamp_.Bytes, lastStamp_.Length);
        lastStamp_ = {};
    }
    if (placed_.empty()) {
        return;
    }
    std::uint64_t covered = mode_ == Mode::InFrame ? length_ : 0;  // a frame being written
    for (auto it = placed_.rbegin(); it != placed_.rend() && covered < FrameBufferSize; ++it) {
        if (it->Length <= covered) {
            continue;
        }
        if (it->Bytes != nullptr) {
            const std::uint64_t end = std::min<std::uint64_t>(it->Length, FrameBufferSize);
            std::memcpy(state_.FrameBuffer.data() + 1 + covered, it->Bytes + covered, end - covered);
        }
        covered = it->Length;
    }
    placed_.clear();
}

inline void KissFramer::CompleteFrame()
{
    state_.FrameLength = length_;
    if (!placed_.empty()) {
        placed_.push_back({nullptr, length_});
    }
    if (length_ == 0) {
        ++stats_.EmptyFrames;
        return;
    }
    if (stream_ && !StreamBeacon(state_.FrameBuffer[1], length_)) {
        ++stats_.OtherFrames;
        ++stats_.OtherLengths[length_];
    } else if (state_.FrameBuffer[1] == TimestampCommand && !stream_) {
        CountStamp(length_);
        TakeStamp(state_.FrameBuffer.data() + 1, length_);
        lastStamp_ = {};  // a stamp measured in place before this one is older
    } else if (length_ == BeaconLength) {
        ++stats_.Beacons;
        if (refuses_) {
            sink_.Refused(1);
            ++stats_.BeaconsNotStored;
        } else {
            sink_.Take(state_.FrameBuffer.data() + 1, Heard());
            refuses_ = sink_.Refuses();
        }
    } else {
        ++stats_.OtherFrames;
        ++stats_.OtherLengths[length_];
    }
}

inline void KissFramer::PutRun(const std::uint8_t* bytes, std::size_t count)
{
    if (length_ < FrameBufferSize) {
        const std::size_t room = FrameBufferSize - static_cast<std::size_t>(length_);
        CopyRun(state_.FrameBuffer.data() + 1 + length_, bytes, count < room ? count : room);
    }
    length_ += count;
}

void KissFramer::Feed(const std::uint8_t* data, std::size_t size)
{
    refuses_ = sink_.Refuses();  // changes only when a beacon is taken
    std::size_t i = 0;
    while (i < size) {
        switch (mode_) {
        case Mode::Between:
            if (data[i++] == FEND) {
                mode_ = Mode::InFrame;
                length_ = 0;
                escaped_ = false;
            } else {
                ++stats_.BytesOutside;
                mode_ = Mode::Skipping;
            }
            break;
        case Mode::Skipping: {
            const void* fend = std::memchr(data + i, FEND, size - i);
            if (fend == nullptr) {
                stats_.BytesOutside += size - i;
                i = size;
            } else {
                const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(fend) - data);
                stats_.BytesOutside += at - i;
                i = at + 1;
                mode_ = Mode::Between;
                if (stream_) {  // that FEND opens a frame
                    mode_ = Mode::InFrame;
                    length_ = 0;
                    escaped_ = false;
                }
            }
            break;
        }
        case Mode::InFrame:
            while (i < size) {
                if (escaped_) {
                    const std::uint8_t b = data[i++];
                    escaped_ = false;
                    if (b == TFEND) {
                        Put(FEND);
                        continue;
                    }
                    if (b == TFESC) {
                        Put(FESC);
                        continue;
                    }
                    ++stats_.BadEscapes;
                    Put(FESC);  // an invalid escape stays; b is looked at in turn
                    if (b == FEND) {
                        CompleteFrame();
                        if (stream_) {
                            length_ = 0;  // the FEND opened the next frame
                            continue;
                        }
                        mode_ = Mode::Between;
                        break;
                    }
                    if (b == FESC) {
                        escaped_ = true;
                    } else {
                        Put(b);
                    }
                    continue;
                }
                if (length_ == 0 && data[i] == FEND && stream_) {
                    i += FendRun(data + i, size - i);  // one delimiter, no frame
                    continue;
                }
                if (length_ == 0 && data[i] == FEND) {
                    // Empty frames back to back: the FENDs close and open
                    // them in turn, and an odd count leaves the last closed.
                    const std::size_t fends = FendRun(data + i, size - i);
                    i += fends;
                    state_.FrameLength = 0;
                    stats_.EmptyFrames += (fends + 1) / 2;
                    if (fends % 2 == 1) {
                        mode_ = Mode::Between;
                        break;
                    }
                    continue;
                }
                const std::size_t run = FindSpecial(data + i, size - i);
                if (length_ == 0 && i + run < size && data[i + run] == FEND && CountOnly(data[i], run)) {
                    MeasureInPlace(data + i, run);
                    i += run + 1;
                    if (stream_) {
                        continue;  // the FEND opened the next frame
                    }
                    if (i < size && data[i] == FEND) {
                        ++i;  // the next frame follows at once
                        continue;
                    }
                    mode_ = Mode::Between;
                    break;
                }
                PutRun(data + i, run);
                i += run;
                if (i == size) {
                    break;
                }
                if (data[i++] == FEND) {
                    CompleteFrame();
                    if (stream_) {
                        length_ = 0;  // the FEND opened the next frame
                        continue;
                    }
                    if (i < size && data[i] == FEND) {
                        ++i;  // the next frame follows at once
                        length_ = 0;
                        continue;
                    }
                    mode_ = Mode::Between;
                    break;
                }
                escaped_ = true;
            }
            break;
        }
    }
    SettleInPlace();  // the input is the caller's again
}

void KissFramer::Finish()
{
    if (stream_) {
        // A frame cut off by the end of a stream is not used; what comes
        // next (a new connection) starts after its first FEND.
        length_ = 0;
        escaped_ = false;
        mode_ = Mode::Between;
        return;
    }
    if (mode_ == Mode::InFrame) {
        if (escaped_) {
            ++stats_.BadEscapes;
            Put(FESC);  // a FESC standing last stays
        }
        CompleteFrame();
    }
    mode_ = Mode::Between;
}

}  // namespace velkar
