/*
 * Drives a built plug-in through its entry points and checks the results, the reference counts and
 * the calls it makes on a test host. The fixture loads the module for each of its tests and holds
 * that host. Registration tests ask the plug-in to fill definitions on the host and need no
 * Startup, while creation tests call Startup, take a class factory, create components and release
 * them. Lifetime tests end by asking the module whether it may be unloaded, which shows a leaked
 * object. The kModuleClasses table feeds the loops that put the same demands on each class.
 */
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "HostFramework.h"
#include "PluginLoader.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/ITSParsingMode.h"
#include "TSParser/IVESParser.h"

using tsphost::HostFault;
using tsphost::HostFramework;
using tsphost::HostStep;
using tsphost::PluginLoader;

namespace {

const std::string kPluginPath = TSP_PLUGIN_PATH;
// A non-null marker put into out pointers before a call. Finding null afterwards proves that the
// callee cleared the pointer, which a null start could not show. It must never be dereferenced or
// released.
void* const kStale = reinterpret_cast<void*>(0x1);
// The code the fault test makes the host fail with or throw; the plug-in has to hand it back
// unchanged.
constexpr HXBRESULT kHostCode = static_cast<HXBRESULT>(0x80001234u);

// A fresh load of the plug-in per test, unloaded when the test ends.
class LoadedPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A module still resident would carry its state over, such as an earlier Startup, so the
        // test stops here instead of running on it. TearDown still runs after this, and resetting
        // the empty pointer does nothing.
        ASSERT_FALSE(PluginLoader::IsResident(kPluginPath)) << "an earlier test left the plug-in loaded";
        m_pPlugin = std::make_unique<PluginLoader>(kPluginPath);
        ASSERT_TRUE(m_pPlugin->IsLoaded()) << m_pPlugin->Error();
    }
    void TearDown() override {
        // The plug-in goes before m_Host, which is destroyed with the fixture later, so the host
        // is still there while the module unloads. The check after it fails if something keeps the
        // module in memory.
        m_pPlugin.reset();
        EXPECT_FALSE(PluginLoader::IsResident(kPluginPath));
    }

    PluginLoader& Plugin() { return *m_pPlugin; }
    // The pointer is only borrowed from m_Host; no test releases it.
    IHXBUnknown* Host() { return m_Host.HostUnknown(); }

    // A factory for clsid after startup; the test releases it.
    IHXBClassFactory* Factory(const HXBCLSID& clsid) {
        // Starts at null and is checked with EXPECT, because ASSERT cannot be used in a function
        // that returns a value. After a failure the caller gets whatever the call left, so callers
        // test for null themselves.
        void* factory = nullptr;
        EXPECT_EQ(Plugin().GetClassFactory(Host(), clsid, IID_IHXBClassFactory, &factory), HXBResult::Ok);
        return static_cast<IHXBClassFactory*>(factory);
    }
    template <class I>
    I* Create(const HXBCLSID& clsid, const HXBIID& iid) {
        IHXBClassFactory* factory = Factory(clsid);
        if (factory == nullptr)
            return nullptr;
        void* object = nullptr;
        EXPECT_EQ(factory->CreateInstance(Host(), nullptr, iid, &object), HXBResult::Ok);
        factory->Release();
        return static_cast<I*>(object);
    }
    // Ok means that the module counts no living factory or component. One forgotten Release in a
    // test therefore fails here, even if the individual counts looked right.
    void ExpectNothingLeft() { EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Ok); }

    // Records the calls, definitions and live references that the tests compare. The fault test
    // uses hosts of its own instead.
    HostFramework m_Host;

private:
    std::unique_ptr<PluginLoader> m_pPlugin;
};

struct NamedInterface {
    const char* name;
    // Held by reference, so the identifier must outlive the table. Binding it reads no value,
    // which keeps the table independent of the order in which globals are initialized.
    const HXBIID& iid;
};

// The module's classes in registration order: the component row that describes each, the
// interfaces each answers (the first is the one a host creates it by), and whether it lends the
// host a status of its own.
struct ModuleClass {
    const char* name;
    const char16_t* componentName;
    const HXBGUID& componentId;
    const HXBCLSID& clsid;
    std::vector<NamedInterface> interfaces;
    // Picks the rows for the lent status test. That test chooses between two parser interfaces by
    // clsid, so a third class marked true would need a branch of its own there.
    bool lendsStatus;

    // Needs at least one interface in the row, since front() on an empty vector is undefined.
    const HXBIID& Iid() const { return interfaces.front().iid; }
};
// A row's position is the index passed to RegisterComponent, so a new class must be added at its
// registered place. The tests also write the count as a literal 5, both as the loop end and as the
// first index out of range, and these have to change with the table.
const ModuleClass kModuleClasses[] = {
    {"CTSParser",
     u"CTSParser",
     TSParser::COMPID_CTSParser,
     TSParser::CLSID_CTSParser,
     {{"ITSParser2", TSParser::IID_ITSParser2},
      {"ITSParser", TSParser::IID_ITSParser},
      {"ITSParsingMode", TSParser::IID_ITSParsingMode}},
     true},
    {"CVESParser",
     u"CVESParser",
     TSParser::COMPID_CVESParser,
     TSParser::CLSID_CVESParser,
     {{"IVESParser", TSParser::IID_IVESParser}},
     true},
    {"CParserStatus",
     u"CParserStatus",
     TSParser::COMPID_CParserStatus,
     TSParser::CLSID_CParserStatus,
     {{"IParserStatus", TSParser::IID_IParserStatus}},
     false},
    {"CParserInitParams",
     u"CParserInitParams",
     TSParser::COMPID_CParserInitParams,
     TSParser::CLSID_CParserInitParams,
     {{"IParserInitParams", TSParser::IID_IParserInitParams}},
     false},
    {"CTSParserINX",
     u"CTSParserINX",
     TSParser::COMPID_CTSParserINX,
     TSParser::CLSID_CTSParserINX,
     {{"ITSParserINX", TSParser::IID_ITSParserINX}},
     false},
};

