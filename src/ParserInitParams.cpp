#include "ParserInitParams.h"

#include <map>

#include "Timecode.h"

class ParserInitParamsRep {
public:
    virtual ~ParserInitParamsRep() = default;

    std::map<std::int32_t, TSParser::IParserBaseFifo*> m_FifoMap;
    ParserTC::Timecode m_StartTimecode = ParserTC::Timecode::sReservedTimecode;
};

ParserInitParams::ParserInitParams() : m_pRep(std::make_unique<ParserInitParamsRep>()) {}

ParserInitParams::~ParserInitParams() = default;

bool ParserInitParams::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                        std::int32_t dropFrame) {
    ParserTC::Timecode& tc = m_pRep->m_StartTimecode;
    tc.m_lFrameCount = frameCount;
    tc.m_usFrameRate = frameRate;
    tc.m_ucDropFrame = dropFrame > 0 ? 1 : 0;
    return true;
}

bool ParserInitParams::SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) {
    if (number == nullptr)
        return false;
    m_pRep->m_FifoMap[*number] = fifo;
    return true;
}

bool ParserInitParams::GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                                        std::int32_t* dropFrame) {
    return ParserTC::CopyOut(m_pRep->m_StartTimecode, frameCount, frameRate, dropFrame);
}

TSParser::IParserBaseFifo* ParserInitParams::GetFifo(const std::int32_t* number) {
    if (number == nullptr)
        return nullptr;
    const auto found = m_pRep->m_FifoMap.find(*number);
    return found == m_pRep->m_FifoMap.end() ? nullptr : found->second;
}
