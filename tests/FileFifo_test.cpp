/*
 * Drives a FileFifo through its unit calls and compares the file on disk with what the FIFO
 * reports about itself. A unit is opened with BeginGOP, filled through ReqGivePtr and AckGivePtr,
 * and then committed with FinishGOP or dropped; in record mode the writes need no unit. The tests
 * close the FIFO before they read the file back, and then check the unit list, the counters, the
 * error texts and the calls made to the commit observer. The last groups cover misuse, failing
 * writes and the refusal to replace an existing file.
 */
#include "FileFifo.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/FifoWrite.h"
#include "support/FileSizeLimit.h"

using tsphost::FileFifo;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The process id keeps test processes that run side by side out of each other's files. Within one
// process the same name gives the same path again.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "filefifo_" + std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened reads as empty, so an empty result does not show that the file exists.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using tsptest::WriteToFifo;
// Returns the granted pointer, which stays writable until the unit ends.
std::uint8_t* Write(TSParser::IParserBaseFifo& fifo, const Bytes& bytes) {
    return WriteToFifo(fifo, bytes);
}

// The parentheses matter: they ask for n copies of value, where braces would ask for a list of two
// elements.
Bytes Filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

struct FileFifoTest : ::testing::Test {
    void TearDown() override {
        for (const auto& p : paths)
            std::remove(p.c_str());
    }
    // Removes what an earlier case or run left under the name, because Open without overwriting
    // refuses an existing file. The path is noted for TearDown first, so the file goes even when
    // an assertion ends the test early.
    std::string Path(const std::string& name) {
        paths.push_back(TempPath(name));
        std::remove(paths.back().c_str());
        return paths.back();
    }
    std::vector<std::string> paths;
};

TEST_F(FileFifoTest, AppendsCommittedUnitsAndLeavesNoByteOfDroppedOnes) {
    const std::string path = Path("units.bin");
    FileFifo fifo("units.bin", 64);
    ASSERT_TRUE(fifo.Open(path, false));
    TSParser::IParserBaseFifo& f = fifo;

    f.BeginGOP();
    ASSERT_NE(Write(f, {1, 2}), nullptr);
    ASSERT_NE(Write(f, {3}), nullptr);
    EXPECT_EQ(f.GetBytesWrittenForThisGOP(), 3);
    EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
    f.BeginGOP();
    ASSERT_NE(Write(f, {9, 9, 9}), nullptr);
    f.DiscardGOP();
    f.BeginGOP();
    ASSERT_NE(Write(f, {8}), nullptr);
    // The unit holding 8 is dropped here without a DiscardGOP, so it counts as abandoned and not
    // as discarded.
    f.BeginGOP();                            // drops the open unit, as at the end of a stream
    EXPECT_EQ(f.FinishGOP(), HXBResult::Ok); // an empty unit is a unit too
    f.BeginGOP();
    ASSERT_NE(Write(f, {4, 5}), nullptr);
    EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
    f.BeginGOP();
    ASSERT_NE(Write(f, {7}), nullptr);
    ASSERT_TRUE(fifo.Close()); // the open unit is dropped

    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3, 4, 5}));
    ASSERT_EQ(fifo.Units().size(), 3u);
    // The empty unit takes offset 3 and does not move it on, so the unit after it starts at 3 as
    // well.
    const std::int64_t offsets[] = {0, 3, 3};
    const std::int32_t sizes[] = {3, 0, 2};
    // A running total, not a count since the previous unit: the one DiscardGOP shows in both later
    // units. The unit that BeginGOP dropped is not part of it.
    const std::int32_t discards[] = {0, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fifo.Units()[i].number, static_cast<std::int32_t>(i));
        EXPECT_EQ(fifo.Units()[i].offset, offsets[i]);
        EXPECT_EQ(fifo.Units()[i].size, sizes[i]);
        EXPECT_EQ(fifo.Units()[i].discardsBefore, discards[i]);
    }
    EXPECT_EQ(fifo.CommittedBytes(), 5);
    EXPECT_EQ(fifo.DiscardedUnitCount(), 1);
    // One unit was dropped by the second BeginGOP in a row and one by Close.
    EXPECT_EQ(fifo.AbandonedUnitCount(), 2);
    EXPECT_TRUE(fifo.Errors().empty());
}

