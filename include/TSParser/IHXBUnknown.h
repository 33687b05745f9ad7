#pragma once

#include <cstdint>

#include "TSParser/HXBTypes.h"

// COM's IUnknown identifier: hosts compare it byte for byte.
inline constexpr HXBIID IID_IHXBUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Slots 0 to 2 of every interface. Objects are released, never deleted through an interface, so the
// destructor is protected and not virtual and takes no slot.
class IHXBUnknown {
public:
    IHXBUnknown(const IHXBUnknown&) = delete;
    IHXBUnknown& operator=(const IHXBUnknown&) = delete;

    virtual HXBRESULT QueryInterface(const HXBIID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    IHXBUnknown() = default;
    ~IHXBUnknown() = default;
};

static_assert(sizeof(IHXBUnknown) == sizeof(void*), "an interface holds its table pointer only");
