#include "PluginLoader.h"

#include <dlfcn.h>

namespace tsphost {

namespace {

template <class F>
bool Resolve(void* handle, const char* name, F& function, std::string& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        error = std::string("missing entry point ") + name + (why != nullptr ? std::string(": ") + why : "");
        return false;
    }
    function = reinterpret_cast<F>(symbol);
    return true;
}

} // namespace

PluginLoader::PluginLoader(const std::string& path) {
    m_pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* why = dlerror();
        m_Error = why != nullptr ? why : "dlopen failed";
        return;
    }
    const bool complete =
        Resolve(m_pHandle, HXBEntryPointName::RegisterPlugin, RegisterPlugin, m_Error) &&
        Resolve(m_pHandle, HXBEntryPointName::RegisterComponent, RegisterComponent, m_Error) &&
        Resolve(m_pHandle, HXBEntryPointName::Startup, Startup, m_Error) &&
        Resolve(m_pHandle, HXBEntryPointName::GetClassFactory, GetClassFactory, m_Error) &&
        Resolve(m_pHandle, HXBEntryPointName::CanUnloadNow, CanUnloadNow, m_Error) &&
        Resolve(m_pHandle, HXBEntryPointName::Shutdown, Shutdown, m_Error);
    if (!complete)
        Unload();
}

PluginLoader::~PluginLoader() {
    Unload();
}

void PluginLoader::Unload() {
    if (m_pHandle != nullptr)
        dlclose(m_pHandle);
    m_pHandle = nullptr;
    RegisterPlugin = nullptr;
    RegisterComponent = nullptr;
    Startup = nullptr;
    GetClassFactory = nullptr;
    CanUnloadNow = nullptr;
    Shutdown = nullptr;
}

bool PluginLoader::IsResident(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace tsphost
