#include "support/Command.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <system_error>

#include <windows.h>

#include "PortableFile.h"
#else
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace tsptest {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if !defined(_WIN32)
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}
#endif

#if defined(_WIN32)

// Arguments quoted as the C runtime splits them again.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE Inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::wstring name = path == "/dev/null" ? std::wstring(L"NUL") : tsphost::WidePath(path);
    return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinPath) {
    const std::string base = ::testing::TempDir() + "cmd_" + std::to_string(GetCurrentProcessId());
    const std::string outPath = base + ".out", errPath = base + ".err";
    std::wstring commandLine = Quoted(tsphost::WidePath(program));
    for (const auto& a : args) {
        int length = MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (length > 0)
            MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), &wide[0], length);
        commandLine += L" " + Quoted(wide);
    }
    CommandResult result;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(stdinPath, false);
    startup.hStdOutput = Inheritable(outPath, true);
    startup.hStdError = Inheritable(errPath, true);
    PROCESS_INFORMATION process{};
    const std::wstring application = tsphost::WidePath(program);
    const BOOL started = CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            result.exitCode = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    tsphost::RemovePath(outPath);
    tsphost::RemovePath(errPath);
    return result;
}

ScratchDir::ScratchDir(const std::string& name)
    : m_path(::testing::TempDir() + "scratch_" + std::to_string(GetCurrentProcessId()) + "_" + name) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
    tsphost::MakeDirectory(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
}

#else

} // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinPath) {
    const std::string base = ::testing::TempDir() + "cmd_" + std::to_string(::getpid());
    const std::string outPath = base + ".out", errPath = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    CommandResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    ::remove(outPath.c_str());
    ::remove(errPath.c_str());
    return result;
}

ScratchDir::ScratchDir(const std::string& name)
    : m_path(::testing::TempDir() + "scratch_" + std::to_string(::getpid()) + "_" + name) {
    ::nftw(m_path.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    ::mkdir(m_path.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
    ::nftw(m_path.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

#endif

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tsptest