TEST_F(LoadedPluginTest, FactoriesExistOnlyAfterStartup) {
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        void* factory = kStale;
        // Before Startup even a class the module knows is reported as not registered, and the out
        // pointer is cleared.
        EXPECT_EQ(Plugin().GetClassFactory(Host(), c.clsid, IID_IHXBClassFactory, &factory),
                  HXBResult::ClassNotRegistered);
        EXPECT_EQ(factory, nullptr);
    }
    // Startup runs twice with no Shutdown between. The second call must also succeed and leave the
    // classes creatable.
    for (int startups = 1; startups <= 2; ++startups) {
        SCOPED_TRACE(startups);
        ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
        for (const auto& c : kModuleClasses) {
            SCOPED_TRACE(c.name);
            IHXBUnknown* object = Create<IHXBUnknown>(c.clsid, c.Iid());
            ASSERT_NE(object, nullptr);
            // Zero shows that the object came with exactly one reference, the caller's.
            EXPECT_EQ(object->Release(), 0u);
        }
        void* factory = kStale;
        // The plug-in's own identifier belongs to the module but names no creatable class, so it
        // is refused even after Startup.
        EXPECT_EQ(
            Plugin().GetClassFactory(Host(), TSParser::PLUGINID_TSParser, IID_IHXBClassFactory, &factory),
            HXBResult::ClassNotRegistered);
        EXPECT_EQ(factory, nullptr);
    }
    EXPECT_EQ(Plugin().Shutdown(), HXBResult::Ok);
    ExpectNothingLeft();
}

TEST_F(LoadedPluginTest, CanUnloadOnlyWhenNoFactoryOrComponentLives) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    // A null host is an argument error, which is kept apart from Failure, the answer for a module
    // still in use.
    EXPECT_EQ(Plugin().CanUnloadNow(nullptr), HXBResult::InvalidArgument);
    ExpectNothingLeft();
    IHXBClassFactory* factory = Factory(TSParser::CLSID_CParserStatus);
    ASSERT_NE(factory, nullptr);
    // The factory alone, with no component made yet, is enough to keep the module loaded.
    EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Failure);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(Host(), nullptr, TSParser::IID_IParserStatus, &object), HXBResult::Ok);
    // The factory's count drops to zero although its object is alive, so a component holds no
    // reference on the factory that made it.
    EXPECT_EQ(factory->Release(), 0u);
    // Now only the component lives. It must be counted by the module itself, or the host could
    // unload the code that its methods run in.
    EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Failure);
    EXPECT_EQ(static_cast<TSParser::IParserStatus*>(object)->Release(), 0u);
    ExpectNothingLeft();
}

TEST_F(LoadedPluginTest, GetClassFactoryRefusesMissingArgumentsAndForeignInterfaces) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    void* factory = kStale;
    EXPECT_EQ(
        Plugin().GetClassFactory(nullptr, TSParser::CLSID_CParserStatus, IID_IHXBClassFactory, &factory),
        HXBResult::InvalidArgument);
    EXPECT_EQ(factory, nullptr);
    // With no out pointer there is nothing to clear, and the call has to refuse without writing
    // through null.
    EXPECT_EQ(Plugin().GetClassFactory(Host(), TSParser::CLSID_CParserStatus, IID_IHXBClassFactory, nullptr),
              HXBResult::InvalidArgument);
    factory = kStale;
    // The class is registered, but a factory does not answer a component's interface. The result
    // is therefore NoInterface and not ClassNotRegistered.
    EXPECT_EQ(Plugin().GetClassFactory(Host(), TSParser::CLSID_CParserStatus, TSParser::IID_IParserStatus,
                                       &factory),
              HXBResult::NoInterface);
    EXPECT_EQ(factory, nullptr);
    // The factory made for the refused query is gone again.
    ExpectNothingLeft();
    // GetClassFactory checks the host pointer but makes no call on it, whether it refuses or goes
    // on.
    EXPECT_TRUE(m_Host.Calls().empty());
}

// Turns a literal into a string, so that EXPECT_EQ compares characters and not addresses.
std::u16string Text(const char16_t* text) {
    return text;
}

TEST_F(LoadedPluginTest, RegisterPluginFillsTheDefinitionAndReleasesTheRest) {
    IHXBPluginDefinition* definition = nullptr;
    ASSERT_EQ(Plugin().RegisterPlugin(Host(), &definition), HXBResult::Ok);
    ASSERT_EQ(m_Host.PluginDefinitions().size(), 1u);
    const tsphost::HostPluginDefinition& made = *m_Host.PluginDefinitions()[0];
    // The caller must get the very object the host created. The cast brings both sides to the same
    // interface type, so the comparison holds wherever that base lies within the host's class.
    EXPECT_EQ(definition, static_cast<const IHXBPluginDefinition*>(&made));

    // The order is part of the contract: the host interface is taken first and given back last,
    // around the component factory. The list holds no release of the definition, because that
    // reference passes to the caller.
    const std::vector<std::string> calls = {
        "QueryInterface IHXBHost",
        "QueryInterface IHXBComponentFactory",
        "CreateInstance plug-in definition",
        "InitializePlugin",
        "SetAttribute",
        "Release IHXBComponentFactory",
        "Release IHXBHost",
    };
    EXPECT_EQ(m_Host.Calls(), calls);
    ASSERT_EQ(m_Host.CreateInstanceCalls().size(), 1u);
    EXPECT_EQ(m_Host.CreateInstanceCalls()[0].clsid, CLSID_HXBPluginDefinition);
    // The definition is made as a plain object, with no outer object to aggregate it.
    EXPECT_FALSE(m_Host.CreateInstanceCalls()[0].outerGiven);
    EXPECT_EQ(m_Host.CreateInstanceCalls()[0].iid, IID_IHXBPluginDefinition);

    ASSERT_EQ(made.m_InitCalls.size(), 1u);
    const tsphost::PluginInitCall& init = made.m_InitCalls[0];
    EXPECT_EQ(init.pluginId, TSParser::PLUGINID_TSParser);
    EXPECT_EQ(init.value1, 0);
    EXPECT_EQ(init.value2, 1);
    EXPECT_EQ(init.name, Text(u"TSParser Component"));
    EXPECT_EQ(init.secondId, TSParser::PLUGINID2_TSParser);
    EXPECT_EQ(init.vendor, Text(u"Korvel QTR"));
    EXPECT_EQ(init.value3, 5);
    EXPECT_EQ(init.value4, 1);
    ASSERT_EQ(made.m_AttributeCalls.size(), 1u);
    const tsphost::AttributeCall& attribute = made.m_AttributeCalls[0];
    EXPECT_EQ(attribute.attributeId, TSParser::ATTRID_TSParserDescription);
    EXPECT_EQ(attribute.attributeTypeId, TSParser::ATTRTYPE_Text);
    EXPECT_EQ(attribute.text, Text(u"Transport Stream Parser Components"));
    EXPECT_EQ(attribute.length, -1);

    // The definition's reference is the host's now; nothing else is held.
    EXPECT_EQ(m_Host.LiveReferences(), 1);
    // Stands in for the host giving up its reference. The live count falls from 1 to 0 only if the
    // plug-in kept nothing for itself.
    definition->Release();
    EXPECT_EQ(m_Host.LiveReferences(), 0);
    EXPECT_EQ(m_Host.ReservedSlotCalls(), 0);
}

