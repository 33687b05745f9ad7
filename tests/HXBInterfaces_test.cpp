/*
 * Pins the binary layout of the plug-in's interfaces, which a host reaches by table slot and by
 * argument layout rather than by name. The types are checked while compiling: kDeclaredAs compares
 * the type of a pointer to member with the signature written out here, and a mismatch stops the
 * build. The slots are checked when the tests run, because SlotOf has to read the bytes of such a
 * pointer. Both tests fill a table of SlotCase rows and compare the slot read with the slot
 * expected. The two halves complement each other: a signature says nothing about position, and a
 * slot says nothing about parameters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "CHXBUnknown.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IHXBComponentDefinition.h"
#include "TSParser/IHXBComponentFactory.h"
#include "TSParser/IHXBPluginDefinition.h"
#include "TSParser/IParserBaseFifo.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/ITSParsingMode.h"
#include "TSParser/IVESParser.h"

namespace {

// The table slot of a virtual function, read from its pointer to member: in the Itanium C++ ABI that
// pointer holds 1 + the slot's byte offset in the table. -1 for a function that is not virtual.
template <class M>
long SlotOf(M member) {
    // The copy below fills exactly two words, so a pointer to member of another size must stop the
    // build instead of being read short or past its end.
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t), "an Itanium pointer to member function");
    std::uintptr_t words[2];
    // Copying the bytes is the defined way to look inside a pointer to member, which cannot be
    // cast to an integer. The first word holds the slot or a function address; the second, the
    // adjustment of this, is not used.
    std::memcpy(words, &member, sizeof words);
    // The stored value is one more than a byte offset that is a multiple of the pointer size, so
    // it is odd for a virtual function. An even value is taken as the address of an ordinary
    // function. The -1 returned then matches no expected slot in the tables below, so a function
    // that stops being virtual fails its row.
    if ((words[0] & 1u) == 0)
        return -1;
    // Take off the 1, then turn bytes into entries. With 8-byte pointers, slot 5 lies at byte 40
    // and is stored as 41, and (41 - 1) / 8 gives 5 again.
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// What each slot takes and gives, as a host declares it: a width changed here changes what the host
// passes in its registers and on its stack.
template <auto member, class Expected>
constexpr bool kDeclaredAs = std::is_same_v<decltype(member), Expected>;

using TSParser::IParserBaseFifo;
using TSParser::IParserInitParams;
using TSParser::IParserStatus;
using TSParser::ITSParser;
using TSParser::ITSParser2;
using TSParser::ITSParserINX;
using TSParser::ITSParsingMode;
using TSParser::IVESParser;
using Bytes = const std::uint8_t*;
using std::int32_t;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

// The comparison is exact: return type, each parameter, const and noexcept all belong to the type.
// So does the class, since a pointer to an inherited member has the type of the base that declares
// it; moving a function to a base fails here too. Naming a function without a cast also requires
// that it has no overloads, otherwise the expression does not compile.
static_assert(kDeclaredAs<&IHXBUnknown::QueryInterface, HXBRESULT (IHXBUnknown::*)(const HXBIID&, void**)>);
static_assert(kDeclaredAs<&IHXBUnknown::AddRef, uint32_t (IHXBUnknown::*)()>);
static_assert(kDeclaredAs<&IHXBUnknown::Release, uint32_t (IHXBUnknown::*)()>);
// Both factories have a CreateInstance in slot 3, so the slot test cannot tell them apart. Only
// the types do: this one takes two IHXBUnknown pointers before the interface id, the component
// factory a class id and one pointer.
static_assert(
    kDeclaredAs<&IHXBClassFactory::CreateInstance,
                HXBRESULT (IHXBClassFactory::*)(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**)>);
static_assert(
    kDeclaredAs<&IHXBComponentFactory::CreateInstance,
                HXBRESULT (IHXBComponentFactory::*)(const HXBCLSID&, IHXBUnknown*, const HXBIID&, void**)>);
// Text crosses this interface as char16_t, which is 16 bits wide in its own right, whereas wchar_t
// has 32 bits on many platforms that use this ABI.
static_assert(kDeclaredAs<&IHXBPluginDefinition::SetAttribute,
                          HXBRESULT (IHXBPluginDefinition::*)(const HXBGUID&, const HXBGUID&, const char16_t*,
                                                              int32_t)>);
// With this, the call carries nine arguments, more than the integer registers of x86-64 (six) or
// AArch64 (eight) can take. The last ones go on the stack, so adding, removing or reordering a
// parameter shifts what the callee reads there.
static_assert(
    kDeclaredAs<&IHXBPluginDefinition::InitializePlugin,
                HXBRESULT (IHXBPluginDefinition::*)(const HXBGUID&, int32_t, int32_t, const char16_t*,
                                                    const HXBGUID&, const char16_t*, int32_t, int32_t)>);
static_assert(kDeclaredAs<&IHXBComponentDefinition::InitializeComponent,
                          HXBRESULT (IHXBComponentDefinition::*)(const HXBGUID&, const HXBGUID&, int32_t,
                                                                 int32_t, const HXBCLSID&, const char16_t*)>);

static_assert(kDeclaredAs<&ITSParser::ProbeStream, HXBRESULT (ITSParser::*)(Bytes, uint32_t)>);
static_assert(kDeclaredAs<&ITSParser::Initialize, HXBRESULT (ITSParser::*)(IParserInitParams*)>);
static_assert(kDeclaredAs<&ITSParser::Parse, HXBRESULT (ITSParser::*)(Bytes, uint32_t)>);
static_assert(kDeclaredAs<&ITSParser::FinishStream, HXBRESULT (ITSParser::*)(int32_t)>);
// The status comes back directly as an interface pointer, not as an HXBRESULT with an out
// parameter as in QueryInterface.
static_assert(kDeclaredAs<&ITSParser::GetStatus, IParserStatus* (ITSParser::*)()>);
static_assert(kDeclaredAs<&ITSParser::GetVideoFormat, int32_t (ITSParser::*)()>);
static_assert(kDeclaredAs<&ITSParser::GetAudioFormat, int32_t (ITSParser::*)()>);
// The middle argument is 16 bits wide between two of 32. The same trio returns in
// IParserInitParams, and as pointers in the two getters, where a wrong width would make the callee
// write beyond the caller's variable.
static_assert(
    kDeclaredAs<&ITSParser::SetStartTimecode, HXBRESULT (ITSParser::*)(int32_t, uint16_t, int32_t)>);
static_assert(kDeclaredAs<&ITSParser::GetPacketSize, uint32_t (ITSParser::*)()>);
// These two return 64 bits, unlike GetPacketSize above; declared narrower, the caller would lose
// the upper half.
static_assert(kDeclaredAs<&ITSParser::GetFirstPTSOffset, uint64_t (ITSParser::*)()>);
static_assert(kDeclaredAs<&ITSParser::GetLastPTSOffset, uint64_t (ITSParser::*)()>);
static_assert(kDeclaredAs<&ITSParser::GetDTSRange, HXBRESULT (ITSParser::*)(int32_t, uint64_t*, uint64_t*)>);
static_assert(kDeclaredAs<&ITSParser::GetPTSRange, HXBRESULT (ITSParser::*)(int32_t, uint64_t*, uint64_t*)>);
// ITSParser2 adds its operations behind those of ITSParser: the slot table expects them at 16 and
// 17, right after GetPTSRange at 15.
static_assert(
    kDeclaredAs<&ITSParser2::ParseUntilFrameBoundary, HXBRESULT (ITSParser2::*)(Bytes, uint32_t, int32_t*)>);
static_assert(kDeclaredAs<&ITSParser2::CompleteCurrentGOP, HXBRESULT (ITSParser2::*)()>);
static_assert(kDeclaredAs<&ITSParsingMode::SetParsingMode, HXBRESULT (ITSParsingMode::*)(int32_t)>);
static_assert(kDeclaredAs<&ITSParsingMode::GetParsingMode, HXBRESULT (ITSParsingMode::*)(int32_t*)>);

// These signatures equal those of the same names in ITSParser, but the slots differ: without a
// ProbeStream in front, Initialize sits at 3 here and at 4 there. A pointer to one interface can
// therefore not stand in for the other.
static_assert(kDeclaredAs<&IVESParser::Initialize, HXBRESULT (IVESParser::*)(IParserInitParams*)>);
static_assert(kDeclaredAs<&IVESParser::Parse, HXBRESULT (IVESParser::*)(Bytes, uint32_t)>);
static_assert(kDeclaredAs<&IVESParser::FinishStream, HXBRESULT (IVESParser::*)(int32_t)>);
static_assert(kDeclaredAs<&IVESParser::GetStatus, IParserStatus* (IVESParser::*)()>);
static_assert(kDeclaredAs<&IVESParser::GetVideoFormat, int32_t (IVESParser::*)()>);

// The INX variant shares names with ITSParser but not signatures: Initialize also takes bytes and
// a length, Parse starts with an extra int32_t, and FinishStream takes nothing.
static_assert(
    kDeclaredAs<&ITSParserINX::Initialize, HXBRESULT (ITSParserINX::*)(IParserInitParams*, Bytes, uint32_t)>);
static_assert(kDeclaredAs<&ITSParserINX::Parse, HXBRESULT (ITSParserINX::*)(int32_t, Bytes, uint32_t)>);
static_assert(kDeclaredAs<&ITSParserINX::FinishStream, HXBRESULT (ITSParserINX::*)()>);
static_assert(kDeclaredAs<&ITSParserINX::GetVideoFormat, int32_t (ITSParserINX::*)()>);
static_assert(kDeclaredAs<&ITSParserINX::GetAudioFormat, int32_t (ITSParserINX::*)()>);
static_assert(kDeclaredAs<&ITSParserINX::GetPacketSize, uint32_t (ITSParserINX::*)()>);

// Signed and unsigned counters are mixed in this interface. Both are 32 bits wide, so a swap would
// alter neither size nor slot; the exact type comparison is what catches it.
static_assert(kDeclaredAs<&IParserStatus::GetErrorCount, uint32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetFramesCaptured, uint32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetIndexEntryCount, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetSpareMinimum, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetSpareMaximum, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetMinGOPLength, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetMaxGOPLength, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetCancelledGOPCount, int32_t (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetErrorMessage, const char* (IParserStatus::*)()>);
static_assert(kDeclaredAs<&IParserStatus::GetFirstCapturedTC,
                          HXBRESULT (IParserStatus::*)(int32_t*, uint16_t*, int32_t*)>);

static_assert(kDeclaredAs<&IParserInitParams::SetStartTimecode,
                          HXBRESULT (IParserInitParams::*)(int32_t, uint16_t, int32_t)>);
// The first parameter is a pointer to an int32_t, not the value itself, and GetFifo takes the same
// form.
static_assert(kDeclaredAs<&IParserInitParams::SetFifo,
                          HXBRESULT (IParserInitParams::*)(const int32_t*, IParserBaseFifo*)>);
static_assert(kDeclaredAs<&IParserInitParams::GetStartTimecode,
                          HXBRESULT (IParserInitParams::*)(int32_t*, uint16_t*, int32_t*)>);
static_assert(
    kDeclaredAs<&IParserInitParams::GetFifo, IParserBaseFifo* (IParserInitParams::*)(const int32_t*)>);

// Interfaces hold their table pointer only: no data, nothing a host does not lay out itself.
static_assert(sizeof(ITSParser2) == sizeof(void*) && sizeof(ITSParsingMode) == sizeof(void*) &&
              sizeof(IVESParser) == sizeof(void*) && sizeof(ITSParserINX) == sizeof(void*) &&
              sizeof(IParserStatus) == sizeof(void*) && sizeof(IParserInitParams) == sizeof(void*) &&
              sizeof(IHXBClassFactory) == sizeof(void*));

// One row of a slot table, used by both tests.
struct SlotCase {
    // Shown in the trace of a failed row, which would otherwise print two bare numbers.
    const char* name;
    // As SlotOf read it from the compiled declaration, or -1 if the function is not virtual.
    long slot;
    // Written by hand. The first test counts from 0 and compares it as it stands; the component
    // base test converts it first.
    long expected;
};

// A foreign host calls every operation by its slot: a declaration moved, or a virtual destructor or
// any other virtual added before it, moves the slot and the host calls the wrong function.
TEST(HXBInterfaceSlotsTest, EveryOperationSitsInItsSlot) {
    // Interfaces whose rows start at 3 leave slots 0 to 2 to the operations of IHXBUnknown, while
    // IParserBaseFifo starts at 0 with its own. Slots without a row still count: InitializePlugin
    // is expected at 6 after SetAttribute at 3, and AbortGivePtr at 8 after AckGivePtr at 6, so
    // the entries between them must stay in place. A new operation belongs behind the last one, or
    // each row after it moves.
    const SlotCase cases[] = {
        {"IHXBUnknown::QueryInterface", SlotOf(&IHXBUnknown::QueryInterface), 0},
        {"IHXBUnknown::AddRef", SlotOf(&IHXBUnknown::AddRef), 1},
        {"IHXBUnknown::Release", SlotOf(&IHXBUnknown::Release), 2},
        {"IHXBClassFactory::CreateInstance", SlotOf(&IHXBClassFactory::CreateInstance), 3},

        {"IHXBComponentFactory::CreateInstance", SlotOf(&IHXBComponentFactory::CreateInstance), 3},
        {"IHXBPluginDefinition::SetAttribute", SlotOf(&IHXBPluginDefinition::SetAttribute), 3},
        {"IHXBPluginDefinition::InitializePlugin", SlotOf(&IHXBPluginDefinition::InitializePlugin), 6},
        {"IHXBComponentDefinition::InitializeComponent",
         SlotOf(&IHXBComponentDefinition::InitializeComponent), 6},

        {"ITSParser::ProbeStream", SlotOf(&ITSParser::ProbeStream), 3},
        {"ITSParser::Initialize", SlotOf(&ITSParser::Initialize), 4},
        {"ITSParser::Parse", SlotOf(&ITSParser::Parse), 5},
        {"ITSParser::FinishStream", SlotOf(&ITSParser::FinishStream), 6},
        {"ITSParser::GetStatus", SlotOf(&ITSParser::GetStatus), 7},
        {"ITSParser::GetVideoFormat", SlotOf(&ITSParser::GetVideoFormat), 8},
        {"ITSParser::GetAudioFormat", SlotOf(&ITSParser::GetAudioFormat), 9},
        {"ITSParser::SetStartTimecode", SlotOf(&ITSParser::SetStartTimecode), 10},
        {"ITSParser::GetPacketSize", SlotOf(&ITSParser::GetPacketSize), 11},
        {"ITSParser::GetFirstPTSOffset", SlotOf(&ITSParser::GetFirstPTSOffset), 12},
        {"ITSParser::GetLastPTSOffset", SlotOf(&ITSParser::GetLastPTSOffset), 13},
        {"ITSParser::GetDTSRange", SlotOf(&ITSParser::GetDTSRange), 14},
        {"ITSParser::GetPTSRange", SlotOf(&ITSParser::GetPTSRange), 15},
        {"ITSParser2::ParseUntilFrameBoundary", SlotOf(&ITSParser2::ParseUntilFrameBoundary), 16},
        {"ITSParser2::CompleteCurrentGOP", SlotOf(&ITSParser2::CompleteCurrentGOP), 17},

        {"ITSParsingMode::SetParsingMode", SlotOf(&ITSParsingMode::SetParsingMode), 3},
        {"ITSParsingMode::GetParsingMode", SlotOf(&ITSParsingMode::GetParsingMode), 4},

        {"IVESParser::Initialize", SlotOf(&IVESParser::Initialize), 3},
        {"IVESParser::Parse", SlotOf(&IVESParser::Parse), 4},
        {"IVESParser::FinishStream", SlotOf(&IVESParser::FinishStream), 5},
        {"IVESParser::GetStatus", SlotOf(&IVESParser::GetStatus), 6},
        {"IVESParser::GetVideoFormat", SlotOf(&IVESParser::GetVideoFormat), 7},

        {"ITSParserINX::Initialize", SlotOf(&ITSParserINX::Initialize), 3},
        {"ITSParserINX::Parse", SlotOf(&ITSParserINX::Parse), 4},
        {"ITSParserINX::FinishStream", SlotOf(&ITSParserINX::FinishStream), 5},
        {"ITSParserINX::GetVideoFormat", SlotOf(&ITSParserINX::GetVideoFormat), 6},
        {"ITSParserINX::GetAudioFormat", SlotOf(&ITSParserINX::GetAudioFormat), 7},
        {"ITSParserINX::GetPacketSize", SlotOf(&ITSParserINX::GetPacketSize), 8},

        {"IParserStatus::GetErrorCount", SlotOf(&IParserStatus::GetErrorCount), 3},
        {"IParserStatus::GetFramesCaptured", SlotOf(&IParserStatus::GetFramesCaptured), 4},
        {"IParserStatus::GetIndexEntryCount", SlotOf(&IParserStatus::GetIndexEntryCount), 5},
        {"IParserStatus::GetSpareMinimum", SlotOf(&IParserStatus::GetSpareMinimum), 6},
        {"IParserStatus::GetSpareMaximum", SlotOf(&IParserStatus::GetSpareMaximum), 7},
        {"IParserStatus::GetMinGOPLength", SlotOf(&IParserStatus::GetMinGOPLength), 8},
        {"IParserStatus::GetMaxGOPLength", SlotOf(&IParserStatus::GetMaxGOPLength), 9},
        {"IParserStatus::GetCancelledGOPCount", SlotOf(&IParserStatus::GetCancelledGOPCount), 10},
        {"IParserStatus::GetErrorMessage", SlotOf(&IParserStatus::GetErrorMessage), 11},
        {"IParserStatus::GetFirstCapturedTC", SlotOf(&IParserStatus::GetFirstCapturedTC), 12},

        {"IParserInitParams::SetStartTimecode", SlotOf(&IParserInitParams::SetStartTimecode), 3},
        {"IParserInitParams::SetFifo", SlotOf(&IParserInitParams::SetFifo), 4},
        {"IParserInitParams::GetStartTimecode", SlotOf(&IParserInitParams::GetStartTimecode), 5},
        {"IParserInitParams::GetFifo", SlotOf(&IParserInitParams::GetFifo), 6},

        {"IParserBaseFifo::BeginGOP", SlotOf(&IParserBaseFifo::BeginGOP), 0},
        {"IParserBaseFifo::DiscardGOP", SlotOf(&IParserBaseFifo::DiscardGOP), 1},
        {"IParserBaseFifo::GetBytesWrittenForThisGOP", SlotOf(&IParserBaseFifo::GetBytesWrittenForThisGOP),
         2},
        {"IParserBaseFifo::TrimBytesFromEnd", SlotOf(&IParserBaseFifo::TrimBytesFromEnd), 3},
        {"IParserBaseFifo::FinishGOP", SlotOf(&IParserBaseFifo::FinishGOP), 4},
        {"IParserBaseFifo::ReqGivePtr", SlotOf(&IParserBaseFifo::ReqGivePtr), 5},
        {"IParserBaseFifo::AckGivePtr", SlotOf(&IParserBaseFifo::AckGivePtr), 6},
        {"IParserBaseFifo::AbortGivePtr", SlotOf(&IParserBaseFifo::AbortGivePtr), 8},
    };
    for (const auto& c : cases) {
        // The trace lasts for one pass of the loop, so a failure names its own row only.
        SCOPED_TRACE(c.name);
        // EXPECT lets the loop go on after a mismatch. One inserted virtual then shows up as a run
        // of rows that are all off by one, which points to where it was added.
        EXPECT_EQ(c.slot, c.expected);
    }
}

// The base's own table: the destructor first (two entries in this ABI, complete and deleting), then
// the six operations in their order.
TEST(HXBInterfaceSlotsTest, ComponentBaseOperationsFollowTheDestructor) {
    constexpr long kDestructorEntries = 2;
    // The numbers here give the destructor a single place, 0, so the operations run from 1 to 6.
    const SlotCase cases[] = {
        {"InitializeInstance", SlotOf(&CHXBUnknown::InitializeInstance), 1},
        {"FinalRelease", SlotOf(&CHXBUnknown::FinalRelease), 2},
        {"DeleteInstance", SlotOf(&CHXBUnknown::DeleteInstance), 3},
        {"NonDelegatingQueryInterface", SlotOf(&CHXBUnknown::NonDelegatingQueryInterface), 4},
        {"NonDelegatingAddRef", SlotOf(&CHXBUnknown::NonDelegatingAddRef), 5},
        {"NonDelegatingRelease", SlotOf(&CHXBUnknown::NonDelegatingRelease), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the destructor's one place by the entries it really takes: InitializeInstance
        // goes from 1 to slot 2, and NonDelegatingRelease from 6 to slot 7. If the destructor
        // stopped being virtual, or were declared after the operations, the slots read would no
        // longer match.
        EXPECT_EQ(c.slot, c.expected - 1 + kDestructorEntries);
    }
}

} // namespace
