/*
 * Checks the in-memory FIFO on which the parser tests write. A unit opens with BeginGOP, takes
 * bytes through pairs of ReqGivePtr and AckGivePtr, and ends with FinishGOP, which keeps it, or
 * DiscardGOP, which drops it. Calls out of order do not fail hard: they are recorded as texts in
 * Violations, and the tests compare those texts word for word. Capacity limits and arranged
 * failures let a test play a host that refuses memory or a commit.
 */
#include "MemoryFifo.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FifoWrite.h"

using tsphost::MemoryFifo;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reduces the pointer from WriteToFifo to success or failure. The call log expected below shows
// that one successful write is one ReqGivePtr and one AckGivePtr of the same size.
bool Write(TSParser::IParserBaseFifo& fifo, const Bytes& bytes) {
    return tsptest::WriteToFifo(fifo, bytes) != nullptr;
}

TEST(MemoryFifoTest, KeepsCommittedUnitsInOrderAndDropsDiscardedOnes) {
    MemoryFifo fifo;
    TSParser::IParserBaseFifo& f = fifo;
    f.BeginGOP();
    ASSERT_TRUE(Write(f, {1, 2}));
    ASSERT_TRUE(Write(f, {3}));
    EXPECT_EQ(f.GetBytesWrittenForThisGOP(), 3);
    EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
    f.BeginGOP();
    ASSERT_TRUE(Write(f, {9, 9, 9}));
    f.DiscardGOP();
    f.BeginGOP();
    ASSERT_TRUE(Write(f, {4}));
    EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);

    // The writes {1, 2} and {3} share a unit and are joined; the three 9s were discarded and leave
    // only a count behind.
    EXPECT_EQ(fifo.Units(), (std::vector<Bytes>{{1, 2, 3}, {4}}));
    EXPECT_EQ(fifo.DiscardedUnitCount(), 1);
    EXPECT_FALSE(fifo.IsUnitOpen());
    EXPECT_TRUE(fifo.Violations().empty());
    // The log holds results as well as arguments: FinishGOP=0 is the Ok code. Inspectors such as
    // Units and IsUnitOpen do not appear in it.
    EXPECT_EQ(fifo.Calls(),
              (std::vector<std::string>{"BeginGOP", "ReqGivePtr(2)=2", "AckGivePtr(2)", "ReqGivePtr(1)=1",
                                        "AckGivePtr(1)", "GetBytesWrittenForThisGOP=3", "FinishGOP=0",
                                        "BeginGOP", "ReqGivePtr(3)=3", "AckGivePtr(3)", "DiscardGOP",
                                        "BeginGOP", "ReqGivePtr(1)=1", "AckGivePtr(1)", "FinishGOP=0"}));
}