TEST_F(LoadedPluginTest, RegisterComponentDescribesEachRowInOrder) {
    const auto& rows = kModuleClasses;
    // Guards the loop below, which indexes the table up to 4, and fails if the table and the
    // literal 5 drift apart.
    ASSERT_EQ(std::size(rows), 5u);
    for (std::uint32_t index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        IHXBComponentDefinition* definition = nullptr;
        ASSERT_EQ(Plugin().RegisterComponent(Host(), index, &definition), HXBResult::Ok);
        // The host keeps the definitions of earlier rounds, so round 3 expects four of them and
        // finds its own at position 3.
        ASSERT_EQ(m_Host.ComponentDefinitions().size(), index + 1);
        const tsphost::HostComponentDefinition& made = *m_Host.ComponentDefinitions()[index];
        EXPECT_EQ(definition, static_cast<const IHXBComponentDefinition*>(&made));
        // A single initialization per definition; a second would mean that rows were mixed or a
        // call repeated.
        ASSERT_EQ(made.m_InitCalls.size(), 1u);
        const tsphost::ComponentInitCall& init = made.m_InitCalls[0];
        EXPECT_EQ(init.componentId, rows[index].componentId);
        EXPECT_EQ(init.componentTypeId, TSParser::COMPTYPE_TSParser);
        EXPECT_EQ(init.value1, 0);
        EXPECT_EQ(init.value2, 1);
        EXPECT_EQ(init.clsid, rows[index].clsid);
        EXPECT_EQ(init.name, Text(rows[index].componentName));
        // The last creation belongs to this round, as each registration creates one definition.
        EXPECT_EQ(m_Host.CreateInstanceCalls().back().clsid, CLSID_HXBComponentDefinition);
        EXPECT_EQ(m_Host.CreateInstanceCalls().back().iid, IID_IHXBComponentDefinition);
        EXPECT_FALSE(m_Host.CreateInstanceCalls().back().outerGiven);
        EXPECT_EQ(m_Host.LiveReferences(), 1);
        definition->Release();
        EXPECT_EQ(m_Host.LiveReferences(), 0);
    }
    // The final five calls are those of the last row. Unlike plug-in registration, no IHXBHost is
    // asked for. The closing release of the definition is the test's own, made after the plug-in
    // returned.
    const std::vector<std::string> lastCalls = {
        "QueryInterface IHXBComponentFactory", "CreateInstance component definition", "InitializeComponent",
        "Release IHXBComponentFactory", "Release component definition"};
    // Without this check the subtraction below could step before the start of a shorter list.
    ASSERT_GE(m_Host.Calls().size(), lastCalls.size());
    EXPECT_EQ(std::vector<std::string>(m_Host.Calls().end() - 5, m_Host.Calls().end()), lastCalls);
}

TEST_F(LoadedPluginTest, RegistrationRefusesBadArgumentsWithoutCallingTheHost) {
    IHXBPluginDefinition* plugin = static_cast<IHXBPluginDefinition*>(kStale);
    // Registration reports a missing host or out pointer as NullPointer, where GetClassFactory and
    // CanUnloadNow answer InvalidArgument for a missing host.
    EXPECT_EQ(Plugin().RegisterPlugin(nullptr, &plugin), HXBResult::NullPointer);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(Plugin().RegisterPlugin(Host(), nullptr), HXBResult::NullPointer);

    IHXBComponentDefinition* component = static_cast<IHXBComponentDefinition*>(kStale);
    EXPECT_EQ(Plugin().RegisterComponent(nullptr, 0, &component), HXBResult::NullPointer);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(Plugin().RegisterComponent(Host(), 0, nullptr), HXBResult::NullPointer);
    // Valid indexes are 0 to 4, so 5 is the first one outside. 0xFFFFFFFF would read as -1 in a
    // signed comparison and pass a plain "less than 5" check.
    for (const std::uint32_t index : {5u, 0xFFFFFFFFu}) {
        // Set again in each round, because the previous call has already cleared it.
        component = static_cast<IHXBComponentDefinition*>(kStale);
        EXPECT_EQ(Plugin().RegisterComponent(Host(), index, &component), HXBResult::InvalidArgument);
        EXPECT_EQ(component, nullptr);
    }
    // The arguments are checked before the first query, so a refused registration leaves no trace
    // on the host.
    EXPECT_TRUE(m_Host.Calls().empty());
}

