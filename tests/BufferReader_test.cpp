#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IngestSession.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"
#include "support/Command.h"
#include "support/HdvStreams.h"

namespace {

using tsphost::BufferReader;
using Bytes = std::vector<std::uint8_t>;

// What a reader shows after each step.
struct View {
    Bytes data;
    std::size_t size;
    bool atEnd;
    std::int64_t read;
    bool operator==(const View& o) const {
        return data == o.data && size == o.size && atEnd == o.atEnd && read == o.read;
    }
};

View Look(const BufferReader& r) {
    return View{Bytes(r.Data(), r.Data() + r.WindowSize()), r.Size(), r.AtEnd(), r.BytesRead()};
}

// A step on the reader under test; fd is its descriptor, for a second reader on it.
using Step = std::function<void(BufferReader& reader, int fd)>;

struct ReaderCase {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
};

Step ReadAhead(std::size_t bytes) {
    return [bytes](BufferReader& r, int) { EXPECT_TRUE(r.ReadAhead(bytes)); };
}

// Buffer after buffer to the end, each consumed in part.
Step Drain(std::size_t keep) {
    return [keep](BufferReader& r, int) {
        for (int guard = 0; guard < 100000 && !(r.AtEnd() && r.WindowSize() <= keep); ++guard) {
            r.Consume(r.Size() > keep ? r.Size() - keep : 0);
            ASSERT_TRUE(r.Fill());
            if (r.AtEnd() && r.WindowSize() <= keep)
                break;
        }
    };
}

// A second reader takes bytes from the same descriptor, as the probe reads on past its window.
Step OtherReaderTakes(std::size_t bytes) {
    return [bytes](BufferReader&, int fd) {
        BufferReader other(fd, bytes, -1);
        EXPECT_TRUE(other.Fill());
    };
}

Step Append(std::size_t n) {
    return [n](BufferReader& r, int) {
        const Bytes b(n, 0x5A);
        r.Append(b.data(), b.size());
    };
}

// A mapped file and the same file read as from a pipe show the same bytes after every step: across
// the windows of the mapping, with a read-ahead, an append and another reader on the descriptor.
TEST(BufferReaderTest, MappedFileShowsWhatReadsShowAfterEveryStep) {
    const tsptest::ScratchDir dir("buffer_reader");
    Bytes file(3 * tsphost::kFileWindow::MinimumLength + 12345);
    std::mt19937 random(3);
    for (auto& b : file)
        b = static_cast<std::uint8_t>(random());
    const std::string path = dir / "in.ts";
    tsptest::WriteFileBytes(path, file);

    const std::size_t buffer = 5577 * 192;
    const ReaderCase cases[] = {
        {"probe window, then buffers", buffer, {ReadAhead(tsphost::kProbeWindowBytes), Drain(0)}},
        {"odd buffers keeping a tail", 7 * 188 + 3, {Drain(100)}},
        {"buffers as large as a window", tsphost::kFileWindow::MinimumLength + 1, {Drain(1)}},
        {"another reader on the descriptor", buffer, {ReadAhead(buffer), OtherReaderTakes(123457), Drain(0)}},
        {"bytes appended after the read-ahead", buffer, {ReadAhead(1000), Append(77), Drain(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int mappedFd = tsphost::OpenFile(path, O_RDONLY);
        const int readFd = tsphost::OpenFile(path, O_RDONLY);
        ASSERT_GE(mappedFd, 0);
        ASSERT_GE(readFd, 0);
        BufferReader mapped(mappedFd, c.capacity, tsphost::FileSize(mappedFd));
        BufferReader read(readFd, c.capacity, -1);
        EXPECT_TRUE(mapped.IsMapped());
        EXPECT_FALSE(read.IsMapped());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](mapped, mappedFd);
            c.steps[i](read, readFd);
            ASSERT_TRUE(Look(mapped) == Look(read)) << "after step " << i;
        }
        EXPECT_TRUE(mapped.AtEnd());
        EXPECT_EQ(mapped.BytesRead(), read.BytesRead());
        tsphost::CloseFile(mappedFd);
        tsphost::CloseFile(readFd);
    }
}

// The descriptor's position follows what the mapped reader took, so that whatever reads the
// descriptor next goes on from there.
TEST(BufferReaderTest, DescriptorFollowsTheMappedBytes) {
    const tsptest::ScratchDir dir("buffer_reader_position");
    Bytes file(100000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 13);
    const std::string path = dir / "in.ts";
    tsptest::WriteFileBytes(path, file);
    const int fd = tsphost::OpenFile(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    BufferReader reader(fd, 4096, tsphost::FileSize(fd));
    ASSERT_TRUE(reader.ReadAhead(30000));
    ASSERT_TRUE(reader.IsMapped());
    EXPECT_EQ(tsphost::SeekFile(fd, 0, SEEK_CUR), 30000);
    Bytes next(10);
    ASSERT_EQ(tsphost::ReadSome(fd, next.data(), next.size()), 10);
    EXPECT_EQ(next, Bytes(file.begin() + 30000, file.begin() + 30010));
    // The reader saw the descriptor move and reads on after those bytes, as a read would.
    reader.Consume(30000);
    ASSERT_TRUE(reader.Fill());
    EXPECT_FALSE(reader.IsMapped());
    EXPECT_EQ(Bytes(reader.Data(), reader.Data() + reader.Size()),
              Bytes(file.begin() + 30010, file.begin() + 34106));
    tsphost::CloseFile(fd);
}

using tsptest::ScratchDir;

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return b;
}

constexpr std::int64_t kSizeOfFile = -2;

// The store of a file of known size ends at the file's end, however far the probe reads ahead; the
// bytes and the end seen are the same whatever size the reader was told, a pipe's (none) or a size
// taken before the file grew.
TEST(BufferReaderTest, ReadsAheadAndOnTheSameBytesWhateverSizeItIsTold) {
    struct Case {
        const char* name;
        std::size_t fileBytes;
        std::size_t capacity;
        std::int64_t toldSize;
    };
    const Case cases[] = {
        {"short file, long read-ahead", 1000, 5577 * 192, kSizeOfFile},
        {"empty file", 0, 1316, kSizeOfFile},
        {"file longer than a buffer", 300000, 7 * 188, kSizeOfFile},
        {"size not known", 300000, 7 * 188, -1},
        {"file grown after its size was taken", 300000, 7 * 188, 1000},
        {"read-ahead shorter than the file", 5000000, 188, kSizeOfFile},
    };
    ScratchDir dir("buffer_reader");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Pattern(c.fileBytes);
        tsptest::WriteFileBytes(dir / "in.ts", file);
        const int fd = tsphost::OpenFile(dir / "in.ts", O_RDONLY);
        ASSERT_GE(fd, 0);
        tsphost::BufferReader reader(fd, c.capacity,
                                     c.toldSize == kSizeOfFile ? tsphost::FileSize(fd) : c.toldSize);
        ASSERT_TRUE(reader.ReadAhead(tsphost::kProbeWindowBytes));
        const std::size_t ahead = std::min(c.fileBytes, tsphost::kProbeWindowBytes);
        ASSERT_EQ(reader.WindowSize(), ahead);
        EXPECT_EQ(reader.AtEnd(), c.fileBytes < tsphost::kProbeWindowBytes);
        EXPECT_TRUE(Bytes(reader.Data(), reader.Data() + ahead) == Bytes(file.begin(), file.begin() + ahead));

        // Then buffer by buffer.
        Bytes seen;
        while (true) {
            ASSERT_TRUE(reader.Fill());
            const std::size_t n = reader.Size();
            if (n == 0)
                break;
            seen.insert(seen.end(), reader.Data(), reader.Data() + n);
            reader.Consume(n);
        }
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_TRUE(seen == file);
        EXPECT_EQ(reader.BytesRead(), static_cast<std::int64_t>(c.fileBytes));
        tsphost::CloseFile(fd);
    }
}

// Bytes put after the kept ones fit a buffer, however small the file that sized the store.
TEST(BufferReaderTest, AppendsUpToABufferAfterAShortFile) {
    ScratchDir dir("buffer_reader_append");
    const Bytes file = Pattern(10);
    tsptest::WriteFileBytes(dir / "in.ts", file);
    const int fd = tsphost::OpenFile(dir / "in.ts", O_RDONLY);
    ASSERT_GE(fd, 0);
    tsphost::BufferReader reader(fd, 7 * 188, tsphost::FileSize(fd));
    ASSERT_TRUE(reader.Fill());
    const Bytes more = Pattern(2000);
    reader.Append(more.data(), more.size());
    Bytes expected = file;
    expected.insert(expected.end(), more.begin(), more.begin() + (7 * 188 - 10));
    ASSERT_EQ(reader.Size(), 7u * 188);
    EXPECT_TRUE(Bytes(reader.Data(), reader.Data() + reader.Size()) == expected);
    tsphost::CloseFile(fd);
}

// Cuts the file at path to size through a descriptor of its own, as another program would.
bool CutFile(const std::string& path, std::int64_t size) {
    const int fd = tsphost::OpenFile(path, O_RDWR);
    const bool cut = fd >= 0 && tsphost::TruncateFile(fd, size);
    if (fd >= 0)
        tsphost::CloseFile(fd);
    return cut;
}

const std::string kShrank = "the input shrank while it was read";

#if defined(_WIN32)
// There a file with a mapped view cannot be cut shorter: the truncation fails, the reader reads on.
constexpr bool kMappedFileCanBeCut = false;
#else
constexpr bool kMappedFileCanBeCut = true;
#endif

// A mapped file cut shorter while it is read ends the input, as a read that came to an early end
// does, and says why; the parse may already hold bytes that are gone (it is handed the window, not a
// copy): touched, they read as zeros where the process would have died of a bus error. A file that
// grows is read on.
TEST(BufferReaderTest, MappedFileCutShorterEndsTheInputWithTheCause) {
    const std::size_t window = tsphost::kFileWindow::MinimumLength;
    const std::size_t buffer = 5577 * 192;
    const std::size_t grown = 123457;
    struct Case {
        const char* name;
        std::size_t readFirst;  // bytes consumed before the file changes
        std::int64_t change;    // the file's new size, or -1: bytes appended
        bool touchHeld;         // the file changes under the buffer held, which is read after
        std::size_t seenBefore; // bytes of the file seen before the end
    };
    const Case cases[] = {
        {"cut in a later window", buffer, 2 * window + 1000, false, buffer},
        {"cut in the mapped window, past the buffer", 2 * buffer, 3 * buffer + 777, false, 2 * buffer},
        {"cut under the buffer the parse holds", buffer, buffer + 5000, true, buffer + 5000},
        {"cut to nothing under the buffer", buffer, 0, true, buffer},
        {"grown while read", buffer, -1, false, 3 * window + 12345 + grown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tsptest::ScratchDir dir("buffer_reader_cut");
        const Bytes file = Pattern(3 * window + 12345 + grown);
        const std::string path = dir / "in.ts";
        tsptest::WriteFileBytes(path, Bytes(file.begin(), file.end() - grown));
        const int fd = tsphost::OpenFile(path, O_RDONLY);
        ASSERT_GE(fd, 0);
        BufferReader reader(fd, buffer, tsphost::FileSize(fd));
        Bytes seen;
        std::vector<std::string> errors;
        bool changed = false;
        auto change = [&] {
            changed = true;
            ASSERT_TRUE(reader.IsMapped());
            if (c.change >= 0) {
                EXPECT_EQ(CutFile(path, c.change), kMappedFileCanBeCut);
                return;
            }
            const int out = tsphost::OpenFile(path, O_WRONLY | O_APPEND);
            ASSERT_EQ(tsphost::WriteSome(out, file.data() + file.size() - grown, grown),
                      static_cast<std::int64_t>(grown));
            tsphost::CloseFile(out);
        };
        for (int guard = 0; guard < 1000; ++guard) {
            if (!changed && !c.touchHeld && seen.size() == c.readFirst)
                change();
            if (!reader.Fill())
                errors.push_back(reader.ErrorText());
            if (reader.Size() == 0)
                break;
            if (!changed && c.touchHeld && seen.size() == c.readFirst)
                change();
            seen.insert(seen.end(), reader.Data(), reader.Data() + reader.Size());
            reader.Consume(reader.Size());
        }
        const bool cut = c.change >= 0 && kMappedFileCanBeCut;
        const std::size_t whole = file.size() - (c.change >= 0 ? grown : 0);
        const std::size_t same = cut ? c.seenBefore : whole;
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(errors, cut ? std::vector<std::string>{kShrank} : std::vector<std::string>{});
        ASSERT_GE(seen.size(), same);
        EXPECT_TRUE(Bytes(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(same)) ==
                    Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(same)));
        // What the parse held past the cut reads as zeros; no byte past it is handed out later.
        EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(same), seen.end(), 0),
                  static_cast<std::ptrdiff_t>(seen.size() - same));
        EXPECT_EQ(seen.size(), cut && c.touchHeld ? c.readFirst + buffer : same);
        tsphost::CloseFile(fd);
    }
}

