/*
 * Gives a host the function pointer types and the export names it needs to look up a plug-in's
 * entry points and call them. Results come back through the out parameters, and the HXBRESULT
 * tells whether the call succeeded.
 */
#pragma once

#include <cstdint>

#include "TSParser/IHXBComponentDefinition.h"
#include "TSParser/IHXBPluginDefinition.h"
#include "TSParser/IHXBUnknown.h"

// The six functions the plug-in exports, as a host looks them up.
extern "C" {
using HXBRegisterPluginFunc = HXBRESULT (*)(IHXBUnknown* hostUnknown, IHXBPluginDefinition** definition);
using HXBRegisterComponentFunc = HXBRESULT (*)(IHXBUnknown* hostUnknown, std::uint32_t index,
                                               IHXBComponentDefinition** definition);
using HXBStartupFunc = HXBRESULT (*)();
using HXBGetClassFactoryFunc = HXBRESULT (*)(IHXBUnknown* hostUnknown, const HXBCLSID& clsid,
                                             const HXBIID& iid, void** object);
using HXBCanUnloadNowFunc = HXBRESULT (*)(IHXBUnknown* hostUnknown);
using HXBShutdownFunc = HXBRESULT (*)();
}

// Their exported names.
namespace HXBEntryPointName {
// Each name pairs with the Func type of the same stem; a lookup by string is not type-checked, so
// a mismatched pair would still compile.
inline constexpr const char* RegisterPlugin = "HXBRegisterPlugin";
inline constexpr const char* RegisterComponent = "HXBRegisterComponent";
inline constexpr const char* Startup = "HXBStartup";
inline constexpr const char* GetClassFactory = "HXBGetClassFactory";
inline constexpr const char* CanUnloadNow = "HXBCanUnloadNow";
inline constexpr const char* Shutdown = "HXBShutdown";
} // namespace HXBEntryPointName
