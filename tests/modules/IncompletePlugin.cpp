// A module with every entry point but HXBShutdown: a loader must refuse it.
#include "TSParser/HXBEntryPoints.h"

#define HXB_EXPORT extern "C" __attribute__((visibility("default")))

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
