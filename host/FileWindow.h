#pragma once

#include <cstddef>
#include <cstdint>

namespace tsphost {

// A read-only mapping of part of a regular file, moved along it as it is read, so that its bytes
// are parsed where the system keeps them. One window is mapped at a time, so memory stays bounded
// whatever the file's size.
class FileWindow {
public:
    // fd stays open and is not closed here.
    explicit FileWindow(int fd);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // The file's bytes [offset, offset + length), which must lie within the file; stays valid until
    // the next call. Null when the system cannot map them.
    const std::uint8_t* View(std::int64_t offset, std::size_t length);
    // Where the window lost its pages (the file was cut shorter, or a page could not be read) since
    // it was mapped, -1 while it has not. From that page on the window reads as zeros, where touching
    // it would have ended the process.
    std::int64_t CutOffset() const;

private:
    void Unmap();
    void Track();

    int m_iFd;
    std::uint8_t* m_pBase = nullptr;
    std::int64_t m_llBase = 0;
    std::size_t m_Length = 0;
    void* m_pMapping = nullptr; // the file mapping object on Windows
    int m_iSlot = -1;           // where the fault handler finds the window
};

namespace kFileWindow {
// At least this much is mapped at a time, so that a window moves once every few buffers.
constexpr std::size_t MinimumLength = 4 * 1024 * 1024;
} // namespace kFileWindow

} // namespace tsphost
