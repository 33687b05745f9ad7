/*
 * Checks that a FileFifo which hands its writes to a FileWriter's thread ends up like one that
 * writes in line. Run plays one list of steps through either kind and gathers the file, the units,
 * the errors and what the observer saw into an Outcome, and the tests compare two of these. The
 * remaining tests cover destruction without Close and writes that fail after FinishGOP has
 * returned, where the failure comes back through a later call, Flush or Close.
 */
#include "FileWriter.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileFifo.h"
#include "JobThread.h"
#include "support/FifoWrite.h"
#include "support/FileSizeLimit.h"

namespace tsphost {
// Lives in the namespace of Unit so that argument-dependent lookup finds it from inside the
// standard library and the test macros, which compare whole vectors of units.
bool operator==(const FileFifo::Unit& a, const FileFifo::Unit& b) {
    return a.number == b.number && a.offset == b.offset && a.size == b.size &&
           a.discardsBefore == b.discardsBefore;
}
} // namespace tsphost

using tsphost::FileFifo;
using tsphost::FileWriter;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Seen {
    FileFifo::Unit unit;
    Bytes bytes;
};

// What a FIFO's observer saw and its file holds after the same calls.
struct Outcome {
    std::vector<Seen> seen;
    Bytes file;
    std::vector<FileFifo::Unit> units;
    std::vector<std::string> errors;
};

// One step of a module's calls: a unit of size bytes of value, discarded or committed.
struct Step {
    // With 0, Run makes no request at all, so the unit is opened and ended empty.
    std::int32_t size;
    bool commit;
};

// Byte i is index * 7 + i, cut to 8 bits: unit 2 starts 14, 15, 16. As 7 and 256 share no factor,
// the first 256 units start with different bytes, and swapped or overwritten units show up in a
// comparison.
Bytes UnitBytes(std::size_t index, std::int32_t size) {
    Bytes b(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(index * 7 + i);
    return b;
}

struct FileWriterTest : ::testing::Test {
    void TearDown() override {
        for (const auto& p : paths)
            std::remove(p.c_str());
    }
    // Run asks for the same name again and again. Removing the old file lets Open succeed without
    // overwriting and keeps one run's bytes out of the next.
    std::string Path(const std::string& name) {
        paths.push_back(::testing::TempDir() + "filewriter_" + std::to_string(::getpid()) + "_" + name);
        std::remove(paths.back().c_str());
        return paths.back();
    }

    // With aside, the observer reads each unit's bytes in a job on that thread, late.
    Outcome Run(const std::vector<Step>& steps, std::shared_ptr<FileWriter> writer, std::int32_t hold,
                std::shared_ptr<tsphost::JobThread> aside = nullptr) {
        const std::string path = Path("run.bin");
        // Declared outside the block because the observer holds a reference to it, which must stay
        // good until the FIFO is gone.
        Outcome out;
        {
            // The capacity must hold the largest unit among the steps, which is 4000 bytes.
            FileFifo fifo("run.bin", 4096);
            if (writer)
                fifo.UseWriter(writer, hold);
            EXPECT_TRUE(fifo.Open(path, false));
            fifo.SetObserverThread(aside);
            fifo.SetCommitObserver([&out, aside](const FileFifo::Unit& u, const std::uint8_t* b) {
                if (aside == nullptr) {
                    out.seen.push_back({u, Bytes(b, b + u.size)});
                    return;
                }
                // The unit is copied into the job, since the reference may not outlast the call.
                // The bytes go in as a bare pointer, because reading them late through it is what
                // is being tested.
                aside->Post([&out, u, b] {
                    // Gives the FIFO time to go on to further units, so memory reused too early
                    // would show as wrong bytes.
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    out.seen.push_back({u, Bytes(b, b + u.size)});
                });
            });
            for (std::size_t i = 0; i < steps.size(); ++i) {
                fifo.BeginGOP();
                if (steps[i].size > 0) {
                    EXPECT_NE(tsptest::WriteToFifo(fifo, UnitBytes(i, steps[i].size)), nullptr);
                }
                if (steps[i].commit)
                    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
                else
                    fifo.DiscardGOP();
            }
            // Units still queued or held back reach the file through Close, so the unit list and
            // the errors are read after it.
            EXPECT_TRUE(fifo.Close());
            out.units = fifo.Units();
            out.errors = fifo.Errors();
        }
        out.file = ReadFile(path);
        return out;
    }
    std::vector<std::string> paths;
};

// A hold of 0 sends each unit on its own; a larger one lets finished units gather up to about that
// many bytes and go out in one write.
struct OrderCase {
    const char* name;
    std::vector<Step> steps;
    std::int32_t hold;
};

// Sizes step down over five units and start again: 4000 gives 4000, 3500, 3000, 2500, 2000. Steps
// 3, 10, 17 and so on are discarded, so 40 steps make 34 committed units.
std::vector<Step> ManySteps(int count, std::int32_t size) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({size - (i % 5) * (size / 8), i % 7 != 3});
    return steps;
}

