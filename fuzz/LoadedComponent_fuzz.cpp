// Drives the built plug-in module, loaded as a host loads it, through the host's declarations only:
// the input picks registration calls (with host faults) and interface calls on the objects of all five
// classes it holds, in any order, with any arguments, over the rest of the input as the stream. Traps
// when the module breaks what a host relies on: a failed call that leaves its out pointer set, a
// status lent as null, a FIFO call out of order, a count past the buffer, or a module that will not
// unload once every reference is released.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HostFramework.h"
#include "MemoryFifo.h"
#include "PluginLoader.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParser3.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/ITSParsingMode.h"
#include "TSParser/IVESParser.h"

namespace {

// Ends the run with a trap, not a message or an exit code, so that the fuzzer records the input as
// a crash. It does not depend on NDEBUG as assert does.
void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// Loaded once for the whole run: a module loads and starts up once in a host process too.
struct Module {
    tsphost::PluginLoader plugin{TSP_PLUGIN_PATH};

    // A module that does not load or start traps here, on the first input that asks for it, since
    // nothing after this could be tested.
    Module() {
        Check(plugin.IsLoaded());
        Check(plugin.Startup() == HXBResult::Ok);
    }
};

// The function-local static is built on the first call and then shared by all inputs of the
// process, so what one run leaves alive in the module would show in the unload check of a later
// one.
Module& TheModule() {
    static Module module;
    return module;
}

// Hands out the call bytes one after another. Past the end it gives zeros, so a step that runs out
// in the middle still completes with defined arguments; Done is asked between steps.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool Done() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Builds the value with the first byte on top: 00 00 01 02 gives 258, and FF FF FF FF gives
    // -1, so negative arguments come up too.
    std::int32_t Int() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return static_cast<std::int32_t>(value);
    }
};

// Tells which interface a held pointer was asked for. Find casts the untyped pointer back by this
// alone, so a wrong kind would call through the wrong table of functions. Other marks pointers
// used as plain unknowns.
enum class Kind { Parser, Parser2, Parser3, Mode, Params, Status, Ves, Inx, Other };

struct InterfaceId {
    const HXBIID& iid;
    Kind kind;
};
// Each row must pair an identifier with the kind of that same interface. Input bytes pick a row by
// its position modulo the count, so adding or moving rows changes what a saved input does.
const InterfaceId kInterfaces[] = {
    {IID_IHXBUnknown, Kind::Other},
    {TSParser::IID_ITSParser, Kind::Parser},
    {TSParser::IID_ITSParser2, Kind::Parser2},
    {TSParser::IID_ITSParsingMode, Kind::Mode},
    {TSParser::IID_IParserInitParams, Kind::Params},
    {TSParser::IID_IParserStatus, Kind::Status},
    {TSParser::IID_ITSParser3, Kind::Parser3},
    {TSParser::IID_ITSParserINX, Kind::Inx},
    {TSParser::IID_IVESParser, Kind::Ves},
    {IID_IHXBClassFactory, Kind::Other},
};
constexpr std::size_t kInterfaceCount = sizeof(kInterfaces) / sizeof(kInterfaces[0]);

const HXBCLSID* const kClasses[] = {&TSParser::CLSID_CTSParser, &TSParser::CLSID_CVESParser,
                                    &TSParser::CLSID_CParserStatus, &TSParser::CLSID_CParserInitParams,
                                    &TSParser::CLSID_CTSParserINX};
constexpr std::size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

// The host steps a registration may meet a fault at, and the faults.
const tsphost::HostStep kSteps[] = {
    tsphost::HostStep::QueryHost,
    tsphost::HostStep::QueryComponentFactory,
    tsphost::HostStep::CreatePluginDefinition,
    tsphost::HostStep::CreateComponentDefinition,
    tsphost::HostStep::InitializePlugin,
    tsphost::HostStep::SetAttribute,
    tsphost::HostStep::InitializeComponent,
};
const tsphost::HostFault kFaults[] = {tsphost::HostFault::None, tsphost::HostFault::FailWithCode,
                                      tsphost::HostFault::SucceedWithNull, tsphost::HostFault::ThrowCode,
                                      tsphost::HostFault::ThrowOther};

