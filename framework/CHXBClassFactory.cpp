/*
 * Makes objects of one class through a creation function given at construction, so a single
 * factory type serves any class. Make builds the factory and hands out the interface asked for;
 * CreateInstance then checks its arguments and calls the function. The public reference and query
 * calls go to the controlling unknown, while NonDelegatingQueryInterface answers for the factory
 * itself.
 */
#include "CHXBClassFactory.h"

CHXBClassFactory::CHXBClassFactory(HXBCreateInstanceFunc createInstance)
    : m_pCreateInstance(createInstance) {}

CHXBClassFactory::~CHXBClassFactory() {
    m_pCreateInstance = nullptr;
}

HXBRESULT CHXBClassFactory::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CHXBClassFactory::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CHXBClassFactory::Release() {
    return GetControllingUnknown()->Release();
}

HXBRESULT CHXBClassFactory::CreateInstance(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown,
                                           const HXBIID& iid, void** object) {
    // Cleared before any check, so the caller finds null after each early return.
    if (object != nullptr)
        *object = nullptr;
    if (m_pCreateInstance == nullptr)
        return HXBResult::Unexpected;
    if (hostUnknown == nullptr || object == nullptr)
        return HXBResult::InvalidArgument;
    // An outer object may ask only for IHXBUnknown: it needs the inner object's own unknown to
    // control it.
    if (outerUnknown != nullptr && iid != IID_IHXBUnknown)
        return HXBResult::AggregationRefused;
    // Keeps exceptions from crossing the interface by turning them into result codes.
    try {
        return m_pCreateInstance(hostUnknown, outerUnknown, iid, object);
    } catch (...) {
        return HXBResultOfCaughtException();
    }
}

HXBRESULT CHXBClassFactory::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == IID_IHXBClassFactory)
        return GiveInterface(static_cast<IHXBClassFactory*>(this), object);
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

HXBRESULT CHXBClassFactory::Make(HXBCreateInstanceFunc createInstance, const HXBIID& iid, void** object) {
    if (object != nullptr)
        *object = nullptr;
    if (createInstance == nullptr || object == nullptr)
        return HXBResult::InvalidArgument;
    CHXBClassFactory* factory = new (std::nothrow) CHXBClassFactory(createInstance);
    if (factory == nullptr)
        return HXBResult::OutOfMemory;
    IHXBClassFactory* itf = factory;
    // This temporary reference holds the factory during the query. After Release, only the
    // reference given to the caller remains, or none if the query failed.
    itf->AddRef();
    const HXBRESULT result = itf->QueryInterface(iid, object);
    itf->Release();
    return result;
}
