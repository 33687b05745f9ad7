/*
 * Loads a shared library and resolves its entry points into function pointers. Four helpers, one
 * set for Windows and one for dlfcn, hide the platform, so the class itself has no platform code.
 * Loading is all or nothing: if an entry point is missing, the module is closed, every pointer is
 * null and m_Error holds the reason. The pointers are valid only while the loader keeps the module
 * open.
 */
#include "PluginLoader.h"

#if defined(_WIN32)
#include <windows.h>

#include "PortableFile.h"
#else
#include <dlfcn.h>
#endif

namespace tsphost {

namespace {

#if defined(_WIN32)

std::string LastError(const char* operation) {
    return std::string(operation) + " failed with error " + std::to_string(GetLastError());
}

void* OpenModule(const std::string& path, std::string& error) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        error = "not a UTF-8 path: " + path;
        return nullptr;
    }
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr)
        error = path + ": " + LastError("LoadLibraryW");
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name, std::string& why) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (symbol == nullptr) {
        why = LastError("GetProcAddress");
        return nullptr;
    }
    return reinterpret_cast<void*>(symbol);
}

void CloseModule(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}

bool ModuleIsResident(const std::string& path) {
    const std::wstring wide = WidePath(path);
    // GetModuleHandleW does not raise the module's reference count, so there is nothing to
    // release.
    return !wide.empty() && GetModuleHandleW(wide.c_str()) != nullptr;
}

#else

void* OpenModule(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // module's symbols out of the lookup for other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "dlopen failed";
    }
    return handle;
}

void* FindSymbol(void* handle, const char* name, std::string& why) {
    // Clears any older error, so that the text read below belongs to this dlsym.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* reason = dlerror();
        why = reason != nullptr ? reason : "";
    }
    return symbol;
}

void CloseModule(void* handle) {
    dlclose(handle);
}

bool ModuleIsResident(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts as
    // a reference and has to be closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

#endif

template <class F>
bool Resolve(void* handle, const char* name, F& function, std::string& error) {
    std::string why;
    void* symbol = FindSymbol(handle, name, why);
    if (symbol == nullptr) {
        error = std::string("missing entry point ") + name + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    function = reinterpret_cast<F>(symbol);
    return true;
}

} // namespace

PluginLoader::PluginLoader(const std::string& path) {
    m_pHandle = OpenModule(path, m_Error);
    if (m_pHandle == nullptr)
        return;
    // The chain stops at the first failure, so m_Error names the first missing entry point.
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

// Clearing the handle lets the destructor run after a failed construction without closing the
// module twice. m_Error is left as it is.
void PluginLoader::Unload() {
    if (m_pHandle != nullptr)
        CloseModule(m_pHandle);
    m_pHandle = nullptr;
    RegisterPlugin = nullptr;
    RegisterComponent = nullptr;
    Startup = nullptr;
    GetClassFactory = nullptr;
    CanUnloadNow = nullptr;
    Shutdown = nullptr;
}

bool PluginLoader::IsResident(const std::string& path) {
    return ModuleIsResident(path);
}

} // namespace tsphost
