/*
 * Stores units written by request and acknowledgement, and checks the calls against the state of
 * the unit and the grant. ReqGivePtr finds space in the open unit's last chunk or a new one,
 * AckGivePtr advances that chunk's used mark, and FinishGOP joins the used parts into one
 * committed vector. Committed and open bytes share one capacity, which TakeUnits frees again.
 * Breaches are recorded as texts, and a caller can force the next request or finish to fail.
 */
#include "MemoryFifo.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace tsphost {

// No capacity exceeds INT32_MAX, and grants are cut to it, so the 32-bit m_lOpenBytes cannot
// overflow.
MemoryFifo::MemoryFifo() : m_llCapacity(INT32_MAX) {}

MemoryFifo::~MemoryFifo() = default;

void MemoryFifo::Violation(const std::string& what) {
    m_Violations.push_back(what);
}

void MemoryFifo::Log(const char* call, std::optional<std::int64_t> argument,
                     std::optional<std::int64_t> result) {
    if (!m_bLogCalls)
        return;
    std::string line = call;
    if (argument)
        line += "(" + std::to_string(*argument) + ")";
    if (result)
        line += "=" + std::to_string(*result);
    m_Calls.push_back(std::move(line));
}

std::int64_t MemoryFifo::HeldBytes() const {
    return m_llCommittedBytes + m_lOpenBytes;
}

// Frees the chunks, which ends every pointer granted in the unit. m_lGrantChunk keeps its old
// index, but AckGivePtr does not use it while m_bGrantActive is false.
void MemoryFifo::CloseUnit() {
    m_OpenChunks.clear();
    m_lOpenBytes = 0;
    m_bUnitOpen = false;
    m_bGrantActive = false;
    m_bGrantPending = false;
    m_lGrantLeft = 0;
}

void MemoryFifo::BeginGOP() {
    Log("BeginGOP");
    if (m_bUnitOpen) {
        if (m_bGrantPending)
            Violation("BeginGOP while a ReqGivePtr waits for its AckGivePtr");
        ++m_lAbandoned;
        CloseUnit();
    }
    m_bUnitOpen = true;
}

void MemoryFifo::DiscardGOP() {
    Log("DiscardGOP");
    if (!m_bUnitOpen) {
        Violation("DiscardGOP with no open unit");
        return;
    }
    if (m_bGrantPending)
        Violation("DiscardGOP while a ReqGivePtr waits for its AckGivePtr");
    ++m_lDiscarded;
    CloseUnit();
}

std::int32_t MemoryFifo::GetBytesWrittenForThisGOP() {
    Log("GetBytesWrittenForThisGOP", std::nullopt, m_lOpenBytes);
    return m_lOpenBytes;
}

HXBRESULT MemoryFifo::TrimBytesFromEnd(std::int32_t count) {
    HXBRESULT result = HXBResult::Ok;
    if (!m_bUnitOpen) {
        Violation("TrimBytesFromEnd with no open unit");
        result = HXBResult::Unexpected;
    } else if (m_bGrantPending) {
        Violation("TrimBytesFromEnd while a ReqGivePtr waits for its AckGivePtr");
        result = HXBResult::Unexpected;
    } else if (count < 0 || count > m_lOpenBytes) {
        Violation("TrimBytesFromEnd(" + std::to_string(count) + ") with " + std::to_string(m_lOpenBytes) +
                  " bytes in the unit");
        result = HXBResult::InvalidArgument;
    } else {
        std::size_t left = static_cast<std::size_t>(count);
        // Cuts from the last chunk backwards: with 100 and 50 bytes used, a trim of 70 leaves 80
        // and 0. Emptied chunks stay in the list, and the next grant still goes to the last one,
        // so byte order holds.
        for (auto chunk = m_OpenChunks.rbegin(); chunk != m_OpenChunks.rend() && left > 0; ++chunk) {
            const std::size_t cut = std::min(left, chunk->used);
            chunk->used -= cut;
            left -= cut;
        }
        m_lOpenBytes -= count;
        // What is left of a grant no longer sits at the end of the unit.
        m_bGrantActive = false;
        m_lGrantLeft = 0;
    }
    Log("TrimBytesFromEnd", count, result);
    return result;
}

HXBRESULT MemoryFifo::FinishGOP() {
    if (!m_bUnitOpen) {
        Log("FinishGOP", std::nullopt, HXBResult::Ok);
        return HXBResult::Ok;
    }
    if (m_bGrantPending)
        Violation("FinishGOP while a ReqGivePtr waits for its AckGivePtr");
    if (m_bFailNextFinish) {
        // Clears itself, so one finish fails. The dropped unit is not added to m_llCommittedBytes,
        // and its space is free again.
        m_bFailNextFinish = false;
        CloseUnit();
        Log("FinishGOP", std::nullopt, m_lFailFinishResult);
        return m_lFailFinishResult;
    }
    // The copy and the count must come before CloseUnit, which clears the chunks and m_lOpenBytes.
    m_Units.push_back(OpenUnitBytes());
    m_llCommittedBytes += m_lOpenBytes;
    CloseUnit();
    Log("FinishGOP", std::nullopt, HXBResult::Ok);
    return HXBResult::Ok;
}