TEST(MemoryFifoTest, RecordsCallsOutOfOrderInsteadOfFailing) {
    // One misuse, run on a fresh FIFO, with the exact violations in order, the bytes left in the
    // open unit and the number of committed units, 0 if left out.
    struct Case {
        const char* name;
        std::function<void(MemoryFifo&)> calls;
        std::vector<std::string> violations;
        Bytes open; // what the open unit holds afterwards
        std::size_t units = 0;
    };
    const Case cases[] = {
        {"write with no open unit",
         [](MemoryFifo& f) {
             // The pointer starts out non-null so that the refused request can be seen to clear
             // it; it is never written through.
             std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&f);
             EXPECT_EQ(f.ReqGivePtr(4, &p), 0);
             EXPECT_EQ(p, nullptr);
             // Aborting after a refused request is legal and adds no violation, unlike an abort
             // that no request came before.
             f.AbortGivePtr();
         },
         {"ReqGivePtr with no open unit"},
         {}},
        {"ack larger than the grant",
         [](MemoryFifo& f) {
             f.BeginGOP();
             std::uint8_t* p = nullptr;
             ASSERT_EQ(f.ReqGivePtr(2, &p), 2);
             p[0] = 7;
             p[1] = 8;
             // An acknowledgement of 3 against a grant of 2 is refused whole, not cut to 2. The
             // grant survives it, so the next call commits 7 and 8.
             f.AckGivePtr(3);
             f.AckGivePtr(2);
         },
         {"AckGivePtr(3) with 2 bytes of the grant left"},
         {7, 8}},
        {"request while one is pending",
         [](MemoryFifo& f) {
             f.BeginGOP();
             std::uint8_t* p = nullptr;
             f.ReqGivePtr(2, &p);
             // The newer request replaces the pending one, so only the single byte 5 reaches the
             // unit.
             ASSERT_EQ(f.ReqGivePtr(1, &p), 1);
             *p = 5;
             f.AckGivePtr(1);
         },
         {"ReqGivePtr while an earlier ReqGivePtr waits for its AckGivePtr"},
         {5}},
        {"ack without a request",
         [](MemoryFifo& f) {
             f.BeginGOP();
             f.AckGivePtr(4);
         },
         {"AckGivePtr(4) without a ReqGivePtr"},
         {}},
        {"negative request and ack",
         [](MemoryFifo& f) {
             f.BeginGOP();
             std::uint8_t* p = nullptr;
             EXPECT_EQ(f.ReqGivePtr(-1, &p), 0);
             // The refused request still counts as made: the text speaks of 0 bytes left, not of a
             // missing ReqGivePtr.
             f.AckGivePtr(-1);
         },
         {"ReqGivePtr(-1) with a negative count", "AckGivePtr(-1) with 0 bytes of the grant left"},
         {}},
        {"finish with a grant pending",
         [](MemoryFifo& f) {
             f.BeginGOP();
             std::uint8_t* p = nullptr;
             f.ReqGivePtr(2, &p);
             // The two unacknowledged bytes are dropped but the unit is still committed, empty.
             // The BeginGOP that follows adds no violation, so the grant ended with the unit.
             EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
             f.BeginGOP();
         },
         {"FinishGOP while a ReqGivePtr waits for its AckGivePtr"},
         {},
         1},
        {"begin with a grant pending",
         [](MemoryFifo& f) {
             f.BeginGOP();
             ASSERT_TRUE(Write(f, {1}));
             std::uint8_t* p = nullptr;
             f.ReqGivePtr(2, &p);
             // Beginning again drops both the byte 1 and the pending grant, which is why the
             // acknowledgement after it finds no request.
             f.BeginGOP();
             f.AckGivePtr(2);
         },
         {"BeginGOP while a ReqGivePtr waits for its AckGivePtr", "AckGivePtr(2) without a ReqGivePtr"},
         {}},
        {"request with a null out pointer",
         [](MemoryFifo& f) {
             f.BeginGOP();
             EXPECT_EQ(f.ReqGivePtr(4, nullptr), 0);
             f.AbortGivePtr();
         },
         {"ReqGivePtr with a null out pointer"},
         {}},
        {"trim with a grant pending",
         [](MemoryFifo& f) {
             f.BeginGOP();
             ASSERT_TRUE(Write(f, {1, 2}));
             std::uint8_t* p = nullptr;
             ASSERT_EQ(f.ReqGivePtr(1, &p), 1);
             // The refused trim touches neither the bytes nor the grant, so the byte 3 can still
             // be acknowledged after 1 and 2.
             EXPECT_EQ(f.TrimBytesFromEnd(1), HXBResult::Unexpected);
             *p = 3;
             f.AckGivePtr(1);
         },
         {"TrimBytesFromEnd while a ReqGivePtr waits for its AckGivePtr"},
         {1, 2, 3}},
        {"discard with no open unit",
         [](MemoryFifo& f) { f.DiscardGOP(); },
         {"DiscardGOP with no open unit"},
         {}},
        {"abort with nothing to abort",
         [](MemoryFifo& f) {
             f.BeginGOP();
             f.AbortGivePtr();
         },
         {"AbortGivePtr without a ReqGivePtr"},
         {}},
        {"the unused slot", [](MemoryFifo& f) { f.ReservedSlot7(); }, {"ReservedSlot7 called"}, {}},
        {"trim more than the unit holds",
         [](MemoryFifo& f) {
             f.BeginGOP();
             ASSERT_TRUE(Write(f, {1, 2}));
             // A count out of range gives InvalidArgument, while a trim at the wrong moment gives
             // Unexpected; both leave the unit as it was.
             EXPECT_EQ(f.TrimBytesFromEnd(3), HXBResult::InvalidArgument);
             EXPECT_EQ(f.TrimBytesFromEnd(-1), HXBResult::InvalidArgument);
         },
         {"TrimBytesFromEnd(3) with 2 bytes in the unit", "TrimBytesFromEnd(-1) with 2 bytes in the unit"},
         {1, 2}},
        {"trim with no open unit",
         [](MemoryFifo& f) { EXPECT_EQ(f.TrimBytesFromEnd(0), HXBResult::Unexpected); },
         {"TrimBytesFromEnd with no open unit"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFifo fifo;
        c.calls(fifo);
        EXPECT_EQ(fifo.Violations(), c.violations);
        EXPECT_EQ(fifo.OpenUnitBytes(), c.open);
        EXPECT_EQ(fifo.Units().size(), c.units);
    }
}

TEST(MemoryFifoTest, SeveralAcksMayDrawOnOneGrant) {
    MemoryFifo fifo;
    fifo.BeginGOP();
    std::uint8_t* p = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(12, &p), 12);
    std::memset(p, 0xAA, 8);
    fifo.AckGivePtr(8);
    std::memset(p + 8, 0xBB, 4);
    fifo.AckGivePtr(4);
    // The grant of 12 was used up by 8 + 4 but not forgotten, so the text names 0 bytes left.
    fifo.AckGivePtr(1);
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);

    ASSERT_EQ(fifo.Units().size(), 1u);
    EXPECT_EQ(fifo.Units()[0],
              (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB}));
    EXPECT_EQ(fifo.Violations(), std::vector<std::string>{"AckGivePtr(1) with 0 bytes of the grant left"});
}