// An aggregating outer object with its own count; it hands its own interfaces to the inner.
class TestOuter final : public IHXBUnknown {
public:
    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override {
        // Counted before anything is decided, so a test can prove that a factory refused
        // aggregation without asking the outer object at all.
        ++m_lQueries;
        // The outer object answers for the unknown itself, which gives the whole aggregate a
        // single identity. Other interfaces are passed to the inner object, or refused while there
        // is none.
        if (iid == IID_IHXBUnknown) {
            AddRef();
            *object = static_cast<IHXBUnknown*>(this);
            return HXBResult::Ok;
        }
        *object = nullptr;
        return m_pInner != nullptr ? m_pInner->QueryInterface(iid, object) : HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++m_lCount); }
    // Never deletes, since the tests keep this object on the stack. The count starts at 1 and
    // falls back to 1 when the references taken through the component are returned.
    std::uint32_t Release() override { return static_cast<std::uint32_t>(--m_lCount); }

    std::int32_t m_lCount = 1;
    std::int32_t m_lQueries = 0;
    // Set by the test after creation and not counted here; the test itself releases the inner
    // object.
    IHXBUnknown* m_pInner = nullptr;
};

TEST_F(LoadedPluginTest, WhereSeveralChecksFailTheFirstInOrderDecides) {
    void* object = kStale;
    // A null host before an unregistered class, even before startup.
    EXPECT_EQ(Plugin().GetClassFactory(nullptr, TSParser::PLUGINID_TSParser, IID_IHXBClassFactory, &object),
              HXBResult::InvalidArgument);
    EXPECT_EQ(object, nullptr);
    // A null host before an index out of range.
    object = kStale;
    // Both the host and the index are wrong. NullPointer shows that the host is checked first, as
    // index 5 alone would give InvalidArgument. The cast lets one void* serve as the out pointer.
    EXPECT_EQ(Plugin().RegisterComponent(nullptr, 5, reinterpret_cast<IHXBComponentDefinition**>(&object)),
              HXBResult::NullPointer);
    EXPECT_EQ(object, nullptr);

    // A null host before a refused aggregation.
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    IHXBClassFactory* factory = Factory(TSParser::CLSID_CParserStatus);
    ASSERT_NE(factory, nullptr);
    TestOuter outer;
    object = kStale;
    // Asking for IParserStatus with an outer object would by itself give AggregationRefused, so
    // InvalidArgument proves that the host check comes first.
    EXPECT_EQ(factory->CreateInstance(nullptr, &outer, TSParser::IID_IParserStatus, &object),
              HXBResult::InvalidArgument);
    EXPECT_EQ(object, nullptr);
    // The refusal came before the outer object was touched.
    EXPECT_EQ(outer.m_lQueries, 0);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_TRUE(m_Host.Calls().empty());
    ExpectNothingLeft();
}

struct HostFaultCase {
    const char* name;
    // True calls RegisterPlugin, false calls RegisterComponent.
    bool plugin;
    HostStep step;
    // What a query or creation that succeeds with null gives.
    HXBRESULT nullResult;
};

TEST_F(LoadedPluginTest, EveryHostFailureIsReturnedWithEveryReferenceReleased) {
    // Two outcomes for a null result are easy to mix up. A missing IHXBHost does not stop plug-in
    // registration, so it expects Ok, while a missing component factory or definition ends it with
    // NullPointer. The initialize and attribute steps yield no pointer, so a success there stays a
    // success.
    const HostFaultCase steps[] = {
        {"plug-in: IHXBHost", true, HostStep::QueryHost, HXBResult::Ok},
        {"plug-in: component factory", true, HostStep::QueryComponentFactory, HXBResult::NullPointer},
        {"plug-in: definition", true, HostStep::CreatePluginDefinition, HXBResult::NullPointer},
        {"plug-in: InitializePlugin", true, HostStep::InitializePlugin, HXBResult::Ok},
        {"plug-in: SetAttribute", true, HostStep::SetAttribute, HXBResult::Ok},
        {"component: component factory", false, HostStep::QueryComponentFactory, HXBResult::NullPointer},
        {"component: definition", false, HostStep::CreateComponentDefinition, HXBResult::NullPointer},
        {"component: InitializeComponent", false, HostStep::InitializeComponent, HXBResult::Ok},
    };
    struct FaultKind {
        const char* name;
        HostFault fault;
    };
    const FaultKind faults[] = {
        {"fails", HostFault::FailWithCode},
        {"null", HostFault::SucceedWithNull},
        {"throws a code", HostFault::ThrowCode},
        {"throws", HostFault::ThrowOther},
    };
    // Eight steps with four faults each give 32 cases, and each is traced by both names.
    for (const auto& s : steps) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(s.name) + " " + f.name);
            // A new host per case, so faults and live references from one case cannot reach the
            // next.
            HostFramework host;
            host.SetFault(s.step, f.fault, kHostCode);
            // Stands for both a returned and a thrown code. For example, a throw of something else
            // at SetAttribute expects Unexpected, and a null at CreatePluginDefinition expects
            // NullPointer.
            HXBRESULT expected = kHostCode;
            if (f.fault == HostFault::SucceedWithNull)
                expected = s.nullResult;
            else if (f.fault == HostFault::ThrowOther)
                expected = HXBResult::Unexpected;

            // One void* serves both definition types, and its stale value shows whether a failure
            // clears it.
            void* definition = kStale;
            const HXBRESULT result =
                s.plugin
                    ? Plugin().RegisterPlugin(host.HostUnknown(),
                                              reinterpret_cast<IHXBPluginDefinition**>(&definition))
                    : Plugin().RegisterComponent(host.HostUnknown(), 2,
                                                 reinterpret_cast<IHXBComponentDefinition**>(&definition));
            EXPECT_EQ(result, expected);
            // On success the test owns the definition and has to release it, or the count below
            // would be 1. On failure there must be nothing to release.
            if (HXBSucceeded(result)) {
                ASSERT_NE(definition, nullptr);
                static_cast<IHXBUnknown*>(definition)->Release();
            } else {
                EXPECT_EQ(definition, nullptr);
            }
            // Holds for each step, so what was acquired before the fault is given back also when
            // the host throws.
            EXPECT_EQ(host.LiveReferences(), 0);
        }
    }
}