// One counted reference the run holds, with what the pointer may be called as.
struct Held {
    // Kept as the interface call returned it. Unknown() casts it straight to IHXBUnknown, which
    // holds because each interface here begins with the unknown's slots.
    void* pointer;
    Kind kind;
    // The inner unknown of an object aggregated by the host: its other interfaces count on the
    // host's unknown, so the run keeps none of them.
    bool aggregated;
    IHXBUnknown* Unknown() const { return static_cast<IHXBUnknown*>(pointer); }
};

// Create, Query and the AddRef step do nothing once this many references are held, which bounds
// both the list and the releases at the end of a run.
constexpr std::size_t kMaxHeld = 16;
constexpr int kMaxCalls = 96;
// Room for a real GOP, above the trick-play size.
constexpr std::int32_t kFifoCapacity = 1024 * 1024;

// The state of one input: the references it holds, the FIFOs it lends and its place in the stream.
// Step does one call at a time, and the destructor makes the checks that need all references gone.
class Run {
public:
    Run(Module& module, const std::uint8_t* stream, std::size_t size)
        : m_Module(module), m_pStream(stream), m_ulSize(size) {
        for (auto& fifo : m_Fifos) {
            fifo.SetCapacity(kFifoCapacity);
            fifo.SetCallLogging(false);
        }
    }
    // The order matters: the held references go first, because the module may unload only without
    // them, and the FIFOs are judged last, so that calls made on them during the releases count as
    // well. The members themselves are destroyed after this body, so host and FIFOs outlive the
    // held objects.
    ~Run() {
        for (const Held& held : m_Held)
            held.Unknown()->Release();
        // Every object the run made is gone with its last reference, and took no host reference along.
        Check(m_Module.plugin.CanUnloadNow(Host()) == HXBResult::Ok);
        Check(m_Host.LiveReferences() == 0);
        for (const auto& fifo : m_Fifos)
            Check(fifo.Violations().empty());
    }

