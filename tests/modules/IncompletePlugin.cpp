// A module with every entry point but HXBShutdown: a loader must refuse it.
#include "TSParser/HXBEntryPoints.h"

#if defined(_WIN32)
// A DLL without a .def exports all its functions.
#define HXB_EXPORT extern "C"
#else
#define HXB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

HXB_EXPORT HXBRESULT HXBRegisterPlugin(IHXBUnknown*, IHXBPluginDefinition**) {
    return HXBResult::Unexpected;
}
HXB_EXPORT HXBRESULT HXBRegisterComponent(IHXBUnknown*, std::uint32_t, IHXBComponentDefinition**) {
    return HXBResult::Unexpected;
}
HXB_EXPORT HXBRESULT HXBStartup() {
    return HXBResult::Ok;
}
HXB_EXPORT HXBRESULT HXBGetClassFactory(IHXBUnknown*, const HXBCLSID&, const HXBIID&, void**) {
    return HXBResult::ClassNotRegistered;
}
HXB_EXPORT HXBRESULT HXBCanUnloadNow(IHXBUnknown*) {
    return HXBResult::Ok;
}
