#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "TSParser/IParserBaseFifo.h"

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

} // namespace tsptest
