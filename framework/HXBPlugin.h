#pragma once

#include <cstdint>

#include "TSParser/HXBEntryPoints.h"
#include "TSParser/HXBTypes.h"

// One row per component, in registration order; the row number is HXBRegisterComponent's index.
struct HXBComponentRow {
    HXBGUID componentId;
    std::int32_t value1;
    std::int32_t value2;
    HXBCLSID clsid;
    const char16_t* name;
};

namespace kHXBPlugin {
constexpr std::uint32_t ComponentCount = 5;
} // namespace kHXBPlugin

extern const HXBComponentRow kHXBComponentTable[kHXBPlugin::ComponentCount];

// What HXBRegisterPlugin writes into the host's plug-in definition.
struct HXBPluginDescription {
    HXBGUID pluginId;
    HXBGUID secondId;
    const char16_t* name;
    const char16_t* vendor;
    std::int32_t value1;
    std::int32_t value2;
    std::int32_t value3;
    std::int32_t value4;
    HXBGUID attributeId;
    HXBGUID attributeTypeId;
    const char16_t* attributeText;
    // The attribute text's length as the host takes it: -1, the text ends at its null.
    std::int32_t attributeLength;
};

extern const HXBPluginDescription kHXBPluginDescription;

// The bodies of the six exported functions. Nothing thrown leaves them.
namespace HXBPlugin {
HXBRESULT RegisterPlugin(IHXBUnknown* hostUnknown, IHXBPluginDefinition** definition) noexcept;
HXBRESULT RegisterComponent(IHXBUnknown* hostUnknown, std::uint32_t index,
                            IHXBComponentDefinition** definition) noexcept;
HXBRESULT Startup() noexcept;
HXBRESULT GetClassFactory(IHXBUnknown* hostUnknown, const HXBCLSID& clsid, const HXBIID& iid,
                          void** object) noexcept;
HXBRESULT CanUnloadNow(IHXBUnknown* hostUnknown) noexcept;
HXBRESULT Shutdown() noexcept;
} // namespace HXBPlugin
