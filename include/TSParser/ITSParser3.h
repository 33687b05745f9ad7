#pragma once

#include <cstdint>

#include "TSParser/ITSParser2.h"

namespace TSParser {

inline constexpr HXBIID IID_ITSParser3 = {
    0x1DE8BA17, 0xC9BB, 0x429A, {0x82, 0x20, 0x7F, 0x44, 0x7D, 0x62, 0x0B, 0xD7}};

// ITSParser2 for hosts that go on after a damaged packet: each parse call tells how far into the
// buffer it got, so that the host can hand the rest again from the next packet.
class ITSParser3 : public ITSParser2 {
public:
    // Slots 18 to 20. bytesTaken: the bytes of the buffer the call is done with: the whole buffer
    // after a success; after a failure, up to and including the packet that failed (0 when the call
    // failed before its first packet); after a stop, bytesUsed.
    virtual HXBRESULT ParseCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                   std::uint32_t* bytesTaken) = 0;
    virtual HXBRESULT ParseUntilFrameBoundaryCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                                     std::int32_t* bytesUsed, std::uint32_t* bytesTaken) = 0;
    // Packets discarded since Initialize as repeats of the packet before them on their PID.
    virtual HXBRESULT GetRepeatedPacketCount(std::uint32_t* count) = 0;

protected:
    ITSParser3() = default;
    ~ITSParser3() = default;
};

} // namespace TSParser
