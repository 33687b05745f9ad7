#include "FileWindow.h"

#include <algorithm>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "PortableFile.h"

namespace tsphost {

namespace {

std::int64_t Granularity() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::int64_t>(info.dwAllocationGranularity);
#else
    return static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

FileWindow::FileWindow(int fd) : m_iFd(fd) {}

FileWindow::~FileWindow() {
    Unmap();
#if defined(_WIN32)
    if (m_pMapping != nullptr)
        CloseHandle(m_pMapping);
#endif
}

void FileWindow::Unmap() {
    if (m_pBase == nullptr)
        return;
#if defined(_WIN32)
    UnmapViewOfFile(m_pBase);
#else
    ::munmap(m_pBase, m_Length);
#endif
    m_pBase = nullptr;
    m_Length = 0;
}

const std::uint8_t* FileWindow::View(std::int64_t offset, std::size_t length) {
    if (m_pBase != nullptr && offset >= m_llBase &&
        offset + static_cast<std::int64_t>(length) <= m_llBase + static_cast<std::int64_t>(m_Length))
        return m_pBase + (offset - m_llBase);
    Unmap();
    const std::int64_t size = FileSize(m_iFd);
    if (offset < 0 || size < 0 || offset + static_cast<std::int64_t>(length) > size || length == 0)
        return nullptr;
    const std::int64_t base = offset / Granularity() * Granularity();
    const std::int64_t wanted =
        std::max<std::int64_t>(offset - base + static_cast<std::int64_t>(length), kFileWindow::MinimumLength);
    const auto mapped = static_cast<std::size_t>(std::min(wanted, size - base));
#if defined(_WIN32)
    if (m_pMapping == nullptr) {
        const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(m_iFd));
        if (file == INVALID_HANDLE_VALUE)
            return nullptr;
        m_pMapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (m_pMapping == nullptr)
            return nullptr;
    }
    const auto high = static_cast<DWORD>(static_cast<std::uint64_t>(base) >> 32);
    const auto low = static_cast<DWORD>(static_cast<std::uint64_t>(base) & 0xFFFFFFFFu);
    void* p = MapViewOfFile(m_pMapping, FILE_MAP_READ, high, low, mapped);
    if (p == nullptr)
        return nullptr;
#else
    int flags = MAP_SHARED;
#if defined(MAP_POPULATE)
    // The window is read from end to end: its pages are set up in one go, not one fault each.
    flags |= MAP_POPULATE;
#endif
    void* p = ::mmap(nullptr, mapped, PROT_READ, flags, m_iFd, static_cast<off_t>(base));
    if (p == MAP_FAILED)
        return nullptr;
#endif
    m_pBase = static_cast<std::uint8_t*>(p);
    m_llBase = base;
    m_Length = mapped;
    return m_pBase + (offset - base);
}

} // namespace tsphost
