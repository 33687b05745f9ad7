#pragma once

#include <cstdint>
#include <vector>

#include "TSParser/IParserBaseFifo.h"

namespace tsphost {

// A FIFO that keeps only its open unit, in storage sized once at construction: for long runs and
// benchmarks, where MemoryFifo would copy every unit and check every call. Finished units are only
// counted; a grant never reaches past the capacity.
class LeanFifo : public TSParser::IParserBaseFifo {
public:
    explicit LeanFifo(std::int32_t capacity);
    virtual ~LeanFifo();

    void BeginGOP() override;
    void DiscardGOP() override;
    std::int32_t GetBytesWrittenForThisGOP() override;
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override;
    void ReservedSlot7() override;
    void AbortGivePtr() override;

    const std::uint8_t* OpenUnit() const { return m_Storage.data(); }
    std::int64_t FinishedUnits() const { return m_llFinishedUnits; }
    std::int64_t FinishedBytes() const { return m_llFinishedBytes; }
    std::int64_t DiscardedUnits() const { return m_llDiscardedUnits; }
    // Requests that got less than they asked for.
    std::int64_t RefusedRequests() const { return m_llRefused; }

private:
    std::vector<std::uint8_t> m_Storage;
    std::int32_t m_lCapacity = 0;
    std::int32_t m_lOpenBytes = 0;
    std::int32_t m_lGranted = 0;
    std::int64_t m_llFinishedUnits = 0;
    std::int64_t m_llFinishedBytes = 0;
    std::int64_t m_llDiscardedUnits = 0;
    std::int64_t m_llRefused = 0;
};

} // namespace tsphost