// The observer sees what reaches the file, as it gets there: a record of the ingest needs no read back.
TEST_F(FileFifoTest, CommitObserverSeesEachUnitInTheFileWithItsBytes) {
    struct Seen {
        FileFifo::Unit unit;
        Bytes bytes;
    };
    std::vector<Seen> seen;
    // Copies the bytes during the call, so the checks further down do not depend on how long the
    // FIFO keeps its buffer.
    auto observe = [&seen](const FileFifo::Unit& u, const std::uint8_t* b) {
        seen.push_back({u, Bytes(b, b + u.size)});
    };

    FileFifo units("video.m2v", 64);
    ASSERT_TRUE(units.Open(Path("observed.bin"), false));
    units.SetCommitObserver(observe);
    units.BeginGOP();
    ASSERT_NE(Write(units, {1, 2, 3}), nullptr);
    EXPECT_EQ(units.FinishGOP(), HXBResult::Ok);
    units.BeginGOP();
    ASSERT_NE(Write(units, {9}), nullptr);
    units.DiscardGOP();
    units.BeginGOP();
    ASSERT_NE(Write(units, {4, 5}), nullptr);
    EXPECT_EQ(units.FinishGOP(), HXBResult::Ok);
    units.BeginGOP();
    ASSERT_NE(Write(units, {7}), nullptr);
    ASSERT_TRUE(units.Close()); // the open unit is dropped unseen
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(seen[1].bytes, (Bytes{4, 5}));
    EXPECT_EQ(seen[1].unit.number, 1);
    EXPECT_EQ(seen[1].unit.offset, 3);
    EXPECT_EQ(seen[1].unit.discardsBefore, 1);

    // Records are seen as they are written out: when a request no longer fits, and at Close.
    seen.clear();
    // Two records of 16 bytes take 32 of the 40. The third would need 48, so its request first
    // sends the two out as one unit, and the observer is called once before Close.
    FileFifo records("audio.idx", 40, FileFifo::Mode::Records);
    ASSERT_TRUE(records.Open(Path("observed_records.bin"), false));
    records.SetCommitObserver(observe);
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_NE(Write(records, Filled(16, i)), nullptr);
    Bytes firstTwo = Filled(16, 0);
    const Bytes second = Filled(16, 1);
    firstTwo.insert(firstTwo.end(), second.begin(), second.end());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, firstTwo);
    ASSERT_TRUE(records.Close());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].bytes, Filled(16, 2));
    // The last record follows the 32 bytes already written, which shows that offsets count bytes
    // in the file and not positions in the buffer.
    EXPECT_EQ(seen[1].unit.offset, 32);
}

TEST_F(FileFifoTest, GrantedBytesAreZeroedAndStayWritableUntilTheUnitEnds) {
    const std::string path = Path("writable.bin");
    FileFifo fifo("gops.meta", 64);
    ASSERT_TRUE(fifo.Open(path, false));
    fifo.BeginGOP();
    std::uint8_t* p = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(12, &p), 12);
    p[8] = 0x2A; // bytes 0 to 7 left as granted
    fifo.AckGivePtr(12);
    std::uint8_t* q = Write(fifo, {0xEE});
    // The second grant lies right behind the first in the same memory, so p is still good for the
    // change on the next line.
    ASSERT_EQ(q, p + 12); // writes are at the unit's end
    p[9] = 0x01;          // after its AckGivePtr, before FinishGOP
    ASSERT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    ASSERT_TRUE(fifo.Close());
    // Bytes 0 to 7, 10 and 11 were never set and must come out as zero; 8 and 9 hold the two late
    // values, and 12 is the second write.
    EXPECT_EQ(ReadFile(path), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0x01, 0, 0, 0xEE}));
}

TEST_F(FileFifoTest, OneRequestAcknowledgedInPartsJoinsTheUnitInOrder) {
    const std::string path = Path("parts.bin");
    FileFifo fifo("sequence.inx", 64);
    ASSERT_TRUE(fifo.Open(path, false));
    fifo.BeginGOP();
    std::uint8_t* p = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(12, &p), 12);
    std::memset(p, 0xAA, 8);
    // Takes 8 of the 12 granted bytes. The other 4 stay granted, so they can be filled and
    // acknowledged without a new request.
    fifo.AckGivePtr(8);
    std::memset(p + 8, 0xBB, 4);
    fifo.AckGivePtr(4);
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 12);
    ASSERT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    ASSERT_TRUE(fifo.Close());
    Bytes expected = Filled(8, 0xAA);
    expected.insert(expected.end(), 4, 0xBB);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_TRUE(fifo.Errors().empty());
}