// The writer's thread leaves the file, the units and what the observer saw as a write in line does:
// in order, with the same offsets and bytes, whether units go out alone or held together.
TEST_F(FileWriterTest, WrittenOnItsThreadTheFileAndUnitsAreThoseOfAWriteInLine) {
    // The holds pick different moments of writing. A hold of 1 is below the smallest unit of 152
    // bytes, so gathering never has to wait for a second one; 4096 is far above the 30 bytes of
    // its case, which leaves them to Close.
    const OrderCase cases[] = {
        {"one unit", {{100, true}}, 0},
        {"no units", {}, 0},
        {"empty units count", {{0, true}, {5, true}, {0, true}}, 0},
        {"discards between", {{10, false}, {20, true}, {30, false}, {40, false}, {50, true}}, 0},
        {"more units than stages", ManySteps(40, 4000), 0},
        {"small units held together", ManySteps(200, 60), 1000},
        {"held units left at close", {{10, true}, {20, true}}, 4096},
        {"hold smaller than one unit", ManySteps(30, 300), 1},
        {"empty units held", {{0, true}, {0, true}, {0, false}, {0, true}}, 64},
    };
    // One writer serves the cases in turn and outlives their FIFOs, so anything left over from one
    // case would disturb the next.
    auto writer = std::make_shared<FileWriter>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome inLine = Run(c.steps, nullptr, 0);
        const Outcome threaded = Run(c.steps, writer, c.hold);
        EXPECT_EQ(threaded.file, inLine.file);
        EXPECT_EQ(threaded.units, inLine.units);
        // Fatal, because the loop below indexes both lists by the length of one.
        ASSERT_EQ(threaded.seen.size(), inLine.seen.size());
        for (std::size_t i = 0; i < inLine.seen.size(); ++i) {
            EXPECT_EQ(threaded.seen[i].unit, inLine.seen[i].unit) << i;
            EXPECT_EQ(threaded.seen[i].bytes, inLine.seen[i].bytes) << i;
        }
        EXPECT_TRUE(threaded.errors.empty());
    }
}

// Bytes shown to an observer that reads them on another thread stay as they were until its jobs have
// run, however far the FIFO has gone on: stages are reused and freed only then.
TEST_F(FileWriterTest, AnObserverReadingAsideSeesEachUnitsBytesAsTheyWere) {
    const OrderCase cases[] = {
        {"more units than stages", ManySteps(40, 4000), 0},
        {"small units held together", ManySteps(120, 60), 1000},
    };
    auto writer = std::make_shared<FileWriter>();
    for (const auto& c : cases) {
        // The late reader is tried with both ways of writing, as the FIFO must keep the bytes for
        // it in either.
        for (const bool threaded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (threaded ? ", written on the writer's thread" : ", in line"));
            const Outcome inLine = Run(c.steps, nullptr, 0);
            // A fresh job thread for each run, shared by Run and the observer. The hold has no
            // effect when the writer is null, because UseWriter is then not called.
            const Outcome aside =
                Run(c.steps, threaded ? writer : nullptr, c.hold, std::make_shared<tsphost::JobThread>());
            EXPECT_EQ(aside.file, inLine.file);
            ASSERT_EQ(aside.seen.size(), inLine.seen.size());
            for (std::size_t i = 0; i < inLine.seen.size(); ++i) {
                EXPECT_EQ(aside.seen[i].unit, inLine.seen[i].unit) << i;
                EXPECT_EQ(aside.seen[i].bytes, inLine.seen[i].bytes) << i;
            }
        }
    }
}

// A FIFO destroyed without Close still lets its queued writes finish before its stages go.
TEST_F(FileWriterTest, DestroyedFifoWaitsForItsQueuedWrites) {
    const std::string path = Path("unclosed.bin");
    auto writer = std::make_shared<FileWriter>();
    Bytes expected;
    {
        FileFifo fifo("unclosed.bin", 1 << 20);
        fifo.UseWriter(writer);
        ASSERT_TRUE(fifo.Open(path, false));
        for (std::size_t i = 0; i < 8; ++i) {
            const Bytes b = UnitBytes(i, 1 << 16);
            fifo.BeginGOP();
            ASSERT_NE(tsptest::WriteToFifo(fifo, b), nullptr);
            ASSERT_EQ(fifo.FinishGOP(), HXBResult::Ok);
            expected.insert(expected.end(), b.begin(), b.end());
        }
    }
    // The block ended without Close, so the destructor alone had to see 8 * 65536 = 524288 bytes
    // into the file.
    EXPECT_EQ(ReadFile(path), expected);
}

