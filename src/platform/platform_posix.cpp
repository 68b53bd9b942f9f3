/*
 * Implements the platform calls with POSIX and std::filesystem, handing UTF-8 paths to the system
 * unchanged and reporting errno values. The Windows-only calls (reserved device names, console
 * conversion) do nothing here. SystemFile keeps a file descriptor in an intptr_t: Open closes any
 * earlier file first, and ToStream hands the descriptor to a FILE*, leaving the SystemFile closed.
 * On Linux, ZeroedLargeBlock uses an aligned anonymous mapping, and elsewhere calloc, so each
 * block must go back through the FreeLargeBlock of the same build.
 */
#include "platform/platform.h"

#include <cerrno>
#include <system_error>

#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::platform {

namespace fs = std::filesystem;

namespace {

// As many links as the system follows in one path.
constexpr int MaxLinks = 40;

int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

}  // namespace

std::FILE* OpenFile(const std::string& utf8Path, const char* mode)
{
    return std::fopen(utf8Path.c_str(), mode);
}

bool IsPathSeparator(char c)
{
    return c == '/';
}

int ResolveLinks(fs::path& path)
{
    // Follows one link per pass; a path that is not a link, or whose status cannot be read, ends
    // the walk with 0, so the last link may name a file not made yet.
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            return 0;
        }
        // After MaxLinks links the chain is taken as a loop, and ELOOP is returned as the system
        // would.
        if (hops == MaxLinks) {
            return ELOOP;
        }
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) {
            return ec.value();
        }
        // A relative target is resolved against the link's own folder, e.g. link /a/b to ../c
        // gives /a/../c, left unnormalised.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

std::string ComparableName(const fs::path& path)
{
    std::error_code ec;
    // weakly_canonical resolves the part that exists and appends the rest; on failure the path is
    // used as given.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.string() : canonical.string();
}

bool IsReservedDeviceName(const fs::path&)
{
    return false;
}

void UseUtf8Console()
{
}

bool IsDeviceOrPipe(const fs::path& path)
{
    std::error_code ec;
    // A status error leaves an unknown status, so the answer is then false.
    const fs::file_status status = fs::status(path, ec);
    return fs::is_character_file(status) || fs::is_fifo(status);
}

SystemFile::~SystemFile()
{
    Close();
}

