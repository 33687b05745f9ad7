#pragma once

#include <cstdint>
#include <cstring>

// Results in the framework's older COM numbering; negative means failure.
using HXBRESULT = std::int32_t;

namespace HXBResult {
constexpr HXBRESULT Ok = 0;
constexpr HXBRESULT OutOfMemory = static_cast<HXBRESULT>(0x80000002u);
constexpr HXBRESULT InvalidArgument = static_cast<HXBRESULT>(0x80000003u);
constexpr HXBRESULT NoInterface = static_cast<HXBRESULT>(0x80000004u);
constexpr HXBRESULT NullPointer = static_cast<HXBRESULT>(0x80000005u);
constexpr HXBRESULT Failure = static_cast<HXBRESULT>(0x80000008u);
constexpr HXBRESULT Unexpected = static_cast<HXBRESULT>(0x8000FFFFu);
constexpr HXBRESULT AggregationRefused = static_cast<HXBRESULT>(0x80040110u);
constexpr HXBRESULT ClassNotRegistered = static_cast<HXBRESULT>(0x80040111u);
} // namespace HXBResult

constexpr bool HXBSucceeded(HXBRESULT r) {
    return r >= 0;
}
constexpr bool HXBFailed(HXBRESULT r) {
    return r < 0;
}

// A 128-bit class or interface identifier, laid out as COM lays out a GUID.
struct HXBGUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(HXBGUID) == 16, "HXBGUID must be 16 bytes");

using HXBIID = HXBGUID;
using HXBCLSID = HXBGUID;

inline bool operator==(const HXBGUID& a, const HXBGUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline bool operator!=(const HXBGUID& a, const HXBGUID& b) {
    return !(a == b);
}

// Field by field, so the order does not depend on the host's byte order.
inline bool operator<(const HXBGUID& a, const HXBGUID& b) {
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}