    // The remainder of op by 20 picks the call, and its high bits turn arguments into null: op 45
    // gives 5, ProbeStream, and as 45 has bit 0x20 set the buffer is null. A step whose interface
    // is not held does nothing.
    void Step(Reader& r) {
        const std::uint8_t op = r.Byte();
        const std::uint8_t pick = r.Byte();
        switch (op % 20) {
        case 0:
            Create(r, pick);
            break;
        case 1:
            Query(r, pick);
            break;
        case 2:
            if (Held* held = Pick(pick); held != nullptr && m_Held.size() < kMaxHeld) {
                // One entry stands for one counted reference, so the same object may be listed
                // several times and is released once for each. The argument of push_back refers
                // into the vector itself, which the standard library allows even when it grows.
                held->Unknown()->AddRef();
                m_Held.push_back(*held);
            }
            break;
        case 3:
            if (!m_Held.empty()) {
                const std::size_t i = pick % m_Held.size();
                // The entry must go together with its reference, or the destructor would release
                // it a second time. Other entries may still keep the object alive.
                m_Held[i].Unknown()->Release();
                m_Held.erase(m_Held.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case 4:
            Feed(r, op, pick);
            break;
        case 5:
            // Probes from the start of the stream and leaves the feeding position alone. A null
            // buffer still comes with a length that may be above zero.
            if (auto* parser = Parser(pick))
                parser->ProbeStream((op & 0x20) != 0 ? nullptr : m_pStream, Length(r));
            break;
        case 6:
            // The parameters are null when op says so, and also when the run holds no parameter
            // object.
            if (auto* parser = Parser(pick))
                parser->Initialize((op & 0x20) != 0 ? nullptr : Params(r.Byte()));
            break;
        case 7:
            // The byte is taken as signed before it is widened, so 0xFF arrives as -1.
            if (auto* parser = Parser(pick))
                parser->FinishStream(static_cast<std::int32_t>(static_cast<std::int8_t>(r.Byte())));
            break;
        case 8:
            if (auto* parser = Parser2(pick))
                parser->CompleteCurrentGOP();
            break;
        case 9:
            if (auto* parser = Parser(pick))
                parser->SetStartTimecode(r.Int(), static_cast<std::uint16_t>(r.Byte()), r.Byte() % 3);
            break;
        case 10:
            if (auto* parser = Parser(pick))
                ReadParser(*parser, op);
            break;
        case 11:
            if (auto* mode = Find<TSParser::ITSParsingMode>(Kind::Mode, pick)) {
                mode->SetParsingMode(static_cast<std::int8_t>(r.Byte()));
                std::int32_t value = 0;
                mode->GetParsingMode((op & 0x20) != 0 ? nullptr : &value);
            }
            break;
        case 12:
            if (auto* params = Params(pick))
                StoreFifo(*params, r);
            break;
        case 13:
            if (auto* params = Params(pick)) {
                // The drop argument runs from 0 to 2, so a value that is neither of the usual flag
                // values gets tried. The getter follows on the same object, with each out pointer
                // null by a bit of its own.
                params->SetStartTimecode(r.Int(), static_cast<std::uint16_t>(r.Byte()), r.Byte() % 3);
                std::int32_t frames = 0;
                std::uint16_t rate = 0;
                std::int32_t drop = 0;
                params->GetStartTimecode((op & 0x20) != 0 ? nullptr : &frames,
                                         (op & 0x40) != 0 ? nullptr : &rate,
                                         (op & 0x80) != 0 ? nullptr : &drop);
            }
            break;
        case 14:
            if (auto* status = Find<TSParser::IParserStatus>(Kind::Status, pick))
                ReadStatus(*status, op);
            break;
        case 16:
            Register(r, op, pick);
            break;
        case 17:
            if (auto* ves = Find<TSParser::IVESParser>(Kind::Ves, pick))
                CallVes(*ves, r, op);
            break;
        case 18:
            if (auto* inx = Find<TSParser::ITSParserINX>(Kind::Inx, pick))
                CallInx(*inx, r, op);
            break;
        case 19:
            if (auto* parser = Find<TSParser::ITSParser3>(Kind::Parser3, pick))
                CallParser3(*parser, r, op);
            break;
        default:
            // Reached for the remainder 15, the one value without a case above.
            if (auto* parser = Parser(pick)) {
                // Lent without a reference: the run must not release it.
                TSParser::IParserStatus* status = parser->GetStatus();
                Check(status != nullptr);
                ReadStatus(*status, op);
            }
            break;
        }
    }

private:
    IHXBUnknown* Host() { return m_Host.HostUnknown(); }

    // Chooses among all entries, aggregated ones included, so callers may use the result as an
    // unknown only. It points into m_Held and is stale after the next push_back or erase.
    Held* Pick(std::uint8_t pick) { return m_Held.empty() ? nullptr : &m_Held[pick % m_Held.size()]; }

    template <class I>
    I* Find(Kind kind, std::uint8_t pick) {
        std::vector<std::size_t> matching;
        for (std::size_t i = 0; i < m_Held.size(); ++i) {
            if (m_Held[i].kind == kind && !m_Held[i].aggregated)
                matching.push_back(i);
        }
        return matching.empty() ? nullptr : static_cast<I*>(m_Held[matching[pick % matching.size()]].pointer);
    }

    // ITSParser2 begins with every slot of ITSParser.
    TSParser::ITSParser* Parser(std::uint8_t pick) {
        // The low bit prefers an ITSParser2 and the other bits index within the kind. If the
        // preferred kind is not held the other one serves, so null comes back only when the run
        // holds neither.
        if ((pick & 1) != 0) {
            if (auto* parser = Find<TSParser::ITSParser2>(Kind::Parser2, pick >> 1))
                return parser;
        }
        if (auto* parser = Find<TSParser::ITSParser>(Kind::Parser, pick >> 1))
            return parser;
        return Find<TSParser::ITSParser2>(Kind::Parser2, pick >> 1);
    }
    TSParser::ITSParser2* Parser2(std::uint8_t pick) {
        return Find<TSParser::ITSParser2>(Kind::Parser2, pick);
    }
    TSParser::IParserInitParams* Params(std::uint8_t pick) {
        return Find<TSParser::IParserInitParams>(Kind::Params, pick);
    }

    // An even count is taken in packets of 188 bytes, an odd one in packets of 192: 2 gives 376
    // and 3 gives 576. Up to 255 extra bytes cut the buffer inside a packet now and then. The
    // result never exceeds the stream, so it suits buffers that begin at its start.
    std::uint32_t Length(Reader& r) {
        const std::uint32_t packets = r.Byte();
        const std::uint32_t odd = (r.Byte() & 0x80) != 0 ? r.Byte() : 0;
        const std::size_t length = std::size_t{packets} * ((packets & 1) != 0 ? 192 : 188) + odd;
        return static_cast<std::uint32_t>(length < m_ulSize ? length : m_ulSize);
    }

    // A buffer from where the last one left off; after the stream's end, from its start again.
    std::uint32_t NextLength(Reader& r) {
        // May set the position back to 0, so callers must take the length before they form the
        // buffer pointer from m_ulOffset. An empty stream gives length 0 at position 0.
        if (m_ulOffset >= m_ulSize)
            m_ulOffset = 0;
        // Cut to what is left: at position 900 of 1000 bytes, a wish for 376 becomes 100. This
        // keeps pointer plus length inside the input.
        return static_cast<std::uint32_t>(std::min<std::size_t>(Length(r), m_ulSize - m_ulOffset));
    }

    void Create(Reader& r, std::uint8_t pick) {
        if (m_Held.size() >= kMaxHeld)
            return;
        const HXBCLSID& clsid = *kClasses[pick % kClassCount];
        const InterfaceId& id = kInterfaces[r.Byte() % kInterfaceCount];
        void* factory = nullptr;
        if (m_Module.plugin.GetClassFactory(Host(), clsid, IID_IHXBClassFactory, &factory) != HXBResult::Ok) {
            Check(factory == nullptr);
            return;
        }
        Check(factory != nullptr);
        auto* classFactory = static_cast<IHXBClassFactory*>(factory);
        // Starts as a pointer that is not null, so a failed call that forgets to clear its out
        // pointer is caught below. It is never followed.
        void* object = reinterpret_cast<void*>(1);
        // Now and then an outer object, which these components do not take.
        IHXBUnknown* outer = (pick & 0x80) != 0 ? Host() : nullptr;
        if (classFactory->CreateInstance(Host(), outer, id.iid, &object) == HXBResult::Ok) {
            Check(object != nullptr);
            // The new reference belongs to the run from here on. The kind is that of the interface
            // asked for, which is what the pointer may be called as.
            m_Held.push_back({object, id.kind, outer != nullptr});
        } else {
            Check(object == nullptr);
        }
        // Released whether or not an object came out; a factory reference left over would keep the
        // module from unloading when the run ends.
        classFactory->Release();
    }

    void Query(Reader& r, std::uint8_t pick) {
        Held* held = Pick(pick);
        if (held == nullptr || m_Held.size() >= kMaxHeld)
            return;
        const InterfaceId& id = kInterfaces[r.Byte() % kInterfaceCount];
        void* object = reinterpret_cast<void*>(1);
        // Success brings a reference of its own, which is either given back at once or listed for
        // the destructor. The aggregated flag is read before push_back, which may move the entry
        // held points to.
        if (held->Unknown()->QueryInterface(id.iid, &object) == HXBResult::Ok) {
            Check(object != nullptr);
            if (held->aggregated)
                static_cast<IHXBUnknown*>(object)->Release();
            else
                m_Held.push_back({object, id.kind, false});
        } else {
            Check(object == nullptr);
        }
    }

    // Byte % 9 - 1 gives -1 to 7. One further byte selects the FIFO and also makes the FIFO, the
    // number for storing or the number for reading null, each by its own bit.
    void StoreFifo(TSParser::IParserInitParams& params, Reader& r) {
        // Numbers around the six the module knows, and the FIFO taken away again.
        const std::int32_t number = static_cast<std::int32_t>(r.Byte() % 9) - 1;
        const std::uint8_t which = r.Byte();
        TSParser::IParserBaseFifo* fifo = (which & 0x80) != 0 ? nullptr : &m_Fifos[which % m_Fifos.size()];
        params.SetFifo((which & 0x40) != 0 ? nullptr : &number, fifo);
        params.GetFifo((which & 0x20) != 0 ? nullptr : &number);
    }

    // Parse or parse to a boundary, from where the last buffer left off, re-handing after a stop.
    void Feed(Reader& r, std::uint8_t op, std::uint8_t pick) {
        const std::uint32_t length = NextLength(r);
        const std::uint8_t* buffer = (op & 0x20) != 0 ? nullptr : m_pStream + m_ulOffset;
        if ((op & 0x40) != 0) {
            if (auto* parser = Parser2(pick)) {
                std::int32_t used = 0;
                // With a null count pointer, used stays 0, and the step then moves on as if
                // nothing had been reported.
                parser->ParseUntilFrameBoundary(buffer, length, (op & 0x80) != 0 ? nullptr : &used);
                Check(used >= 0 && static_cast<std::uint32_t>(used) <= length);
                // After a stop the next buffer begins at the first byte not used. A count of 0
                // skips the whole buffer instead, or the same bytes could come up again and again
                // without progress.
                m_ulOffset += used > 0 ? static_cast<std::size_t>(used) : length;
            }
        } else if (auto* parser = Parser(pick)) {
            parser->Parse(buffer, length);
            m_ulOffset += length;
        }
    }

    // A registration entry point, now and then with a fault of the host at one of its steps; the
    // definition it gives passes to the host, which releases it.
    void Register(Reader& r, std::uint8_t op, std::uint8_t pick) {
        const std::uint8_t fault = r.Byte();
        // One byte sets all three: 10 gives step 10 % 7 = 3, CreateComponentDefinition, fault 10
        // >> 3 = 1, FailWithCode, and with the top bit clear the code Unexpected.
        m_Host.SetFault(kSteps[fault % (sizeof(kSteps) / sizeof(kSteps[0]))],
                        kFaults[(fault >> 3) % (sizeof(kFaults) / sizeof(kFaults[0]))],
                        (fault & 0x80) != 0 ? HXBResult::OutOfMemory : HXBResult::Unexpected);
        IHXBUnknown* host = (op & 0x80) != 0 && (pick & 0x40) != 0 ? nullptr : Host();
        void* out = reinterpret_cast<void*>(1);
        HXBRESULT result = HXBResult::Ok;
        if ((pick & 0x80) != 0) {
            IHXBPluginDefinition* definition = nullptr;
            result = m_Module.plugin.RegisterPlugin(host, &definition);
            out = definition;
        } else {
            IHXBComponentDefinition* definition = nullptr;
            result = m_Module.plugin.RegisterComponent(host, pick % 7, &definition);
            out = definition;
            // Indexes 5 and 6 lie past the five classes and must be refused as an invalid argument
            // even while a host fault is set. Without a host the module may answer with another
            // error.
            Check(host == nullptr || pick % 7 < 5 || result == HXBResult::InvalidArgument);
        }
        // Holds both ways: success must bring a definition, and a failure must leave none behind.
        Check((result == HXBResult::Ok) == (out != nullptr));
        if (out != nullptr)
            static_cast<IHXBUnknown*>(out)->Release();
        // The host object serves the whole run, so the fault is taken off the same step again
        // before later calls use it.
        m_Host.SetFault(kSteps[fault % (sizeof(kSteps) / sizeof(kSteps[0]))], tsphost::HostFault::None);
    }

    // Bits 5 and 6 of op pick the call and bit 7 the null argument: op 137 gives 137 % 20 = 17,
    // which leads here, then 4 % 4 = 0, Initialize, with null parameters.
    void CallVes(TSParser::IVESParser& ves, Reader& r, std::uint8_t op) {
        switch ((op >> 5) % 4) {
        case 0:
            ves.Initialize((op & 0x80) != 0 ? nullptr : Params(r.Byte()));
            break;
        case 1: {
            const std::uint32_t length = NextLength(r);
            ves.Parse((op & 0x80) != 0 ? nullptr : m_pStream + m_ulOffset, length);
            m_ulOffset += length;
            break;
        }
        case 2:
            ves.FinishStream(static_cast<std::int8_t>(r.Byte()));
            break;
        default: {
            TSParser::IParserStatus* status = ves.GetStatus();
            Check(status != nullptr);
            ReadStatus(*status, op);
            ves.GetVideoFormat();
            break;
        }
        }
    }

    void CallInx(TSParser::ITSParserINX& inx, Reader& r, std::uint8_t op) {
        switch ((op >> 5) % 4) {
        case 0:
            inx.Initialize((op & 0x80) != 0 ? nullptr : Params(r.Byte()), m_pStream, Length(r));
            // The head of the stream goes in along with the parameters, without moving the feeding
            // position.
            break;
        case 1: {
            const std::uint32_t length = NextLength(r);
            inx.Parse(r.Int(), (op & 0x80) != 0 ? nullptr : m_pStream + m_ulOffset, length);
            m_ulOffset += length;
            break;
        }
        case 2:
            inx.FinishStream();
            break;
        default:
            inx.GetVideoFormat();
            inx.GetAudioFormat();
            Check(inx.GetPacketSize() == 0 || inx.GetPacketSize() == 188 || inx.GetPacketSize() == 192);
            break;
        }
    }

    // The counted parses a resuming host uses: what they say they took lies within the buffer.
    void CallParser3(TSParser::ITSParser3& parser, Reader& r, std::uint8_t op) {
        const std::uint32_t length = NextLength(r);
        const std::uint8_t* buffer = (op & 0x80) != 0 ? nullptr : m_pStream + m_ulOffset;
        std::uint32_t taken = 0;
        switch ((op >> 5) % 3) {
        case 0:
            parser.ParseCounted(buffer, length, (op & 0x10) != 0 ? nullptr : &taken);
            break;
        case 1: {
            std::int32_t used = 0;
            parser.ParseUntilFrameBoundaryCounted(buffer, length, &used, (op & 0x10) != 0 ? nullptr : &taken);
            Check(used >= 0 && static_cast<std::uint32_t>(used) <= length);
            break;
        }
        default: {
            std::uint32_t count = 0;
            parser.GetRepeatedPacketCount((op & 0x10) != 0 ? nullptr : &count);
            break;
        }
        }
        Check(taken <= length);
        // Moves by the count taken, not by the frame boundary in used. If nothing was counted, as
        // with a null pointer or the repeat count query, the whole length is skipped so that the
        // stream goes on.
        m_ulOffset += taken > 0 ? taken : length;
    }

    static void ReadParser(TSParser::ITSParser& parser, std::uint8_t op) {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        // The top three bits give stream numbers from -2 to 5, so negative ones are asked for too.
        const std::int32_t stream = static_cast<std::int32_t>(op >> 5) - 2;
        parser.GetPTSRange(stream, (op & 0x01) != 0 ? nullptr : &first, (op & 0x02) != 0 ? nullptr : &last);
        parser.GetDTSRange(stream, (op & 0x04) != 0 ? nullptr : &first, (op & 0x08) != 0 ? nullptr : &last);
        parser.GetFirstPTSOffset();
        parser.GetLastPTSOffset();
        parser.GetVideoFormat();
        parser.GetAudioFormat();
        parser.GetPacketSize();
    }

    // Shared by the status objects held and those lent by a parser. The numbers are read for the
    // sake of the calls alone; what is checked is that the message is never null.
    static void ReadStatus(TSParser::IParserStatus& status, std::uint8_t op) {
        status.GetErrorCount();
        status.GetFramesCaptured();
        status.GetIndexEntryCount();
        status.GetSpareMinimum();
        status.GetSpareMaximum();
        status.GetMinGOPLength();
        status.GetMaxGOPLength();
        status.GetCancelledGOPCount();
        Check(status.GetErrorMessage() != nullptr);
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        status.GetFirstCapturedTC((op & 0x20) != 0 ? nullptr : &frames, (op & 0x40) != 0 ? nullptr : &rate,
                                  (op & 0x80) != 0 ? nullptr : &drop);
    }

    Module& m_Module;
    // One host for each run, so its count of live references speaks for this input alone.
    tsphost::HostFramework m_Host;
    const std::uint8_t* m_pStream;
    std::size_t m_ulSize;
    // One position for all parsers of the run: bytes fed to one are not offered to the next until
    // the stream wraps around.
    std::size_t m_ulOffset = 0;
    std::vector<Held> m_Held;
    // Lent to parameter objects by address, so the array must stay in place until the held
    // references are released.
    std::array<tsphost::MemoryFifo, 6> m_Fifos;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte tells how much of the input is calls; the rest is the stream.
    const std::size_t callBytes = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 4 + 8);
    // A first byte of 10 gives 10 * 4 + 8 = 48 call bytes; of a 1000 byte input, the 951 bytes
    // from offset 49 on are then the stream. A short input may leave the stream empty.
    Reader calls{data + 1, callBytes};
    Module& module = TheModule();
    Run run(module, data + 1 + callBytes, size - 1 - callBytes);
    // Stops when the call bytes are spent or the limit is reached. The closing checks run as run
    // goes out of scope on return.
    for (int call = 0; call < kMaxCalls && !calls.Done(); ++call)
        run.Step(calls);
    return 0;
}
