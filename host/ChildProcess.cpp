/*
 * Runs a batch of commands as child processes, a limited number at once, and finds the path of the
 * running program. Each platform has its own version of both functions around the same loop: start
 * children while there is room, wait until one ends, report it through done, and go round again.
 * Commands start in list order but are reported as they end, so each child is kept with its
 * command's index. A signal handler shares g_iStopSignal with the loop: once it is set nothing
 * more is started, and the loop goes on until the started children have ended.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tsphost {

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The first call measures and the second fills. The length is passed explicitly, so n counts
    // no terminating zero.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Quoted as the C runtime splits a command line: backslashes count only before a quote.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
    if (!line->empty())
        *line += L' ';
    // An argument without blanks or quotes goes in unchanged, its backslashes too, since no quote
    // follows them. An empty one must still be quoted, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote: one
        // backslash and a quote become three backslashes and a quote. Before another character the
        // run is written as counted.
        line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    // The closing quote comes next, so a trailing run is doubled; otherwise its last backslash
    // would escape that quote.
    line->append(2 * backslashes, L'\\');
    *line += L'"';
}

// The caller owns the returned handle; null means the process did not start. The command must hold
// at least its program, used both as the application name and as the first word of the line.
HANDLE Start(const std::vector<std::string>& command) {
    std::wstring line;
    for (const auto& arg : command)
        AppendQuoted(&line, Wide(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const std::wstring program = Wide(command[0]);
    // CreateProcessW may write into the command line, hence the mutable buffer. TRUE passes on the
    // inheritable handles.
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

} // namespace

std::string OwnExecutable(const char* argv0) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A result as large as the buffer means the path was cut off.
    if (n == 0 || n >= path.size())
        return argv0;
    path.resize(n);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

namespace {

volatile std::sig_atomic_t g_iStopSignal = 0;

extern "C" void NoteStop(int signal) {
    g_iStopSignal = signal;
    // The C runtime restores the default action before it calls a handler; without this line a
    // second Ctrl+C would end the process.
    std::signal(signal, NoteStop);
}

} // namespace

int RunCommands(const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, int)>& done) {
    // A console's Ctrl+C reaches every process attached to it, the children too: here it only stops
    // the batch from starting more.
    g_iStopSignal = 0;
    const auto previousInt = std::signal(SIGINT, NoteStop);
    const auto previousTerm = std::signal(SIGTERM, NoteStop);
    // One wait covers at most MAXIMUM_WAIT_OBJECTS processes.
    const std::size_t limit = static_cast<std::size_t>(jobs < 1                      ? 1
                                                       : jobs > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS
                                                                                     : jobs);
    // The two vectors are parallel: the handle at i belongs to command index[i], so both must
    // change together.
    std::vector<HANDLE> running;
    std::vector<std::size_t> index;
    std::size_t next = 0;
    while (next < commands.size() || !running.empty()) {
        while (g_iStopSignal == 0 && next < commands.size() && running.size() < limit) {
            if (HANDLE h = Start(commands[next])) {
                running.push_back(h);
                index.push_back(next);
            } else {
                done(next, -1);
            }
            ++next;
        }
        // Nothing is running when the remaining starts all failed or an interrupt came first.
        if (running.empty()) {
            if (g_iStopSignal != 0)
                break;
            continue;
        }
        // Woken now and then to see an interrupt.
        const DWORD r =
            WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, 200);
        if (r == WAIT_TIMEOUT)
            continue;
        // A failed wait gives a number out of range and so picks place 0: that child is dropped
        // with code -1, and the loop still gets nearer its end.
        const std::size_t i = r - WAIT_OBJECT_0 < running.size() ? r - WAIT_OBJECT_0 : 0;
        DWORD code = 0;
        if (r == WAIT_FAILED || !GetExitCodeProcess(running[i], &code))
            code = static_cast<DWORD>(-1);
        CloseHandle(running[i]);
        const std::size_t finished = index[i];
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        index.erase(index.begin() + static_cast<std::ptrdiff_t>(i));
        done(finished, static_cast<int>(code));
    }
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    return static_cast<int>(g_iStopSignal);
}

#else

namespace {

// The children running, for the interrupt handler to pass the signal on to.
constexpr std::size_t kMaxRunning = 256;
// Zero marks a free place.
std::atomic<pid_t> g_Running[kMaxRunning];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
volatile std::sig_atomic_t g_iStopSignal = 0;

extern "C" void PassStopOn(int signal) {
    // kill may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    g_iStopSignal = signal;
    // Free places must be passed over: kill with pid 0 would signal this process's whole group.
    for (auto& child : g_Running)
        if (const pid_t pid = child.load(); pid > 0)
            ::kill(pid, signal);
    errno = saved;
}

// Where a running child is kept; the first free place, as at most kMaxRunning run.
std::size_t Keep(pid_t pid) {
    for (std::size_t i = 0; i < kMaxRunning; ++i) {
        pid_t none = 0;
        if (g_Running[i].compare_exchange_strong(none, pid))
            return i;
    }
    return kMaxRunning;
}

} // namespace

std::string OwnExecutable(const char* argv0) {
#if defined(__linux__)
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
    // readlink adds no terminator and cuts silently, so a full buffer counts as a failure.
    if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
        path.resize(static_cast<std::size_t>(n));
        return path;
    }
#endif
    return argv0;
}

int RunCommands(const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t, int)>& done) {
    const std::size_t limit = jobs < 1 ? 1 : std::min(static_cast<std::size_t>(jobs), kMaxRunning);
    g_iStopSignal = 0;
    // Without SA_RESTART the wait returns on an interrupt.
    struct sigaction action {
    }, previousInt{}, previousTerm{};
    action.sa_handler = PassStopOn;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    std::map<pid_t, std::size_t> running; // child, its command
    std::map<pid_t, std::size_t> kept;    // child, its place in g_Running
    std::size_t next = 0;
    while ((g_iStopSignal == 0 && next < commands.size()) || !running.empty()) {
        while (g_iStopSignal == 0 && next < commands.size() && running.size() < limit) {
            std::vector<char*> argv;
            for (const auto& arg : commands[next])
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            // Returns an error number rather than setting errno, and searches PATH when the name
            // has no slash.
            if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
                running.emplace(pid, next);
                kept.emplace(pid, Keep(pid));
                // An interrupt that came before the child was kept is passed on here.
                if (const int stop = g_iStopSignal)
                    ::kill(pid, stop);
            } else {
                done(next, -1);
            }
            ++next;
        }
        if (running.empty())
            continue;
        int status = 0;
        // Takes whichever child ends first. An interrupt gives -1 with EINTR; no child has that
        // number, so the lookup below finds nothing and the loop goes round.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno != EINTR) {
            // The children can no longer be waited for: none of them is known to have ended well.
            for (const auto& r : running)
                done(r.second, -1);
            running.clear();
            continue;
        }
        const auto found = running.find(pid);
        if (found == running.end())
            continue;
        const std::size_t finished = found->second;
        running.erase(found);
        // The place is emptied so that a later interrupt is not sent to a number the system may
        // have given to another process.
        if (const auto place = kept.find(pid); place != kept.end()) {
            if (place->second < kMaxRunning)
                g_Running[place->second].store(0);
            kept.erase(place);
        }
        // An exit code of 3 stays 3; an end by SIGTERM, which is 15, gives 143.
        done(finished, WIFEXITED(status)     ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : -1);
    }
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    return static_cast<int>(g_iStopSignal);
}

#endif

} // namespace tsphost
