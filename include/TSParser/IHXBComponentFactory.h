#pragma once

#include "TSParser/IHXBUnknown.h"

inline constexpr HXBIID IID_IHXBComponentFactory = {
    0x13F00DD3, 0xA9A7, 0x4D3E, {0x92, 0x62, 0x54, 0x7F, 0xFE, 0xF4, 0xCA, 0xFD}};

// The host's factory for its own objects, among them the definitions the module fills in.
class IHXBComponentFactory : public IHXBUnknown {
public:
    // Slot 3.
    virtual HXBRESULT CreateInstance(const HXBCLSID& clsid, IHXBUnknown* outerUnknown, const HXBIID& iid,
                                     void** object) = 0;

protected:
    IHXBComponentFactory() = default;
    ~IHXBComponentFactory() = default;
};
