#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"

// The host's class of component definitions, made through IHXBComponentFactory.
inline constexpr HXBCLSID CLSID_HXBComponentDefinition = {
    0x503A0B9C, 0xDA7A, 0x4497, {0x92, 0x67, 0x88, 0xE6, 0x58, 0x09, 0x7A, 0x32}};
inline constexpr HXBIID IID_IHXBComponentDefinition = {
    0x88EDB602, 0x655F, 0x47E8, {0xB6, 0xD7, 0x08, 0xE6, 0x67, 0x08, 0x2B, 0x40}};

// What the host learns about one component class. The module uses slot 6 only; the reserved ones
// keep it where the host put it.
class IHXBComponentDefinition : public IHXBUnknown {
public:
    virtual void ReservedSlot3() = 0;
    virtual void ReservedSlot4() = 0;
    virtual void ReservedSlot5() = 0;
    // Slot 6. The name is UTF-16.
    virtual HXBRESULT InitializeComponent(const HXBGUID& componentId, const HXBGUID& componentTypeId,
                                          std::int32_t value1, std::int32_t value2, const HXBCLSID& clsid,
                                          const char16_t* name) = 0;

protected:
    IHXBComponentDefinition() = default;
    ~IHXBComponentDefinition() = default;
};
