#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velkar {

// Writes a file through a temporary file in the same folder that is renamed
// over the target only when everything was written, so a failed write leaves
// an earlier file of that name whole. A target that is a character device or
// a pipe (/dev/null, /dev/stdout) is written directly; a folder or any other
// kind of file is refused.
//
// Replacing keeps what editors keep: the earlier file's permission bits and
// group go to the new file; a symbolic link stays a link and its target gets
// the new contents; an earlier file the user may not write is refused and left
// as it is; where the folder takes no temporary file but the earlier file is
// writable, that file is written in place.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // A stream of any length: written in place, it goes to the file as it
    // comes instead of being held back, so a failure leaves it partial.
    // Call before Open.
    void SetStreaming(bool streaming) { streaming_ = streaming; }
    // Open chose to write the earlier file in place.
    bool InPlace() const { return mode_ == Mode::InPlace; }

    // False when the file cannot be written; see Error().
    bool Open();
    void Write(std::string_view text);
    // Flushes, closes and renames over the target. False on any failure.
    bool Commit();

    const std::string& Path() const { return path_; }
    // The reason of the first failure, as the system words it.
    const std::string& Error() const { return error_; }

private:
    enum class Mode { Replace, Direct, InPlace };

    void Fail(int error);
    void Fail(const std::string& reason);
    void Discard();
    bool OpenTemporary(bool targetExists);
    bool CommitInPlace();

    std::string path_;
    std::filesystem::path target_;  // path_ with its links resolved
    std::filesystem::path tempPath_;
    std::FILE* file_ = nullptr;
    Mode mode_ = Mode::Replace;
    platform::SystemFile earlier_;  // the earlier file, open for writing
    std::string inPlace_;     // what an in-place write puts in the file
    bool streaming_ = false;
    bool truncated_ = false;  // a streaming in-place write has begun
    std::string error_;
};

// "<path> could not be written: <reason>"
std::string WriteFailureText(const std::string& path, const std::string& reason);

}  // namespace velkar