TEST(MemoryFifoTest, AcknowledgedMemoryStaysWritableUntilTheUnitEnds) {
    MemoryFifo fifo;
    fifo.BeginGOP();
    // This pointer is used again at the end of the test, so the FIFO must not move acknowledged
    // bytes when it takes more storage.
    std::uint8_t* entry = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(16, &entry), 16);
    std::memset(entry, 0, 16);
    fifo.AckGivePtr(16);

    // Enough later writes to need more storage than the first chunk.
    const Bytes block(1000, 0x55);
    std::size_t written = 0;
    for (; written < 3 * tsphost::kMemoryFifo::ChunkSize; written += block.size())
        ASSERT_TRUE(Write(fifo, block));
    // One write of twice the chunk size checks that a request may be larger than a chunk.
    const Bytes big(2 * tsphost::kMemoryFifo::ChunkSize, 0x66);
    ASSERT_TRUE(Write(fifo, big));

    entry[15] = 0xE5; // completed after its AckGivePtr, as an index entry is
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);

    ASSERT_EQ(fifo.Units().size(), 1u);
    const Bytes& unit = fifo.Units()[0];
    EXPECT_EQ(unit.size(), 16 + written + big.size());
    EXPECT_EQ(unit[15], 0xE5);
    EXPECT_EQ(unit[16], 0x55);
    EXPECT_EQ(unit.back(), 0x66);
    EXPECT_TRUE(fifo.Violations().empty());
}

TEST(MemoryFifoTest, CapacityCutsGrantsAndFailuresCanBeArranged) {
    MemoryFifo fifo;
    fifo.SetCapacity(10);
    fifo.BeginGOP();
    ASSERT_TRUE(Write(fifo, Bytes(6, 1)));
    std::uint8_t* p = nullptr;
    // Six of the 10 bytes are used, so a request for 8 is cut to 4.
    EXPECT_EQ(fifo.ReqGivePtr(8, &p), 4);
    fifo.AbortGivePtr();
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);

    // Committed units count until the host takes them.
    fifo.BeginGOP();
    // The 6 committed bytes plus 5 would make 11, over the capacity of 10; once TakeUnits has
    // emptied the store the same write fits.
    EXPECT_FALSE(Write(fifo, Bytes(5, 2)));
    EXPECT_EQ(fifo.TakeUnits(), std::vector<Bytes>{Bytes(6, 1)});
    EXPECT_TRUE(Write(fifo, Bytes(5, 2)));

    // The arranged failure is spent on one request: the write after the abort succeeds.
    fifo.FailNextRequest();
    EXPECT_EQ(fifo.ReqGivePtr(1, &p), 0);
    EXPECT_EQ(p, nullptr);
    fifo.AbortGivePtr();
    EXPECT_TRUE(Write(fifo, Bytes(1, 3)));

    // A failed finish loses its unit: nothing is committed and nothing stays open. The next
    // FinishGOP succeeds again.
    fifo.FailNextFinish(HXBResult::Unexpected);
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Unexpected);
    EXPECT_TRUE(fifo.Units().empty());
    EXPECT_FALSE(fifo.IsUnitOpen());
    fifo.BeginGOP();
    EXPECT_TRUE(Write(fifo, Bytes(1, 4)));
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    EXPECT_EQ(fifo.Units(), std::vector<Bytes>{Bytes(1, 4)});
    EXPECT_TRUE(fifo.Violations().empty());
}

