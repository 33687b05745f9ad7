/*
 * Runs the tsparse command on a sample copied under a non-ASCII name, first probing it, then
 * ingesting it into a folder with another such name, and last probing a file that does not exist.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <system_error>

#include "PortableFile.h"
#include "support/Command.h"

using tsptest::RunCommand;
using tsptest::ScratchDir;

namespace {

namespace fs = std::filesystem;

const std::string kCommand = TSPARSE_COMMAND;
const std::string kSample = std::string(TSP_SAMPLES_DIR) + "/avc/1440x1080p25-gop12.ts";

// Names the local code page cannot spell reach the command intact, as arguments and as files.
TEST(TsparsePathsTest, IngestsFromAndIntoFoldersWithNonAsciiNames) {
    ScratchDir dir("paths");
    // An umlaut next to two CJK characters: no single-byte code page holds both. The u8 literals
    // fix the bytes as UTF-8.
    const std::string folder = dir / u8"Aufnahme \u00fc \u6e2c\u8a66";
    ASSERT_TRUE(tsphost::MakeDirectory(folder));
    const std::string input = folder + u8"/Band \u00e9t\u00e9.ts";
    std::error_code error;
    // u8path reads the strings as UTF-8; a plain narrow path would go through the local code page
    // on Windows.
    fs::copy_file(fs::u8path(kSample), fs::u8path(input), error);
    ASSERT_FALSE(error) << error.message();

    const auto probe = RunCommand(kCommand, {"probe", "--json", input});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.err, "");

    // The test never creates this folder, so ingest has to.
    const std::string out = folder + u8"/Ausgabe \u00df";
    const auto ingest = RunCommand(kCommand, {"ingest", input, "-o", out, "-q"});
    EXPECT_EQ(ingest.exitCode, 0) << ingest.err;
    EXPECT_EQ(tsphost::KindOfPath(out + "/report.json"), tsphost::PathKind::File);
    EXPECT_EQ(tsphost::KindOfPath(out + "/video.h264"), tsphost::PathKind::File);
    // The report names the input as it was given.
    const auto report = tsptest::ReadFileBytes(out + "/report.json");
    EXPECT_EQ(nlohmann::json::parse(report.begin(), report.end())["input"], input);

    // Only the file is missing, its folder exists, so the exact message below also checks that the
    // name is printed back byte for byte.
    const std::string missing = folder + u8"/fehlt \u00e4.ts";
    const auto refused = RunCommand(kCommand, {"probe", missing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "tsparse: cannot open " + missing + ": No such file or directory\n");
}

} // namespace
