// The parser components' operations with each of their allocations failing in turn: a result code,
// never an exception, and a component that works once memory is back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationHooks.h"
#include "CTSParser.h"
#include "CTSParserINX.h"
#include "HXBClassRegistry.h"
#include "LeanFifo.h"
#include "ParserInitParams.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/IVESParser.h"
#include "support/HdvStreams.h"
#include "TsPacket.h"
#include "support/TsParserHost.h"

namespace {

using tsptest::ArmAllocationFailure;
using tsptest::DisarmAllocationFailure;

// Bytes in one transport stream packet, used as a factor: 64 * Packets is 12032 bytes.
constexpr std::uint32_t Packets = 188;
// What an operation gave: its result, or that something was thrown out of it.
struct Outcome {
    HXBRESULT result = HXBResult::Ok;
    bool threw = false;
};

// Turns an escaping exception into a flag, so the caller can disarm the hooks and go on. After a
// throw, result still holds its initial Ok, so threw has to be checked as well.
template <class Operation>
Outcome Run(Operation operation) {
    Outcome outcome;
    try {
        outcome.result = operation();
    } catch (...) {
        outcome.threw = true;
    }
    return outcome;
}

// The host's side of one component: its FIFOs and initialisation parameters.
class Host {
public:
    // Registers just the listed FIFOs with the parameters. Numbers count from 1 and must stay
    // within 1 to 6, since number n takes slot n - 1: number 6 is m_Fifos[5].
    explicit Host(const std::vector<std::int32_t>& fifoNumbers) {
        void* object = nullptr;
        EXPECT_EQ(CreateParserInitParams(&m_Host, nullptr, TSParser::IID_IParserInitParams, &object),
                  HXBResult::Ok);
        m_pParams = static_cast<TSParser::IParserInitParams*>(object);
        for (std::int32_t n : fifoNumbers)
            EXPECT_EQ(m_pParams->SetFifo(&n, &m_Fifos[static_cast<std::size_t>(n - 1)]), HXBResult::Ok);
    }
    // A copy would release the same m_pParams a second time.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // The destructor body runs before the members are destroyed, so the parameters are released
    // while the FIFOs they were given still exist.
    ~Host() { m_pParams->Release(); }

