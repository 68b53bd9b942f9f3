/*
 * Gives the platform layer its Windows form on top of Win32 calls, returning failures as errno
 * values through ErrnoOf so callers see the same codes on every platform. SystemFile holds a Win32
 * HANDLE in an integer; -1 means closed, which is what IsOpen compares against. The expected order
 * is Open, then WriteAll, Truncate and Sync, and finally either Close or ToStream, which hands the
 * handle over to a C runtime stream. MoveOver puts a finished temporary file in place of its
 * target and keeps the target's attributes. Other calls identify files by volume serial and file
 * index, detect consoles, and read the arguments as UTF-8.
 */
#include "platform/platform.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text.h"

#ifndef REPLACEFILE_IGNORE_ACL_ERRORS
// Defines the flag only where the Windows headers in use do not, so the ReplaceFileW call in
// MoveOver compiles either way.
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004
#endif

namespace velkar::platform {

namespace fs = std::filesystem;

namespace {

HANDLE Handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The errno value that says what a Windows error code says.
int ErrnoOf(DWORD error)
{
    // Several codes share one errno, so a file locked by another process (sharing violation) shows
    // as EACCES. Any code not listed becomes EIO.
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return EISDIR;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}

int LastError()
{
    // Must be called straight after the failing Win32 call, because a later call on the same
    // thread can overwrite the last-error value.
    return ErrnoOf(::GetLastError());
}

}  // namespace

using windows::Absolute;
using windows::Utf8;

std::FILE* OpenFile(const std::string& utf8Path, const char* mode)
{
    // Widens the mode one char at a time, which holds for plain ASCII modes such as "ab", giving
    // L"ab". u8path makes a UTF-8 name reach _wfopen intact.
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return ::_wfopen(fs::u8path(utf8Path).c_str(), wideMode.c_str());
}

bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

int ResolveLinks(fs::path&)
{
    // The path is left unchanged.
    return 0;  // a link is replaced as the file it is
}

bool IsDeviceOrPipe(const fs::path& path)
{
    // A named pipe is never opened to look: that would take one of its instances.
    const std::wstring& name = path.native();
    const auto separator = [&name](std::size_t i) { return name[i] == L'\\' || name[i] == L'/'; };
    if (name.size() > 9 && separator(0) && separator(1) && name[2] == L'.' && separator(3) &&
        ::_wcsnicmp(name.c_str() + 4, L"pipe", 4) == 0 && separator(8)) {
        return true;
    }
    // NUL, CON and the like are devices in every folder.
    const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A path that cannot be opened, missing or refused, is not counted as a device.
        return false;
    }
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    return type == FILE_TYPE_CHAR;
}

SystemFile::~SystemFile()
{
    Close();
}

int SystemFile::Open(const fs::path& path, Opening how, unsigned)
{
    // A SystemFile already open is closed before it is reused.
    Close();
    // Write-protected is refused for every user, as Windows itself does.
    if (how == Opening::Existing) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return EACCES;
        }
    }
    DWORD disposition = OPEN_EXISTING;
    switch (how) {
    case Opening::Existing: disposition = OPEN_EXISTING; break;
    // CREATE_NEW fails when the path already exists, and ErrnoOf turns that into EEXIST; Append
    // creates the file or opens it.
    case Opening::New:
    case Opening::AppendNew: disposition = CREATE_NEW; break;
    case Opening::Append: disposition = OPEN_ALWAYS; break;
    }
    // Sharing read, write and delete lets other readers, and a later replacement of this path,
    // proceed while the handle is open.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    append_ = how == Opening::Append || how == Opening::AppendNew;
    // An existing path that opens as a console, pipe or device is closed again and reported as
    // NotRegularFile.
    if (how == Opening::Existing && ::GetFileType(file) != FILE_TYPE_DISK) {
        Close();
        return NotRegularFile;
    }
    return 0;
}

bool SystemFile::IsOpen() const
{
    return Handle(handle_) != INVALID_HANDLE_VALUE;
}

void SystemFile::TakeRightsOf(const SystemFile&)
{
    // ReplaceFile gives the new file the earlier one's attributes and rights.
}

