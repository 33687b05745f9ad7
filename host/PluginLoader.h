#pragma once

#include <string>

#include "TSParser/HXBEntryPoints.h"

namespace tsphost {

// Loads a plug-in module and looks up its six entry points; unloads it when destroyed. A module that
// lacks any of the six is not kept loaded. Paths are UTF-8 (LoadLibraryW on Windows, dlopen elsewhere).
class PluginLoader {
public:
    explicit PluginLoader(const std::string& path);
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;
    ~PluginLoader();

    bool IsLoaded() const { return m_pHandle != nullptr; }
    // Why the load failed; empty when it succeeded.
    const std::string& Error() const { return m_Error; }

    // Whether the process holds the module at path now, without loading it.
    static bool IsResident(const std::string& path);

    HXBRegisterPluginFunc RegisterPlugin = nullptr;
    HXBRegisterComponentFunc RegisterComponent = nullptr;
    HXBStartupFunc Startup = nullptr;
    HXBGetClassFactoryFunc GetClassFactory = nullptr;
    HXBCanUnloadNowFunc CanUnloadNow = nullptr;
    HXBShutdownFunc Shutdown = nullptr;

private:
    void Unload();

    void* m_pHandle = nullptr;
    std::string m_Error;
};

} // namespace tsphost
