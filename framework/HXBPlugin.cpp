/*
 * Carries out the module's side of the host's plug-in protocol. For registration it queries the
 * host for a component factory, has that factory make an empty definition object, fills it from
 * the constant tables and passes it to the caller. For object creation, Startup fills the class
 * registry, GetClassFactory looks a callback up there and wraps it in a factory, and CanUnloadNow
 * reads the count of live objects. Out pointers are cleared first and set only on success, and
 * exceptions become result codes.
 */
#include "HXBPlugin.h"

#include "CHXBClassFactory.h"
#include "CHXBUnknown.h"
#include "HXBClassRegistry.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBComponentFactory.h"
#include "TSParser/IHXBHost.h"

// The host addresses these rows by position, so reordering them changes which component an index
// stands for. The class identifiers have to match those in the class registry, or a component
// would be announced whose factory cannot be found.
const HXBComponentRow kHXBComponentTable[kHXBPlugin::ComponentCount] = {
    {TSParser::COMPID_CTSParser, 0, 1, TSParser::CLSID_CTSParser, u"CTSParser"},
    {TSParser::COMPID_CVESParser, 0, 1, TSParser::CLSID_CVESParser, u"CVESParser"},
    {TSParser::COMPID_CParserStatus, 0, 1, TSParser::CLSID_CParserStatus, u"CParserStatus"},
    {TSParser::COMPID_CParserInitParams, 0, 1, TSParser::CLSID_CParserInitParams, u"CParserInitParams"},
    {TSParser::COMPID_CTSParserINX, 0, 1, TSParser::CLSID_CTSParserINX, u"CTSParserINX"},
};

// Initialised by position: the entries must stay in the order of the struct's fields, and swapping
// two of the same type would still compile.
const HXBPluginDescription kHXBPluginDescription = {
    TSParser::PLUGINID_TSParser,
    TSParser::PLUGINID2_TSParser,
    u"TSParser Component",
    u"Korvel QTR",
    0,
    1,
    5,
    1,
    TSParser::ATTRID_TSParserDescription,
    TSParser::ATTRTYPE_Text,
    u"Transport Stream Parser Components",
    -1,
};

namespace {

// One reference obtained from the host, released when it goes out of scope unless handed on.
template <class T>
class HostReference {
public:
    HostReference() = default;
    // Not copyable, since two holders of one pointer would release the same reference twice.
    HostReference(const HostReference&) = delete;
    HostReference& operator=(const HostReference&) = delete;
    ~HostReference() {
        // A query may succeed and still give null: there is nothing to release then.
        if (m_pObject != nullptr)
            m_pObject->Release();
    }

    T* Get() const { return m_pObject; }
    // For use as a call's out argument while the holder is empty: the callee overwrites the
    // pointer, and a reference already held would be lost without a release.
    void** Out() { return reinterpret_cast<void**>(&m_pObject); }
    // Hands the reference to the caller: with the field null, the destructor releases nothing.
    T* Detach() {
        T* object = m_pObject;
        m_pObject = nullptr;
        return object;
    }
    // A failed call's out pointer is not the module's to release.
    void Forget() { m_pObject = nullptr; }

private:
    T* m_pObject = nullptr;
};

HXBRESULT CreateDefinition(IHXBComponentFactory* factory, const HXBCLSID& clsid, const HXBIID& iid,
                           void** object) {
    return factory->CreateInstance(clsid, nullptr, iid, object);
}

} // namespace

// Both pointers are checked only after the out pointer is cleared, so a call with a null host
// still leaves a null definition behind. On each return the holders release in reverse order: the
// definition, then the factory, then the host.
HXBRESULT HXBPlugin::RegisterPlugin(IHXBUnknown* hostUnknown, IHXBPluginDefinition** definition) noexcept {
    if (definition != nullptr)
        *definition = nullptr;
    if (hostUnknown == nullptr || definition == nullptr)
        return HXBResult::NullPointer;
    try {
        // Held to the end, not otherwise used.
        HostReference<IHXBHost> host;
        HXBRESULT result = hostUnknown->QueryInterface(IID_IHXBHost, host.Out());
        if (HXBFailed(result)) {
            host.Forget();
            return result;
        }
        HostReference<IHXBComponentFactory> factory;
        result = hostUnknown->QueryInterface(IID_IHXBComponentFactory, factory.Out());
        if (HXBFailed(result)) {
            factory.Forget();
            return result;
        }
        if (factory.Get() == nullptr)
            return HXBResult::NullPointer;
        HostReference<IHXBPluginDefinition> plugin;
        result = CreateDefinition(factory.Get(), CLSID_HXBPluginDefinition, IID_IHXBPluginDefinition,
                                  plugin.Out());
        if (HXBFailed(result)) {
            plugin.Forget();
            return result;
        }
        if (plugin.Get() == nullptr)
            return HXBResult::NullPointer;
        const HXBPluginDescription& d = kHXBPluginDescription;
        // The argument order differs from the field order of the description: the first two values
        // come before the name, and the second identifier comes between name and vendor.
        result = plugin.Get()->InitializePlugin(d.pluginId, d.value1, d.value2, d.name, d.secondId, d.vendor,
                                                d.value3, d.value4);
        if (HXBFailed(result))
            return result;
        result =
            plugin.Get()->SetAttribute(d.attributeId, d.attributeTypeId, d.attributeText, d.attributeLength);
        // Returning here releases the half-filled definition through its holder, and the caller's
        // pointer is still null.
        if (HXBFailed(result))
            return result;
        *definition = plugin.Detach();
        return HXBResult::Ok;
    } catch (...) {
        // Unwinding has already released the references when this runs, and the caller's pointer
        // is still null because it is set as the last step.
        return HXBResultOfCaughtException();
    }
}

