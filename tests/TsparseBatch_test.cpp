#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Batch.h"
#include "PortableFile.h"
#include "support/Command.h"

using tsptest::ReadFileBytes;
using tsptest::RunCommand;
using tsptest::ScratchDir;

namespace {

namespace fs = std::filesystem;

const std::string kCommand = TSPARSE_COMMAND;
const std::string kSamples = TSP_SAMPLES_DIR;

void Copy(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(fs::u8path(from), fs::u8path(to), error);
    ASSERT_FALSE(error) << error.message();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A folder and a file side by side give each input the outputs of an ingest of its own, a summary
// line each and one for the batch; a name with spaces and letters outside ASCII reaches its process.
TEST(TsparseBatchTest, EachInputGetsTheOutputsOfItsOwnIngest) {
    ScratchDir dir("batch");
    const std::string folder = dir / u8"Band \u00fc";
    ASSERT_TRUE(tsphost::MakeDirectory(folder));
    const std::vector<std::string> names = {"hdv1080i30", "hdv720p50", "avc1080i30"};
    for (const auto& name : names)
        Copy(kSamples + "/" + name + ".ts", folder + "/" + name + ".ts");
    Copy(kSamples + "/hdv720p30.ts", dir / "hdv720p30.ts");
    Copy(kSamples + "/hdv720p30.ts", folder + "/notes.txt"); // not a stream by its name

    const auto batch =
        RunCommand(kCommand, {"ingest", folder, dir / "hdv720p30.ts", "-o", dir / "out", "-j", "2"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(Count(batch.err, " 0 errors -> "), 4u) << batch.err;
    EXPECT_NE(batch.err.find("tsparse: batch of 4 inputs in "), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find(": 4 ok, 0 with errors, 0 failed -> " + dir / "out"), std::string::npos)
        << batch.err;
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/notes"), tsphost::PathKind::Missing);

    for (const std::string name : {"hdv1080i30", "hdv720p50", "avc1080i30", "hdv720p30"}) {
        SCOPED_TRACE(name);
        const std::string single = dir / ("single-" + name);
        ASSERT_EQ(
            RunCommand(kCommand, {"ingest", kSamples + "/" + name + ".ts", "-o", single, "-q"}).exitCode, 0);
        int compared = 0;
        for (const auto& entry : fs::directory_iterator(fs::u8path(single))) {
            const std::string file = entry.path().filename().u8string();
            if (file == "report.json")
                continue;
            EXPECT_EQ(ReadFileBytes(dir / ("out/" + name + "/" + file)),
                      ReadFileBytes(entry.path().u8string()))
                << file;
            ++compared;
        }
        EXPECT_GE(compared, 4);
    }
}

// An input that is no stream fails alone: the others are ingested, the batch says so and exits as
// the worst of its inputs did.
TEST(TsparseBatchTest, AFailedInputLeavesTheOthersAndSetsTheExitCode) {
    ScratchDir dir("batch_fail");
    Copy(kSamples + "/hdv1080i30.ts", dir / "a.ts");
    tsptest::WriteFileBytes(dir / "b.ts", std::vector<unsigned char>(5000, 0x47));
    const auto batch = RunCommand(kCommand, {"ingest", dir / "a.ts", dir / "b.ts", "-o", dir / "out"});
    EXPECT_EQ(batch.exitCode, 2) << batch.err;
    EXPECT_NE(batch.err.find(": 1 ok, 0 with errors, 1 failed -> "), std::string::npos) << batch.err;
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/a/video.m2v"), tsphost::PathKind::File);
}

TEST(TsparseBatchTest, OutputFoldersAreNamedAfterTheInputsAndNeverShared) {
    const std::vector<std::string> inputs = {"x/tape.ts", "y/tape.ts", "y/tape.m2t", "z/clip.MTS", "noext"};
    const std::vector<std::string> expected = {"out/tape", "out/tape-2", "out/tape-3", "out/clip",
                                               "out/noext"};
    EXPECT_EQ(tsparse::BatchOutputFolders(inputs, "out"), expected);
}

TEST(TsparseBatchTest, RefusesWhatABatchCannotTake) {
    ScratchDir dir("batch_refused");
    Copy(kSamples + "/hdv1080i30.ts", dir / "a.ts");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {"standard input",
         {"ingest", dir / "a.ts", "-", "-o", dir / "out"},
         "standard input cannot be one of several inputs"},
        {"one CSV for many",
         {"ingest", dir / "a.ts", dir / "a.ts", "-o", dir / "out", "--gop-csv", dir / "g.csv"},
         "--gop-csv takes a single input; a batch writes each report.json"},
        {"missing input",
         {"ingest", dir / "a.ts", dir / "none.ts", "-o", dir / "out"},
         "cannot read " + dir / "none.ts" + ": no such file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RunCommand(kCommand, c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(tsphost::KindOfPath(dir / "out"), tsphost::PathKind::Missing);
    }
}

// Signals and terminals as a shell gives them.
#if !defined(_WIN32)
// A shell's word for text.
std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// An interrupt to the batch reaches the ingest running (it stops as a single ingest does, its outputs
// holding what was read) and starts no other; the batch says so and exits as the ingest did.
TEST(TsparseBatchTest, AnInterruptReachesTheRunningIngestsAndStartsNoOther) {
    ScratchDir dir("batch_interrupt");
    const std::string sample = kSamples + "/hdv1080i30.ts";
    Copy(sample, dir / "later.ts");
    ASSERT_EQ(RunCommand(kCommand, {"ingest", sample, "-o", dir / "whole", "-q"}).exitCode, 0);
    // The pipe stays open after the stream, as a capture's would: only the signal ends the ingest. The
    // shell's own SIGTERM goes to the batch alone, never to its process group.
    const std::string fifo = dir / "live.ts";
    const std::string command = "mkfifo " + Quoted(fifo) + " && { " + Quoted(kCommand) + " ingest " +
                                Quoted(fifo) + " " + Quoted(dir / "later.ts") + " -o " + Quoted(dir / "out") +
                                " -j 1 & pid=$!; exec 3>" + Quoted(fifo) + "; cat " + Quoted(sample) +
                                " >&3; kill -TERM $pid; wait $pid; }";
    // Should the signal not reach the ingest, the shell ends at the time limit and the pipe with it.
    const auto r = RunCommand("/bin/sh", {"-c", "timeout 60 /bin/sh -c " + Quoted(command)});
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find(fifo + ": interrupted; the outputs hold what was read before"), std::string::npos)
        << r.err;
    // No input was read to its end: the batch's rate counts none.
    EXPECT_NE(r.err.find(" (0.0 MB/s): 0 ok, 0 with errors, 0 failed -> " + dir / "out"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tsparse: batch interrupted: 1 stopped, 1 not started; the outputs hold what was "
                         "read before"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/later"), tsphost::PathKind::Missing);
    // The whole stream had come before the signal.
    EXPECT_EQ(ReadFileBytes(dir / "out/live/video.m2v"), ReadFileBytes(dir / "whole/video.m2v"));
    const auto report = ReadFileBytes(dir / "out/live/report.json");
    EXPECT_NE(std::string(report.begin(), report.end()).find("\"interrupted\": true"), std::string::npos);
}

// On a terminal an ingest draws its progress line; the ingests of a batch draw none, where theirs would
// overwrite each other, and only their summaries are shown.
TEST(TsparseBatchTest, IngestsOfABatchDrawNoProgressOnATerminal) {
    ScratchDir dir("batch_terminal");
    Copy(kSamples + "/hdv1080i30.ts", dir / "a.ts");
    Copy(kSamples + "/hdv720p50.ts", dir / "b.ts");
    // script gives the command a terminal and copies what it shows to its output.
    auto onTerminal = [&](const std::string& args) {
        return RunCommand("/bin/sh",
                          {"-c", "script -qec " + Quoted(Quoted(kCommand) + " " + args) + " /dev/null"});
    };
    const auto single = onTerminal("ingest " + Quoted(dir / "a.ts") + " -o " + Quoted(dir / "single"));
    ASSERT_EQ(single.exitCode, 0) << single.out << single.err;
    EXPECT_NE(single.out.find(" GOPs  "), std::string::npos) << single.out;

    const auto batch = onTerminal("ingest " + Quoted(dir / "a.ts") + " " + Quoted(dir / "b.ts") + " -o " +
                                  Quoted(dir / "batch") + " -j 2");
    ASSERT_EQ(batch.exitCode, 0) << batch.out << batch.err;
    EXPECT_EQ(batch.out.find(" GOPs  "), std::string::npos) << batch.out;
    EXPECT_EQ(Count(batch.out, " 0 errors -> "), 2u) << batch.out;
    EXPECT_EQ(Count(batch.out, "tsparse: batch of 2 inputs in "), 1u) << batch.out;
}
#endif

} // namespace
