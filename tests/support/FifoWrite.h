#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "TSParser/IParserBaseFifo.h"

namespace tsphost {
class MemoryFifo;
}

namespace tsptest {

// One ReqGivePtr/AckGivePtr pair, as the module writes; the granted pointer, or null after a refusal
// (which the grant is abandoned on).
inline std::uint8_t* WriteToFifo(TSParser::IParserBaseFifo& fifo, const std::vector<std::uint8_t>& bytes) {
    std::uint8_t* p = nullptr;
    const auto n = static_cast<std::int32_t>(bytes.size());
    if (fifo.ReqGivePtr(n, &p) < n || p == nullptr) {
        fifo.AbortGivePtr();
        return nullptr;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    fifo.AckGivePtr(n);
    return p;
}

// What a test rig checks of each FIFO when it goes: no break the FIFO recorded (nothing written
// outside a unit, every grant acknowledged or aborted), no unit opened over an open one, and no
// unit closed that was not open. A unit may stay open: the next GOP's, until the stream ends.
void ExpectFifoContractKept(const tsphost::MemoryFifo& fifo, const char* name);

} // namespace tsptest
