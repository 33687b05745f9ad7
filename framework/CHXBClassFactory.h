#pragma once

#include "CHXBUnknown.h"
#include "TSParser/IHXBClassFactory.h"

// The factory the module hands out for one registered class: it holds the class's creation callback.
class CHXBClassFactory : public IHXBClassFactory, public CHXBUnknown {
public:
    explicit CHXBClassFactory(HXBCreateInstanceFunc createInstance);
    ~CHXBClassFactory() override;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HXBRESULT CreateInstance(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                             void** object) override;

    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;

    // Makes a factory for createInstance and queries it for iid; a factory nobody then holds is
    // deleted again.
    static HXBRESULT Make(HXBCreateInstanceFunc createInstance, const HXBIID& iid, void** object);

private:
    HXBCreateInstanceFunc m_pCreateInstance;
};