TEST_F(LoadedPluginTest, FactoryRefusesMissingArgumentsAndUnimplementedInterfaces) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        IHXBClassFactory* factory = Factory(c.clsid);
        ASSERT_NE(factory, nullptr);
        void* object = kStale;
        EXPECT_EQ(factory->CreateInstance(nullptr, nullptr, c.Iid(), &object), HXBResult::InvalidArgument);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(factory->CreateInstance(Host(), nullptr, c.Iid(), nullptr), HXBResult::InvalidArgument);
        object = kStale;
        // IHXBClassFactory is a real interface that no component answers, so creation gets as far
        // as the query on the new object before it fails.
        EXPECT_EQ(factory->CreateInstance(Host(), nullptr, IID_IHXBClassFactory, &object),
                  HXBResult::NoInterface);
        EXPECT_EQ(object, nullptr);
        // The refused creations left no extra reference on the factory.
        EXPECT_EQ(factory->Release(), 0u);
    }
    // The object made for the refused interface was deleted.
    ExpectNothingLeft();
}

TEST_F(LoadedPluginTest, FactoryRefusesAggregationForAnyInterfaceButTheUnknown) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        TestOuter outer;
        IHXBClassFactory* factory = Factory(c.clsid);
        ASSERT_NE(factory, nullptr);
        void* object = kStale;
        // With an outer object, only IHXBUnknown may be asked for. Another interface would count
        // on the outer object, and the caller would have no pointer through which to control the
        // inner one.
        EXPECT_EQ(factory->CreateInstance(Host(), &outer, c.Iid(), &object), HXBResult::AggregationRefused);
        EXPECT_EQ(object, nullptr);
        // The refused creation neither kept nor borrowed a reference on the outer object.
        EXPECT_EQ(outer.m_lCount, 1);
        EXPECT_EQ(outer.m_lQueries, 0);
        factory->Release();
    }
    ExpectNothingLeft();
}

TEST_F(LoadedPluginTest, AggregatedComponentAnswersForItsOuterObject) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        TestOuter outer;
        IHXBClassFactory* factory = Factory(c.clsid);
        ASSERT_NE(factory, nullptr);
        void* innerObject = nullptr;
        // This returns the component's own inner unknown, the one pointer that does not defer to
        // the outer object. The test needs it to query and finally delete the component.
        ASSERT_EQ(factory->CreateInstance(Host(), &outer, IID_IHXBUnknown, &innerObject), HXBResult::Ok);
        factory->Release();
        auto* inner = static_cast<IHXBUnknown*>(innerObject);
        outer.m_pInner = inner;
        // The component holds its outer object without counting it. A counted reference would form
        // a cycle in which neither could be freed.
        EXPECT_EQ(outer.m_lCount, 1);

        void* itfObject = nullptr;
        // The query goes to the inner unknown, but the reference it hands out is counted on the
        // outer object. The outer count runs 1, 2 here, 3 and 2 for the added pair, 3 for the
        // unknown below, then 2 and 1 as both are released.
        ASSERT_EQ(inner->QueryInterface(c.Iid(), &itfObject), HXBResult::Ok);
        auto* itf = static_cast<IHXBUnknown*>(itfObject);
        EXPECT_EQ(outer.m_lCount, 2);
        EXPECT_EQ(itf->AddRef(), 3u);
        EXPECT_EQ(itf->Release(), 2u);
        // The interface's unknown is the outer object's.
        void* unknown = nullptr;
        // An interface of the component passes this query to the outer object, so a client cannot
        // tell that two objects are involved.
        ASSERT_EQ(itf->QueryInterface(IID_IHXBUnknown, &unknown), HXBResult::Ok);
        EXPECT_EQ(unknown, static_cast<void*>(&outer));
        EXPECT_EQ(outer.m_lCount, 3);
        outer.Release();
        itf->Release();
        EXPECT_EQ(outer.m_lCount, 1);

        // None of that reached the inner count: its own reference is still the only one.
        EXPECT_EQ(inner->AddRef(), 2u);
        EXPECT_EQ(inner->Release(), 1u);
        EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Failure);
        // Only the inner unknown's last release deletes the component. The outer object is still
        // at 1 and is not queried through m_pInner again.
        EXPECT_EQ(inner->Release(), 0u);
        ExpectNothingLeft();
    }
}

