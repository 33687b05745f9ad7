#include "FileWindow.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

#if !defined(_WIN32)

// The windows mapped now, for the bus error handler: a page of a mapping past the end of a file that
// was cut shorter raises SIGBUS when touched, where a read would only have come to an early end.
struct LiveWindow {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::size_t> length{0};
    std::atomic<std::int64_t> offset{0}; // of begin in the file
    std::atomic<std::int64_t> cut{-1};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "read in a signal handler");

constexpr int kLiveWindows = 16;
LiveWindow g_Live[kLiveWindows];
struct sigaction g_PreviousBusError {};
std::uintptr_t g_PageMask = 0;

extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& w : g_Live) {
        const std::uintptr_t begin = w.begin.load(std::memory_order_acquire);
        const std::size_t length = w.length.load(std::memory_order_relaxed);
        if (begin == 0 || at < begin || at - begin >= length)
            continue;
        // Zero pages over the rest of the window: the access is made again and reads zeros. mmap is a
        // plain system call here, safe in the handler.
        const std::uintptr_t page = at & g_PageMask;
        if (::mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        const std::int64_t cut =
            w.offset.load(std::memory_order_relaxed) + static_cast<std::int64_t>(page - begin);
        std::int64_t was = w.cut.load(std::memory_order_relaxed);
        while ((was < 0 || cut < was) && !w.cut.compare_exchange_weak(was, cut))
            ;
        errno = saved;
        return;
    }
    errno = saved;
    // Not in a window: what was there before decides.
    if ((g_PreviousBusError.sa_flags & SA_SIGINFO) != 0) {
        if (g_PreviousBusError.sa_sigaction != nullptr)
            g_PreviousBusError.sa_sigaction(signal, info, context);
        return;
    }
    if (g_PreviousBusError.sa_handler != SIG_DFL && g_PreviousBusError.sa_handler != SIG_IGN) {
        g_PreviousBusError.sa_handler(signal);
        return;
    }
    // The fault comes again on return and ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

void CatchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_PageMask = ~static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE) - 1);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_PreviousBusError);
    });
}

#endif

} // namespace

FileWindow::FileWindow(int fd) : m_iFd(fd) {}

FileWindow::~FileWindow() {
    Unmap();
#if defined(_WIN32)
    if (m_pMapping != nullptr)
        CloseHandle(m_pMapping);
#else
    if (m_iSlot >= 0) {
        g_Live[m_iSlot].cut.store(-1);
        g_Live[m_iSlot].taken.store(false, std::memory_order_release);
    }
#endif
}

std::int64_t FileWindow::CutOffset() const {
#if defined(_WIN32)
    // A mapped file cannot be cut shorter there: the truncation fails.
    return -1;
#else
    return m_iSlot >= 0 ? g_Live[m_iSlot].cut.load(std::memory_order_relaxed) : -1;
#endif
}

void FileWindow::Track() {
#if !defined(_WIN32)
    CatchBusErrors();
    for (int i = 0; m_iSlot < 0 && i < kLiveWindows; ++i) {
        bool free = false;
        if (g_Live[i].taken.compare_exchange_strong(free, true))
            m_iSlot = i;
    }
    // Without a slot (that many windows at once) a cut file ends the process as before.
    if (m_iSlot < 0)
        return;
    LiveWindow& w = g_Live[m_iSlot];
    w.length.store(m_Length, std::memory_order_relaxed);
    w.offset.store(m_llBase, std::memory_order_relaxed);
    w.begin.store(reinterpret_cast<std::uintptr_t>(m_pBase), std::memory_order_release);
#endif
}

void FileWindow::Unmap() {
    if (m_pBase == nullptr)
        return;
#if defined(_WIN32)
    UnmapViewOfFile(m_pBase);
#else
    if (m_iSlot >= 0)
        g_Live[m_iSlot].begin.store(0, std::memory_order_release);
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
#if defined(POSIX_FADV_WILLNEED)
    // The next window is read from the disk while this one is parsed, not when it is mapped.
    ::posix_fadvise(m_iFd, static_cast<off_t>(base) + static_cast<off_t>(mapped),
                    static_cast<off_t>(kFileWindow::MinimumLength), POSIX_FADV_WILLNEED);
#endif
#endif
    m_pBase = static_cast<std::uint8_t*>(p);
    m_llBase = base;
    m_Length = mapped;
    Track();
    return m_pBase + (offset - base);
}

} // namespace tsphost
