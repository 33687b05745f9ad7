// Containers through a module of their own, loaded only when one is asked for: libavformat and the
// libraries it pulls in would otherwise be loaded, and take memory, on every run of tsparse.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "ContainerWriter.h"
#include "PortableFile.h"

namespace tsparse {

namespace {

using WriteFn = bool (*)(const ContainerJob& job, ContainerContents* contents, std::string* error);

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "./";
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.find_last_of('/') + 1);
}

// Next to tsparse, where an install puts it, then where this build put it.
std::string FindModule() {
    const std::string dir = ExecutableDir();
    if (tsphost::IsReadable(dir + TSPARSE_CONTAINERS_NAME))
        return dir + TSPARSE_CONTAINERS_NAME;
    if (tsphost::IsReadable(dir + TSPARSE_INSTALLED_CONTAINERS))
        return dir + TSPARSE_INSTALLED_CONTAINERS;
    return TSPARSE_BUILT_CONTAINERS;
}

WriteFn Writer(std::string* error) {
    static std::string failure;
    static const WriteFn write = []() -> WriteFn {
        const std::string path = FindModule();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            failure = "--container cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
            return nullptr;
        }
        // Stays loaded until the process ends.
        auto* fn = reinterpret_cast<WriteFn>(dlsym(module, "TsparseWriteContainer"));
        if (fn == nullptr)
            failure = "--container: " + path + " has no container writer";
        return fn;
    }();
    if (write == nullptr && error != nullptr)
        *error = failure;
    return write;
}

} // namespace

bool ContainersBuilt(std::string* whyNot) {
    return Writer(whyNot) != nullptr;
}

bool WriteContainer(const ContainerJob& job, ContainerContents* contents, std::string* error) {
    const WriteFn write = Writer(error);
    return write != nullptr && write(job, contents, error);
}

} // namespace tsparse
