#pragma once

#include <string>

#include "IngestSession.h"

namespace tsparse {

// The loaded TSParser.hxb: its class factories behind one creation function.
class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // False with error set when the file cannot be loaded or lacks an entry point.
    bool Load(const std::string& path, std::string* error);
    tsphost::CreateInstanceFn Creator();

private:
    void* m_pHandle = nullptr;
    void* m_pGetClassFactory = nullptr;
    void* m_pShutdown = nullptr;
};

// Where the plug-in is looked for: the given path, $TSPARSE_PLUGIN, next to the command, then
// where the build put it.
std::string FindPlugin(const std::string& given, const std::string& argv0);

} // namespace tsparse
