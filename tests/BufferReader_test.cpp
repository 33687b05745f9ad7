#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IngestSession.h"
#include "PortableFile.h"
#include "support/Command.h"

using tsptest::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return b;
}

constexpr std::int64_t kSizeOfFile = -2;

} // namespace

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