HXBRESULT HXBPlugin::RegisterComponent(IHXBUnknown* hostUnknown, std::uint32_t index,
                                       IHXBComponentDefinition** definition) noexcept {
    if (definition != nullptr)
        *definition = nullptr;
    if (hostUnknown == nullptr || definition == nullptr)
        return HXBResult::NullPointer;
    // Indices 0 to 4 are valid with five components; 5 is refused here, before it could read past
    // the table.
    if (index >= kHXBPlugin::ComponentCount)
        return HXBResult::InvalidArgument;
    try {
        HostReference<IHXBComponentFactory> factory;
        HXBRESULT result = hostUnknown->QueryInterface(IID_IHXBComponentFactory, factory.Out());
        if (HXBFailed(result)) {
            factory.Forget();
            return result;
        }
        if (factory.Get() == nullptr)
            return HXBResult::NullPointer;
        HostReference<IHXBComponentDefinition> component;
        result = CreateDefinition(factory.Get(), CLSID_HXBComponentDefinition, IID_IHXBComponentDefinition,
                                  component.Out());
        if (HXBFailed(result)) {
            component.Forget();
            return result;
        }
        if (component.Get() == nullptr)
            return HXBResult::NullPointer;
        // The component type is the same for all rows; the other arguments come from the row.
        const HXBComponentRow& row = kHXBComponentTable[index];
        result = component.Get()->InitializeComponent(row.componentId, TSParser::COMPTYPE_TSParser,
                                                      row.value1, row.value2, row.clsid, row.name);
        if (HXBFailed(result))
            return result;
        *definition = component.Detach();
        return HXBResult::Ok;
    } catch (...) {
        return HXBResultOfCaughtException();
    }
}

// May be called again: the same keys are written with the same callbacks. If an allocation fails
// on the way, the entries made so far stay and OutOfMemory is returned.
HXBRESULT HXBPlugin::Startup() noexcept {
    try {
        HXBClassRegistry::RegisterClasses();
        return HXBResult::Ok;
    } catch (...) {
        return HXBResultOfCaughtException();
    }
}

HXBRESULT HXBPlugin::GetClassFactory(IHXBUnknown* hostUnknown, const HXBCLSID& clsid, const HXBIID& iid,
                                     void** object) noexcept {
    if (object != nullptr)
        *object = nullptr;
    // The host unknown is only checked for null, not used further. A null argument gives
    // InvalidArgument here, while the two registration functions answer NullPointer.
    if (hostUnknown == nullptr || object == nullptr)
        return HXBResult::InvalidArgument;
    try {
        const HXBCreateInstanceFunc createInstance = HXBClassRegistry::Find(clsid);
        if (createInstance == nullptr)
            return HXBResult::ClassNotRegistered;
        // The factory counts as a live object of the module for as long as the caller holds it, so
        // CanUnloadNow answers Failure until it is released.
        return CHXBClassFactory::Make(createInstance, iid, object);
    } catch (...) {
        return HXBResultOfCaughtException();
    }
}

HXBRESULT HXBPlugin::CanUnloadNow(IHXBUnknown* hostUnknown) noexcept {
    if (hostUnknown == nullptr)
        return HXBResult::InvalidArgument;
    // A snapshot: one object still alive gives Failure, zero gives Ok, and an object created right
    // afterwards is not covered by the answer.
    return CHXBUnknown::GetObjectCount() != 0 ? HXBResult::Failure : HXBResult::Ok;
}

// Leaves the registry filled, so class look-ups still succeed after it.
HXBRESULT HXBPlugin::Shutdown() noexcept {
    return HXBResult::Ok;
}