TEST_F(LoadedPluginTest, CountsAndIdentityOfEveryObject) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        IHXBClassFactory* factory = Factory(c.clsid);
        ASSERT_NE(factory, nullptr);
        void* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(Host(), nullptr, c.Iid(), &object), HXBResult::Ok);
        auto* itf = static_cast<IHXBUnknown*>(object);

        void* fromItf = nullptr;
        ASSERT_EQ(itf->QueryInterface(IID_IHXBUnknown, &fromItf), HXBResult::Ok);
        auto* unknown = static_cast<IHXBUnknown*>(fromItf);
        void* fromUnknown = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_IHXBUnknown, &fromUnknown), HXBResult::Ok);
        // Identity rule: asking for the unknown gives the same address whichever interface is
        // asked, so clients can compare objects by it.
        EXPECT_EQ(fromUnknown, fromItf);
        void* again = nullptr;
        ASSERT_EQ(unknown->QueryInterface(c.Iid(), &again), HXBResult::Ok);
        EXPECT_EQ(again, object);
        // A null out pointer is refused without adding a reference; the count of four below
        // depends on that.
        EXPECT_EQ(unknown->QueryInterface(c.Iid(), nullptr), HXBResult::InvalidArgument);
        void* foreign = kStale;
        EXPECT_EQ(unknown->QueryInterface(IID_IHXBClassFactory, &foreign), HXBResult::NoInterface);
        EXPECT_EQ(foreign, nullptr);
        // Four references now: creation and three queries.
        EXPECT_EQ(itf->Release(), 3u);
        EXPECT_EQ(unknown->Release(), 2u);
        EXPECT_EQ(unknown->Release(), 1u);

        EXPECT_EQ(itf->AddRef(), 2u);
        EXPECT_EQ(itf->Release(), 1u);
        EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Failure);
        EXPECT_EQ(itf->Release(), 0u);

        // The factory keeps the same rules as the components. Creation and the two queries make
        // three references, and the releases below run 2, 1, 0 whichever pointer they go through.
        void* factoryUnknown = nullptr;
        ASSERT_EQ(factory->QueryInterface(IID_IHXBUnknown, &factoryUnknown), HXBResult::Ok);
        void* factoryAgain = nullptr;
        ASSERT_EQ(
            static_cast<IHXBUnknown*>(factoryUnknown)->QueryInterface(IID_IHXBClassFactory, &factoryAgain),
            HXBResult::Ok);
        EXPECT_EQ(factoryAgain, static_cast<void*>(factory));
        EXPECT_EQ(factory->QueryInterface(IID_IHXBClassFactory, nullptr), HXBResult::InvalidArgument);
        EXPECT_EQ(factory->Release(), 2u);
        EXPECT_EQ(static_cast<IHXBUnknown*>(factoryUnknown)->Release(), 1u);
        EXPECT_EQ(factory->Release(), 0u);
        ExpectNothingLeft();
    }
}

TEST_F(LoadedPluginTest, EachComponentAnswersItsOwnInterfacesOnly) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        SCOPED_TRACE(c.name);
        // Asks for the unknown directly, which is allowed without an outer object too, and keeps
        // this one reference through the inner loops.
        auto* unknown = Create<IHXBUnknown>(c.clsid, IID_IHXBUnknown);
        ASSERT_NE(unknown, nullptr);
        // Every interface of the module, and the class factory's, which no component answers.
        for (const auto& owner : kModuleClasses) {
            for (const NamedInterface& itf : owner.interfaces) {
                SCOPED_TRACE(itf.name);
                void* object = kStale;
                // Compares row addresses, so a class is expected to answer just the interfaces
                // listed in its own row and to refuse those of the other four.
                if (&owner != &c) {
                    EXPECT_EQ(unknown->QueryInterface(itf.iid, &object), HXBResult::NoInterface);
                    EXPECT_EQ(object, nullptr);
                    continue;
                }
                ASSERT_EQ(unknown->QueryInterface(itf.iid, &object), HXBResult::Ok);
                ASSERT_NE(object, nullptr);
                // Every interface leads back to the one unknown.
                void* back = nullptr;
                ASSERT_EQ(static_cast<IHXBUnknown*>(object)->QueryInterface(IID_IHXBUnknown, &back),
                          HXBResult::Ok);
                EXPECT_EQ(back, static_cast<void*>(unknown));
                // The object stands at 3 here: the kept unknown, the queried interface and the way
                // back. Releasing the last two brings it to 2 and 1, ready for the next interface.
                EXPECT_EQ(static_cast<IHXBUnknown*>(back)->Release(), 2u);
                EXPECT_EQ(static_cast<IHXBUnknown*>(object)->Release(), 1u);
            }
        }
        void* factory = kStale;
        EXPECT_EQ(unknown->QueryInterface(IID_IHXBClassFactory, &factory), HXBResult::NoInterface);
        EXPECT_EQ(factory, nullptr);
        EXPECT_EQ(unknown->Release(), 0u);
    }
    ExpectNothingLeft();
}

// The status a parser lends has no reference of its own: what the host adds and releases, and one
// release too many, leave it to its parser, which deletes it.
TEST_F(LoadedPluginTest, LentStatusOutlivesTheHostsReleasesAndGoesWithItsParser) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    for (const auto& c : kModuleClasses) {
        if (!c.lendsStatus)
            continue;
        SCOPED_TRACE(c.name);
        auto* parser = Create<IHXBUnknown>(c.clsid, c.Iid());
        ASSERT_NE(parser, nullptr);
        // The parser pointer came from the row's first interface, so each branch may cast down to
        // exactly that one: ITSParser2 for CTSParser and IVESParser for CVESParser.
        TSParser::IParserStatus* status = c.clsid == TSParser::CLSID_CTSParser
                                              ? static_cast<TSParser::ITSParser2*>(parser)->GetStatus()
                                              : static_cast<TSParser::IVESParser*>(parser)->GetStatus();
        ASSERT_NE(status, nullptr);
        // The count starts at 0, as the parser does not hold it through a reference. Adding one
        // gives 1, and releasing it gives 0 without deleting the status.
        EXPECT_EQ(status->AddRef(), 1u);
        EXPECT_EQ(status->Release(), 0u);
        void* queried = nullptr;
        // The query takes the count from 0 to 1 again, and the first release below returns it to
        // 0.
        ASSERT_EQ(status->QueryInterface(TSParser::IID_IParserStatus, &queried), HXBResult::Ok);
        EXPECT_EQ(queried, static_cast<void*>(status));
        EXPECT_EQ(status->Release(), 0u);
        // The release too many: the count stays at 0 instead of going below. The calls after it
        // show that the status still works; had it deleted itself, the parser would later delete
        // it a second time.
        EXPECT_EQ(status->Release(), 0u);
        EXPECT_EQ(status->GetErrorCount(), 0u);
        EXPECT_STREQ(status->GetErrorMessage(), "");
        EXPECT_EQ(Plugin().CanUnloadNow(Host()), HXBResult::Failure);
        // The parser takes its status along, so nothing is left to keep the module loaded.
        EXPECT_EQ(parser->Release(), 0u);
        ExpectNothingLeft();
    }
}

