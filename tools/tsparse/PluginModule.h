#pragma once

#include <memory>
#include <string>

#include "HostFramework.h"
#include "IngestSession.h"
#include "PluginLoader.h"

namespace tsparse {

// The loaded TSParser.hxb, started with our host framework: its class factories behind one creation
// function.
class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // False with error set when the file cannot be loaded, lacks an entry point or will not start.
    bool Load(const std::string& path, std::string* error);
    // Valid while this object lives.
    tsphost::CreateInstanceFn Creator();

private:
    tsphost::HostFramework m_Framework;
    std::unique_ptr<tsphost::PluginLoader> m_pLoader;
    bool m_bStarted = false;
};

// Where the plug-in is looked for: the given path, $TSPARSE_PLUGIN, next to the command, then
// where the build put it.
std::string FindPlugin(const std::string& given, const std::string& argv0);

} // namespace tsparse
