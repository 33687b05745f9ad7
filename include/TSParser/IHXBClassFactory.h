#pragma once

#include "TSParser/IHXBUnknown.h"

inline constexpr HXBIID IID_IHXBClassFactory = {
    0xA17D1081, 0xB163, 0x4BD6, {0x85, 0x41, 0xAE, 0xC9, 0xCD, 0x34, 0xDA, 0x64}};

// Makes instances of one component class.
class IHXBClassFactory : public IHXBUnknown {
public:
    // Slot 3. An outer unknown may ask only for IHXBUnknown.
    virtual HXBRESULT CreateInstance(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                                     void** object) = 0;

protected:
    IHXBClassFactory() = default;
    ~IHXBClassFactory() = default;
};