TEST_F(LoadedPluginTest, CountsStayExactUnderManyThreads) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    IHXBClassFactory* factory = Factory(TSParser::CLSID_CParserStatus);
    ASSERT_NE(factory, nullptr);
    auto* shared =
        Create<TSParser::IParserStatus>(TSParser::CLSID_CParserStatus, TSParser::IID_IParserStatus);
    ASSERT_NE(shared, nullptr);

    // Eight threads do 100000 pairs each, 800000 in all on one object, while two more threads
    // create and delete 4000 objects to strain the module's own count.
    constexpr int kThreads = 8;
    constexpr int kRounds = 100000;
    constexpr int kCreations = 2000;
    // The workers only count their failures, and the main thread reports them once after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each AddRef is paired with a Release and the main thread keeps its own reference, so
            // a correct count never reaches 0 in this loop.
            for (int i = 0; i < kRounds; ++i) {
                shared->AddRef();
                shared->Release();
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCreations; ++i) {
                void* object = nullptr;
                // The order of the conditions matters: the object is released only if creation
                // succeeded and gave a pointer. A release that does not return 0 would mean a
                // wrong count on a fresh object.
                if (factory->CreateInstance(Host(), nullptr, TSParser::IID_IParserStatus, &object) != 0 ||
                    object == nullptr || static_cast<TSParser::IParserStatus*>(object)->Release() != 0)
                    ++failures;
            }
        });
    }
    // The threads use shared and factory without references of their own, so both must stay held
    // until the last join.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Expects exactly 2: the creation reference plus this one. A lost update in the loops would
    // show up as another number.
    EXPECT_EQ(shared->AddRef(), 2u);
    EXPECT_EQ(shared->Release(), 1u);
    EXPECT_EQ(shared->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
    ExpectNothingLeft();
}

TEST_F(LoadedPluginTest, FreshStatusReportsTheInitialRecord) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    auto* status =
        Create<TSParser::IParserStatus>(TSParser::CLSID_CParserStatus, TSParser::IID_IParserStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetErrorCount(), 0u);
    EXPECT_EQ(status->GetFramesCaptured(), 0u);
    EXPECT_EQ(status->GetIndexEntryCount(), 0);
    // Minimums start at the largest 32-bit signed value and maximums at 0, so a first measurement
    // can replace either one by plain comparison.
    EXPECT_EQ(status->GetSpareMinimum(), 0x7FFFFFFF);
    EXPECT_EQ(status->GetSpareMaximum(), 0);
    EXPECT_EQ(status->GetMinGOPLength(), 0x7FFFFFFF);
    EXPECT_EQ(status->GetMaxGOPLength(), 0);
    EXPECT_EQ(status->GetCancelledGOPCount(), 0);
    ASSERT_NE(status->GetErrorMessage(), nullptr);
    EXPECT_STREQ(status->GetErrorMessage(), "");

    // The values start at 1 so that the zeros expected below can only come from the call.
    std::int32_t frameCount = 1;
    std::uint16_t frameRate = 1;
    std::int32_t dropFrame = 1;
    EXPECT_EQ(status->GetFirstCapturedTC(&frameCount, &frameRate, &dropFrame), HXBResult::Ok);
    // The bit pattern is compared as unsigned, because as a signed value it is the lowest 32-bit
    // number and the literal is not.
    EXPECT_EQ(static_cast<std::uint32_t>(frameCount), 0x80000000u);
    EXPECT_EQ(frameRate, 0);
    EXPECT_EQ(dropFrame, 0);

    frameCount = 1;
    frameRate = 1;
    dropFrame = 7;
    // One missing pointer makes the call fail, yet the two values before it are still written. A
    // caller must not take a refusal to mean that its variables are untouched.
    EXPECT_EQ(status->GetFirstCapturedTC(&frameCount, &frameRate, nullptr), HXBResult::InvalidArgument);
    EXPECT_EQ(static_cast<std::uint32_t>(frameCount), 0x80000000u);
    EXPECT_EQ(frameRate, 0);
    EXPECT_EQ(status->Release(), 0u);
    ExpectNothingLeft();
}

// A FIFO the parameters only store; nothing calls it.
class InertFifo final : public TSParser::IParserBaseFifo {
public:
    void BeginGOP() override {}
    void DiscardGOP() override {}
    std::int32_t GetBytesWrittenForThisGOP() override { return 0; }
    HXBRESULT TrimBytesFromEnd(std::int32_t) override { return 0; }
    HXBRESULT FinishGOP() override { return 0; }
    // Clears the caller's pointer and offers no bytes.
    std::int32_t ReqGivePtr(std::int32_t, std::uint8_t** pointer) override {
        *pointer = nullptr;
        return 0;
    }
    void AckGivePtr(std::int32_t) override {}
    void ReservedSlot7() override {}
    void AbortGivePtr() override {}
};

