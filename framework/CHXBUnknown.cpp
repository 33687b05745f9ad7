/*
 * Implements reference counting, aggregation and guarded creation for the module's objects. Calls
 * on the inner unknown come back to the owner's NonDelegating methods, which work on the object's
 * own count; the controlling unknown is either that inner unknown or the outer object's.
 * CreateHXBInstance drives the life of a new object: make, hold, initialise, query, then let go,
 * so that the caller's reference alone keeps it alive.
 */
#include "CHXBUnknown.h"

namespace {
std::atomic<std::int32_t> sObjectCount{0};
} // namespace

HXBRESULT PrivateUnknown::QueryInterface(const HXBIID& iid, void** object) {
    return m_pOwner->NonDelegatingQueryInterface(iid, object);
}
std::uint32_t PrivateUnknown::AddRef() {
    return m_pOwner->NonDelegatingAddRef();
}
std::uint32_t PrivateUnknown::Release() {
    return m_pOwner->NonDelegatingRelease();
}

CHXBUnknown::CHXBUnknown() : CHXBUnknown(nullptr) {}

// The address of m_InnerUnknown is taken before that member is constructed, which is valid because
// it is only stored here. The outer pointer is kept without AddRef, so an aggregated object does
// not keep its outer object alive.
CHXBUnknown::CHXBUnknown(IHXBUnknown* outerUnknown)
    : m_pControllingUnknown(outerUnknown != nullptr ? outerUnknown : &m_InnerUnknown), m_InnerUnknown(this) {
    sObjectCount.fetch_add(1);
}

CHXBUnknown::~CHXBUnknown() {
    sObjectCount.fetch_sub(1);
}

HXBRESULT CHXBUnknown::InitializeInstance(IHXBUnknown*) {
    return HXBResult::Ok;
}

void CHXBUnknown::FinalRelease() {}

void CHXBUnknown::DeleteInstance() {
    delete this;
}

HXBRESULT CHXBUnknown::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    *object = nullptr;
    if (iid != IID_IHXBUnknown)
        return HXBResult::NoInterface;
    return GiveInterface(&m_InnerUnknown, object);
}

HXBRESULT CHXBUnknown::GiveInterface(IHXBUnknown* itf, void** object) {
    itf->AddRef();
    *object = itf;
    return HXBResult::Ok;
}

// fetch_add returns the value before the addition, so the 1 is added again: the first call on a
// new object goes from 0 to 1 and returns 1.
std::uint32_t CHXBUnknown::NonDelegatingAddRef() {
    return static_cast<std::uint32_t>(m_lRefCount.fetch_add(1) + 1);
}

std::uint32_t CHXBUnknown::NonDelegatingRelease() {
    // The count after our own decrement: another thread may change the field at once.
    const std::int32_t count = m_lRefCount.fetch_sub(1) - 1;
    if (count == 0) {
        // Runs before the delete because virtual calls still reach the derived class here; in the
        // base destructor they no longer would.
        FinalRelease();
        DeleteInstance();
    }
    return static_cast<std::uint32_t>(count);
}

std::int32_t CHXBUnknown::GetObjectCount() {
    return sObjectCount.load();
}

HXBRESULT HXBResultOfCaughtException() noexcept {
    try {
        // Rethrows the exception being handled in order to sort it by type. With no exception in
        // flight this would end the process through std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        return HXBResult::OutOfMemory;
    } catch (HXBRESULT result) {
        return result;
    } catch (...) {
        return HXBResult::Unexpected;
    }
}

HXBRESULT CreateHXBInstance(CHXBUnknown* (*make)(IHXBUnknown* outerUnknown), IHXBUnknown* hostUnknown,
                            IHXBUnknown* outerUnknown, const HXBIID& iid, void** object) {
    if (object != nullptr)
        *object = nullptr;
    // Only the inner unknown may go to an aggregating outer: any other interface would carry the
    // outer's reference, and the release below would then delete what the caller receives.
    if (outerUnknown != nullptr && iid != IID_IHXBUnknown)
        return HXBResult::AggregationRefused;
    CHXBUnknown* instance = nullptr;
    try {
        instance = make(outerUnknown);
        if (instance == nullptr)
            return HXBResult::OutOfMemory;
        // A temporary reference: an AddRef and Release pair during initialisation goes 1, 2, 1 and
        // cannot delete the object halfway. After a successful query the count is 2, and the
        // release below leaves the caller's 1.
        instance->NonDelegatingAddRef();
        const HXBRESULT initialized = instance->InitializeInstance(hostUnknown);
        if (HXBFailed(initialized)) {
            delete instance;
            return initialized;
        }
        const HXBRESULT queried = instance->NonDelegatingQueryInterface(iid, object);
        // Deletes the object when the query failed: nobody else holds it.
        CHXBUnknown* held = instance;
        // Cleared before the release, so that the handler's delete cannot hit an object the
        // release has already destroyed.
        instance = nullptr;
        held->NonDelegatingRelease();
        return queried;
    } catch (...) {
        delete instance;
        if (object != nullptr)
            *object = nullptr;
        return HXBResultOfCaughtException();
    }
}
