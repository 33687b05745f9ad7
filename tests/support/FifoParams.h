/*
 * Keeps six raw FIFO pointers and a start timecode in members and hands them out through the
 * TSParser::IParserInitParams getters. The chaining helpers Fifo and Start go through SetFifo and
 * SetStartTimecode and drop their result codes, so a test that wants to see a refusal calls the
 * setter itself. The FIFOs are not owned here and must outlive their use.
 */
#pragma once

#include <array>
#include <cstdint>

#include "TSParser/IParserInitParams.h"
#include "Timecode.h"

namespace tsptest {

// Init parameters as a host fills them: FIFOs by number (1 to 6) and a start timecode. Lives on the
// stack of a test; reference counting does nothing.
class FifoParams : public TSParser::IParserInitParams {
public:
    FifoParams() = default;
    virtual ~FifoParams() = default;

    FifoParams& Fifo(std::int32_t number, TSParser::IParserBaseFifo* fifo) {
        SetFifo(&number, fifo);
        return *this;
    }
    FifoParams& Start(std::int32_t frameCount, std::uint16_t frameRate, std::int32_t dropFrame) {
        SetStartTimecode(frameCount, frameRate, dropFrame);
        return *this;
    }

    HXBRESULT QueryInterface(const HXBIID&, void** object) override {
        // Clears the caller's pointer before refusing, so no stale interface is left in it.
        if (object != nullptr)
            *object = nullptr;
        return HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                               std::int32_t dropFrame) override {
        m_lFrameCount = frameCount;
        m_usFrameRate = frameRate;
        m_lDropFrame = dropFrame;
        return HXBResult::Ok;
    }
    HXBRESULT SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) override {
        // Null is tested first because the range tests read through the pointer. Number 1 maps to
        // slot 0 and 6 to slot 5; 0 and 7 are refused and the table stays as it was.
        if (number == nullptr || *number < 1 || *number > static_cast<std::int32_t>(m_Fifos.size()))
            return HXBResult::InvalidArgument;
        m_Fifos[static_cast<std::size_t>(*number - 1)] = fifo;
        return HXBResult::Ok;
    }
    HXBRESULT GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                               std::int32_t* dropFrame) override {
        // All three pointers are tested before the first write, so a refused call leaves the
        // caller's values alone.
        if (frameCount == nullptr || frameRate == nullptr || dropFrame == nullptr)
            return HXBResult::NullPointer;
        *frameCount = m_lFrameCount;
        *frameRate = m_usFrameRate;
        *dropFrame = m_lDropFrame;
        return HXBResult::Ok;
    }
    TSParser::IParserBaseFifo* GetFifo(const std::int32_t* number) override {
        if (number == nullptr || *number < 1 || *number > static_cast<std::int32_t>(m_Fifos.size()))
            return nullptr;
        // A valid number whose slot was not filled gives null too.
        return m_Fifos[static_cast<std::size_t>(*number - 1)];
    }

private:
    std::array<TSParser::IParserBaseFifo*, 6> m_Fifos = {};
    // No start timecode.
    std::int32_t m_lFrameCount = ParserTC::Timecode::kReservedFrameCount;
    std::uint16_t m_usFrameRate = 30;
    std::int32_t m_lDropFrame = 0;
};

} // namespace tsptest
