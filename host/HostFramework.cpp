/*
 * Plays the host for a module: it hands out the host interfaces and, through the component
 * factory, the definition objects that the module fills in. Calls tied to a HostStep go through
 * Enter, which logs them and applies the fault set for that step, be it an error code, a null
 * result or an exception. The definitions record the arguments they are given. The framework holds
 * its objects in unique_ptrs, so LiveReferences can still read their counts after a module has
 * released them.
 */
#include "HostFramework.h"

#include <cstdlib>
#include <stdexcept>

namespace tsphost {

// Decides QueryInterface for all three host objects, while each of them keeps its own reference
// count. Release leaves a line in the log, AddRef does not.
class HostFramework::Unknown : public IHXBUnknown, public HostReferenceCount {
public:
    explicit Unknown(HostFramework* framework) : m_pFramework(framework) {}
    virtual ~Unknown() = default;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override { return Add(); }
    std::uint32_t Release() override {
        m_pFramework->Log("Release host unknown");
        return Remove();
    }

private:
    HostFramework* m_pFramework;
};

class HostFramework::Host : public IHXBHost, public HostReferenceCount {
public:
    explicit Host(HostFramework* framework) : m_pFramework(framework) {}
    virtual ~Host() = default;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override {
        // Asking the host or the factory for IHXBUnknown thus gives the same pointer as asking the
        // unknown itself, which is how COM-style code compares identity. The reference is counted
        // on the object handed out, not on this one.
        return m_pFramework->HostUnknown()->QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return Add(); }
    std::uint32_t Release() override {
        m_pFramework->Log("Release IHXBHost");
        return Remove();
    }

private:
    HostFramework* m_pFramework;
};

class HostFramework::ComponentFactory : public IHXBComponentFactory, public HostReferenceCount {
public:
    explicit ComponentFactory(HostFramework* framework) : m_pFramework(framework) {}
    virtual ~ComponentFactory() = default;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override {
        return m_pFramework->HostUnknown()->QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return Add(); }
    std::uint32_t Release() override {
        m_pFramework->Log("Release IHXBComponentFactory");
        return Remove();
    }
    HXBRESULT CreateInstance(const HXBCLSID& clsid, IHXBUnknown* outerUnknown, const HXBIID& iid,
                             void** object) override;

private:
    HostFramework* m_pFramework;
};

namespace {

// Copies the text, so the record does not depend on the caller's buffer. The text must end in a
// zero; null is recorded as an empty string.
std::u16string TextOf(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// Hands out object when the caller asked for one of its two identifiers.
template <class I>
HXBRESULT Answer(I* itf, const HXBIID& own, const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    *object = nullptr;
    // Either identifier gets the same pointer. The out pointer is already null here, so a refused
    // caller is left with null and no reference is counted.
    if (iid != IID_IHXBUnknown && iid != own)
        return HXBResult::NoInterface;
    itf->AddRef();
    *object = itf;
    return HXBResult::Ok;
}

} // namespace

HXBRESULT HostFramework::Unknown::QueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    *object = nullptr;
    IHXBUnknown* answer = nullptr;
    HostStep step;
    std::string call;
    // Answered without Enter, so no fault can be set for this one.
    if (iid == IID_IHXBUnknown) {
        m_pFramework->Log("QueryInterface IHXBUnknown");
        AddRef();
        *object = static_cast<IHXBUnknown*>(this);
        return HXBResult::Ok;
    } else if (iid == IID_IHXBHost) {
        step = HostStep::QueryHost;
        call = "QueryInterface IHXBHost";
        answer = m_pFramework->m_pHost.get();
    } else if (iid == IID_IHXBComponentFactory) {
        step = HostStep::QueryComponentFactory;
        call = "QueryInterface IHXBComponentFactory";
        answer = m_pFramework->m_pFactory.get();
    } else {
        m_pFramework->Log("QueryInterface other");
        return HXBResult::NoInterface;
    }
    bool nullOut = false;
    const HXBRESULT result = m_pFramework->Enter(call, step, &nullOut);
    // With SucceedWithNull the caller gets Ok and a null pointer. The reference is added only
    // below, so neither a refused call nor one that throws in Enter changes the count.
    if (HXBFailed(result) || nullOut)
        return result;
    answer->AddRef();
    *object = answer;
    return HXBResult::Ok;
}

HXBRESULT HostFramework::ComponentFactory::CreateInstance(const HXBCLSID& clsid, IHXBUnknown* outerUnknown,
                                                          const HXBIID& iid, void** object) {
    // Recorded before any check, so refused calls show up too. Of the outer unknown only its
    // presence is kept, not the pointer, which may not outlive the call.
    m_pFramework->m_CreateInstanceCalls.push_back({clsid, outerUnknown != nullptr, iid});
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    *object = nullptr;
    const bool plugin = clsid == CLSID_HXBPluginDefinition;
    if (!plugin && clsid != CLSID_HXBComponentDefinition) {
        m_pFramework->Log("CreateInstance other");
        return HXBResult::ClassNotRegistered;
    }
    bool nullOut = false;
    const HXBRESULT result = m_pFramework->Enter(
        plugin ? "CreateInstance plug-in definition" : "CreateInstance component definition",
        plugin ? HostStep::CreatePluginDefinition : HostStep::CreateComponentDefinition, &nullOut);
    if (HXBFailed(result) || nullOut)
        return result;
    // Checked after Enter, so a fault set for the step takes precedence over the refusal to
    // aggregate.
    if (outerUnknown != nullptr)
        return HXBResult::AggregationRefused;
    if (plugin) {
        // The list owns the definition through a unique_ptr, so the pointer handed out stays valid
        // when the vector grows. The definition stays in the list even if iid is refused on the
        // next line.
        m_pFramework->m_PluginDefinitions.push_back(std::make_unique<HostPluginDefinition>(m_pFramework));
        return m_pFramework->m_PluginDefinitions.back()->QueryInterface(iid, object);
    }
    m_pFramework->m_ComponentDefinitions.push_back(std::make_unique<HostComponentDefinition>(m_pFramework));
    return m_pFramework->m_ComponentDefinitions.back()->QueryInterface(iid, object);
}

HXBRESULT HostPluginDefinition::QueryInterface(const HXBIID& iid, void** object) {
    // The cast picks the interface base. The address goes out as a void pointer, so it has to be
    // that of the interface the caller will use, not of some other part of the object.
    return Answer(static_cast<IHXBPluginDefinition*>(this), IID_IHXBPluginDefinition, iid, object);
}
std::uint32_t HostPluginDefinition::AddRef() {
    return Add();
}
std::uint32_t HostPluginDefinition::Release() {
    m_pFramework->Log("Release plug-in definition");
    return Remove();
}

HXBRESULT HostPluginDefinition::SetAttribute(const HXBGUID& attributeId, const HXBGUID& attributeTypeId,
                                             const char16_t* text, std::int32_t length) {
    // Recorded before Enter, so the arguments are kept even when a fault makes the call fail or
    // throw. The length is stored as passed and does not shorten the text.
    m_AttributeCalls.push_back({attributeId, attributeTypeId, TextOf(text), length});
    return m_pFramework->Enter("SetAttribute", HostStep::SetAttribute, nullptr);
}

void HostPluginDefinition::ReservedSlot4() {
    m_pFramework->CountReservedSlotCall();
}
void HostPluginDefinition::ReservedSlot5() {
    m_pFramework->CountReservedSlotCall();
}

HXBRESULT HostPluginDefinition::InitializePlugin(const HXBGUID& pluginId, std::int32_t value1,
                                                 std::int32_t value2, const char16_t* name,
                                                 const HXBGUID& secondId, const char16_t* vendor,
                                                 std::int32_t value3, std::int32_t value4) {
    m_InitCalls.push_back({pluginId, value1, value2, TextOf(name), secondId, TextOf(vendor), value3, value4});
    return m_pFramework->Enter("InitializePlugin", HostStep::InitializePlugin, nullptr);
}

HXBRESULT HostComponentDefinition::QueryInterface(const HXBIID& iid, void** object) {
    return Answer(static_cast<IHXBComponentDefinition*>(this), IID_IHXBComponentDefinition, iid, object);
}
std::uint32_t HostComponentDefinition::AddRef() {
    return Add();
}
std::uint32_t HostComponentDefinition::Release() {
    m_pFramework->Log("Release component definition");
    return Remove();
}

void HostComponentDefinition::ReservedSlot3() {
    m_pFramework->CountReservedSlotCall();
}
void HostComponentDefinition::ReservedSlot4() {
    m_pFramework->CountReservedSlotCall();
}
void HostComponentDefinition::ReservedSlot5() {
    m_pFramework->CountReservedSlotCall();
}

HXBRESULT HostComponentDefinition::InitializeComponent(const HXBGUID& componentId,
                                                       const HXBGUID& componentTypeId, std::int32_t value1,
                                                       std::int32_t value2, const HXBCLSID& clsid,
                                                       const char16_t* name) {
    m_InitCalls.push_back({componentId, componentTypeId, value1, value2, clsid, TextOf(name)});
    return m_pFramework->Enter("InitializeComponent", HostStep::InitializeComponent, nullptr);
}

// The three objects only store the framework pointer here, as the framework is still being built.
HostFramework::HostFramework()
    : m_pUnknown(std::make_unique<Unknown>(this)), m_pHost(std::make_unique<Host>(this)),
      m_pFactory(std::make_unique<ComponentFactory>(this)) {}

// Defined here because destroying the unique_ptr members needs the complete classes, which are
// defined in this file.
HostFramework::~HostFramework() = default;

// Adds no reference: a caller that keeps the pointer has to call AddRef itself.
IHXBUnknown* HostFramework::HostUnknown() {
    return m_pUnknown.get();
}

// One fault per step, and a later call replaces it. It applies to each call of that step until
// then, as Enter does not remove it. The code matters only for FailWithCode and ThrowCode.
void HostFramework::SetFault(HostStep step, HostFault fault, HXBRESULT code) {
    m_Faults[step] = {fault, code};
}

// Logs first, so a call that is made to fail or throw still appears in the log. A step with no
// fault set returns Ok and the caller carries on.
HXBRESULT HostFramework::Enter(const std::string& call, HostStep step, bool* nullOut) {
    Log(call);
    const auto found = m_Faults.find(step);
    if (found == m_Faults.end())
        return HXBResult::Ok;
    const auto [fault, code] = found->second;
    switch (fault) {
    case HostFault::None:
        return HXBResult::Ok;
    case HostFault::FailWithCode:
        return code;
    case HostFault::SucceedWithNull:
        // Steps without an out pointer pass null here, and for them this fault is the same as
        // plain success.
        if (nullOut != nullptr)
            *nullOut = true;
        return HXBResult::Ok;
    case HostFault::ThrowCode:
        // Throws the bare result code, so a handler has to catch HXBRESULT; the next case throws a
        // standard exception instead.
        throw code;
    case HostFault::ThrowOther:
        throw std::runtime_error(call + " refused");
    }
    return HXBResult::Ok;
}

// Sums absolute values so that errors on different objects cannot cancel out: one reference too
// many on the host (1) and one release too many on the factory (-1) give 2, not 0. Zero therefore
// means that each object is balanced.
std::int32_t HostFramework::LiveReferences() const {
    std::int32_t total = 0;
    for (const HostReferenceCount* object : {static_cast<const HostReferenceCount*>(m_pUnknown.get()),
                                             static_cast<const HostReferenceCount*>(m_pHost.get()),
                                             static_cast<const HostReferenceCount*>(m_pFactory.get())})
        total += std::abs(object->References());
    for (const auto& definition : m_PluginDefinitions)
        total += std::abs(definition->References());
    for (const auto& definition : m_ComponentDefinitions)
        total += std::abs(definition->References());
    return total;
}

} // namespace tsphost
