#pragma once

#include <cstdint>

#include "ParserOutputBufferWrapper.h"

namespace tsptest {

// The writer with the GOP manager's slots filled in, and a byte sink that can refuse silently
// the way the manager's FIFO-backed sink does after its own message.
class TestWriter : public ParserOutputBufferWrapper {
public:
    using ParserOutputBufferWrapper::ParserOutputBufferWrapper;

    bool WriteByte(std::uint8_t byte) override {
        return !m_bRefuse && ParserOutputBufferWrapper::WriteByte(byte);
    }
    bool WriteBytesInto(const std::uint8_t* bytes, std::int32_t count) override {
        return !m_bRefuse && ParserOutputBufferWrapper::WriteBytesInto(bytes, count);
    }
    void Refuse(bool refuse) { m_bRefuse = refuse; }

    std::uint32_t FoundSequenceStartCode() override { return kParserOutputBufferWrapper::Ok; }
    bool AddPictureHeaderInfo(std::uint16_t, std::int32_t) override { return true; }
    bool IsPictureHeaderInfoSet(std::uint16_t) override { return false; }
    void SetGOPTimecode(const ParserUtils::PayloadTimecode&) override {}
    void SetClosedGOP(bool) override {}
    void SetSequenceFormat(std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t) override {}
    std::int32_t WriteFrameIndexBytes(const std::uint8_t*, std::int32_t count, std::int32_t&, bool) override {
        return count;
    }
    void CloseFrameIndexGOP() override {}
    void FinishFrameIndices() override {}

private:
    bool m_bRefuse = false;
};

} // namespace tsptest
