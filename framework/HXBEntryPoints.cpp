// The plug-in's exports; everything else in the module stays hidden.
#include <type_traits>

#include "HXBPlugin.h"

#if defined(_WIN32)
// HXBExports.def names the exports on Windows.
#define HXB_EXPORT extern "C"
#else
// Marks the function as exported even when the rest of the module is built with hidden visibility.
#define HXB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The forwarded bodies are noexcept and turn exceptions into results, so none crosses the C
// interface.
HXB_EXPORT HXBRESULT HXBRegisterPlugin(IHXBUnknown* hostUnknown, IHXBPluginDefinition** definition) {
    return HXBPlugin::RegisterPlugin(hostUnknown, definition);
}

HXB_EXPORT HXBRESULT HXBRegisterComponent(IHXBUnknown* hostUnknown, std::uint32_t index,
                                          IHXBComponentDefinition** definition) {
    return HXBPlugin::RegisterComponent(hostUnknown, index, definition);
}

// Has to come before the first HXBGetClassFactory: until it has filled the registry, each class is
// reported as not registered.
HXB_EXPORT HXBRESULT HXBStartup() {
    return HXBPlugin::Startup();
}

HXB_EXPORT HXBRESULT HXBGetClassFactory(IHXBUnknown* hostUnknown, const HXBCLSID& clsid, const HXBIID& iid,
                                        void** object) {
    return HXBPlugin::GetClassFactory(hostUnknown, clsid, iid, object);
}

HXB_EXPORT HXBRESULT HXBCanUnloadNow(IHXBUnknown* hostUnknown) {
    return HXBPlugin::CanUnloadNow(hostUnknown);
}

HXB_EXPORT HXBRESULT HXBShutdown() {
    return HXBPlugin::Shutdown();
}

// Compares the complete function pointer types, so a changed parameter or return type stops the
// build instead of failing in a host that calls through the declared type.
static_assert(std::is_same_v<decltype(&HXBRegisterPlugin), HXBRegisterPluginFunc>);
static_assert(std::is_same_v<decltype(&HXBRegisterComponent), HXBRegisterComponentFunc>);
static_assert(std::is_same_v<decltype(&HXBStartup), HXBStartupFunc>);
static_assert(std::is_same_v<decltype(&HXBGetClassFactory), HXBGetClassFactoryFunc>);
static_assert(std::is_same_v<decltype(&HXBCanUnloadNow), HXBCanUnloadNowFunc>);
static_assert(std::is_same_v<decltype(&HXBShutdown), HXBShutdownFunc>);
