/*
 * Gives the host one set of file, directory, command-line and signal functions, with a Windows
 * half on the wide-character C runtime and a POSIX half that passes UTF-8 paths straight to the
 * system. On Windows each function that takes a path converts it with WidePath first, and an empty
 * result counts as failure before a file call is made. MakeDirectories, Utf8CommandLine and
 * InterruptSignal sit above both halves. The state kept between calls is one signal number, which
 * the handler installed by CatchInterrupts writes and InterruptSignal reads.
 */
#include "PortableFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cwchar>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace tsphost {

#if defined(_WIN32)

namespace {

constexpr std::size_t kMaxPath = MAX_PATH;

// Converts in two passes, one to learn the length and one to fill the string. MB_ERR_INVALID_CHARS
// makes malformed UTF-8 fail instead of being replaced, so a bad path comes back empty and cannot
// name some other file.
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0],
                        length);
    return wide;
}

bool HasPrefix(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

} // namespace

// When the full path cannot be worked out, the converted but relative path is returned, and the
// file call that follows reports the error. Empty means the input was empty or not UTF-8.
std::wstring WidePath(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty() || HasPrefix(wide, L"\\\\?\\"))
        return wide;
    // One spelling per file, whatever its separators, and the form the long-path prefix requires.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    // The sizing call counts the closing null and the filling call does not: for C:\a they give 5
    // and 4. A second result as large as the first means the path grew in between, for instance
    // after a change of the current directory.
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
    if (written == 0 || written >= length)
        return wide;
    full.resize(written);
    // MAX_PATH includes the closing null, so 259 characters is the longest path that goes without
    // the prefix.
    if (full.size() < kMaxPath)
        return full;
    // A network path has its own prefixed form: \\server\share becomes \\?\UNC\server\share, which
    // is why its two leading backslashes are cut.
    if (HasPrefix(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string Utf8Text(const std::wstring& text) {
    if (text.empty())
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr,
                        nullptr);
    return utf8;
}

int OpenFile(const std::string& path, int flags, int mode) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        // No runtime call has set errno yet, so it is set here: ENOENT for an empty path, as open
        // would give, and EINVAL for one that is not UTF-8.
        errno = path.empty() ? ENOENT : EINVAL;
        return -1;
    }
    // The runtime knows just read and write permission, so the owner's write bit decides: 0644
    // makes a writable file, 0444 a read-only one.
    const int permission = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, permission);
}

int CloseFile(int fd) {
    return _close(fd);
}

std::int64_t ReadSome(int fd, void* data, std::size_t size) {
    // _read takes a 32-bit count and returns an int, so a call is capped at 1 GiB to keep its
    // result from turning negative.
    const unsigned int chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
    return _read(fd, data, chunk);
}

std::int64_t WriteSome(int fd, const void* data, std::size_t size) {
    const unsigned int chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
    return _write(fd, data, chunk);
}

std::int64_t ReadAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    // Seeking and reading are two steps here, unlike pread, so threads that share a descriptor
    // must take turns.
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ReadSome(fd, data, size);
}

std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return WriteSome(fd, data, size);
}

bool TruncateFile(int fd, std::int64_t size) {
    return _chsize_s(fd, size) == 0;
}

std::int64_t SeekFile(int fd, std::int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

// A failed stat for whatever reason, such as a denied parent folder, comes out as Missing, not
// just an absent file.
PathKind KindOfPath(const std::string& path) {
    const std::wstring wide = WidePath(path);
    struct _stat64 st {};
    if (wide.empty() || _wstat64(wide.c_str(), &st) != 0)
        return PathKind::Missing;
    if ((st.st_mode & _S_IFMT) == _S_IFDIR)
        return PathKind::Directory;
    return (st.st_mode & _S_IFMT) == _S_IFREG ? PathKind::File : PathKind::Other;
}

std::int64_t FileSize(int fd) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    return st.st_size;
}