#if !defined(_WIN32)
using tsptest::FileSizeLimit;

// keptUnits follows from the other numbers. Alone, 600 fits under 1000 but 1200 does not, so one
// unit stays. Held, four units of 300 make 1200, the first total above the hold of 1000; that
// write fits under 1500, the next would end at 2400, so four stay.
struct FailCase {
    const char* name;
    std::int32_t hold;
    std::int32_t unitSize;
    rlim_t limit;
    std::size_t keptUnits;
    const char* firstError;
};

// A write that fails on the writer's thread cuts the file back to the units before it, is seen by a
// later call, and from then on every unit is refused; the first error names the cause.
TEST_F(FileWriterTest, FailedWriteKeepsTheUnitsBeforeItAndRefusesTheRest) {
    const FailCase cases[] = {
        {"units alone", 0, 600, 1000, 1, "run.bin: write of 600 bytes at offset 600 failed: File too large"},
        {"held units", 1000, 300, 1500, 4,
         "run.bin: write of 1200 bytes at offset 1200 failed: File too large"},
    };
    auto writer = std::make_shared<FileWriter>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("run.bin");
        FileFifo fifo("run.bin", 4096);
        fifo.UseWriter(writer, c.hold);
        ASSERT_TRUE(fifo.Open(path, false));
        std::size_t seen = 0;
        fifo.SetCommitObserver([&seen](const FileFifo::Unit&, const std::uint8_t*) { ++seen; });
        Bytes expected;
        int refused = 0;
        std::uint8_t* cleared = nullptr;
        {
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.ok);
            for (std::size_t i = 0; i < 20; ++i) {
                const Bytes b = UnitBytes(i, c.unitSize);
                if (i < c.keptUnits)
                    expected.insert(expected.end(), b.begin(), b.end());
                fifo.BeginGOP();
                // Starts as a non-null address, so a refused request has to clear it for the check
                // on cleared to pass.
                std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&fifo);
                if (fifo.ReqGivePtr(c.unitSize, &p) == 0) {
                    cleared = p;
                    ++refused;
                    // Leaves the unit open; the next BeginGOP or the Close drops it.
                    continue;
                }
                std::copy(b.begin(), b.end(), p);
                fifo.AckGivePtr(c.unitSize);
                if (fifo.FinishGOP() != HXBResult::Ok)
                    ++refused;
                // The writer has met the limit by now, as the disk would during a parse.
                if (i == 8) {
                    // Flush waits for the queued writes, which makes the failure certain to be
                    // known here. By unit 8 the held case has sent units 0 to 3 and 4 to 7, and
                    // the second of these writes is the one that fails. The branch is not reached
                    // if the request for unit 8 was already refused.
                    EXPECT_FALSE(fifo.Flush());
                }
            }
            EXPECT_FALSE(fifo.Close());
        }
        // No exact count is possible: units finished before the failure became known returned Ok
        // although they are not kept, and how many depends on the timing of the threads.
        EXPECT_GT(refused, 0);
        EXPECT_EQ(cleared, nullptr);
        EXPECT_TRUE(fifo.HasFailed());
        EXPECT_EQ(ReadFile(path), expected);
        EXPECT_EQ(fifo.Units().size(), c.keptUnits);
        // The observer is called for units that reached the file and not for those merely accepted
        // by FinishGOP.
        EXPECT_EQ(seen, c.keptUnits);
        EXPECT_EQ(fifo.CommittedBytes(), static_cast<std::int64_t>(expected.size()));
        ASSERT_FALSE(fifo.Errors().empty());
        EXPECT_EQ(fifo.Errors()[0], c.firstError);
    }
}

TEST_F(FileWriterTest, FullDeviceFailsTheFirstWriteAndTheClose) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    auto writer = std::make_shared<FileWriter>();
    FileFifo fifo("audio.mp2", 64);
    fifo.UseWriter(writer);
    // The device path bypasses Path(), which would try to remove it now and again in TearDown.
    ASSERT_TRUE(fifo.Open("/dev/full", true));
    fifo.BeginGOP();
    ASSERT_NE(tsptest::WriteToFifo(fifo, {1, 2, 3}), nullptr);
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok); // handed over; the disk has not answered yet
    EXPECT_FALSE(fifo.Close());
    // The unit was accepted with Ok, yet it is not listed, because its write failed.
    EXPECT_TRUE(fifo.Units().empty());
    ASSERT_FALSE(fifo.Errors().empty());
    EXPECT_EQ(fifo.Errors()[0], "audio.mp2: write of 3 bytes at offset 0 failed: No space left on device");
}
#endif

} // namespace