int SystemFile::Open(const fs::path& path, Opening how, unsigned permissions)
{
    Close();
    int flags = O_WRONLY | O_CLOEXEC;
    switch (how) {
    // O_NONBLOCK keeps a FIFO from blocking the open; O_NOFOLLOW makes the open fail when the last
    // component is a link.
    case Opening::Existing: flags |= O_NONBLOCK | O_NOCTTY | O_NOFOLLOW; break;
    case Opening::New: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case Opening::Append: flags |= O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY; break;
    case Opening::AppendNew: flags |= O_CREAT | O_EXCL | O_APPEND; break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0) {
        // ENXIO here comes from a FIFO opened without waiting while nothing reads it.
        return how == Opening::Append && errno == ENXIO ? NotRegularFile : errno;  // a FIFO nobody reads
    }
    handle_ = fd;
    append_ = how == Opening::Append || how == Opening::AppendNew;
    if (how == Opening::Existing) {
        // Non-blocking in case a pipe took the file's place meanwhile.
        struct stat st {};
        // Anything but a regular file is closed and reported as NotRegularFile; a regular file
        // goes back to blocking writes.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Close();
            return NotRegularFile;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (how == Opening::Append) {
        // Opened without waiting; a pipe or socket, whose writes wait for
        // a reader, is refused.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            Close();
            return NotRegularFile;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return 0;
}

bool SystemFile::IsOpen() const
{
    return handle_ >= 0;
}

void SystemFile::TakeRightsOf(const SystemFile& earlier)
{
    struct stat st {};
    if (!IsOpen() || ::fstat(Fd(earlier.handle_), &st) != 0) {
        return;  // the new file keeps the rights it was made with
    }
    mode_t mode = st.st_mode & 0777;
    // When the earlier group cannot be given, the group bits are replaced by the others' bits,
    // e.g. 0764 becomes 0744.
    if (::fchown(Fd(handle_), static_cast<uid_t>(-1), st.st_gid) != 0) {
        mode = (mode & 0707) | ((mode & 07) << 3);
    }
    (void)::fchmod(Fd(handle_), mode);
}

std::int64_t SystemFile::Size() const
{
    struct stat st {};
    return ::fstat(Fd(handle_), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

int SystemFile::Truncate(std::int64_t size)
{
    return ::ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SystemFile::WriteAll(std::string_view text)
{
    while (!text.empty()) {
        // A write may take only part of the text; the loop sends the rest and retries after an
        // interrupting signal.
        const ssize_t written = ::write(Fd(handle_), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes with text left is reported as ENOSPC, so the loop cannot spin
            // forever.
            return written < 0 ? errno : ENOSPC;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int SystemFile::Sync()
{
    return ::fsync(Fd(handle_)) == 0 ? 0 : errno;
}

int SystemFile::Close()
{
    if (!IsOpen()) {
        return 0;
    }
    const int closed = ::close(Fd(handle_));
    // The handle is marked closed even when close fails, so a second Close or the destructor never
    // closes it again.
    handle_ = -1;
    return closed == 0 ? 0 : errno;
}

std::FILE* SystemFile::ToStream()
{
    // On success the FILE* owns the descriptor; on failure it is closed here with errno kept for
    // the caller, and either way the handle is cleared.
    std::FILE* stream = ::fdopen(Fd(handle_), append_ ? "ab" : "wb");
    if (stream == nullptr) {
        const int error = errno;
        Close();
        errno = error;
    }
    handle_ = -1;
    return stream;
}

int SyncStream(std::FILE* stream)
{
    return ::fsync(::fileno(stream)) == 0 ? 0 : errno;
}

int MoveOver(const fs::path& temporary, const fs::path& target)
{
    std::error_code ec;
    fs::rename(temporary, target, ec);
    return ec.value();
}

bool IsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void UseBinaryOutput(std::FILE*) {}

std::vector<std::string> Arguments(int argc, char** argv)
{
    // argv holds the system's bytes, taken as they are; argv[0], the program's name, is skipped.
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

std::optional<FileIdentity> IdentityOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> StandardOutputIdentity()
{
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0) {
        return std::nullopt;
    }
    struct stat null {};
    // Standard output on /dev/null is recognised by its device number and reported as none.
    if (S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void RunThisThreadInBackground()
{
#ifdef __linux__
    // Linux gives each thread its own nice value; the lowest weight still
    // runs whenever the processor is free.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#endif
}

#ifdef __linux__
namespace {
constexpr std::size_t LargePage = std::size_t(2) << 20;
}

void* ZeroedLargeBlock(std::size_t bytes)
{
    // Mapped with a large page's worth to spare, cut to a start on a large
    // page, the spare given back.
    void* mapped = ::mmap(nullptr, bytes + LargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    auto* first = static_cast<char*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(first);
    // Rounds the start up to the next 2 MiB boundary, e.g. address 0x1000 gives an offset of
    // 0x1FF000, and an aligned address gives 0.
    char* block = first + ((LargePage - address % LargePage) % LargePage);
    if (block > first) {
        ::munmap(first, static_cast<std::size_t>(block - first));
    }
    char* end = block + bytes;
    char* mappedEnd = first + bytes + LargePage;
    // What lies past block + bytes is unmapped too, so exactly bytes stay mapped and
    // FreeLargeBlock can unmap with the same size.
    if (mappedEnd > end) {
        ::munmap(end, static_cast<std::size_t>(mappedEnd - end));
    }
    ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint: without it, small pages
    // Anonymous mappings start zeroed, so the block needs no clearing.
    return block;
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (block != nullptr) {
        ::munmap(block, bytes);
    }
}
#else
void* ZeroedLargeBlock(std::size_t bytes)
{
    // calloc gives zeroed memory or null, and the block must go back through free.
    return std::calloc(1, bytes);
}

void FreeLargeBlock(void* block, std::size_t)
{
    std::free(block);
}
#endif

}  // namespace velkar::platform
