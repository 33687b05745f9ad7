#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "TSParser/IHXBUnknown.h"

class CHXBUnknown;

// The non-delegating unknown of one object: what an aggregating outer object holds.
class PrivateUnknown final : public IHXBUnknown {
public:
    explicit PrivateUnknown(CHXBUnknown* owner) : m_pOwner(owner) {}

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

private:
    CHXBUnknown* m_pOwner;
};

// Reference counting, aggregation and the module object count for every object the module hands
// out. A component derives from its interfaces first and from this class after them; each
// interface's slots 0 to 2 call the controlling unknown.
class CHXBUnknown {
public:
    CHXBUnknown();
    // A null outer unknown means the object is not aggregated.
    explicit CHXBUnknown(IHXBUnknown* outerUnknown);
    CHXBUnknown(const CHXBUnknown&) = delete;
    CHXBUnknown& operator=(const CHXBUnknown&) = delete;

    virtual ~CHXBUnknown();
    // Components refuse a null host unknown with InvalidArgument.
    virtual HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown);
    // Called just before the object deletes itself.
    virtual void FinalRelease();
    virtual void DeleteInstance();
    virtual HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object);
    virtual std::uint32_t NonDelegatingAddRef();
    virtual std::uint32_t NonDelegatingRelease();

    // The outer object's unknown when aggregated, else the inner unknown.
    IHXBUnknown* GetControllingUnknown() const { return m_pControllingUnknown; }
    IHXBUnknown* GetInnerUnknown() { return &m_InnerUnknown; }

    // Objects of the module alive now: components, class factories and own-use status objects.
    static std::int32_t GetObjectCount();

protected:
    // Hands out one of the object's interfaces: a reference is added through it, so an aggregated
    // object's reference goes to its outer object.
    static HXBRESULT GiveInterface(IHXBUnknown* itf, void** object);

    std::atomic<std::int32_t> m_lRefCount{0};

private:
    IHXBUnknown* m_pControllingUnknown;
    PrivateUnknown m_InnerUnknown;
};

// Inside a catch handler: the result that the caught exception stands for. std::bad_alloc gives
// OutOfMemory, a thrown HXBRESULT itself, anything else Unexpected.
HXBRESULT HXBResultOfCaughtException() noexcept;

// The creation callback that the class registry holds, one per class.
using HXBCreateInstanceFunc = HXBRESULT (*)(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown,
                                            const HXBIID& iid, void** object);

// Makes one object with make(outerUnknown), initialises it with the host unknown and queries it for
// iid. make returns null when it cannot allocate. Nothing thrown leaves (see
// HXBResultOfCaughtException); an object already made is then deleted.
HXBRESULT CreateHXBInstance(CHXBUnknown* (*make)(IHXBUnknown* outerUnknown), IHXBUnknown* hostUnknown,
                            IHXBUnknown* outerUnknown, const HXBIID& iid, void** object);

// The common creation callback for a component class T constructible from its outer unknown.
template <class T>
HXBRESULT CreateHXBComponent(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                             void** object) {
    return CreateHXBInstance([](IHXBUnknown* outer) -> CHXBUnknown* { return new (std::nothrow) T(outer); },
                             hostUnknown, outerUnknown, iid, object);
}
