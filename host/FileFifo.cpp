#include "FileFifo.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "PortableFile.h"

namespace tsphost {

FileFifo::FileFifo(std::string name, std::int32_t capacity, Mode mode)
    : m_sName(std::move(name)), m_lCapacity(capacity > 0 ? capacity : 0), m_eMode(mode) {}

FileFifo::~FileFifo() {
    if (m_iFd >= 0)
        CloseFile(m_iFd);
}

void FileFifo::Error(std::string what) {
    if (m_Errors.size() < kFileFifo::MaxErrors)
        m_Errors.push_back(m_sName + ": " + what);
}

bool FileFifo::Open(const std::string& path, bool overwrite) {
    if (m_iFd >= 0) {
        Error("already open");
        return false;
    }
    m_pStage.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(m_lCapacity) + 1]);
    if (!m_pStage) {
        Error("cannot allocate " + std::to_string(m_lCapacity) + " bytes for the open unit");
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    m_iFd = OpenFile(path, flags);
    if (m_iFd < 0) {
        Error("cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool FileFifo::Close() {
    if (m_iFd < 0)
        return !m_bFailed;
    if (m_bUnitOpen) {
        if (m_eMode == Mode::Records && m_lOpenBytes > 0 && !m_bFailed)
            WriteOut(m_lOpenBytes);
        else if (m_lOpenBytes > 0)
            ++m_lAbandoned;
        m_bUnitOpen = false;
        m_lOpenBytes = 0;
        m_bGrantPending = false;
    }
    if (CloseFile(m_iFd) != 0 && !m_bFailed) {
        m_bFailed = true;
        Error(std::string("close failed: ") + std::strerror(errno));
    }
    m_iFd = -1;
    // A closed file takes no more units: its stage need not outlive it.
    m_pStage.reset();
    return !m_bFailed;
}

bool FileFifo::WriteOut(std::int32_t size) {
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t n = WriteAt(m_iFd, m_pStage.get() + done, static_cast<std::size_t>(size - done),
                                       m_llCommitted + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            m_bFailed = true;
            Error("write of " + std::to_string(size) + " bytes at offset " + std::to_string(m_llCommitted) +
                  " failed: " + std::strerror(err));
            // No partial unit may stay behind the committed ones.
            if (!TruncateFile(m_iFd, m_llCommitted))
                Error(std::string("cannot cut the file back to its committed length: ") +
                      std::strerror(errno));
            return false;
        }
        done += n;
    }
    m_Units.push_back(Unit{static_cast<std::int32_t>(m_Units.size()), m_llCommitted, size, m_lDiscarded});
    m_llCommitted += size;
    return true;
}

void FileFifo::DropOpenUnit() {
    m_bUnitOpen = false;
    m_lOpenBytes = 0;
    m_bGrantPending = false;
    m_lGrantLeft = 0;
}

void FileFifo::BeginGOP() {
    if (m_bUnitOpen) {
        if (m_eMode == Mode::Records)
            return;
        if (m_bGrantPending)
            Error("BeginGOP while a ReqGivePtr waits for its AckGivePtr");
        ++m_lAbandoned;
        DropOpenUnit();
    }
    m_bUnitOpen = true;
}

void FileFifo::DiscardGOP() {
    if (!m_bUnitOpen) {
        Error("DiscardGOP with no open unit");
        return;
    }
    ++m_lDiscarded;
    DropOpenUnit();
    if (m_eMode == Mode::Records)
        m_bUnitOpen = true;
}

std::int32_t FileFifo::GetBytesWrittenForThisGOP() {
    return m_lOpenBytes;
}

HXBRESULT FileFifo::TrimBytesFromEnd(std::int32_t count) {
    if (!m_bUnitOpen || m_bGrantPending) {
        Error("TrimBytesFromEnd with no open unit or a grant waiting");
        return HXBResult::Unexpected;
    }
    if (count < 0 || count > m_lOpenBytes) {
        Error("TrimBytesFromEnd(" + std::to_string(count) + ") with " + std::to_string(m_lOpenBytes) +
              " bytes in the open unit");
        return HXBResult::InvalidArgument;
    }
    m_lOpenBytes -= count;
    return HXBResult::Ok;
}

HXBRESULT FileFifo::FinishGOP() {
    if (!m_bUnitOpen)
        return HXBResult::Ok;
    if (m_bGrantPending)
        Error("FinishGOP while a ReqGivePtr waits for its AckGivePtr");
    const std::int32_t size = m_lOpenBytes;
    DropOpenUnit();
    if (m_eMode == Mode::Records)
        m_bUnitOpen = true;
    if (m_bFailed || m_iFd < 0)
        return HXBResult::Unexpected;
    return WriteOut(size) ? HXBResult::Ok : HXBResult::Unexpected;
}

std::int32_t FileFifo::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    if (pointer == nullptr) {
        Error("ReqGivePtr with a null out pointer");
        return 0;
    }
    *pointer = nullptr;
    if (m_bFailed || m_iFd < 0)
        return 0;
    if (m_bGrantPending) {
        Error("ReqGivePtr while an earlier grant waits for its AckGivePtr");
        m_bGrantPending = false;
    }
    if (count < 0) {
        Error("ReqGivePtr(" + std::to_string(count) + ")");
        return 0;
    }
    if (!m_bUnitOpen) {
        if (m_eMode == Mode::Units) {
            Error("ReqGivePtr with no open unit");
            return 0;
        }
        m_bUnitOpen = true;
    }
    if (m_eMode == Mode::Records && count > m_lCapacity - m_lOpenBytes && m_lOpenBytes > 0) {
        const std::int32_t size = m_lOpenBytes;
        m_lOpenBytes = 0;
        if (!WriteOut(size))
            return 0;
    }
    if (count > m_lCapacity - m_lOpenBytes) {
        Error("a unit of more than " + std::to_string(m_lCapacity) + " bytes does not fit");
        return 0;
    }
    std::uint8_t* at = m_pStage.get() + m_lOpenBytes;
    std::memset(at, 0, static_cast<std::size_t>(count));
    *pointer = at;
    m_bGrantPending = true;
    m_lGrantLeft = count;
    return count;
}

void FileFifo::AckGivePtr(std::int32_t count) {
    if (!m_bGrantPending || count < 0 || count > m_lGrantLeft) {
        Error("AckGivePtr(" + std::to_string(count) + ") beyond the grant of " +
              std::to_string(m_bGrantPending ? m_lGrantLeft : 0) + " bytes");
        return;
    }
    // The module acknowledges one grant in parts (the INX record), each at the end of the unit.
    m_lOpenBytes += count;
    m_lGrantLeft -= count;
    if (m_lGrantLeft == 0)
        m_bGrantPending = false;
}

void FileFifo::ReservedSlot7() {
    Error("the unused slot 7 was called");
}

void FileFifo::AbortGivePtr() {
    m_bGrantPending = false;
    m_lGrantLeft = 0;
}

} // namespace tsphost
