#pragma once

#include <cstdint>

#include "TSParser/IParserBaseFifo.h"

namespace tsphost {

// After a stop at a frame boundary the module counts its video bytes from 0 again, as a host that
// writes each GOP on its own wants. Between the module and one video file and one frame index, this
// keeps the index entries' stream offsets counting on: Video() and Index() stand in for the two FIFOs,
// and Stopped() is called after each stop.
class ContinuedOffsets {
public:
    ContinuedOffsets(TSParser::IParserBaseFifo* video, TSParser::IParserBaseFifo* index)
        : m_Video(*this, video), m_Index(*this, index) {}
    ContinuedOffsets(const ContinuedOffsets&) = delete;
    ContinuedOffsets& operator=(const ContinuedOffsets&) = delete;

    TSParser::IParserBaseFifo* Video() { return &m_Video; }
    TSParser::IParserBaseFifo* Index() { return &m_Index; }
    // The video committed so far is where the module's count starts again.
    void Stopped() { m_ullBase = m_ullCommitted; }

private:
    // Passes every call on; the two FIFOs differ only in what they do around it.
    class Forward : public TSParser::IParserBaseFifo {
    public:
        Forward(ContinuedOffsets& owner, TSParser::IParserBaseFifo* inner)
            : m_Owner(owner), m_pInner(inner) {}
        virtual ~Forward() = default;
        void BeginGOP() override;
        void DiscardGOP() override;
        std::int32_t GetBytesWrittenForThisGOP() override;
        HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
        HXBRESULT FinishGOP() override;
        std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
        void AckGivePtr(std::int32_t count) override;
        void ReservedSlot7() override;
        void AbortGivePtr() override;

    protected:
        ContinuedOffsets& m_Owner;
        TSParser::IParserBaseFifo* m_pInner;
        std::uint8_t* m_pGranted = nullptr;
        std::int64_t m_llOpen = 0; // bytes of the open unit
    };
    class VideoFifo : public Forward {
    public:
        using Forward::Forward;
        HXBRESULT FinishGOP() override;
    };
    class IndexFifo : public Forward {
    public:
        using Forward::Forward;
        void AckGivePtr(std::int32_t count) override;
    };

    VideoFifo m_Video;
    IndexFifo m_Index;
    std::uint64_t m_ullCommitted = 0;
    std::uint64_t m_ullBase = 0;
};

} // namespace tsphost