TEST_F(LoadedPluginTest, InitParamsStoreFifosByNumberAndTheStartTimecode) {
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    auto* params = Create<TSParser::IParserInitParams>(TSParser::CLSID_CParserInitParams,
                                                       TSParser::IID_IParserInitParams);
    ASSERT_NE(params, nullptr);
    InertFifo first;
    InertFifo second;
    const std::int32_t video = 1;
    const std::int32_t audio = 2;
    // An unknown number and a missing number both give a null FIFO, with no error code to tell
    // them apart.
    EXPECT_EQ(params->GetFifo(&video), nullptr);
    EXPECT_EQ(params->GetFifo(nullptr), nullptr);
    EXPECT_EQ(params->SetFifo(&video, &first), HXBResult::Ok);
    // A second store under the same number replaces the first, and the lookup below returns the
    // later one.
    EXPECT_EQ(params->SetFifo(&video, &second), HXBResult::Ok);
    EXPECT_EQ(params->GetFifo(&video), &second);
    // Another number stays empty, so the FIFOs are kept apart by the value behind the pointer.
    EXPECT_EQ(params->GetFifo(&audio), nullptr);
    EXPECT_EQ(params->SetFifo(nullptr, &first), HXBResult::NullPointer);

    std::int32_t frameCount = 1;
    std::uint16_t frameRate = 1;
    std::int32_t dropFrame = 1;
    EXPECT_EQ(params->GetStartTimecode(&frameCount, &frameRate, &dropFrame), HXBResult::Ok);
    EXPECT_EQ(static_cast<std::uint32_t>(frameCount), 0x80000000u);
    EXPECT_EQ(frameRate, 0);
    EXPECT_EQ(dropFrame, 0);

    // 108000 frames at 30 per second make one hour. The drop-frame value -1 reads back as 0,
    // whereas the 1 stored further down reads back as 1, so the flag is not simply returned as
    // passed.
    EXPECT_EQ(params->SetStartTimecode(108000, 30, -1), HXBResult::Ok);
    EXPECT_EQ(params->GetStartTimecode(&frameCount, &frameRate, &dropFrame), HXBResult::Ok);
    EXPECT_EQ(frameCount, 108000);
    EXPECT_EQ(frameRate, 30);
    EXPECT_EQ(dropFrame, 0);
    EXPECT_EQ(params->SetStartTimecode(100, 25, 1), HXBResult::Ok);
    EXPECT_EQ(params->GetStartTimecode(&frameCount, &frameRate, &dropFrame), HXBResult::Ok);
    EXPECT_EQ(dropFrame, 1);
    // Reset so that the 100 expected below proves a write: the frame count is filled before the
    // missing frame rate is refused.
    frameCount = 0;
    EXPECT_EQ(params->GetStartTimecode(&frameCount, nullptr, &dropFrame), HXBResult::InvalidArgument);
    EXPECT_EQ(frameCount, 100);

    // Released while both FIFOs are still in scope, as the parameters keep only their addresses.
    EXPECT_EQ(params->Release(), 0u);
    ExpectNothingLeft();
}

// Where memory can be made to run out: Linux, without the address sanitizer, which dies there instead
// of failing the allocation.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define TSP_CAN_EXHAUST_MEMORY 1
// Leaves the process no memory to allocate: its address space is capped a little above what it
// uses now, and that little is taken. For a forked child only.
void ExhaustMemory() {
    long pages = 0;
    // The first number in this file is the process's total virtual size in pages, which is the
    // quantity that RLIMIT_AS limits.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // Pages become bytes here, the unit setrlimit expects. With 4096-byte pages, 1000 pages give
    // 4096000.
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Leaves 32 MiB above the present use. The hard limit is set to the same value as the soft
    // one.
    const rlimit limit = {used + (32u << 20), used + (32u << 20)};
    // If the size could not be read or the cap not set, the child ends with 2. The test then fails
    // instead of passing without having run out of memory.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(2);
    // Large blocks, then every small size, so that no chunk freed earlier is left for a small allocation.
    for (std::size_t size = 1u << 20; size > 4096; size /= 2) {
        // The blocks are deliberately never freed. The nothrow form returns null at the end, which
        // stops the loop without an exception.
        while (new (std::nothrow) char[size] != nullptr) {
        }
    }
    // Runs from 4096 down to 8. As 4096 is a multiple of 8, the unsigned size lands exactly on 0
    // and cannot wrap around.
    for (std::size_t size = 4096; size > 0; size -= 8) {
        while (new (std::nothrow) char[size] != nullptr) {
        }
    }
}
#endif

// The host sees a result, never an exception: a store that finds no memory is refused.
TEST_F(LoadedPluginTest, InitParamsRefuseAStoreWithoutMemoryWithoutThrowing) {
#if !defined(TSP_CAN_EXHAUST_MEMORY)
    GTEST_SKIP() << "memory cannot be made to run out in this build";
#else
    ASSERT_EQ(Plugin().Startup(), HXBResult::Ok);
    auto* params = Create<TSParser::IParserInitParams>(TSParser::CLSID_CParserInitParams,
                                                       TSParser::IID_IParserInitParams);
    ASSERT_NE(params, nullptr);
    InertFifo fifo;
    // The fast style forks and runs the statement at once, so the child inherits the loaded
    // plug-in and the params object as they stand.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Exit code 3: the call threw; 1: it gave the wrong result or stored the FIFO.
    EXPECT_EXIT(
        {
            ExhaustMemory();
            const std::int32_t number = 3;
            try {
                const HXBRESULT result = params->SetFifo(&number, &fifo);
                // Success needs both the refusal and an empty slot. _exit leaves at once, without
                // running destructors or exit handlers in a process that has no memory left.
                _exit(result == HXBResult::NullPointer && params->GetFifo(&number) == nullptr ? 0 : 1);
            } catch (...) {
                _exit(3);
            }
        },
        ::testing::ExitedWithCode(0), "");
    // Memory ran out in the child only; the parent's object is untouched and is released as usual.
    EXPECT_EQ(params->Release(), 0u);
    ExpectNothingLeft();
#endif
}

TEST(PluginLoaderTest, RefusesAModuleThatLacksAnEntryPoint) {
    PluginLoader incomplete(TSP_INCOMPLETE_PLUGIN_PATH);
    EXPECT_FALSE(incomplete.IsLoaded());
    // The error has to name the missing entry point, so that whoever reads it knows why the module
    // was refused.
    EXPECT_NE(incomplete.Error().find("HXBShutdown"), std::string::npos) << incomplete.Error();
    // After a refused load this entry point is null and the module is not left resident, so a
    // caller cannot run part of an incomplete plug-in.
    EXPECT_EQ(incomplete.Startup, nullptr);
    EXPECT_FALSE(PluginLoader::IsResident(TSP_INCOMPLETE_PLUGIN_PATH));

    // The added suffix makes a path with no file behind it. Such a load fails with a message too,
    // rather than by throwing.
    PluginLoader missing(kPluginPath + ".absent");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_FALSE(missing.Error().empty());
}

} // namespace
