/*
 * Runs the built command as a child process and checks what a shell user would meet: the exit
 * code, standard output and standard error. Tests that need input files write them into a folder
 * of their own or read the sample streams, then hand argument lists to RunCommand. Larger tests
 * hold their cases in a table and loop over it, with SCOPED_TRACE naming the case that failed.
 * Refusals are expected to exit with 2, and many are compared to the last character, so a change
 * of wording in the command has to be made here too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ByteWriter.h"
#include "PortableFile.h"
#include "Psi.h"
#include "TsMux.h"
#include "support/Command.h"

using nlohmann::json;
using tsptest::RunCommand;
using tsptest::ScratchDir;

namespace {

const std::string kCommand = TSPARSE_COMMAND;

#if defined(_WIN32)
// Windows finds nothing below a file rather than a file that is not a folder.
const std::string kBelowAFile = "No such file or directory";
const std::string kNoModule = "LoadLibraryW failed with error 126";
#else
// Becomes the tail of an expected message that is compared whole, so it has to match the system's
// own error text to the letter. Here it is the text for a path that goes on below a regular file,
// such as plain/sub.
const std::string kBelowAFile = "Not a directory";
// The loader puts the path in front of its own text and the command names the plug-in as well,
// which is why the expected line holds the path twice before this ending.
const std::string kNoModule = "cannot open shared object file: No such file or directory";
#endif

// Tables only: enough for the checks made before parsing.
std::vector<std::uint8_t> TablesOnlyStream() {
    // No picture or sound is added after the tables, so a test using this stream has to be decided
    // before any GOP matters.
    tsptest::TsMux mux;
    mux.Map(tsptest::PmtSection()
                .PointerField()
                .ProgramNumber(1)
                .PcrPid(tsptest::kHdvPid::Video)
                .Stream(0x02, tsptest::kHdvPid::Video)
                .Stream(0x03, tsptest::kHdvPid::Audio))
        .Tables()
        .Tables();
    return mux.Bytes();
}

// Looks for the names alone, so the wording and order of the help text may change without breaking
// this.
TEST(TsparseCommandTest, HelpListsTheThreeCommands) {
    const auto r = RunCommand(kCommand, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* command : {"probe", "ingest", "dump"})
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

// Each case has one thing wrong and must end with exit code 2, nothing on standard output and
// exactly one line on standard error. The cases share one folder, and several name the same output
// folder, so a refusal that left something behind would show in the checks after the loop.
TEST(TsparseCommandTest, RefusesBeforeParsingWithOneLineNamingTheFile) {
    ScratchDir dir("refusals");
    const std::string stream = dir / "in.ts";
    tsptest::WriteFileBytes(stream, TablesOnlyStream());
    const std::string text = dir / "notes.txt";
    // At 1000 bytes the text spans several packets of 188 or 192 bytes, and 'x' is not the sync
    // byte 0x47, so the refusal is due to the content and not to a short file.
    tsptest::WriteFileBytes(text, std::vector<unsigned char>(1000, 'x'));
    const std::string existing = dir / "existing";
    tsphost::MakeDirectory(existing);
    // The two bytes {} are a marker: they are read back at the end to prove that a refused ingest
    // did not write over the report.
    tsptest::WriteFileBytes(existing + "/report.json", {'{', '}'});
    const std::string plainFile = dir / "plain";
    tsptest::WriteFileBytes(plainFile, {'x'});

    // The stdinPath file becomes the command's standard input. It is /dev/null where the input is
    // a named file, and in one case /dev/null is itself the input under test, as an empty stream.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        std::string message; // the whole of stderr
    };
    const Case cases[] = {
        {"missing input",
         {"ingest", dir / "none.ts", "-o", dir / "out"},
         "/dev/null",
         "tsparse: cannot open " + (dir / "none.ts") + ": No such file or directory\n"},
        {"directory as input",
         {"probe", dir.Path()},
         "/dev/null",
         "tsparse: cannot read " + dir.Path() + ": Is a directory\n"},
        {"no sync in a file",
         {"ingest", text, "-o", dir / "out"},
         "/dev/null",
         "tsparse: " + text + ": not a transport stream (no sync bytes 188 or 192 bytes apart)\n"},
        {"no sync on standard input",
         {"probe", "-"},
         text,
         "tsparse: standard input: not a transport stream (no sync bytes 188 or 192 bytes apart)\n"},
        {"empty standard input",
         {"ingest", "-", "-o", dir / "out"},
         "/dev/null",
         "tsparse: standard input: not a transport stream (no sync bytes 188 or 192 bytes apart)\n"},
        {"existing output",
         {"ingest", stream, "-o", existing},
         "/dev/null",
         "tsparse: " + existing + "/report.json exists (use --force to overwrite)\n"},
        {"existing CSV",
         {"ingest", stream, "-o", dir / "out2", "--gop-csv", plainFile},
         "/dev/null",
         "tsparse: " + plainFile + " exists (use --force to overwrite)\n"},
        {"output is a file",
         {"ingest", stream, "-o", plainFile},
         "/dev/null",
         "tsparse: " + plainFile + " exists and is not a directory\n"},
        {"output cannot be created",
         {"ingest", stream, "-o", plainFile + "/sub"},
         "/dev/null",
         "tsparse: cannot create " + plainFile + "/sub: " + kBelowAFile + "\n"},
        {"bad start timecode",
         {"ingest", stream, "-o", dir / "out", "--start-tc", "25:00:00:00"},
         "/dev/null",
         "tsparse: --start-tc 25:00:00:00: expected HH:MM:SS:FF (HH:MM:SS;FF for drop frame)\n"},
        {"plug-in missing",
         {"--plugin", dir / "none.hxb", "probe", stream},
         "/dev/null",
         "tsparse: cannot load the plug-in " + (dir / "none.hxb") + ": " + (dir / "none.hxb") + ": " +
             kNoModule + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RunCommand(kCommand, c.args, c.stdinPath);
        EXPECT_EQ(r.exitCode, 2);
        // Equality, not a search: one more warning or progress line would fail the case.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // Nothing was made on the way.
    EXPECT_EQ(tsphost::KindOfPath(dir / "out"), tsphost::PathKind::Missing);
    EXPECT_EQ(tsptest::ReadFileBytes(existing + "/report.json"), (std::vector<unsigned char>{'{', '}'}));
}

// The arguments alone are wrong here. The files they name are not created by the test, and the
// closing hint about --help shows that the command line was refused, not a file that could not be
// opened.
TEST(TsparseCommandTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ingest", "in.ts"},
        {"ingest", "in.ts", "-o", "out", "--parsing-mode", "5"},
        {"ingest", "in.ts", "-o", "out", "--buffer-packets", "0"},
        {"dump", "frames.idx", "--type", "video"},
        {"convert", "in.ts"},
    };
    for (const auto& args : cases) {
        // The first case is an empty list, and back() on an empty vector is undefined, so it gets
        // a label of its own.
        SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
        const auto r = RunCommand(kCommand, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    }
}

TEST(TsparseCommandTest, HelpAndProbeSayWhatTheirValuesMean) {
    const auto help = RunCommand(kCommand, {"ingest", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("the last GOP, not known to be whole, is dropped"), std::string::npos)
        << help.out;
    // The mode says how the module tells trick play for the format, not that the stream is in it.
    const std::pair<const char*, const char*> samples[] = {
        {"hdv1080i30.ts",
         "Shuttling mode:  1 (trick play from frame packs, the program map and GOP sizes)\n"},
        {"hdv720p30.ts", "Shuttling mode:  0 (trick play from PES trick mode flags and GOP sizes)\n"},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.first);
        const auto probe = RunCommand(kCommand, {"probe", std::string(TSP_SAMPLES_DIR) + "/" + s.first});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        // The expected text ends in a newline, so nothing may follow it on its line, and the two
        // spaces after the colon count as well.
        EXPECT_NE(probe.out.find(s.second), std::string::npos) << probe.out;
    }
}

// The output must be the name, one space, the version and a newline. Both programs are held to the
// same TSP_PROJECT_VERSION, so neither can drift from the project.
TEST(TsparseCommandTest, BothCommandsGiveTheProjectVersion) {
    const std::pair<std::string, std::string> commands[] = {{"tsparse", kCommand},
                                                            {"hdvmux", HDVMUX_COMMAND}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.first);
        const auto r = RunCommand(c.second, {"--version"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.first + " " + TSP_PROJECT_VERSION + "\n");
    }
}

TEST(TsparseCommandTest, AnUnknownCommandIsNamed) {
    // The first element spells out its type because the compiler cannot deduce an element type
    // from nested braces alone; the second is then converted to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "in.ts"}, {"--plugin", "x.hxb", "prob", "in.ts"}}) {
        // The unknown word is second from the end in both lists: index 0 of 2 gives convert, index
        // 2 of 4 gives prob. The longer list shows that an option and its value ahead of the
        // command are not mistaken for the command.
        SCOPED_TRACE(args[args.size() - 2]);
        const auto r = RunCommand(kCommand, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "tsparse: unknown command " + args[args.size() - 2] +
                      ": the commands are probe, ingest and dump\nRun with --help for more information.\n");
    }
}

TEST(TsparseCommandTest, AnOutputFolderIsMadeWithItsParentsAndStandardOutputIsRefused) {
    ScratchDir dir("output_parents");
    const std::string sample = std::string(TSP_SAMPLES_DIR) + "/hdv1080i30.ts";
    // None of a, a/b and a/b/c exists beforehand, so the ingest has to make all three levels.
    const auto made = RunCommand(kCommand, {"ingest", sample, "-o", dir / "a/b/c", "-q"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(tsphost::KindOfPath(dir / "a/b/c/report.json"), tsphost::PathKind::File);

    const auto dash = RunCommand(kCommand, {"ingest", sample, "-o", "-"});
    EXPECT_EQ(dash.exitCode, 2);
    EXPECT_EQ(dash.err, "tsparse: -o -: an ingest writes several files into a folder; name the folder\n");
    // This path is relative, so it is looked up in the working directory of the test and not in
    // the scratch folder.
    EXPECT_EQ(tsphost::KindOfPath("-"), tsphost::PathKind::Missing);
}

// Writes records byte by byte, so the layouts are fixed here independently of the code that
// produces them: 16 bytes for a frame or audio record, 12 for a gops or inx record. Each kind is
// dumped as JSON, as a table and through a pipe.
TEST(TsparseCommandTest, DumpDecodesEachRecordKind) {
    ScratchDir dir("dump");
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* type;
        json first; // fields of record 0 to compare
        std::size_t count;
    };
    // The bytes and the expected count go together: three frame records make 48 bytes, two gops
    // records 24. In the first frame record the leading 2 comes back as temporal_offset 2, and in
    // the first gops record the 13 after eight zero bytes comes back as frames_before.
    const Case cases[] = {
        {"frames.idx",
         tsptest::ByteWriter()
             .U8(2)
             .U8(0)
             .U8(0xC0)
             .Fill(0, 5)
             .LE64(0)
             .U8(2)
             .U8(0)
             .U8(0xC0)
             .Fill(0, 5)
             .LE64(0)
             .U8(0)
             .U8(0)
             .U8(0x80)
             .Fill(0, 5)
             .LE64(1234567)
             .Take(),
         "frames",
         {{"type", "I"},
          {"temporal_offset", 2},
          {"random_access", true},
          {"sequence_header", true},
          {"offset", 0}},
         3},
        {"gops.meta",
         tsptest::ByteWriter().Fill(0, 8).LE32(13).Fill(0, 8).LE32(28).Take(),
         "gops",
         {{"frames_before", 13}, {"head", 0}},
         2},
        {"audio.idx",
         tsptest::ByteWriter().LE64(183003).LE32(1536).LE32(376).Take(),
         "audio",
         {{"pts", 183003}, {"info", 1536}, {"packet_offset", 376}},
         1},
        {"sequence.inx",
         tsptest::ByteWriter().LE64(126000).LE32(42).LE64(171045).LE32(99).Take(),
         "inx",
         {{"pts", 126000}, {"packet", 42}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        tsptest::WriteFileBytes(path, c.bytes);
        const auto r = RunCommand(kCommand, {"dump", "--json", path});
        // Stops the test here on failure, since json::parse throws on text that is not JSON.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["type"], c.type);
        // Has to be an ASSERT: indexing a const json array past its end is undefined, and the loop
        // below reads record 0.
        ASSERT_EQ(j["records"].size(), c.count);
        // Compares the listed fields alone, so a record may carry others without failing.
        for (const auto& [key, value] : c.first.items())
            EXPECT_EQ(j["records"][0][key], value) << key;

        // The table has a header and a line per record; the same bytes through a pipe give the same.
        const auto table = RunCommand(kCommand, {"dump", path});
        ASSERT_EQ(table.exitCode, 0);
        // For frames.idx that is 3 records and a header, so 4 newlines.
        EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), static_cast<long>(c.count + 1));
        // A pipe has no file name to tell the record kind from, so --type supplies it; the runs
        // above relied on the name.
        const auto piped = RunCommand(kCommand, {"dump", "--type", c.type, "-"}, path);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_EQ(piped.out, table.out);
    }
    // The loop compared record 0 alone. This reads the third frame record, whose type is shown as
    // end and whose offset is the 1234567 written last.
    const auto last = RunCommand(kCommand, {"dump", "--json", dir / "frames.idx"});
    EXPECT_EQ(json::parse(last.out)["records"][2]["type"], "end");
    EXPECT_EQ(json::parse(last.out)["records"][2]["offset"], 1234567);
}

// Covers two different refusals. The 13 bytes of gops.meta are one 12-byte record and one byte
// over. The 16 bytes of video.m2v would fit a whole frame or audio record, so that file is refused
// for its name and not its size.
TEST(TsparseCommandTest, DumpRefusesWhatIsNotWholeRecords) {
    ScratchDir dir("dumpbad");
    tsptest::WriteFileBytes(dir / "gops.meta", std::vector<unsigned char>(13, 0));
    tsptest::WriteFileBytes(dir / "video.m2v", std::vector<unsigned char>(16, 0));
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {dir / "gops.meta",
         "tsparse: " + (dir / "gops.meta") + ": 13 bytes are not a whole number of 12-byte records\n"},
        {dir / "video.m2v", "tsparse: cannot tell what records " + (dir / "video.m2v") +
                                " holds; name it *.idx, audio.idx, *.meta or *.inx, or give --type\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = RunCommand(kCommand, {"dump", c.file});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.message);
    }
}

} // namespace
