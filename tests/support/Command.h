#pragma once

#include <string>
#include <vector>

namespace tsptest {

struct CommandResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args (argv[0] is program), stdin from stdinPath (or /dev/null), and collects its
// output and exit code.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinPath = "/dev/null");

// A fresh directory under the test temp dir, removed with everything in it on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFileBytes(const std::string& path);

} // namespace tsptest