std::int32_t MemoryFifo::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    // Set first, so that every path that grants nothing leaves a null pointer.
    if (pointer != nullptr)
        *pointer = nullptr;
    if (m_bGrantPending)
        Violation("ReqGivePtr while an earlier ReqGivePtr waits for its AckGivePtr");
    // Any request, granted or not, is answered by AckGivePtr or AbortGivePtr.
    m_bGrantActive = true;
    m_bGrantPending = true;
    m_lGrantLeft = 0;
    // After a refused request only AckGivePtr(0) is accepted, and that returns before the chunk
    // index is used.
    m_lGrantChunk = -1;

    std::int32_t granted = 0;
    if (pointer == nullptr) {
        Violation("ReqGivePtr with a null out pointer");
    } else if (!m_bUnitOpen) {
        Violation("ReqGivePtr with no open unit");
    } else if (count < 0) {
        Violation("ReqGivePtr(" + std::to_string(count) + ") with a negative count");
    } else if (m_bFailNextRequest) {
        m_bFailNextRequest = false;
    } else {
        // With capacity 100, 60 bytes committed and 30 open, a request for 16 gets 10. The lower
        // bound of 0 covers a capacity set below what is already held.
        const std::int64_t room = std::max<std::int64_t>(0, m_llCapacity - HeldBytes());
        granted = static_cast<std::int32_t>(std::min<std::int64_t>(count, room));
    }
    if (granted > 0) {
        const std::size_t need = static_cast<std::size_t>(granted);
        // A grant must be contiguous. With 65000 of 65536 bytes used, a request for 600 opens a
        // new chunk and the last 536 bytes stay unused. Growing the list moves the vectors but not
        // their heap storage, so earlier pointers stay valid.
        if (m_OpenChunks.empty() || m_OpenChunks.back().bytes.size() - m_OpenChunks.back().used < need) {
            Chunk chunk;
            chunk.bytes.resize(std::max(kMemoryFifo::ChunkSize, need));
            m_OpenChunks.push_back(std::move(chunk));
        }
        // The used mark does not move yet: a request that replaces an unanswered one can get the
        // same bytes again.
        Chunk& chunk = m_OpenChunks.back();
        *pointer = chunk.bytes.data() + chunk.used;
        m_lGrantLeft = granted;
        m_lGrantChunk = static_cast<std::int32_t>(m_OpenChunks.size() - 1);
    }
    Log("ReqGivePtr", count, granted);
    return granted;
}

void MemoryFifo::AckGivePtr(std::int32_t count) {
    Log("AckGivePtr", count);
    if (!m_bUnitOpen) {
        Violation("AckGivePtr with no open unit");
        return;
    }
    if (!m_bGrantActive) {
        Violation("AckGivePtr(" + std::to_string(count) + ") without a ReqGivePtr");
        return;
    }
    if (count < 0 || count > m_lGrantLeft) {
        Violation("AckGivePtr(" + std::to_string(count) + ") with " + std::to_string(m_lGrantLeft) +
                  " bytes of the grant left");
        return;
    }
    // Ends the wait but leaves the grant active, so more can be acknowledged: after 40 of 100, up
    // to 60 are left. A refused count returns earlier and leaves the grant waiting.
    m_bGrantPending = false;
    if (count == 0)
        return;
    Chunk& chunk = m_OpenChunks[static_cast<std::size_t>(m_lGrantChunk)];
    chunk.used += static_cast<std::size_t>(count);
    m_lOpenBytes += count;
    m_lGrantLeft -= count;
}

void MemoryFifo::ReservedSlot7() {
    Log("ReservedSlot7");
    Violation("ReservedSlot7 called");
}

void MemoryFifo::AbortGivePtr() {
    Log("AbortGivePtr");
    if (!m_bGrantActive)
        Violation("AbortGivePtr without a ReqGivePtr");
    m_bGrantActive = false;
    m_bGrantPending = false;
    m_lGrantLeft = 0;
    m_lGrantChunk = -1;
}

// Lowering the capacity drops nothing already held; it only limits later grants.
void MemoryFifo::SetCapacity(std::int32_t bytes) {
    m_llCapacity = bytes < 0 ? 0 : bytes;
}

void MemoryFifo::FailNextRequest() {
    m_bFailNextRequest = true;
}

void MemoryFifo::FailNextFinish(HXBRESULT result) {
    m_bFailNextFinish = true;
    m_lFailFinishResult = result;
}

std::vector<std::vector<std::uint8_t>> MemoryFifo::TakeUnits() {
    std::vector<std::vector<std::uint8_t>> units = std::move(m_Units);
    // A moved-from vector has an unspecified content, so it is emptied explicitly. The open unit
    // is not touched.
    m_Units.clear();
    m_llCommittedBytes = 0;
    return units;
}

std::vector<std::uint8_t> MemoryFifo::OpenUnitBytes() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(m_lOpenBytes));
    for (const Chunk& chunk : m_OpenChunks)
        bytes.insert(bytes.end(), chunk.bytes.begin(),
                     chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.used));
    return bytes;
}

// Units and the discarded and abandoned counts are kept.
void MemoryFifo::ClearLog() {
    m_Calls.clear();
    m_Violations.clear();
}

} // namespace tsphost