bool MakeDirectory(const std::string& path) {
    const std::wstring wide = WidePath(path);
    return !wide.empty() && _wmkdir(wide.c_str()) == 0;
}

bool RemovePath(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty())
        return false;
    // _wremove deletes files but not folders, so a folder goes to _wrmdir, which refuses one that
    // is not empty.
    if (KindOfPath(path) == PathKind::Directory)
        return _wrmdir(wide.c_str()) == 0;
    return _wremove(wide.c_str()) == 0;
}

bool IsReadable(const std::string& path) {
    const std::wstring wide = WidePath(path);
    return !wide.empty() && _waccess(wide.c_str(), 4) == 0;
}

bool IsWritable(const std::string& path) {
    const std::wstring wide = WidePath(path);
    return !wide.empty() && _waccess(wide.c_str(), 2) == 0;
}

void SetBinaryMode(int fd) {
    _setmode(fd, _O_BINARY);
}

bool IsTerminal(int fd) {
    return _isatty(fd) != 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    // argv is in the process code page and may have lost characters already, so the wide command
    // line is split again. The array and its strings are one block, released by the single
    // LocalFree.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8Text(wide[i]));
    LocalFree(wide);
    return arguments;
}

#else

int OpenFile(const std::string& path, int flags, int mode) {
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int CloseFile(int fd) {
    return ::close(fd);
}

std::int64_t ReadSome(int fd, void* data, std::size_t size) {
    return ::read(fd, data, size);
}

std::int64_t WriteSome(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

std::int64_t ReadAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    // pread leaves the descriptor's position where it was.
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

bool TruncateFile(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

std::int64_t SeekFile(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

std::int64_t FileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool MakeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool RemovePath(const std::string& path) {
    // remove handles both cases itself: it unlinks a file and calls rmdir for a folder.
    return ::remove(path.c_str()) == 0;
}

bool IsReadable(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

bool IsWritable(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

void SetBinaryMode(int) {}

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

#endif

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    const PathKind kind = KindOfPath(path);
    if (kind != PathKind::Missing)
        return kind == PathKind::Directory;
    // The parent first; a root or a drive has none to make.
    const std::size_t slash = path.find_last_of("/\\", path.find_last_not_of("/\\"));
    // For a/b// the trailing separators are skipped, the slash at index 1 is found and the parent
    // is a. In /a the slash is at 0, and in C:\a it follows a colon, so neither recurses. Each
    // parent is shorter than its path, which ends the recursion.
    if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
        const std::string parent = path.substr(0, slash);
        if (KindOfPath(parent) == PathKind::Missing && !MakeDirectories(parent))
            return false;
    }
    if (MakeDirectory(path))
        return true;
    // Another process may have made it meanwhile; otherwise the caller reports why it failed.
    const int err = errno;
    // This check may overwrite errno, hence the copy taken before it.
    if (KindOfPath(path) == PathKind::Directory)
        return true;
    errno = err;
    return false;
}

// m_Argv points into the strings of m_Arguments, so those must stay unchanged once it is filled.
// It has no closing null entry; a parser has to go by Count().
Utf8CommandLine::Utf8CommandLine(int argc, char** argv) : m_Arguments(CommandLineArguments(argc, argv)) {
    SetBinaryMode(1);
    SetBinaryMode(2);
    for (const std::string& argument : m_Arguments)
        m_Argv.push_back(argument.c_str());
}

namespace {

// volatile sig_atomic_t is a type that a signal handler may portably write while the main code
// reads it.
volatile std::sig_atomic_t g_iInterruptSignal = 0;

extern "C" void NoteInterrupt(int signal) {
    g_iInterruptSignal = signal;
}

} // namespace

void CatchInterrupts() {
#if defined(_WIN32)
    std::signal(SIGINT, NoteInterrupt);
    std::signal(SIGTERM, NoteInterrupt);
#else
    // Without SA_RESTART a read waiting on a pipe returns, and the ingest can end.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int InterruptSignal() {
    return static_cast<int>(g_iInterruptSignal);
}

} // namespace tsphost
