#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What differs between systems, one implementation per system, chosen by the
// build. Errors are errno values (ENOENT, EACCES, ...), whatever the system.
namespace velkar::platform {

// fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// The characters that end a folder in a path.
bool IsPathSeparator(char c);

// The file a path names once its symbolic links are followed; the last link of
// a chain may name a file not made yet. 0 or an error.
int ResolveLinks(std::filesystem::path& path);

// A character device or a pipe (/dev/null, NUL, a FIFO): written as it is,
// with nothing to replace.
bool IsDeviceOrPipe(const std::filesystem::path& path);

// Returned by SystemFile::Open(Existing) for a folder, FIFO, device, ...
constexpr int NotRegularFile = -1;

enum class Opening {
    Existing,  // an existing regular file, for writing; never waits on a FIFO, never through a last link
    New,       // a new file; EEXIST where the name is taken
    Append,    // for appending, made when missing; never waits, and a FIFO or socket is NotRegularFile
    AppendNew, // a new file for appending; EEXIST where the name is taken
};

// A file open at the system's level.
class SystemFile {
public:
    SystemFile() = default;
    ~SystemFile();
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    // 0, NotRegularFile or an error. Permission bits where the system has them.
    int Open(const std::filesystem::path& path, Opening how, unsigned permissions = 0666);
    bool IsOpen() const;
    // Gives this new file the earlier file's permission bits and group, where
    // the system keeps them per file; where the group is not ours to give, its
    // members get no more than everybody else.
    void TakeRightsOf(const SystemFile& earlier);
    // The size, or -1.
    std::int64_t Size() const;
    int Truncate(std::int64_t size);
    // All of text (at the end for an appending file), or an error.
    int WriteAll(std::string_view text);
    int Sync();
    int Close();
    // A stdio stream for writing that owns the file from now on; nullptr
    // where the system cannot make one. The file is closed here either way.
    std::FILE* ToStream();

private:
    std::intptr_t handle_ = -1;
    bool append_ = false;
};

// Flushes a written stream to the disk; 0 or an error.
int SyncStream(std::FILE* stream);

// Puts a finished temporary file in the place of target, in one step where
// the system can; an earlier target keeps its attributes. 0 or an error.
int MoveOver(const std::filesystem::path& temporary, const std::filesystem::path& target);

// The stream is a terminal (where a progress line may redraw itself).
bool IsTerminal(std::FILE* stream);

// Bytes written go out as they are, "\n" included.
void UseBinaryOutput(std::FILE* stream);

// The program's arguments after its name, in UTF-8 whatever the system's
// code page.
std::vector<std::string> Arguments(int argc, char** argv);

// One name for every spelling the system takes for one file, made or not
// yet: the absolute path, resolved as far as it exists; on Windows also
// letters of one case, no trailing dots or blanks on a name, short 8.3
// names made long and no "\\?\" prefix.
std::string ComparableName(const std::filesystem::path& path);

// A name the system keeps for a device in every folder, whatever its
// extension: on Windows CON, PRN, AUX, COM1-9, LPT1-9 (and CONIN$, CONOUT$);
// never NUL, which takes what is written as /dev/null does. None elsewhere.
bool IsReservedDeviceName(const std::filesystem::path& path);

// What std::cout and std::cerr write in UTF-8 reaches a console as the
// same characters, whatever its code page (Windows); call before writing.
void UseUtf8Console();

// Which file an open file or a path is, whatever its name.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file a path names, its links followed; none where it names nothing.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// The file, pipe or terminal standard output writes to; none for the null
// device (where any number of outputs may go) or where it is not known.
std::optional<FileIdentity> StandardOutputIdentity();

// The system's wording of an error value.
std::string ErrorText(int error);

// The calling thread yields the processor to the process's other threads
// (and to other programs) whenever they have work: for bulk work that must
// not slow what answers quickly.
void RunThisThreadInBackground();

// A zeroed block for a large table read at random, in the system's large
// pages where it offers them (fewer misses of the address cache); null when
// no memory is left. Given back with FreeLargeBlock and the same size.
void* ZeroedLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes);

}  // namespace velkar::platform