TEST_F(FileFifoTest, RefusesCallsOutOfContractWithoutTouchingTheFile) {
    // The calls run on a FIFO named x.bin with a capacity of 8 bytes; error is the one message
    // they must leave, and file is what must be on disk after Close.
    struct Case {
        const char* name;
        std::function<void(FileFifo&)> calls;
        std::string error;
        Bytes file;
    };
    const Case cases[] = {
        {"request with no open unit",
         [](FileFifo& f) { EXPECT_EQ(Write(f, {1}), nullptr); },
         "x.bin: ReqGivePtr with no open unit",
         {}},
        {"acknowledge beyond the grant",
         [](FileFifo& f) {
             f.BeginGOP();
             std::uint8_t* p = nullptr;
             ASSERT_EQ(f.ReqGivePtr(2, &p), 2);
             f.AckGivePtr(3);
             EXPECT_EQ(f.GetBytesWrittenForThisGOP(), 0);
             // The refused acknowledgement added nothing, so once the grant is given back the unit
             // finishes empty and the file stays empty.
             f.AbortGivePtr();
             EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
         },
         "x.bin: AckGivePtr(3) beyond the grant of 2 bytes",
         {}},
        {"acknowledge with no grant",
         [](FileFifo& f) {
             f.BeginGOP();
             // The unit is left open on purpose: Close drops it and still succeeds, with no second
             // error.
             f.AckGivePtr(1);
         },
         "x.bin: AckGivePtr(1) beyond the grant of 0 bytes",
         {}},
        {"unit larger than the capacity",
         [](FileFifo& f) {
             f.BeginGOP();
             ASSERT_NE(Write(f, Filled(6, 1)), nullptr);
             // 6 + 3 = 9 bytes is over the capacity of 8. The refusal leaves the first 6 in the
             // unit, and they are committed below.
             EXPECT_EQ(Write(f, Filled(3, 2)), nullptr);
             EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
         },
         "x.bin: a unit of more than 8 bytes does not fit", Filled(6, 1)},
        {"discard with no open unit",
         [](FileFifo& f) { f.DiscardGOP(); },
         "x.bin: DiscardGOP with no open unit",
         {}},
        {"null out pointer",
         [](FileFifo& f) {
             f.BeginGOP();
             EXPECT_EQ(f.ReqGivePtr(1, nullptr), 0);
         },
         "x.bin: ReqGivePtr with a null out pointer",
         {}},
        {"trim past the unit",
         [](FileFifo& f) {
             f.BeginGOP();
             ASSERT_NE(Write(f, {1, 2}), nullptr);
             EXPECT_EQ(f.TrimBytesFromEnd(3), HXBResult::InvalidArgument);
             // The refused trim changed nothing, so taking one byte from {1, 2} leaves {1}.
             EXPECT_EQ(f.TrimBytesFromEnd(1), HXBResult::Ok);
             EXPECT_EQ(f.FinishGOP(), HXBResult::Ok);
         },
         "x.bin: TrimBytesFromEnd(3) with 2 bytes in the open unit",
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("contract.bin");
        FileFifo fifo("x.bin", 8);
        ASSERT_TRUE(fifo.Open(path, false));
        // A fatal assertion inside the lambda returns from the lambda alone, so the checks below
        // still run after it.
        c.calls(fifo);
        ASSERT_TRUE(fifo.Close());
        ASSERT_EQ(fifo.Errors().size(), 1u);
        EXPECT_EQ(fifo.Errors()[0], c.error);
        // Misuse is recorded as an error but does not put the FIFO in its failed state, which is
        // kept for writes that fail.
        EXPECT_FALSE(fifo.HasFailed());
        EXPECT_EQ(ReadFile(path), c.file);
    }
}

// Windows has neither a file size limit per process nor a device that is always full.
#if !defined(_WIN32)
using tsptest::FileSizeLimit;

TEST_F(FileFifoTest, FailedWriteKeepsEveryCommittedUnitAndRefusesTheNextRequest) {
    const std::string path = Path("full.bin");
    FileFifo fifo("video.m2v", 1024);
    ASSERT_TRUE(fifo.Open(path, false));
    std::size_t seen = 0;
    fifo.SetCommitObserver([&seen](const FileFifo::Unit&, const std::uint8_t*) { ++seen; });
    {
        // Stays in force up to the end of the block, so the refused calls and Close run under it
        // too.
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok);
        fifo.BeginGOP();
        ASSERT_NE(Write(fifo, Filled(600, 0x11)), nullptr);
        ASSERT_EQ(fifo.FinishGOP(), HXBResult::Ok);
        fifo.BeginGOP();
        // This unit would end at byte 1200, past the limit of 1000. Up to 400 of its bytes could
        // still get in, so the file must be cut back to 600.
        ASSERT_NE(Write(fifo, Filled(600, 0x22)), nullptr);
        EXPECT_EQ(fifo.FinishGOP(), HXBResult::Unexpected);

        fifo.BeginGOP();
        std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&fifo); // must be cleared
        EXPECT_EQ(fifo.ReqGivePtr(1, &p), 0);
        EXPECT_EQ(p, nullptr);
        // An empty unit normally finishes with Ok; after a failed write even that is refused.
        EXPECT_EQ(fifo.FinishGOP(), HXBResult::Unexpected);
        EXPECT_FALSE(fifo.Close());
    }
    EXPECT_TRUE(fifo.HasFailed());
    EXPECT_EQ(ReadFile(path), Filled(600, 0x11));
    ASSERT_EQ(fifo.Units().size(), 1u);
    EXPECT_EQ(seen, 1u); // the unit cut back never reached the file
    EXPECT_EQ(fifo.CommittedBytes(), 600);
    // The later request, FinishGOP and Close were refused as well but added no message, so the
    // cause stands alone.
    ASSERT_EQ(fifo.Errors().size(), 1u);
    EXPECT_EQ(fifo.Errors()[0], "video.m2v: write of 600 bytes at offset 600 failed: File too large");
}