std::int64_t SystemFile::Size() const
{
    LARGE_INTEGER size{};
    // Gives -1 when the size cannot be read, including when no file is open.
    return ::GetFileSizeEx(Handle(handle_), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

int SystemFile::Truncate(std::int64_t size)
{
    LARGE_INTEGER to{};
    to.QuadPart = size;
    // Moves the file pointer to size and cuts the file there. The pointer stays at size, so a
    // non-append write goes on from there; Truncate(0) makes the file empty and writes start at 0.
    if (!::SetFilePointerEx(Handle(handle_), to, nullptr, FILE_BEGIN) || !::SetEndOfFile(Handle(handle_))) {
        return LastError();
    }
    return 0;
}

int SystemFile::WriteAll(std::string_view text)
{
    // In append mode, one seek to the end is made per call, not per chunk.
    if (append_) {
        const LARGE_INTEGER none{};
        if (!::SetFilePointerEx(Handle(handle_), none, nullptr, FILE_END)) {
            return LastError();
        }
    }
    while (!text.empty()) {
        // WriteFile takes a DWORD count, so the text goes in pieces of at most 1 GiB; 3 GiB takes
        // three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(Handle(handle_), text.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        // A successful write of zero bytes would loop forever, so it is reported as a full disk.
        if (written == 0) {
            return ENOSPC;
        }
        text.remove_prefix(written);
    }
    return 0;
}

int SystemFile::Sync()
{
    return ::FlushFileBuffers(Handle(handle_)) ? 0 : LastError();
}

int SystemFile::Close()
{
    if (!IsOpen()) {
        return 0;
    }
    const bool closed = ::CloseHandle(Handle(handle_));
    // Reset even when CloseHandle fails, so a second Close or the destructor does not close the
    // handle again.
    handle_ = -1;
    return closed ? 0 : LastError();
}

std::FILE* SystemFile::ToStream()
{
    // Precondition: the file is open. If this fails, the handle is closed and the SystemFile is
    // left closed.
    const int fd = ::_open_osfhandle(handle_, _O_WRONLY | _O_BINARY | (append_ ? _O_APPEND : 0));
    if (fd < 0) {
        Close();
        return nullptr;
    }
    handle_ = -1;  // the descriptor owns it now
    std::FILE* stream = ::_fdopen(fd, append_ ? "ab" : "wb");
    if (stream == nullptr) {
        // Closing the descriptor also closes the OS handle. errno is saved around _close so the
        // caller sees why _fdopen failed.
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return stream;
}

int SyncStream(std::FILE* stream)
{
    // Flushes only what the OS holds. Data still in the stream's own buffer is not included, so
    // fflush it first.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    return ::FlushFileBuffers(handle) ? 0 : LastError();
}

int MoveOver(const fs::path& temporary, const fs::path& target)
{
    // Whole paths: ReplaceFile may not take relative ones.
    const fs::path from = Absolute(temporary), to = Absolute(target);
    // Records both whether a target exists and which attributes to restore afterwards.
    const DWORD earlier = ::GetFileAttributesW(to.c_str());
    // ReplaceFileW takes the file being replaced first. The flags let it succeed even when
    // attributes or ACLs cannot be merged.
    const bool replaced = earlier != INVALID_FILE_ATTRIBUTES &&
                          ::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                                         nullptr);
    // Else no earlier file, or one that ReplaceFile cannot take (another volume).
    if (!replaced && !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError();
    }
    if (earlier != INVALID_FILE_ATTRIBUTES) {
        // Not every way of replacing carries these over.
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD now = ::GetFileAttributesW(to.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & Kept) != (earlier & Kept)) {
            // Copies the earlier kept bits over the current ones. Earlier HIDDEN|ARCHIVE and now
            // ARCHIVE gives HIDDEN|ARCHIVE. NORMAL is valid only on its own, so it is removed and
            // used only when nothing else is left.
            const DWORD wanted = ((now & ~Kept) | (earlier & Kept)) & ~FILE_ATTRIBUTE_NORMAL;
            ::SetFileAttributesW(to.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
        }
    }
    return 0;
}

bool IsTerminal(std::FILE* stream)
{
    // A console, not any character device (NUL is one too).
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    // GetConsoleMode succeeds only on console handles, so output sent to a file, a pipe or NUL
    // gives false.
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void UseBinaryOutput(std::FILE* stream)
{
    // Flushes first so that text already buffered goes out under the old mode. After the switch,
    // '\n' is no longer written as "\r\n".
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    int count = 0;
    // The command line is parsed again from its wide form, because argv uses the ANSI code page
    // and loses characters outside it. Element 0, the program, is skipped both here and in the
    // fallback.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

std::string ErrorText(int error)
{
    // error is an errno value, as returned by the functions here.
    return std::generic_category().message(error);
}

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    // Only disk files get an identity. GetStdHandle can give null when the process has no standard
    // output.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    // Volume serial plus a 64-bit file index; nFileIndexHigh 1 and nFileIndexLow 5 give index
    // 4294967301. Two paths with equal identities are the same file, hard links included.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const fs::path& path)
{
    // Opened to read nothing: never an instance of a named pipe.
    if (IsDeviceOrPipe(path)) {
        return std::nullopt;
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well. A failed open reaches
    // IdentityOfHandle as INVALID_HANDLE_VALUE and gives no identity.
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::optional<FileIdentity> identity = IdentityOfHandle(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    return identity;
}

std::optional<FileIdentity> StandardOutputIdentity()
{
    // Comparing this with IdentityOf(path) tells whether standard output is that very file;
    // consoles and pipes give none.
    return IdentityOfHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void RunThisThreadInBackground()
{
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

void* ZeroedLargeBlock(std::size_t bytes)
{
    // Large pages need a right that users seldom hold: ordinary ones.
    return std::calloc(1, bytes);
}

void FreeLargeBlock(void* block, std::size_t)
{
    std::free(block);
}

}  // namespace velkar::platform
