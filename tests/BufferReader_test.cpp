#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IngestSession.h"
#include "PortableFile.h"
#include "support/Command.h"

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

} // namespace
