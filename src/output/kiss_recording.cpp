/*
 * Records received KISS frames to a file. Open or OpenNew picks the file, and Append escapes a
 * timestamp frame and the frame itself into buffer_ and writes both at once. Fail turns any error
 * into text and closes the file, so every Append after a failure returns false. path_ names the
 * file or folder last tried, for the error text.
 */
#include "output/kiss_recording.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "decode/utc_time.h"
#include "intake/kiss_bytes.h"

namespace velkar {

void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length)
{
    // Each byte equal to FEND or FESC becomes FESC followed by TFEND or TFESC, so FEND only ever
    // marks frame edges.
    out += static_cast<char>(FEND);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = frame[i];
        if (b == FEND || b == FESC) {
            out += static_cast<char>(FESC);
            out += static_cast<char>(b == FEND ? TFEND : TFESC);
        } else {
            out += static_cast<char>(b);
        }
    }
    out += static_cast<char>(FEND);
}

std::string LiveLogName(std::int64_t utcMilliseconds)
{
    std::string name = "live-";
    // The blank becomes "-", and the date's "-" and the ":" are dropped, so the name keeps only
    // digits with one "-" between date and time.
    for (char c : UtcText(utcMilliseconds)) {  // "YYYY-MM-DD HH:MM:SS"
        if (c == ' ') {
            name += '-';
        } else if (c != '-' && c != ':') {
            name += c;
        }
    }
    return name + ".kss";
}

bool KissRecording::Fail(const std::string& what, int error)
{
    error_ = what + ": " + (error == platform::NotRegularFile ? std::string("a pipe or socket, whose writes would wait for a reader; a recording goes to a file")
                                                             : platform::ErrorText(error));
    // The file is closed on every failure, and error_ keeps the text.
    Close();
    return false;
}

bool KissRecording::Open(const std::string& path)
{
    Close();
    path_ = path;
    error_.clear();
    frames_ = 0;
    const int error = file_.Open(std::filesystem::u8path(path), platform::Opening::Append, 0644);
    // Appending keeps the frames already recorded in an existing file.
    return error == 0 || Fail(path, error);
}

bool KissRecording::OpenNew(const std::string& folder, std::int64_t utcMilliseconds)
{
    Close();
    error_.clear();
    frames_ = 0;
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::u8path(folder), made);
    if (made) {
        path_ = folder;
        // path_ names the folder that could not be made.
        return Fail(folder, made.value());
    }
    const std::string name = LiveLogName(utcMilliseconds);
    // The name without its 4-character ".kss", so that "-n" can go before it.
    const std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1;; ++n) {
        const std::filesystem::path path =
            std::filesystem::u8path(folder) / (n == 1 ? name : stem + "-" + std::to_string(n) + ".kss");
        const std::u8string utf8 = path.u8string();
        path_.assign(utf8.begin(), utf8.end());
        const int error = file_.Open(path, platform::Opening::AppendNew, 0644);
        if (error == 0) {
            return true;
        }
        // Only a taken name moves on to the next number, up to "-1000"; any other error stops at
        // once.
        if (error != EEXIST || n >= 1000) {
            return Fail(path_, error);
        }
    }
}

bool KissRecording::Append(std::string_view timeText, std::int64_t utcMilliseconds, const std::uint8_t* frame,
                          std::size_t length)
{
    if (!file_.IsOpen()) {
        return false;
    }
    std::uint8_t stamp[UtcStampLength];
    stamp[0] = TimestampCommand;
    for (std::size_t i = 0; i < TimeTextLength; ++i) {
        // A shorter time text is padded with blanks and a longer one is cut, so the text part of
        // the stamp has a fixed length.
        stamp[1 + i] = i < timeText.size() ? static_cast<std::uint8_t>(timeText[i]) : ' ';
    }
    std::size_t stampLength = TextStampLength;
    if (utcMilliseconds >= 0) {
        // The milliseconds become three digits: 1234567 gives 567, written as ".567Z".
        const int ms = static_cast<int>(utcMilliseconds % 1000);
        const std::uint8_t more[] = {'.', static_cast<std::uint8_t>('0' + ms / 100),
                                     static_cast<std::uint8_t>('0' + ms / 10 % 10), static_cast<std::uint8_t>('0' + ms % 10),
                                     'Z'};
        std::memcpy(stamp + TextStampLength, more, sizeof more);
        stampLength = UtcStampLength;
    }
    buffer_.clear();
    AppendKissFrame(buffer_, stamp, stampLength);
    AppendKissFrame(buffer_, frame, length);
    // Where this frame begins: a write that fails is cut back to it, so the
    // recording stays a log of whole frames.
    const std::int64_t before = file_.Size();
    if (const int error = file_.WriteAll(buffer_); error != 0) {
        // A negative size means the size is unknown, and then nothing is cut back.
        if (before >= 0) {
            file_.Truncate(before);
        }
        return Fail(path_, error);
    }
    // Counts the frames written since the last Open or OpenNew.
    ++frames_;
    return true;
}

void KissRecording::Close()
{
    file_.Close();
}

}  // namespace velkar
