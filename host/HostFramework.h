#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TSParser/IHXBComponentDefinition.h"
#include "TSParser/IHXBComponentFactory.h"
#include "TSParser/IHXBHost.h"
#include "TSParser/IHXBPluginDefinition.h"

namespace tsphost {

// The host calls a plug-in makes while it registers, each of which a test can make misbehave.
enum class HostStep {
    QueryHost,
    QueryComponentFactory,
    CreatePluginDefinition,
    CreateComponentDefinition,
    InitializePlugin,
    SetAttribute,
    InitializeComponent,
};

enum class HostFault {
    None,
    // Returns the given code (out pointers stay null).
    FailWithCode,
    // Returns 0 with a null out pointer; for a step without one, the same as None.
    SucceedWithNull,
    // Throws the given code as an HXBRESULT.
    ThrowCode,
    // Throws something that is not a result code.
    ThrowOther,
};

class HostFramework;

// Counts the references held on one host object. The object is never deleted by a release: the
// framework keeps it so that a test can read what it recorded.
class HostReferenceCount {
public:
    std::int32_t References() const { return m_lReferences.load(); }

protected:
    std::uint32_t Add() { return static_cast<std::uint32_t>(m_lReferences.fetch_add(1) + 1); }
    // A release below zero is kept as a negative count: the test sees the imbalance.
    std::uint32_t Remove() { return static_cast<std::uint32_t>(m_lReferences.fetch_sub(1) - 1); }

private:
    std::atomic<std::int32_t> m_lReferences{0};
};

struct PluginInitCall {
    HXBGUID pluginId;
    std::int32_t value1;
    std::int32_t value2;
    std::u16string name;
    HXBGUID secondId;
    std::u16string vendor;
    std::int32_t value3;
    std::int32_t value4;
};

struct AttributeCall {
    HXBGUID attributeId;
    HXBGUID attributeTypeId;
    std::u16string text;
    std::int32_t length;
};

struct ComponentInitCall {
    HXBGUID componentId;
    HXBGUID componentTypeId;
    std::int32_t value1;
    std::int32_t value2;
    HXBCLSID clsid;
    std::u16string name;
};

struct CreateInstanceCall {
    HXBCLSID clsid;
    bool outerGiven;
    HXBIID iid;
};

class HostPluginDefinition : public IHXBPluginDefinition, public HostReferenceCount {
public:
    explicit HostPluginDefinition(HostFramework* framework) : m_pFramework(framework) {}
    virtual ~HostPluginDefinition() = default;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HXBRESULT SetAttribute(const HXBGUID& attributeId, const HXBGUID& attributeTypeId, const char16_t* text,
                           std::int32_t length) override;
    void ReservedSlot4() override;
    void ReservedSlot5() override;
    HXBRESULT InitializePlugin(const HXBGUID& pluginId, std::int32_t value1, std::int32_t value2,
                               const char16_t* name, const HXBGUID& secondId, const char16_t* vendor,
                               std::int32_t value3, std::int32_t value4) override;

    std::vector<PluginInitCall> m_InitCalls;
    std::vector<AttributeCall> m_AttributeCalls;

private:
    HostFramework* m_pFramework;
};

class HostComponentDefinition : public IHXBComponentDefinition, public HostReferenceCount {
public:
    explicit HostComponentDefinition(HostFramework* framework) : m_pFramework(framework) {}
    virtual ~HostComponentDefinition() = default;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    void ReservedSlot3() override;
    void ReservedSlot4() override;
    void ReservedSlot5() override;
    HXBRESULT InitializeComponent(const HXBGUID& componentId, const HXBGUID& componentTypeId,
                                  std::int32_t value1, std::int32_t value2, const HXBCLSID& clsid,
                                  const char16_t* name) override;

    std::vector<ComponentInitCall> m_InitCalls;

private:
    HostFramework* m_pFramework;
};

// Our stand-in for the host's component framework: the host unknown that a plug-in receives, with
// IHXBHost and IHXBComponentFactory behind it, and the definition objects the factory makes. It
// records every call in order (Calls()) with its arguments, counts the references held on every
// object it hands out, and misbehaves at a step when a test asks it to.
class HostFramework {
public:
    HostFramework();
    HostFramework(const HostFramework&) = delete;
    HostFramework& operator=(const HostFramework&) = delete;
    ~HostFramework();

    // What the plug-in receives; the test holds it without a counted reference.
    IHXBUnknown* HostUnknown();

    void SetFault(HostStep step, HostFault fault, HXBRESULT code = HXBResult::Unexpected);

    // The calls made on host objects, in order, e.g. "QueryInterface IHXBHost", "Release
    // IHXBComponentFactory", "InitializePlugin".
    const std::vector<std::string>& Calls() const { return m_Calls; }
    const std::vector<CreateInstanceCall>& CreateInstanceCalls() const { return m_CreateInstanceCalls; }
    const std::vector<std::unique_ptr<HostPluginDefinition>>& PluginDefinitions() const {
        return m_PluginDefinitions;
    }
    const std::vector<std::unique_ptr<HostComponentDefinition>>& ComponentDefinitions() const {
        return m_ComponentDefinitions;
    }

    // References held now on all host objects together, a release too many counting as one held; 0
    // when every reference obtained was released once.
    std::int32_t LiveReferences() const;
    // Calls of the reserved slots: a plug-in must never make one.
    std::int32_t ReservedSlotCalls() const { return m_lReservedSlotCalls; }

    // For the host objects: log the call and apply the fault set for step. Returns the result to give;
    // nullOut tells whether an out pointer is to stay null.
    HXBRESULT Enter(const std::string& call, HostStep step, bool* nullOut);
    void Log(const std::string& call) { m_Calls.push_back(call); }
    void CountReservedSlotCall() { ++m_lReservedSlotCalls; }

private:
    class Unknown;
    class Host;
    class ComponentFactory;

    std::unique_ptr<Unknown> m_pUnknown;
    std::unique_ptr<Host> m_pHost;
    std::unique_ptr<ComponentFactory> m_pFactory;
    std::map<HostStep, std::pair<HostFault, HXBRESULT>> m_Faults;
    std::vector<std::string> m_Calls;
    std::vector<CreateInstanceCall> m_CreateInstanceCalls;
    std::vector<std::unique_ptr<HostPluginDefinition>> m_PluginDefinitions;
    std::vector<std::unique_ptr<HostComponentDefinition>> m_ComponentDefinitions;
    std::int32_t m_lReservedSlotCalls = 0;
};

} // namespace tsphost