TEST(MemoryFifoTest, AbortKeepsWhatWasAlreadyAcknowledged) {
    MemoryFifo fifo;
    fifo.BeginGOP();
    std::uint8_t* p = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(12, &p), 12);
    std::memset(p, 0x11, 8);
    fifo.AckGivePtr(8);
    // The abort gives back only the 4 bytes not yet acknowledged. It also ends the request, so a
    // later AckGivePtr is reported as having none.
    fifo.AbortGivePtr();
    fifo.AckGivePtr(4);
    EXPECT_EQ(fifo.OpenUnitBytes(), Bytes(8, 0x11));
    EXPECT_EQ(fifo.Violations(), std::vector<std::string>{"AckGivePtr(4) without a ReqGivePtr"});
}

TEST(MemoryFifoTest, BeginOnAnOpenUnitAbandonsIt) {
    MemoryFifo fifo;
    fifo.BeginGOP();
    ASSERT_TRUE(Write(fifo, {1, 2, 3}));
    // With no grant pending this is allowed, and the lost unit is counted as abandoned, not as
    // discarded.
    fifo.BeginGOP();
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 0);
    ASSERT_TRUE(Write(fifo, {4}));
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    EXPECT_EQ(fifo.Units(), std::vector<Bytes>{{4}});
    EXPECT_EQ(fifo.AbandonedUnitCount(), 1);
    EXPECT_EQ(fifo.DiscardedUnitCount(), 0);
    EXPECT_TRUE(fifo.Violations().empty());
}

TEST(MemoryFifoTest, FinishWithNoOpenUnitDoesNothing) {
    MemoryFifo fifo;
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    EXPECT_TRUE(fifo.Units().empty());
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 0);
    EXPECT_TRUE(fifo.Violations().empty());
    EXPECT_EQ(fifo.Calls(), (std::vector<std::string>{"FinishGOP=0", "GetBytesWrittenForThisGOP=0"}));
}

TEST(MemoryFifoTest, TrimRemovesBytesFromTheEndAcrossChunks) {
    MemoryFifo fifo;
    fifo.BeginGOP();
    ASSERT_TRUE(Write(fifo, Bytes(tsphost::kMemoryFifo::ChunkSize - 2, 1)));
    ASSERT_TRUE(Write(fifo, {7, 8, 9, 10}));
    // ChunkSize - 2 bytes and 4 more make ChunkSize + 2; removing 5 leaves ChunkSize - 3, so the
    // trim takes the whole second write and one byte of the first. The 0xCC must land right behind
    // what is left.
    EXPECT_EQ(fifo.TrimBytesFromEnd(5), HXBResult::Ok);
    ASSERT_TRUE(Write(fifo, {0xCC}));
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);

    ASSERT_EQ(fifo.Units().size(), 1u);
    Bytes expected(tsphost::kMemoryFifo::ChunkSize - 3, 1);
    expected.push_back(0xCC);
    EXPECT_EQ(fifo.Units()[0], expected);
    EXPECT_TRUE(fifo.Violations().empty());
}

TEST(MemoryFifoTest, CallLogCanBeSwitchedOffButViolationsAreStillRecorded) {
    MemoryFifo fifo;
    fifo.SetCallLogging(false);
    fifo.BeginGOP();
    ASSERT_TRUE(Write(fifo, {1}));
    // One acknowledgement too many, made on purpose to have a violation to look for.
    fifo.AckGivePtr(1);
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    EXPECT_TRUE(fifo.Calls().empty());
    EXPECT_EQ(fifo.Violations(), std::vector<std::string>{"AckGivePtr(1) with 0 bytes of the grant left"});
}

TEST(MemoryFifoTest, ClearLogForgetsCallsAndViolations) {
    MemoryFifo fifo;
    // A discard with no open unit puts an entry in both logs, so ClearLog has something to remove
    // from each.
    fifo.DiscardGOP();
    fifo.ClearLog();
    EXPECT_TRUE(fifo.Calls().empty());
    EXPECT_TRUE(fifo.Violations().empty());
}

} // namespace
