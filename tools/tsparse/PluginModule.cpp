#include "PluginModule.h"

#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

#include "TSParser/HXBEntryPoints.h"
#include "TSParser/IHXBClassFactory.h"

namespace tsparse {

PluginModule::~PluginModule() {
    if (m_pHandle == nullptr)
        return;
    if (m_pShutdown != nullptr)
        reinterpret_cast<HXBShutdownFunc>(m_pShutdown)();
    ::dlclose(m_pHandle);
}

bool PluginModule::Load(const std::string& path, std::string* error) {
    m_pHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* why = ::dlerror();
        *error = why != nullptr ? why : path;
        return false;
    }
    void* startup = ::dlsym(m_pHandle, HXBEntryPointName::Startup);
    m_pGetClassFactory = ::dlsym(m_pHandle, HXBEntryPointName::GetClassFactory);
    m_pShutdown = ::dlsym(m_pHandle, HXBEntryPointName::Shutdown);
    if (startup == nullptr || m_pGetClassFactory == nullptr || m_pShutdown == nullptr) {
        *error = path + " does not export the plug-in entry points";
        return false;
    }
    const HXBRESULT r = reinterpret_cast<HXBStartupFunc>(startup)();
    if (HXBFailed(r)) {
        *error = path + ": HXBStartup failed";
        m_pShutdown = nullptr;
        return false;
    }
    return true;
}

tsphost::CreateInstanceFn PluginModule::Creator() {
    auto getFactory = reinterpret_cast<HXBGetClassFactoryFunc>(m_pGetClassFactory);
    return [getFactory](const HXBCLSID& clsid, const HXBIID& iid, void** object) -> HXBRESULT {
        *object = nullptr;
        IHXBClassFactory* factory = nullptr;
        HXBRESULT r = getFactory(nullptr, clsid, IID_IHXBClassFactory, reinterpret_cast<void**>(&factory));
        if (HXBFailed(r) || factory == nullptr)
            return HXBFailed(r) ? r : HXBResult::NullPointer;
        r = factory->CreateInstance(nullptr, nullptr, iid, object);
        factory->Release();
        return r;
    };
}

std::string FindPlugin(const std::string& given, const std::string& argv0) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("TSPARSE_PLUGIN"))
        return env;
    const std::string dir =
        argv0.find('/') != std::string::npos ? argv0.substr(0, argv0.rfind('/') + 1) : "./";
    if (::access((dir + "TSParser.hxb").c_str(), R_OK) == 0)
        return dir + "TSParser.hxb";
#ifdef TSPARSE_BUILT_PLUGIN
    return TSPARSE_BUILT_PLUGIN;
#else
    return dir + "TSParser.hxb";
#endif
}

} // namespace tsparse
