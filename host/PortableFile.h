#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>

// File access by UTF-8 path with POSIX-style descriptors, the same on every platform. Files open in
// binary mode and are not inherited by child processes. On Windows a path is converted to UTF-16 and made
// absolute, with the long-path prefix once it is longer than MAX_PATH.
namespace tsphost {

// flags from <fcntl.h>: O_RDONLY, O_WRONLY, O_RDWR with O_CREAT, O_TRUNC, O_EXCL. -1 and errno on failure.
int OpenFile(const std::string& path, int flags, int mode = 0644);
int CloseFile(int fd);
// Whole transfers but for the end of the file; -1 and errno on failure. On Windows ReadAt and WriteAt
// move the descriptor's position.
std::int64_t ReadSome(int fd, void* data, std::size_t size);
std::int64_t WriteSome(int fd, const void* data, std::size_t size);
std::int64_t ReadAt(int fd, void* data, std::size_t size, std::int64_t offset);
std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset);
bool TruncateFile(int fd, std::int64_t size);
// whence from <cstdio>: SEEK_SET, SEEK_CUR, SEEK_END. The new position, or -1 and errno.
std::int64_t SeekFile(int fd, std::int64_t offset, int whence);

enum class PathKind { Missing, File, Directory, Other };
PathKind KindOfPath(const std::string& path);
// The size of an open regular file; -1 for anything else (a pipe, a terminal, a directory).
std::int64_t FileSize(int fd);
bool MakeDirectory(const std::string& path);
// The folder and every missing folder above it; true when it is there at the end.
bool MakeDirectories(const std::string& path);
// A file, or a folder that is empty.
bool RemovePath(const std::string& path);
bool IsReadable(const std::string& path);
bool IsWritable(const std::string& path);

// Standard input and output carry bytes, not text.
void SetBinaryMode(int fd);
bool IsTerminal(int fd);
// From here on SIGINT and SIGTERM only note that a stop was asked for; a blocking read they come
// during returns. InterruptSignal is the signal that came, 0 while none has.
void CatchInterrupts();
int InterruptSignal();

// The command line as UTF-8, whatever code page the process runs in.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// What a command's main starts with: standard output and error in binary mode, so that its bytes are
// the same on every platform, and the arguments as UTF-8 in the argc/argv form parsers take.
class Utf8CommandLine {
public:
    Utf8CommandLine(int argc, char** argv);
    int Count() const { return static_cast<int>(m_Argv.size()); }
    const char* const* Argv() const { return m_Argv.data(); }

private:
    std::vector<std::string> m_Arguments;
    std::vector<const char*> m_Argv;
};

#if defined(_WIN32)
// The path as the wide-character file functions want it; empty if it is not UTF-8.
std::wstring WidePath(const std::string& path);
std::string Utf8Text(const std::wstring& text);
#endif

} // namespace tsphost
