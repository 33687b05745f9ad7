#pragma once

#include "TSParser/IHXBUnknown.h"

namespace tsptest {

// Stands for the host's unknown where a component only checks that there is one.
class AnyHostUnknown final : public IHXBUnknown {
public:
    AnyHostUnknown() = default;
    virtual ~AnyHostUnknown() = default;
    HXBRESULT QueryInterface(const HXBIID&, void**) override { return HXBResult::NoInterface; }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

} // namespace tsptest
