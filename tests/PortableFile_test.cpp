/*
 * Runs the tsphost file functions on the real file system: opening, reading and writing with and
 * without an offset, truncating, and asking for, making and removing paths. Paths are UTF-8
 * strings and open files are descriptors; a failed open gives -1 and sets errno. Every test has
 * its own scratch folder and enters what it creates in m_Made, which TearDown works through
 * backwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "PortableFile.h"

using tsphost::PathKind;

namespace {

namespace fs = std::filesystem;

// A scratch folder whose name needs more than one code page; what a test makes in it is removed, deepest
// first, when the test ends.
class PortableFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Root = (fs::temp_directory_path() / fs::u8path(std::string(u8"tsp \u00fc\u30c6 ") + info->name()))
                     .u8string();
        std::error_code ignored;
        // MakeDirectory fails on a folder that exists, so the remains of an interrupted run have
        // to go first.
        fs::remove_all(fs::u8path(m_Root), ignored);
        ASSERT_TRUE(tsphost::MakeDirectory(m_Root)) << m_Root;
        m_Made.push_back(m_Root);
    }
    void TearDown() override {
        // Contents were entered after their folder, so going backwards empties each folder before
        // its own turn. RemovePath fails on a missing path, so whatever is entered must exist by
        // now and be entered once.
        for (auto made = m_Made.rbegin(); made != m_Made.rend(); ++made)
            EXPECT_TRUE(tsphost::RemovePath(*made)) << *made;
        EXPECT_EQ(tsphost::KindOfPath(m_Root), PathKind::Missing);
    }

    // Nested folders until the path is longer than Windows' classic limit of 260 characters.
    std::string LongFolder() {
        std::string path = m_Root;
        // The size is in UTF-8 bytes, not characters: each step adds 47 bytes but only 42
        // characters, and stopping above 300 allows for that. One level is made at a time because
        // MakeDirectory does not create missing parents.
        while (path.size() <= 300) {
            path += u8"/\u00e9tape \u6df1\u3044 0123456789abcdef0123456789abcdef";
            EXPECT_TRUE(tsphost::MakeDirectory(path)) << path;
            m_Made.push_back(path);
        }
        return path;
    }

    // Enters the path for removal and hands it back, so it can wrap a path in place. The file need
    // not exist yet, only by the end of the test.
    std::string Made(const std::string& path) {
        m_Made.push_back(path);
        return path;
    }

    std::string m_Root;
    std::vector<std::string> m_Made;
};

TEST_F(PortableFileTest, WritesAndReadsBackAtOffsetsUnderALongNonAsciiPath) {
    const std::string folder = LongFolder();
    const std::string path = Made(folder + u8"/donn\u00e9es.bin");
    EXPECT_EQ(tsphost::KindOfPath(folder), PathKind::Directory);
    EXPECT_EQ(tsphost::KindOfPath(path), PathKind::Missing);

    const int fd = tsphost::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    const std::string second = "second unit";
    const std::string first = "first";
    // Written back to front: 11 bytes at offset 5 leave a gap that the next write fills with the 5
    // bytes of "first". The size is then 5 + 11 = 16.
    EXPECT_EQ(tsphost::WriteAt(fd, second.data(), second.size(), 5),
              static_cast<std::int64_t>(second.size()));
    EXPECT_EQ(tsphost::WriteAt(fd, first.data(), first.size(), 0), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(tsphost::FileSize(fd), 16);
    // Cutting at 11 keeps "first" and the 6 bytes of "second".
    ASSERT_TRUE(tsphost::TruncateFile(fd, 11));
    EXPECT_EQ(tsphost::FileSize(fd), 11);
    EXPECT_EQ(tsphost::CloseFile(fd), 0);

    EXPECT_EQ(tsphost::KindOfPath(path), PathKind::File);
    EXPECT_TRUE(tsphost::IsReadable(path));
    EXPECT_TRUE(tsphost::IsWritable(folder));
    EXPECT_EQ(tsphost::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL), -1) << "an existing file is not replaced";
    // Checked straight after the failed open, before another call can change errno.
    EXPECT_EQ(errno, EEXIST);

    const int in = tsphost::OpenFile(path, O_RDONLY);
    ASSERT_GE(in, 0);
    std::string read(16, '.');
    // Asking for 16 bytes of an 11-byte file is no error; the count returned tells how much was
    // read.
    EXPECT_EQ(tsphost::ReadAt(in, &read[0], read.size(), 0), 11);
    EXPECT_EQ(read.substr(0, 11), "firstsecond");
    // Offset 7 skips "firstse", and the 4 bytes from there end exactly at the end of the file.
    EXPECT_EQ(tsphost::ReadAt(in, &read[0], 4, 7), 4);
    EXPECT_EQ(read.substr(0, 4), "cond");
    EXPECT_EQ(tsphost::CloseFile(in), 0);
}

TEST_F(PortableFileTest, KeepsLineEndsAndControlBytesAsTheyAre) {
    // Text mode would turn the line feeds into CR LF and stop reading at 0x1A.
    const std::vector<unsigned char> bytes = {'a', '\n', '\r', '\n', 0x1A, 0x00, 'b', '\n'};
    const std::string path = Made(m_Root + "/bytes.bin");
    const int out = tsphost::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(tsphost::WriteSome(out, bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(tsphost::CloseFile(out), 0);
    // Asked of the standard library rather than tsphost, so bytes added on writing would show even
    // if reading took them out again.
    EXPECT_EQ(fs::file_size(fs::u8path(path)), bytes.size());

    const int in = tsphost::OpenFile(path, O_RDONLY);
    ASSERT_GE(in, 0);
    // Four bytes more than were written, so a read that returned too much would be seen in its
    // count.
    std::vector<unsigned char> read(bytes.size() + 4, 0xEE);
    EXPECT_EQ(tsphost::ReadSome(in, read.data(), read.size()), static_cast<std::int64_t>(bytes.size()));
    read.resize(bytes.size());
    EXPECT_EQ(read, bytes);
    // ReadSome continues where the last read stopped, and 0 marks the end of the file.
    EXPECT_EQ(tsphost::ReadSome(in, read.data(), read.size()), 0) << "the end of the file";
    EXPECT_EQ(tsphost::CloseFile(in), 0);
}

TEST_F(PortableFileTest, TellsMissingFilesFoldersAndFailures) {
    const std::string missing = m_Root + u8"/absent \u00fc";
    EXPECT_EQ(tsphost::KindOfPath(missing), PathKind::Missing);
    EXPECT_FALSE(tsphost::IsReadable(missing));
    EXPECT_EQ(tsphost::OpenFile(missing, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(tsphost::MakeDirectory(m_Root)) << "the folder exists";
    EXPECT_FALSE(tsphost::MakeDirectory(missing + "/below")) << "its parent is missing";
    EXPECT_FALSE(tsphost::RemovePath(missing));
    EXPECT_EQ(tsphost::KindOfPath(m_Root), PathKind::Directory);

    // Without O_EXCL or O_TRUNC, O_CREAT simply makes the file, which starts empty.
    const int fd = tsphost::OpenFile(Made(m_Root + "/file"), O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tsphost::FileSize(fd), 0);
    EXPECT_FALSE(tsphost::IsTerminal(fd));
    EXPECT_EQ(tsphost::CloseFile(fd), 0);
}

} // namespace
