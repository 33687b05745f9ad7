#pragma once

#include <cstdint>

#include "TSParser/HXBTypes.h"

namespace TSParser {

// The host's output queue. Bytes arrive in units: BeginGOP opens one, ReqGivePtr/AckGivePtr pairs
// append at its end, FinishGOP hands it to the host and DiscardGOP drops it.
//
// The host owns every FIFO and the module never deletes one, so the destructor is protected and not
// virtual: it takes no slot, and slots 0 to 8 stay exactly as the host built them.
class IParserBaseFifo {
public:
    IParserBaseFifo(const IParserBaseFifo&) = delete;
    IParserBaseFifo& operator=(const IParserBaseFifo&) = delete;

    // Slots 0 to 8: keep this order.
    virtual void BeginGOP() = 0;
    virtual void DiscardGOP() = 0;
    // Bytes acknowledged since the last BeginGOP.
    virtual std::int32_t GetBytesWrittenForThisGOP() = 0;
    virtual HXBRESULT TrimBytesFromEnd(std::int32_t count) = 0;
    // Anything but 0 is a failure.
    virtual HXBRESULT FinishGOP() = 0;
    // Where count bytes may be written at the end of the open unit; a grant below count, or a null
    // pointer, means there is not enough space.
    virtual std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) = 0;
    // The count bytes at the granted pointer join the open unit; they stay writable until it ends.
    virtual void AckGivePtr(std::int32_t count) = 0;
    // Kept so that AbortGivePtr stays in slot 8; the module never calls it.
    virtual void ReservedSlot7() = 0;
    // Abandons a grant that was too small.
    virtual void AbortGivePtr() = 0;

protected:
    IParserBaseFifo() = default;
    ~IParserBaseFifo() = default;
};

static_assert(sizeof(IParserBaseFifo) == sizeof(void*), "an interface holds its table pointer only");

} // namespace TSParser
