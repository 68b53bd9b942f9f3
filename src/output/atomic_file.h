#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velkar {

// Writes a file through a temporary file in the same folder that is renamed
// over the target only when everything was written, so a failed write leaves
// an earlier file of that name whole. A target that is a character device or
// a pipe (/dev/null, /dev/stdout) is written directly; a folder or any other
// kind of file is refused.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be created; see Error().
    bool Open();
    void Write(std::string_view text);
    // Flushes, closes and renames over the target. False on any failure.
    bool Commit();

    const std::string& Path() const { return path_; }
    // The reason of the first failure, as the system words it.
    const std::string& Error() const { return error_; }

private:
    void Fail(int error);
    void Fail(const std::string& reason);
    void Discard();

    std::string path_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    bool direct_ = false;
    std::string error_;
};

// "<path> could not be written: <reason>"
std::string WriteFailureText(const std::string& path, const std::string& reason);

}  // namespace velkar