TEST_F(FileFifoTest, FullDeviceFailsTheFirstCommit) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileFifo fifo("audio.mp2", 64);
    // The device already exists, hence the overwrite flag. Its path must not go through Path(),
    // which would try to remove it.
    ASSERT_TRUE(fifo.Open("/dev/full", true));
    fifo.BeginGOP();
    ASSERT_NE(Write(fifo, {1, 2, 3}), nullptr);
    // Without a FileWriter the write happens inside FinishGOP, so the full device is reported by
    // this very call.
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Unexpected);
    EXPECT_TRUE(fifo.Units().empty());
    ASSERT_FALSE(fifo.Errors().empty());
    EXPECT_EQ(fifo.Errors()[0], "audio.mp2: write of 3 bytes at offset 0 failed: No space left on device");
    fifo.BeginGOP();
    EXPECT_EQ(Write(fifo, {1}), nullptr);
}

#endif

TEST_F(FileFifoTest, RecordModeNeedsNoUnitsAndKeepsTheLastRecordWritable) {
    const std::string path = Path("records.bin");
    FileFifo fifo("audio.idx", 40, FileFifo::Mode::Records); // room for two and a half records
    ASSERT_TRUE(fifo.Open(path, false));
    Bytes expected;
    std::uint8_t* previous = nullptr;
    for (std::uint8_t i = 0; i < 5; ++i) {
        // Record i - 1 gets its last byte here because the coming request may write the buffer
        // out; after that a change through the old pointer would be too late.
        if (previous != nullptr)
            previous[12] = static_cast<std::uint8_t>(0xF0 + i); // finished just before the next request
        std::uint8_t* p = Write(fifo, Filled(16, i));
        ASSERT_NE(p, nullptr) << (fifo.Errors().empty() ? "" : fifo.Errors()[0]);
        p[8] = 0x55; // completed after its AckGivePtr
        previous = p;
        Bytes record = Filled(16, i);
        record[8] = 0x55;
        // Record i is completed one round later with 0xF0 + (i + 1). Record 0 gets 0xF1 in round
        // 1, and record 4 gets 0xF5 after the loop.
        record[12] = static_cast<std::uint8_t>(0xF1 + i);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    previous[12] = 0xF5;
    ASSERT_TRUE(fifo.Close());
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_TRUE(fifo.Errors().empty());
    std::int64_t total = 0;
    for (const auto& u : fifo.Units())
        total += u.size;
    EXPECT_EQ(total, 80);
    // Five records go out as 2 + 2 + 1: the third and fifth requests each push out a pair, and
    // Close writes the last one.
    EXPECT_EQ(fifo.Units().size(), 3u); // written out two records at a time
}

TEST_F(FileFifoTest, OpenRefusesAnExistingFileUnlessOverwriting) {
    const std::string path = Path("exists.bin");
    // The temporary stream closes at the end of the statement, so the three bytes are in the file
    // before Open looks at it.
    std::ofstream(path) << "old";
    FileFifo keep("frames.idx", 16);
    EXPECT_FALSE(keep.Open(path, false));
    ASSERT_EQ(keep.Errors().size(), 1u);
    EXPECT_EQ(keep.Errors()[0], "frames.idx: cannot create " + path + ": File exists");
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));

    FileFifo overwrite("frames.idx", 16);
    ASSERT_TRUE(overwrite.Open(path, true));
    ASSERT_TRUE(overwrite.Close());
    EXPECT_TRUE(ReadFile(path).empty());
}

} // namespace
