/*
 * Loads the plug-in library, starts it, and hands out a function that creates its objects through
 * their class factories. Load has to succeed before Creator is used, because Creator reads the
 * entry point from the loader that Load made. FindPlugin only chooses a path and does not touch
 * the module.
 */
#include "PluginModule.h"

#include <cstdlib>

#include "PortableFile.h"
#include "TSParser/IHXBClassFactory.h"

namespace tsparse {

PluginModule::~PluginModule() {
    // Shutdown pairs with a Startup that succeeded. This body runs before the members are
    // destroyed, so the library is still loaded for the call.
    if (m_bStarted)
        m_pLoader->Shutdown();
}

bool PluginModule::Load(const std::string& path, std::string* error) {
    m_pLoader = std::make_unique<tsphost::PluginLoader>(path);
    if (!m_pLoader->IsLoaded()) {
        *error = m_pLoader->Error();
        return false;
    }
    if (HXBFailed(m_pLoader->Startup())) {
        *error = "HXBStartup failed";
        return false;
    }
    m_bStarted = true;
    return true;
}

tsphost::CreateInstanceFn PluginModule::Creator() {
    HXBGetClassFactoryFunc getFactory = m_pLoader->GetClassFactory;
    IHXBUnknown* host = m_Framework.HostUnknown();
    return [getFactory, host](const HXBCLSID& clsid, const HXBIID& iid, void** object) -> HXBRESULT {
        *object = nullptr;
        IHXBClassFactory* factory = nullptr;
        HXBRESULT r = getFactory(host, clsid, IID_IHXBClassFactory, reinterpret_cast<void**>(&factory));
        // A success code with no factory becomes NullPointer, so a caller never takes it for a
        // created object.
        if (HXBFailed(r) || factory == nullptr)
            return HXBFailed(r) ? r : HXBResult::NullPointer;
        r = factory->CreateInstance(host, nullptr, iid, object);
        factory->Release();
        return r;
    };
}

std::string FindPlugin(const std::string& given, const std::string& argv0) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("TSPARSE_PLUGIN"))
        return env;
    // "bin/tsparse" gives "bin/", and a bare "tsparse" gives "./".
    const std::string dir = argv0.find_last_of("/\\") != std::string::npos
                                ? argv0.substr(0, argv0.find_last_of("/\\") + 1)
                                : "./";
    if (tsphost::IsReadable(dir + "TSParser.hxb"))
        return dir + "TSParser.hxb";
#ifdef TSPARSE_INSTALLED_PLUGIN
    if (tsphost::IsReadable(dir + TSPARSE_INSTALLED_PLUGIN))
        return dir + TSPARSE_INSTALLED_PLUGIN;
#endif
#ifdef TSPARSE_BUILT_PLUGIN
    return TSPARSE_BUILT_PLUGIN;
#else
    return dir + "TSParser.hxb";
#endif
}

} // namespace tsparse
