#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tsphost {

// The running program's own file, to start it again; argv0 where the system cannot tell.
std::string OwnExecutable(const char* argv0);

// Runs the commands (each a program and its arguments, UTF-8), at most jobs at a time, with this
// process's standard streams. done is called on this thread as each ends, with its exit code: 128 plus
// the signal when a signal ended it, -1 when it could not be started. An interrupt (SIGINT, SIGTERM)
// while they run is passed on to those running and no other is started; returns that signal, 0 when
// none came. Those never started get no call.
int RunCommands(const std::vector<std::vector<std::string>>& commands, int jobs,
                const std::function<void(std::size_t index, int exitCode)>& done);

} // namespace tsphost