    // The pointer comes back through void*, so iid must be the identifier of Interface for the
    // cast to be valid. The caller takes over the reference and has to release it.
    template <class Interface>
    Interface* Create(HXBRESULT (*create)(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**),
                      const HXBIID& iid) {
        void* object = nullptr;
        EXPECT_EQ(create(&m_Host, nullptr, iid, &object), HXBResult::Ok);
        return static_cast<Interface*>(object);
    }
    TSParser::IParserInitParams* Params() { return m_pParams; }

private:
    tsptest::HostUnknown m_Host;
    TSParser::IParserInitParams* m_pParams = nullptr;
    tsphost::LeanFifo m_Fifos[6] = {tsphost::LeanFifo{4 << 20},  tsphost::LeanFifo{1 << 20},
                                    tsphost::LeanFifo{1 << 20},  tsphost::LeanFifo{64 << 10},
                                    tsphost::LeanFifo{64 << 10}, tsphost::LeanFifo{4 << 20}};
};

// Runs step once with no allocation failing to count its allocations, then once for each of them
// failing in turn, each time on a fresh component made by setUp. After each failure, recover runs
// with memory back and check sees a component that works. Returns how many allocations the step makes.
template <class SetUp, class Step, class Recover, class Check>
std::size_t FailEachAllocation(SetUp setUp, Step step, Recover recover, Check check) {
    // The count from the clean run sets the range of the loop below: with 3 allocations, step runs
    // again with failAt 1, 2 and 3. This relies on step allocating in the same order on each fresh
    // component.
    std::size_t allocations = 0;
    {
        auto component = setUp();
        // The count never gets as far as SIZE_MAX, so this arms the counting without making
        // anything fail.
        ArmAllocationFailure(SIZE_MAX);
        const Outcome clean = Run([&] { return step(component); });
        // Disarmed before the expectations and check, whose own allocations would otherwise be
        // counted as the step's.
        allocations = DisarmAllocationFailure();
        EXPECT_FALSE(clean.threw);
        EXPECT_EQ(clean.result, HXBResult::Ok);
        check(component);
    }
    std::size_t reported = 0;
    for (std::size_t failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE(failAt);
        // Made before arming, so that failAt numbers the allocations of step alone and setUp
        // cannot be the one to fail.
        auto component = setUp();
        ArmAllocationFailure(failAt);
        const Outcome failed = Run([&] { return step(component); });
        // Memory has to be back before recover and check run. If step stopped short of failAt,
        // this also keeps the pending failure from hitting them.
        DisarmAllocationFailure();
        EXPECT_FALSE(failed.threw);
        // Some owners make do without what they could not allocate and fail later, with a message.
        if (failed.result != HXBResult::Ok) {
            EXPECT_EQ(failed.result, HXBResult::OutOfMemory);
            ++reported;
        }
        // Runs on the same component that has just failed, not on a new one, so any state left by
        // the failed step is carried into it.
        const Outcome recovered = Run([&] { return recover(component); });
        EXPECT_FALSE(recovered.threw);
        EXPECT_EQ(recovered.result, HXBResult::Ok);
        check(component);
    }
    // At least one failure must surface as OutOfMemory, or a step that swallowed them all would
    // pass. It also catches a step that allocates nothing, for which the loop never runs.
    EXPECT_GE(reported, 1u);
    return allocations;
}

// Deleter that gives back the one reference Create handed over, so a component goes away at the
// end of its run. unique_ptr does not call it for a null pointer.
template <class Interface>
struct Released {
    void operator()(Interface* p) const { p->Release(); }
};
template <class Interface>
using Component = std::unique_ptr<Interface, Released<Interface>>;

std::vector<std::uint8_t> Hdv() {
    tsptest::HdvProgramOptions options;
    options.gops = 3;
    return tsptest::HdvProgram(options).Bytes();
}

// The whole stream, parsed from its start and finished, without a message.
void ExpectWholeStreamParsed(TSParser::ITSParser2& parser, const std::vector<std::uint8_t>& stream) {
    // The status is read only after FinishStream, so messages from the end of the stream count
    // too. After a failed step the error count must still be 0, so nothing of that failure may
    // remain in it.
    EXPECT_EQ(parser.Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
    EXPECT_EQ(parser.FinishStream(1), HXBResult::Ok);
    EXPECT_EQ(parser.GetStatus()->GetErrorCount(), 0u);
    EXPECT_GT(parser.GetStatus()->GetFramesCaptured(), 0u);
}

// The probe belongs to setUp, so only the allocations of Initialize are numbered. Recovery is the
// same Initialize call repeated on the same parser.
TEST(ParserOutOfMemoryTest, TransportStreamInitializeReportsEachFailedAllocation) {
    const std::vector<std::uint8_t> stream = Hdv();
    // One Host serves all the components in turn and outlives them, since each is destroyed inside
    // FailEachAllocation.
    Host host({1, 2, 3, 4, 5});
    const std::size_t allocations = FailEachAllocation(
        [&] {
            Component<TSParser::ITSParser2> parser(
                host.Create<TSParser::ITSParser2>(&CreateTSParser, TSParser::IID_ITSParser2));
            EXPECT_EQ(parser->ProbeStream(stream.data(), 64 * Packets), HXBResult::Ok);
            return parser;
        },
        [&](Component<TSParser::ITSParser2>& parser) { return parser->Initialize(host.Params()); },
        [&](Component<TSParser::ITSParser2>& parser) { return parser->Initialize(host.Params()); },
        [&](Component<TSParser::ITSParser2>& parser) { ExpectWholeStreamParsed(*parser, stream); });
    // Both elementary stream parsers at least.
    EXPECT_GE(allocations, 2u);
}

// Here the parser is not initialised before step, and its probe has seen no program map, so the
// map first arrives in the Parse call under test. The clean run skips recover, so there check
// feeds the stream from its start right after step has parsed the first 64 packets.
TEST(ParserOutOfMemoryTest, ParseThatMakesTheParsersAtTheProgramMapReportsEachFailedAllocation) {
    const std::vector<std::uint8_t> stream = Hdv();
    // Packets without tables: the probe finds the packet size but no program map.
    std::vector<std::uint8_t> nullPackets;
    for (int i = 0; i < 2; ++i) {
        // PID 0x1FFF marks null packets, which carry no tables.
        const std::vector<std::uint8_t> packet = tsptest::TsPacket().Pid(0x1FFF).Bytes();
        nullPackets.insert(nullPackets.end(), packet.begin(), packet.end());
    }
    Host host({1, 2, 3, 4, 5});
    const std::uint32_t first = 64 * Packets;
    const std::size_t allocations = FailEachAllocation(
        [&] {
            Component<TSParser::ITSParser2> parser(
                host.Create<TSParser::ITSParser2>(&CreateTSParser, TSParser::IID_ITSParser2));
            // Unexpected is the wanted outcome: a probe that succeeded would have found the
            // program map before step.
            EXPECT_EQ(parser->ProbeStream(nullPackets.data(), static_cast<std::uint32_t>(nullPackets.size())),
                      HXBResult::Unexpected);
            return parser;
        },
        [&](Component<TSParser::ITSParser2>& parser) { return parser->Parse(stream.data(), first); },
        // Parsers made in a failing call may lack what they could not allocate: made again.
        [&](Component<TSParser::ITSParser2>& parser) { return parser->Initialize(host.Params()); },
        [&](Component<TSParser::ITSParser2>& parser) { ExpectWholeStreamParsed(*parser, stream); });
    EXPECT_GE(allocations, 2u);
}

// Both cases use the same create function and interface identifier; only the FIFOs registered in
// the parameters differ, which is why each case builds its own Host.
TEST(ParserOutOfMemoryTest, ElementaryStreamInitializeReportsEachFailedAllocation) {
    const struct {
        const char* name;
        std::vector<std::int32_t> fifos;
    } cases[] = {{"AVC parser", {1, 3}}, {"INX AVC parser", {6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(c.fifos);
        const std::size_t allocations = FailEachAllocation(
            [&] {
                return Component<TSParser::IVESParser>(
                    host.Create<TSParser::IVESParser>(&CreateVESParser, TSParser::IID_IVESParser));
            },
            [&](Component<TSParser::IVESParser>& parser) { return parser->Initialize(host.Params()); },
            [&](Component<TSParser::IVESParser>& parser) { return parser->Initialize(host.Params()); },
            [&](Component<TSParser::IVESParser>& parser) {
                // No stream is parsed here, so the check is limited to the status holding no
                // errors after Initialize has succeeded.
                EXPECT_EQ(parser->GetStatus()->GetErrorCount(), 0u);
            });
        EXPECT_GE(allocations, 1u);
    }
}

// Initialize takes the stream itself, so setUp needs no probe and any allocations made while
// examining the bytes fall within step.
TEST(ParserOutOfMemoryTest, INXInitializeReportsEachFailedAllocation) {
    const tsptest::AvcProgram program = tsptest::MakeAvcProgram();
    const std::vector<std::uint8_t> stream = program.mux.Bytes();
    Host host({2, 5, 6});
    const std::size_t allocations = FailEachAllocation(
        [&] {
            return Component<TSParser::ITSParserINX>(
                host.Create<TSParser::ITSParserINX>(&CreateTSParserINX, TSParser::IID_ITSParserINX));
        },
        [&](Component<TSParser::ITSParserINX>& parser) {
            return parser->Initialize(host.Params(), stream.data(),
                                      static_cast<std::uint32_t>(stream.size()));
        },
        [&](Component<TSParser::ITSParserINX>& parser) {
            return parser->Initialize(host.Params(), stream.data(),
                                      static_cast<std::uint32_t>(stream.size()));
        },
        [&](Component<TSParser::ITSParserINX>& parser) {
            // Parses the same bytes that Initialize was given and judges by the result codes
            // alone.
            EXPECT_EQ(parser->Parse(0, stream.data(), static_cast<std::uint32_t>(stream.size())),
                      HXBResult::Ok);
            EXPECT_EQ(parser->FinishStream(), HXBResult::Ok);
        });
    EXPECT_GE(allocations, 2u);
}

} // namespace