// An ingest whose input is cut shorter under it keeps the GOPs committed before, ends with the read's
// failure and its cause, and the process lives on: cut between two buffers, and under the buffer the
// module is about to parse (it is handed zeros for what went, and refuses them).
TEST(BufferReaderTest, IngestOfAFileCutShorterKeepsWhatWasCommitted) {
    tsptest::HdvProgramOptions program;
    program.gops = 12;
    const Bytes stream = tsptest::HdvProgram(program).Bytes();
    tsparse::PluginModule module;
    std::string error;
    ASSERT_TRUE(module.Load(TSP_PLUGIN_PATH, &error)) << error;
    constexpr std::int32_t kPackets = 64;
    // Past the first GOPs.
    const auto at = static_cast<std::int64_t>(stream.size() / 2);
    struct Run {
        Bytes video;
        std::vector<tsphost::FileFifo::Unit> units;
        tsphost::IngestResult result;
    };
    enum class Cut { None, BetweenBuffers, UnderTheModule };
    auto ingest = [&](const tsptest::ScratchDir& dir, Cut how) {
        Run run;
        const std::string path = dir / "in.ts";
        tsptest::WriteFileBytes(path, stream);
        const int fd = tsphost::OpenFile(path, O_RDONLY);
        EXPECT_GE(fd, 0);
        BufferReader reader(fd, kPackets * 188, tsphost::FileSize(fd));
        tsphost::IngestOptions options;
        options.outDir = dir.Path();
        options.bufferPackets = kPackets;
        bool tried = false, cut = false;
        if (how == Cut::UnderTheModule)
            options.beforeParse = [&](const std::uint8_t*, std::size_t, std::int64_t offset) {
                if (!tried && offset >= at) {
                    tried = true;
                    cut = CutFile(path, offset + 4096);
                }
            };
        if (how == Cut::BetweenBuffers)
            options.progress = [&](std::int64_t bytes) {
                if (!tried && bytes >= at) {
                    tried = true;
                    cut = CutFile(path, bytes + 100000);
                }
            };
        EXPECT_TRUE(tsphost::IngestSession(module.Creator()).Ingest(reader, options, &run.result, &error))
            << error;
        EXPECT_EQ(tried, how != Cut::None);
        EXPECT_EQ(cut, tried && kMappedFileCanBeCut);
        tsphost::CloseFile(fd);
        for (const auto& o : run.result.outputs)
            if (o.fifo == TSParser::kFifoVideo) {
                run.video = tsptest::ReadFileBytes(dir / o.name);
                run.units = o.unit->Units();
            }
        return run;
    };
    const tsptest::ScratchDir wholeDir("ingest_whole");
    const Run whole = ingest(wholeDir, Cut::None);
    ASSERT_TRUE(whole.result.parseFailures.empty());
    for (const Cut how : {Cut::BetweenBuffers, Cut::UnderTheModule}) {
        SCOPED_TRACE(how == Cut::BetweenBuffers ? "between buffers" : "under the module");
        const tsptest::ScratchDir dir("ingest_cut");
        const Run run = ingest(dir, how);
        if (!kMappedFileCanBeCut) {
            EXPECT_TRUE(run.result.parseFailures.empty());
            EXPECT_TRUE(run.video == whole.video);
            continue;
        }
        const std::vector<std::string>& failures = run.result.parseFailures;
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back(), "read failed: " + kShrank);
        EXPECT_EQ(std::count_if(failures.begin(), failures.end(),
                                [](const std::string& f) { return f.rfind("read failed", 0) == 0; }),
                  1);
        if (how == Cut::BetweenBuffers) {
            EXPECT_EQ(failures.size(), 1u);
            EXPECT_LE(run.result.bytesParsed, at + 100000);
        }
        // The GOPs before the one the cut fell in, byte for byte.
        ASSERT_GE(run.units.size(), 4u);
        ASSERT_LT(run.units.size(), whole.units.size());
        const auto before = static_cast<std::ptrdiff_t>(run.units.back().offset);
        EXPECT_TRUE(Bytes(run.video.begin(), run.video.begin() + before) ==
                    Bytes(whole.video.begin(), whole.video.begin() + before));
    }
}

} // namespace
