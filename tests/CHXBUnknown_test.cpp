/*
 * Tests the reference-counted component base, the creation callbacks and class factory that build
 * on it, the parser status object, the class registry and the identifiers. The creation tests hand
 * in a non-null marker as the out pointer, expect null back on failure, and compare the static
 * object count before and after to show that nothing leaked. A probe component is steered through
 * static members, because the creation template constructs it out of the test's reach. The status
 * tests write through the inner record and read back through the interfaces a host would hold.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "CHXBClassFactory.h"
#include "CHXBUnknown.h"
#include "CTSParser.h"
#include "HXBClassRegistry.h"
#include "HXBPlugin.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IHXBComponentDefinition.h"
#include "TSParser/IHXBComponentFactory.h"
#include "TSParser/IHXBHost.h"
#include "TSParser/IHXBPluginDefinition.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus2.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/ITSParsingMode.h"
#include "TSParser/IVESParser.h"

namespace {

// Stands in for a host unknown that the components only check for null.
class SilentHost final : public IHXBUnknown {
public:
    // The counts are constant because the one instance is a static that no reference keeps alive.
    HXBRESULT QueryInterface(const HXBIID&, void**) override { return HXBResult::NoInterface; }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

IHXBUnknown* AnyHost() {
    static SilentHost host;
    return &host;
}

// A non-null marker that is never dereferenced. If the out pointer is null afterwards, the callee
// must have written it, which a variable starting at null could not show.
void* const kStale = reinterpret_cast<void*>(0x1);

enum class Construction { Normal, BadAlloc, ThrowsCode, ThrowsOther };

// A component whose construction and initialisation a test chooses.
class ProbeComponent : public CHXBUnknown {
public:
    // These are static because CreateHXBComponent makes the object itself, so a test cannot pass
    // settings to it. They outlast a test, and whoever changes them must put them back.
    static inline Construction s_construction = Construction::Normal;
    static inline HXBRESULT s_initResult = HXBResult::Ok;
    static inline int s_deleted = 0;
    static inline int s_finalReleasedBeforeDelete = 0;

    // By the time the body throws, the CHXBUnknown base is complete, so C++ runs the base
    // destructor but not this class's. The object count therefore falls back while s_deleted stays
    // unchanged.
    explicit ProbeComponent(IHXBUnknown* outer) : CHXBUnknown(outer) {
        switch (s_construction) {
        case Construction::Normal:
            break;
        case Construction::BadAlloc:
            throw std::bad_alloc();
        case Construction::ThrowsCode:
            // The cast matters: a handler is picked by the type thrown, without arithmetic
            // conversions, so the code has to travel as an HXBRESULT.
            throw static_cast<HXBRESULT>(0x80001234u);
        case Construction::ThrowsOther:
            throw std::runtime_error("no");
        }
    }
    ~ProbeComponent() override {
        ++s_deleted;
        // Adds 1 only if FinalRelease already ran on this same object, so the sum proves the order
        // of the two and not just that both happened.
        s_finalReleasedBeforeDelete += m_bFinalReleased ? 1 : 0;
    }
    HXBRESULT InitializeInstance(IHXBUnknown*) override { return s_initResult; }
    void FinalRelease() override { m_bFinalReleased = true; }

private:
    bool m_bFinalReleased = false;
};

// Checked at compile time, so making either class copyable breaks the build and not a test run.
static_assert(!std::is_copy_constructible_v<PrivateUnknown> && !std::is_copy_assignable_v<PrivateUnknown>);
static_assert(!std::is_copy_constructible_v<CHXBUnknown> && !std::is_copy_assignable_v<CHXBUnknown>);

// The last field is the number of destructor runs expected: 0 where the constructor throws, 1
// where a finished object has to be destroyed again.
struct CreationCase {
    const char* name;
    Construction construction;
    HXBRESULT initResult;
    HXBRESULT expected;
    int deleted;
};

// The rows fail at successively later stages: in the constructor, in InitializeInstance, and
// finally in the query for the interface. Each must return its own code and undo whatever had been
// built by then.
TEST(CommonCreationCallbackTest, EveryFailureLeavesNoObjectAndANullOutPointer) {
    const CreationCase cases[] = {
        {"member allocation fails", Construction::BadAlloc, HXBResult::Ok, HXBResult::OutOfMemory, 0},
        {"constructor throws a code", Construction::ThrowsCode, HXBResult::Ok,
         static_cast<HXBRESULT>(0x80001234u), 0},
        {"constructor throws something else", Construction::ThrowsOther, HXBResult::Ok, HXBResult::Unexpected,
         0},
        {"initialisation fails", Construction::Normal, HXBResult::InvalidArgument, HXBResult::InvalidArgument,
         1},
        {"interface not implemented", Construction::Normal, HXBResult::Ok, HXBResult::NoInterface, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeComponent::s_construction = c.construction;
        ProbeComponent::s_initResult = c.initResult;
        ProbeComponent::s_deleted = 0;
        // Taken as a baseline and not assumed to be 0, since the count covers all living
        // components and not only the probe.
        const std::int32_t before = CHXBUnknown::GetObjectCount();
        void* object = kStale;
        // The probe adds no interfaces of its own, so asking for IParserStatus fails in the base's
        // query. That is what makes the last row fail; the other rows fail before they get so far.
        EXPECT_EQ(
            CreateHXBComponent<ProbeComponent>(AnyHost(), nullptr, TSParser::IID_IParserStatus, &object),
            c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(ProbeComponent::s_deleted, c.deleted);
        EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
    }
    // Without this, a later test that creates a probe would inherit the last row's settings.
    ProbeComponent::s_construction = Construction::Normal;
    ProbeComponent::s_initResult = HXBResult::Ok;
}

TEST(CommonCreationCallbackTest, GivesTheObjectWithOneReference) {
    ProbeComponent::s_deleted = 0;
    ProbeComponent::s_finalReleasedBeforeDelete = 0;
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    void* object = kStale;
    // Asking for IID_IHXBUnknown is what makes the cast of the void pointer below valid.
    ASSERT_EQ(CreateHXBComponent<ProbeComponent>(AnyHost(), nullptr, IID_IHXBUnknown, &object),
              HXBResult::Ok);
    auto* unknown = static_cast<IHXBUnknown*>(object);
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before + 1);
    // AddRef answering 2 shows that creation left exactly one reference, with none left over from
    // initialising or querying. The releases then go 1, 0, and the second destroys the object, so
    // the pointer must not be used after it.
    EXPECT_EQ(unknown->AddRef(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
    EXPECT_EQ(ProbeComponent::s_deleted, 1);
    EXPECT_EQ(ProbeComponent::s_finalReleasedBeforeDelete, 1);
}

// Shared by the null host test and the aggregation test; a new component's callback has to be
// added here to be covered by both.
const HXBCreateInstanceFunc kComponentCallbacks[] = {&CreateTSParser, &CreateVESParser, &CreateParserStatus,
                                                     &CreateParserInitParams, &CreateTSParserINX};

// The interface asked for is the plain unknown and there is no outer, which leaves the null host
// as the only reason to refuse.
TEST(CommonCreationCallbackTest, ComponentsRefuseANullHostUnknown) {
    const auto& callbacks = kComponentCallbacks;
    for (const HXBCreateInstanceFunc callback : callbacks) {
        const std::int32_t before = CHXBUnknown::GetObjectCount();
        void* object = kStale;
        EXPECT_EQ(callback(nullptr, nullptr, IID_IHXBUnknown, &object), HXBResult::InvalidArgument);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
    }
}

// The three throwing functions have the signature of HXBCreateInstanceFunc, so the factory can
// call them like a component's callback. None writes the out pointer, so a null there is the
// factory's doing.
HXBRESULT ThrowsBadAlloc(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**) {
    throw std::bad_alloc();
}
HXBRESULT ThrowsCode(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**) {
    throw static_cast<HXBRESULT>(0x80004321u);
}
HXBRESULT ThrowsOther(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**) {
    // A double is neither a standard exception nor a result code, so only a catch-all handler can
    // stop it.
    throw 2.5;
}

struct FactoryCase {
    const char* name;
    HXBCreateInstanceFunc callback;
    HXBRESULT expected;
};

// A callback's exception has to become a result code inside the factory: a known code passes
// through unchanged, and anything unrecognised becomes Unexpected.
TEST(CHXBClassFactoryTest, NothingThrownByTheCallbackLeavesCreateInstance) {
    const FactoryCase cases[] = {
        {"no callback", nullptr, HXBResult::Unexpected},
        {"out of memory", &ThrowsBadAlloc, HXBResult::OutOfMemory},
        {"a result code", &ThrowsCode, static_cast<HXBRESULT>(0x80004321u)},
        {"anything else", &ThrowsOther, HXBResult::Unexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CHXBClassFactory factory(c.callback);
        void* object = kStale;
        EXPECT_EQ(factory.CreateInstance(AnyHost(), nullptr, IID_IHXBUnknown, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    // Without a callback nothing else is looked at.
    CHXBClassFactory empty(nullptr);
    void* object = kStale;
    // The host is null too, which the component callbacks answer with InvalidArgument. Getting
    // Unexpected shows that the missing callback decides first.
    EXPECT_EQ(empty.CreateInstance(nullptr, nullptr, IID_IHXBUnknown, &object), HXBResult::Unexpected);
    EXPECT_EQ(object, nullptr);
}

// Both refusals must come without leaving a factory behind, which the object count at the end
// confirms. With a null callback the out pointer is still cleared.
TEST(CHXBClassFactoryTest, MakerRefusesANullCallbackOrOutPointer) {
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    void* object = kStale;
    EXPECT_EQ(CHXBClassFactory::Make(nullptr, IID_IHXBClassFactory, &object), HXBResult::InvalidArgument);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CHXBClassFactory::Make(&CreateParserStatus, IID_IHXBClassFactory, nullptr),
              HXBResult::InvalidArgument);
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
}

// Counts what reaches it; an aggregating outer that must not be touched.
class CountingOuter final : public IHXBUnknown {
public:
    // All three methods raise the same counter, so a single comparison with 0 rules out any
    // contact with the outer, even an AddRef and Release that cancel out.
    HXBRESULT QueryInterface(const HXBIID&, void**) override {
        ++m_calls;
        return HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++m_calls); }
    std::uint32_t Release() override { return static_cast<std::uint32_t>(++m_calls); }
    int m_calls = 0;
};

// An aggregated object may only be asked for the plain unknown at creation, and IID_IHXBUnknown is
// deliberately absent from the list. The pairs include components asked for an interface of their
// own, so the refusal comes from the outer and not from a missing interface.
TEST(CommonCreationCallbackTest, RefusesAnOuterUnknownThatAsksForAnotherInterface) {
    const auto& callbacks = kComponentCallbacks;
    const HXBIID* iids[] = {&TSParser::IID_ITSParser2,        &TSParser::IID_ITSParsingMode,
                            &TSParser::IID_IVESParser,        &TSParser::IID_IParserStatus,
                            &TSParser::IID_IParserInitParams, &TSParser::IID_ITSParserINX};
    for (const HXBCreateInstanceFunc callback : callbacks) {
        for (const HXBIID* iid : iids) {
            CountingOuter outer;
            const std::int32_t before = CHXBUnknown::GetObjectCount();
            void* object = kStale;
            EXPECT_EQ(callback(AnyHost(), &outer, *iid, &object), HXBResult::AggregationRefused);
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(outer.m_calls, 0);
            EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
        }
    }
}

TEST(CHXBUnknownTest, BaseQueryRefusesANullOutPointerAndAnswersOnlyItsUnknown) {
    CHXBUnknown base;
    EXPECT_EQ(base.NonDelegatingQueryInterface(IID_IHXBUnknown, nullptr), HXBResult::InvalidArgument);
    void* object = kStale;
    EXPECT_EQ(base.NonDelegatingQueryInterface(TSParser::IID_IParserStatus, &object), HXBResult::NoInterface);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(base.NonDelegatingQueryInterface(IID_IHXBUnknown, &object), HXBResult::Ok);
    // The base hands out its inner unknown and not its own address.
    EXPECT_EQ(object, base.GetInnerUnknown());
    // The query's reference is the first; the object on the stack is never released to 0 here.
    EXPECT_EQ(base.NonDelegatingAddRef(), 2u);
}

TEST(CHXBUnknownTest, ObjectCountFollowsConstructionAndDestruction) {
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    {
        CHXBUnknown one;
        // With a null outer the object is its own controller, so both unknowns are the same
        // pointer.
        CHXBUnknown two(nullptr);
        EXPECT_EQ(CHXBUnknown::GetObjectCount(), before + 2);
        EXPECT_EQ(two.GetControllingUnknown(), two.GetInnerUnknown());
    }
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
}

// Values a parser gives its own status object, each distinct so that a swapped slot shows.
TEST(CParserStatusTest, OwnUseObjectAnswersEverySlotFromItsRecord) {
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    // The default constructor makes the variant a parser keeps for itself. It counts as a living
    // object at once but belongs to whoever called new, hence the plain delete at the end.
    auto* owned = new CParserStatus();
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before + 1);
    ParserStatus* record = owned->GetParserStatus();
    ASSERT_NE(record, nullptr);
    // ReportError returns the number of errors so far, including this one.
    EXPECT_EQ(owned->ReportError("src/TSPParser.cpp", 12, "first %d", 1), 1u);
    EXPECT_EQ(owned->ReportError("src/PESParser.cpp", 34, "second"), 2u);
    record->AddFramesCaptured(2.5);
    record->AddIndexEntryCount(7);
    record->SetMinGOPLength(12);
    record->SetMaxGOPLength(15);
    for (int i = 0; i < 3; ++i)
        record->IncrementCancelledGOPCount();

    // From here on everything is read through the interface, while the values were written through
    // the record.
    TSParser::IParserStatus* status = owned;
    EXPECT_EQ(status->GetErrorCount(), 2u);
    // 2.5 frames were added, so the expected value is cast to a whole number before comparing.
    EXPECT_EQ(status->GetFramesCaptured(), static_cast<std::uint32_t>(record->GetFramesCaptured()));
    EXPECT_EQ(status->GetIndexEntryCount(), 7);
    EXPECT_EQ(status->GetSpareMinimum(), record->GetSpareMinimum());
    EXPECT_EQ(status->GetSpareMaximum(), record->GetSpareMaximum());
    EXPECT_EQ(status->GetMinGOPLength(), 12);
    EXPECT_EQ(status->GetMaxGOPLength(), 15);
    EXPECT_EQ(status->GetCancelledGOPCount(), 3);
    // The first error's text stays although a second was reported, and file and line are appended
    // to it on lines of their own.
    EXPECT_STREQ(status->GetErrorMessage(), "\nfirst 1\nFile: src/TSPParser.cpp\nLine: 12");
    // This compares addresses and not text: the interface lends the record's own buffer.
    EXPECT_EQ(status->GetErrorMessage(), record->GetErrorMessage());

    delete owned;
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
}

TEST(CParserStatusTest, SecondInterfaceGivesTheStartAndTimecodeValuesOfTheRecord) {
    CParserStatus owned;
    ParserStatus* record = owned.GetParserStatus();
    TSParser::IParserStatus* lent = &owned;
    void* object = nullptr;
    // A successful query takes a reference, which the Release at the end of the test gives back.
    ASSERT_EQ(lent->QueryInterface(TSParser::IID_IParserStatus2, &object), HXBResult::Ok);
    auto* status = static_cast<TSParser::IParserStatus2*>(object);
    // The same status as the first interface sees, its first ten slots those of IParserStatus.
    EXPECT_EQ(static_cast<TSParser::IParserStatus*>(status), lent);
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = 0;
    // Before any GOP is timed the call still succeeds, and the reserved frame count marks that
    // there is no timecode yet.
    EXPECT_EQ(status->GetFirstTimecodeSeen(&frames, &rate, &drop), HXBResult::Ok);
    EXPECT_EQ(frames, ParserTC::Timecode::kReservedFrameCount);
    EXPECT_EQ(status->GetMissedStartTimecode(), 0);
    EXPECT_EQ(status->GetIsAtOrPastStartTimecode(), 0);

    record->SetMissedStartTimecode();
    record->IncrementTimecodeBreakCount();
    record->IncrementTimecodeBreakCount();
    record->SetShuttlingMode(1);
    record->SetShuttling(kParserStatus::SourcePMT, true);
    // Two adjoining GOPs of 15 frames, 1000 to 1014 and 1015 to 1029. The first timecode seen
    // stays at the start of the first GOP, 1000, and the last moves to the end of the second,
    // 1029.
    record->AddTimedGOP({1, 0, 30, 1000}, {1, 0, 30, 1014});
    record->AddTimedGOP({1, 0, 30, 1015}, {1, 0, 30, 1029});
    EXPECT_EQ(status->GetMissedStartTimecode(), 1);
    EXPECT_EQ(status->GetTimecodeBreakCount(), 2);
    EXPECT_EQ(status->GetShuttling(), 1);
    ASSERT_EQ(status->GetFirstTimecodeSeen(&frames, &rate, &drop), HXBResult::Ok);
    EXPECT_EQ(frames, 1000);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(drop, 1);
    ASSERT_EQ(status->GetLastTimecodeSeen(&frames, &rate, &drop), HXBResult::Ok);
    EXPECT_EQ(frames, 1029);
    // One null out pointer is enough for a refusal, even when the others are valid.
    EXPECT_EQ(status->GetLastTimecodeSeen(&frames, &rate, nullptr), HXBResult::InvalidArgument);

    // A fresh object, because the one above has already recorded a missed start. The two timecodes
    // lie 257 - 250 = 7 frames apart, the number both captured-frame slots give.
    CParserStatus reached;
    reached.GetParserStatus()->SetFirstCapturedFrameandTC({0, 0, 25, 250}, {0, 0, 25, 257}, 0, 0, 5, false);
    TSParser::IParserStatus2* second = &reached;
    EXPECT_EQ(second->GetIsAtOrPastStartTimecode(), 1);
    EXPECT_EQ(second->GetFirstCapturedFrame(), 7);
    EXPECT_EQ(second->GetFirstCapturedFrameOffset(), 7);
    status->Release();
}

// A host may release the lent status as often as it likes: reaching 0 must not destroy it, since
// the parser that made it still uses it.
TEST(CParserStatusTest, OwnUseObjectOutlivesEveryReleaseTheHostMakes) {
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    auto* owned = new CParserStatus();
    TSParser::IParserStatus* lent = owned;

    void* queried = nullptr;
    ASSERT_EQ(lent->QueryInterface(TSParser::IID_IParserStatus, &queried), HXBResult::Ok);
    EXPECT_EQ(queried, static_cast<void*>(lent));
    // The query's reference was the only one counted, so the object starts from 0 and AddRef
    // answers 1.
    EXPECT_EQ(lent->Release(), 0u);
    EXPECT_EQ(lent->AddRef(), 1u);
    EXPECT_EQ(lent->Release(), 0u);
    // One too many.
    EXPECT_EQ(lent->Release(), 0u);
    // An answer of 1 shows that the surplus release stopped at 0 and did not wrap round or go
    // negative.
    EXPECT_EQ(lent->AddRef(), 1u);
    EXPECT_EQ(lent->Release(), 0u);

    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before + 1);
    // Using the object after its count has reached 0 several times shows that it is still alive,
    // not merely still counted.
    owned->ReportError("src/TSPParser.cpp", 1, "still here");
    EXPECT_EQ(lent->GetErrorCount(), 1u);
    delete owned;
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
}

TEST(CParserStatusTest, ResetAndShuttlingModeReachTheRecord) {
    CParserStatus owned;
    ParserStatus* record = owned.GetParserStatus();
    owned.ReportError("src/TSPParser.cpp", 1, "x");
    record->AddIndexEntryCount(4);
    owned.SetShuttlingMode(1);
    EXPECT_EQ(record->GetShuttlingMode(), 1);
    owned.Reset();
    EXPECT_EQ(owned.GetErrorCount(), 0u);
    EXPECT_EQ(owned.GetIndexEntryCount(), 0);
    // After a reset the message is an empty string and not null, so a host can print it without a
    // check.
    EXPECT_STREQ(owned.GetErrorMessage(), "");
    // Reset keeps the mode: the component sets it after resetting.
    EXPECT_EQ(record->GetShuttlingMode(), 1);
}

TEST(HXBClassRegistryTest, RegisteringAgainOverwritesTheSameEntries) {
    HXBClassRegistry::RegisterClasses();
    // Measured after the first registration, so the test does not depend on whether the registry
    // was empty before.
    const std::size_t once = HXBClassRegistry::Size();
    HXBClassRegistry::RegisterClasses();
    EXPECT_EQ(HXBClassRegistry::Size(), once);
    std::size_t inTable = 0;
    for (const HXBComponentRow& row : kHXBComponentTable)
        inTable += HXBClassRegistry::Find(row.clsid) != nullptr ? 1 : 0;
    // The five classes of the component table, and nothing else.
    EXPECT_EQ(once, 5u);
    // Every table row is found and the registry holds no more entries than there are rows, so
    // nothing else can be registered.
    EXPECT_EQ(inTable, once);
    const struct {
        const char* name;
        const HXBCLSID& clsid;
        HXBCreateInstanceFunc callback;
    } classes[] = {
        {"CTSParser", TSParser::CLSID_CTSParser, &CreateTSParser},
        {"CVESParser", TSParser::CLSID_CVESParser, &CreateVESParser},
        {"CParserStatus", TSParser::CLSID_CParserStatus, &CreateParserStatus},
        {"CParserInitParams", TSParser::CLSID_CParserInitParams, &CreateParserInitParams},
        {"CTSParserINX", TSParser::CLSID_CTSParserINX, &CreateTSParserINX},
    };
    // Compares function pointers, which catches two classes registered with each other's callback;
    // the counts above would not notice that.
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HXBClassRegistry::Find(c.clsid), c.callback);
    }
    // A plugin identifier is not a class identifier, and an unknown key must give null and not
    // some default callback.
    EXPECT_EQ(HXBClassRegistry::Find(TSParser::PLUGINID_TSParser), nullptr);
}

TEST(HXBIdentifiersTest, EveryIdentifierIsDistinct) {
    // The list is kept by hand, so a new identifier is only checked once it is added here.
    // Interface, class, component and attribute identifiers stand together because a clash between
    // kinds counts as well.
    const HXBGUID ids[] = {
        IID_IHXBUnknown,
        IID_IHXBClassFactory,
        IID_IHXBHost,
        IID_IHXBComponentFactory,
        IID_IHXBPluginDefinition,
        IID_IHXBComponentDefinition,
        CLSID_HXBPluginDefinition,
        CLSID_HXBComponentDefinition,
        TSParser::IID_IParserStatus,
        TSParser::IID_IParserStatus2,
        TSParser::IID_IParserInitParams,
        TSParser::IID_ITSParser,
        TSParser::IID_ITSParser2,
        TSParser::IID_ITSParsingMode,
        TSParser::IID_IVESParser,
        TSParser::IID_ITSParserINX,
        TSParser::CLSID_CTSParser,
        TSParser::CLSID_CVESParser,
        TSParser::CLSID_CParserStatus,
        TSParser::CLSID_CParserInitParams,
        TSParser::CLSID_CTSParserINX,
        TSParser::COMPID_CTSParser,
        TSParser::COMPID_CVESParser,
        TSParser::COMPID_CParserStatus,
        TSParser::COMPID_CParserInitParams,
        TSParser::COMPID_CTSParserINX,
        TSParser::COMPTYPE_TSParser,
        TSParser::PLUGINID_TSParser,
        TSParser::PLUGINID2_TSParser,
        TSParser::ATTRID_TSParserDescription,
        TSParser::ATTRTYPE_Text,
    };
    const std::size_t count = sizeof ids / sizeof ids[0];
    // Starting j at i + 1 compares each pair once and no entry with itself: 31 identifiers make 31
    // * 30 / 2 = 465 comparisons.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " and " << j;
}

} // namespace
