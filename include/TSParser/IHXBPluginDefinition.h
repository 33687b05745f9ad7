#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"

// The host's class of plug-in definitions, made through IHXBComponentFactory.
inline constexpr HXBCLSID CLSID_HXBPluginDefinition = {
    0x8B048D8C, 0x3627, 0x4597, {0xB0, 0x36, 0xBD, 0xF5, 0x89, 0xF2, 0x54, 0xF8}};
inline constexpr HXBIID IID_IHXBPluginDefinition = {
    0x35B38A76, 0x89FA, 0x463A, {0x91, 0xE9, 0xC4, 0x7F, 0x32, 0xAF, 0xAD, 0x2C}};

// What the host learns about the plug-in. Texts are UTF-16. The module uses slots 3 and 6 only; the
// reserved ones keep them where the host put them.
class IHXBPluginDefinition : public IHXBUnknown {
public:
    // Slot 3.
    virtual HXBRESULT SetAttribute(const HXBGUID& attributeId, const HXBGUID& attributeTypeId,
                                   const char16_t* text, std::int32_t length) = 0;
    virtual void ReservedSlot4() = 0;
    virtual void ReservedSlot5() = 0;
    // Slot 6.
    virtual HXBRESULT InitializePlugin(const HXBGUID& pluginId, std::int32_t value1, std::int32_t value2,
                                       const char16_t* name, const HXBGUID& secondId, const char16_t* vendor,
                                       std::int32_t value3, std::int32_t value4) = 0;

protected:
    IHXBPluginDefinition() = default;
    ~IHXBPluginDefinition() = default;
};
