#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velkar {

// FEND, the frame with its FEND and FESC bytes escaped, FEND.
void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length);

// "live-YYYYMMDD-HHMMSS.kss" for an instant in milliseconds since 1970 (UTC).
std::string LiveLogName(std::int64_t utcMilliseconds);

// A KISS log written while frames arrive: each frame behind a text stamp of
// its arrival, both handed to the system in one write, so that a program
// killed at any moment leaves at most the frame being written cut off.
class KissRecording {
public:
    KissRecording() = default;
    KissRecording(const KissRecording&) = delete;
    KissRecording& operator=(const KissRecording&) = delete;
    ~KissRecording() { Close(); }

    // Appends to path, created when missing. False with Error() set.
    bool Open(const std::string& path);
    // A new file in folder (made when missing) named for the instant; a name
    // already taken gets "-2", "-3", ... before ".kss".
    bool OpenNew(const std::string& folder, std::int64_t utcMilliseconds);
    // The 19-character time text, with ".mmm" and "Z" after it where its
    // UTC instant is known (utcMilliseconds >= 0), and the unescaped frame
    // (command byte first). False with Error() set; the file then stays closed.
    bool Append(std::string_view timeText, std::int64_t utcMilliseconds, const std::uint8_t* frame,
                std::size_t length);
    void Close();

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    std::uint64_t Frames() const { return frames_; }

private:
    bool Fail(const std::string& what, int error);

    platform::SystemFile file_;
    std::string path_;
    std::string error_;
    std::string buffer_;
    std::uint64_t frames_ = 0;
};

}  // namespace velkar
